// Regional settings from the Windows locale data. Texts come as UTF-16 and are converted to the
// ANSI code page, as the program writes them as an ANSI program would.
#include "platform/FormatSettings.h"

#include <windows.h>

namespace ulvar {

namespace {

// Ok tells whether every character had a form in the code page.
std::string ToAnsi(const wchar_t* text, int length, bool* ok = nullptr) {
  if (ok) *ok = true;
  if (length <= 0) return {};
  BOOL usedDefault = FALSE;
  int size =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, nullptr, 0, nullptr, &usedDefault);
  if (size <= 0) {
    if (ok) *ok = false;
    return {};
  }
  std::string result(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, length, result.data(), size, nullptr,
                        &usedDefault);
  if (ok && usedDefault) *ok = false;
  return result;
}

}  // namespace

TFormatSettings ReadFormatSettings(const std::string& localeName, bool* ok) {
  TFormatSettings settings;
  std::wstring name(localeName.begin(), localeName.end());
  const wchar_t* locale = LOCALE_NAME_USER_DEFAULT;
  bool found = true;
  if (!localeName.empty()) {
    if (::IsValidLocaleName(name.c_str())) {
      locale = name.c_str();
    } else {
      found = false;
    }
  }
  if (ok) *ok = found;

  auto item = [&](LCTYPE what, bool* lossless = nullptr) {
    wchar_t buffer[256];
    int length = ::GetLocaleInfoEx(locale, what, buffer, 256);
    if (length <= 0) {
      if (lossless) *lossless = false;
      return std::string();
    }
    return ToAnsi(buffer, length - 1, lossless);  // without the terminating zero
  };

  settings.ThousandSeparator = item(LOCALE_STHOUSAND);
  bool lossless = false;
  std::string decimal = item(LOCALE_SDECIMAL, &lossless);
  if (lossless && decimal.size() == 1) {
    settings.DecimalSeparator = decimal[0];
  } else {
    // A mark the code page cannot write in one byte: the point, or the comma where the point
    // already groups thousands.
    settings.DecimalSeparator = settings.ThousandSeparator == "." ? ',' : '.';
  }
  settings.DateSeparator = item(LOCALE_SDATE);
  settings.TimeSeparator = item(LOCALE_STIME);
  settings.TimeAMString = item(LOCALE_S1159);
  settings.TimePMString = item(LOCALE_S2359);
  for (int i = 0; i < 12; ++i) {
    settings.ShortMonthNames[i] = item(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i));
    settings.LongMonthNames[i] = item(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i));
  }
  // Windows counts the days from Monday; ours start on Sunday.
  for (int i = 0; i < 7; ++i) {
    int windowsDay = (i + 6) % 7;
    settings.ShortDayNames[i] = item(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + windowsDay));
    settings.LongDayNames[i] = item(static_cast<LCTYPE>(LOCALE_SDAYNAME1 + windowsDay));
  }

  auto mask = [&](LCTYPE what) {
    return formatsettings::LocalePictureToMask(item(what), settings.DateSeparator, settings.TimeSeparator);
  };
  settings.ShortDateFormat = mask(LOCALE_SSHORTDATE);
  settings.LongDateFormat = mask(LOCALE_SLONGDATE);
  settings.ShortTimeFormat = mask(LOCALE_SSHORTTIME);
  settings.LongTimeFormat = mask(LOCALE_STIMEFORMAT);
  if (settings.ShortTimeFormat.empty()) settings.ShortTimeFormat = settings.LongTimeFormat;

  wchar_t era[64];
  SYSTEMTIME today{};
  ::GetLocalTime(&today);
  int length = ::GetDateFormatEx(locale, 0, &today, L"gg", era, 64, nullptr);
  settings.EraName = length > 0 ? ToAnsi(era, length - 1) : std::string();
  return settings;
}

}  // namespace ulvar
