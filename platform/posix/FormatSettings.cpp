// Regional settings from the C library's locale data. A locale object of our own (newlocale) is
// read with nl_langinfo_l, so the process's C locale stays "C" and nothing else changes behaviour.
#include "platform/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

namespace ulvar {

TFormatSettings ReadFormatSettings(const std::string& localeName, bool* ok) {
  TFormatSettings settings;
  locale_t locale = ::newlocale(LC_ALL_MASK, localeName.c_str(), static_cast<locale_t>(nullptr));
  if (ok) *ok = locale != static_cast<locale_t>(nullptr);
  if (!locale) locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (!locale) return settings;

  auto item = [&](nl_item what) {
    const char* text = ::nl_langinfo_l(what, locale);
    return std::string(text ? text : "");
  };

  settings.ThousandSeparator = item(THOUSEP);
  std::string radix = item(RADIXCHAR);
  if (radix.size() == 1) {
    settings.DecimalSeparator = radix[0];
  } else {
    // A mark of several bytes (U+066B in some UTF-8 locales) cannot be a one-byte separator: use
    // the point, or the comma where the point already groups thousands.
    settings.DecimalSeparator = settings.ThousandSeparator == "." ? ',' : '.';
  }

  settings.TimeAMString = item(AM_STR);
  settings.TimePMString = item(PM_STR);
  // The Gregorian calendar has no era name in the C library's data.
  settings.EraName.clear();
  for (int i = 0; i < 12; ++i) {
    settings.ShortMonthNames[i] = item(static_cast<nl_item>(ABMON_1 + i));
    settings.LongMonthNames[i] = item(static_cast<nl_item>(MON_1 + i));
  }
  for (int i = 0; i < 7; ++i) {
    settings.ShortDayNames[i] = item(static_cast<nl_item>(ABDAY_1 + i));
    settings.LongDayNames[i] = item(static_cast<nl_item>(DAY_1 + i));
  }

  formatsettings::TStrftimeFormats formats;
  formats.DateFormat = item(D_FMT);
  formats.TimeFormat = item(T_FMT);
  formats.TimeFormatAmPm = item(T_FMT_AMPM);
  formats.DateTimeFormat = item(D_T_FMT);
#ifdef _DATE_FMT
  formats.LongDateSource = item(_DATE_FMT);
#endif
  formatsettings::ApplyStrftimeFormats(settings, formats);

  ::freelocale(locale);
  return settings;
}

}  // namespace ulvar
