#include "logger/uLogFunctions.h"

#include <cstdio>

#include "convert/uFormatMasks.h"
#include "platform/FormatSettings.h"
#include "platform/Guid.h"
#include "platform/LocalTime.h"
#include "platform/SysUtils.h"

namespace ulvar {

std::string NameFault(std::string_view name) {
  if (name.empty()) return "a name cannot be empty";
  for (char c : name) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) return "a name cannot hold control characters";
    if (c == '{' || c == '}') return "a name cannot hold { or }";
  }
  return {};
}

std::string CsvField(std::string_view text) {
  bool quote = text.find_first_of(",;\"\r\n") != std::string_view::npos ||
               (!text.empty() &&
                (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t'));
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + "\"";
}

std::string JsonStringContent(std::string_view text) {
  std::string content;
  for (char c : text) {
    auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      content += '\\';
      content += c;
    } else if (code < 32 || code == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      content += escaped;
    } else {
      content += c;
    }
  }
  return content;
}

std::string ShownInLine(std::string_view text) {
  std::string shown;
  for (char c : text) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string IsoUtc(int64_t unixMs) {
  // Quoted separators: the locale's own time separator need not be a colon.
  return FormatDateTime("yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\"Z\"", UtcTimeAt(unixMs), FormatSettings());
}

namespace {

// "\x01" and a random GUID's digits: nothing a template writes by chance.
std::string Mark(char which) {
  const std::string guid = GuidToString(CreateGuid());
  return "\x01" + guid.substr(1, guid.size() - 2) + which + "\x01";
}

void ReplaceAll(std::string& text, const std::string& from, const char* to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
    text.replace(at, from.size(), to);
}

}  // namespace

TLogConvertor::TLogConvertor(std::string errorText)
    : RootConvertor(TConvertor::Create("")),
      ErrorText(std::move(errorText)),
      LeftMark(Mark('L')),
      RightMark(Mark('R')) {
  // The console's order, then the logger's own functions.
  RootConvertor->RegisterFunction("WORD", nullptr, MakeMethod<&TLogConvertor::WordFunction>(this));
  RootConvertor->RegisterFunction("DATE", nullptr, MakeMethod<&TLogConvertor::DateFunction>(this));
  RootConvertor->RegisterFunction("CHR", nullptr, MakeMethod<&TConvertorBasicFunctions::ChrFunction>(&Basic));
  RootConvertor->RegisterFunction("LENGTH", nullptr,
                                  MakeMethod<&TConvertorBasicFunctions::LengthFunction>(&Basic));
  RootConvertor->RegisterFunction("DATETIME", nullptr, MakeMethod<&TLogConvertor::DateFunction>(this));
  RootConvertor->RegisterFunction("VALUE", nullptr, MakeMethod<&TLogConvertor::ValueFunction>(this));
  RootConvertor->RegisterFunction("DEVICE", nullptr, MakeMethod<&TLogConvertor::DeviceFunction>(this));
  RootConvertor->RegisterFunction("UTC", nullptr, MakeMethod<&TLogConvertor::UtcFunction>(this));
  RootConvertor->RegisterFunction("UNIXTIME", nullptr, MakeMethod<&TLogConvertor::UnixTimeFunction>(this));
  RootConvertor->RegisterFunction("UTCOFFSET", nullptr, MakeMethod<&TLogConvertor::UtcOffsetFunction>(this));
  RootConvertor->RegisterFunction("LBRACE", nullptr, MakeMethod<&TLogConvertor::LeftBraceFunction>(this));
  RootConvertor->RegisterFunction("RBRACE", nullptr, MakeMethod<&TLogConvertor::RightBraceFunction>(this));
  RootConvertor->RegisterFunction("RAW", nullptr, MakeMethod<&TLogConvertor::RawFunction>(this));
  RootConvertor->RegisterFunction("MIN", nullptr, MakeMethod<&TLogConvertor::MinFunction>(this));
  RootConvertor->RegisterFunction("MAX", nullptr, MakeMethod<&TLogConvertor::MaxFunction>(this));
  RootConvertor->RegisterFunction("MEAN", nullptr, MakeMethod<&TLogConvertor::MeanFunction>(this));
  RootConvertor->RegisterFunction("COUNT", nullptr, MakeMethod<&TLogConvertor::CountFunction>(this));
  RootConvertor->RegisterFunction("ALARM", nullptr, MakeMethod<&TLogConvertor::AlarmFunction>(this));
}

std::string TLogConvertor::Expand(const std::string& templateText, const TRecordContext& record) {
  Current = record;
  std::string result;
  ExpandTemplate(templateText, result, RootConvertor.Get());
  if (result.find('\x01') != std::string::npos) {
    ReplaceAll(result, LeftMark, "{");
    ReplaceAll(result, RightMark, "}");
  }
  return result;
}

bool TLogConvertor::WordFunction(const std::string& argument, std::string& result) {
  std::string text;
  if (!RootConvertor->Evaluate(argument, text) || text.empty()) return false;
  result.assign(1, '\0');
  result += text[0];
  return true;
}

bool TLogConvertor::DateFunction(const std::string& argument, std::string& result) {
  result = FormatDateTime(argument, LocalTimeAt(Current.DueMs), FormatSettings());
  return true;
}

bool TLogConvertor::UtcFunction(const std::string& argument, std::string& result) {
  result = FormatDateTime(argument, UtcTimeAt(Current.DueMs), FormatSettings());
  return true;
}

bool TLogConvertor::UnixTimeFunction(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  int64_t seconds = Current.DueMs / 1000 - (Current.DueMs % 1000 < 0 ? 1 : 0);
  result = std::to_string(seconds);
  return true;
}

bool TLogConvertor::UtcOffsetFunction(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  int32_t minutes = UtcOffsetMinutesAt(Current.DueMs);
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                (minutes < 0 ? -minutes : minutes) / 60, (minutes < 0 ? -minutes : minutes) % 60);
  result = text;
  return true;
}

bool TLogConvertor::ValueFunction(const std::string& argument, std::string& result) {
  result = Current.Valid ? FormatFloat(argument.empty() ? "0.0" : argument, Current.Value, FormatSettings())
                         : ErrorText;
  return true;
}

namespace {

// A number by a mask with a decimal point, whatever the region.
std::string PointFormat(const std::string& mask, double value) {
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = '.';
  settings.ThousandSeparator = ",";
  return FormatFloat(mask.empty() ? "0.0" : mask, value, settings);
}

}  // namespace

bool TLogConvertor::RawFunction(const std::string& argument, std::string& result) {
  result = Current.Valid ? PointFormat(argument, Current.Raw) : ErrorText;
  return true;
}

bool TLogConvertor::MinFunction(const std::string& argument, std::string& result) {
  result = Current.Count > 0 ? PointFormat(argument, Current.Min) : ErrorText;
  return true;
}

bool TLogConvertor::MaxFunction(const std::string& argument, std::string& result) {
  result = Current.Count > 0 ? PointFormat(argument, Current.Max) : ErrorText;
  return true;
}

bool TLogConvertor::MeanFunction(const std::string& argument, std::string& result) {
  result = Current.Count > 0 ? PointFormat(argument, Current.Mean) : ErrorText;
  return true;
}

bool TLogConvertor::CountFunction(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  result = std::to_string(Current.Count);
  return true;
}

bool TLogConvertor::AlarmFunction(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  result = Current.Alarm;
  return true;
}

bool TLogConvertor::DeviceFunction(const std::string& argument, std::string& result) {
  if (argument.empty()) {
    result = Current.Device;
  } else if (SameText(argument, "csv")) {
    result = CsvField(Current.Device);
  } else if (SameText(argument, "json")) {
    result = JsonStringContent(Current.Device);
  } else {
    return false;
  }
  return true;
}

bool TLogConvertor::LeftBraceFunction(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  result = LeftMark;
  return true;
}

bool TLogConvertor::RightBraceFunction(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  result = RightMark;
  return true;
}

}  // namespace ulvar
