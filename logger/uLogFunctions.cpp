/*
 * Implements the logger's template engine and the text helpers its records and messages use.
 * TLogConvertor registers the logger's functions on a root convertor of its own. It also keeps a
 * second root for file names, whose groups the first root evaluates before the results are made
 * file-name safe. Expand and ExpandFileName set the record every function reads and run the
 * engine. Only then do they turn the brace marks from LBRACE, RBRACE and VALUE's error text into
 * real braces. TemplateFault expands sample records while the default step watches for the first
 * failed item, then turns that item into a message for the user.
 */
#include "logger/uLogFunctions.h"

#include <cerrno>
#include <cstdio>

#include "convert/uFormatMasks.h"
#include "platform/FileRead.h"
#include "platform/FormatSettings.h"
#include "platform/Guid.h"
#include "platform/LocalTime.h"
#include "platform/SysUtils.h"
#include "platform/SystemError.h"

namespace ulvar {

// The first fault found is returned: an empty name, then, byte by byte, a control character (below
// 32, or 127) or a brace.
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
  // Quotes are added for a comma or semicolon a reader may split on, a quote, a line end, or a
  // space or tab at either end that a reader may trim. For example, a,b becomes "a,b" and each
  // inner quote is doubled.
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
    // A line feed is shown as \x0A; bytes of 128 and above pass unchanged, so UTF-8 text keeps its
    // characters.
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

std::string FileNameSafe(std::string_view text) {
  std::string safe(text);
  for (char& c : safe) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
      c = '_';
  }
  return safe;
}

std::string IsoUtc(int64_t unixMs) {
  // Quoted separators: the locale's own time separator need not be a colon.
  return FormatDateTime("yyyy-mm-dd\"T\"hh\":\"nn\":\"ss\"Z\"", UtcTimeAt(unixMs), FormatSettings());
}

namespace {

// "\x01" and a random GUID's digits: nothing a template writes by chance.
std::string Mark(char which) {
  // The GUID string loses its first and last characters, the letter tells the two marks apart, and
  // the \x01 at each end is what Finished looks for.
  const std::string guid = GuidToString(CreateGuid());
  return "\x01" + guid.substr(1, guid.size() - 2) + which + "\x01";
}

// The next search starts one past the replaced spot; a single brace put there cannot begin another
// mark, so nothing is matched twice.
void ReplaceAll(std::string& text, const std::string& from, const char* to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
    text.replace(at, from.size(), to);
}

}  // namespace

// Numbers starts from the region's settings; unless regional decimals are asked for, it gets a
// point and a comma, so 1234.5 by "#,##0.0" reads 1,234.5 on any system.
TLogConvertor::TLogConvertor(std::string errorText, bool regionalDecimal, const TFormatSettings& region)
    : RootConvertor(TConvertor::Create("")),
      ErrorText(std::move(errorText)),
      Numbers(region),
      LeftMark(Mark('L')),
      RightMark(Mark('R')) {
  if (!regionalDecimal) {
    Numbers.DecimalSeparator = '.';
    Numbers.ThousandSeparator = ",";
  }
  // The root's own default step (character codes) is kept in CharCode, and DefaultItem takes its
  // place, calling it and noting failures while a template is checked.
  CharCode = RootConvertor->GetDefaultEvaluator();
  RootConvertor->SetDefaultEvaluator(MakeMethod<&TLogConvertor::DefaultItem>(this));
  FileNameRoot = TConvertor::Create("", MakeMethod<&TLogConvertor::FileNameGroup>(this));
  // The console's order, then the logger's own functions.
  Register("WORD", MakeMethod<&TLogConvertor::WordFunction>(this));
  Register("DATE", MakeMethod<&TLogConvertor::DateFunction>(this));
  Register("CHR", MakeMethod<&TConvertorBasicFunctions::ChrFunction>(&Basic));
  Register("LENGTH", MakeMethod<&TConvertorBasicFunctions::LengthFunction>(&Basic));
  Register("DATETIME", MakeMethod<&TLogConvertor::DateFunction>(this));
  Register("VALUE", MakeMethod<&TLogConvertor::ValueFunction>(this));
  Register("DEVICE", MakeMethod<&TLogConvertor::DeviceFunction>(this));
  Register("UTC", MakeMethod<&TLogConvertor::UtcFunction>(this));
  Register("UNIXTIME", MakeMethod<&TLogConvertor::UnixTimeFunction>(this));
  Register("UTCOFFSET", MakeMethod<&TLogConvertor::UtcOffsetFunction>(this));
  Register("LBRACE", MakeMethod<&TLogConvertor::LeftBraceFunction>(this));
  Register("RBRACE", MakeMethod<&TLogConvertor::RightBraceFunction>(this));
  Register("RAW", MakeMethod<&TLogConvertor::RawFunction>(this));
  Register("MIN", MakeMethod<&TLogConvertor::MinFunction>(this));
  Register("MAX", MakeMethod<&TLogConvertor::MaxFunction>(this));
  Register("MEAN", MakeMethod<&TLogConvertor::MeanFunction>(this));
  Register("COUNT", MakeMethod<&TLogConvertor::CountFunction>(this));
  Register("ALARM", MakeMethod<&TLogConvertor::AlarmFunction>(this));
}

// Each name is also kept in FunctionNames, which TemplateFault searches to tell an unknown
// function from a known one given a wrong argument.
void TLogConvertor::Register(const char* name, TConvertorFunction function) {
  RootConvertor->RegisterFunction(name, nullptr, function);
  FunctionNames.emplace_back(name);
}

std::string TLogConvertor::Finished(std::string text) const {
  if (text.find('\x01') != std::string::npos) {
    ReplaceAll(text, LeftMark, "{");
    ReplaceAll(text, RightMark, "}");
  }
  return text;
}

std::string TLogConvertor::Expand(const std::string& templateText, const TRecordContext& record) {
  // Every function reads the record from Current, so one convertor expands one record at a time.
  Current = record;
  std::string result;
  ExpandTemplate(templateText, result, RootConvertor.Get());
  return Finished(std::move(result));
}

std::string TLogConvertor::ExpandFileName(const std::string& templateText, const TRecordContext& record) {
  Current = record;
  std::string result;
  ExpandTemplate(templateText, result, FileNameRoot.Get());
  return Finished(std::move(result));
}

// Each group of a file-name template comes here whole. The main root evaluates it with all the
// logger's functions, and the result is then made safe byte by byte while marks are copied intact.
// A device named a/b gives a_b, yet {LBRACE} still ends as a brace. The evaluation's own success
// is what is returned.
bool TLogConvertor::FileNameGroup(const std::string& argument, std::string& result) {
  const bool ok = RootConvertor->Evaluate(argument, result);
  // The braces' marks hold control characters of their own; they stand for braces, which a file
  // name may hold.
  std::string safe;
  for (size_t i = 0; i < result.size();) {
    const std::string* mark = nullptr;
    if (result.compare(i, LeftMark.size(), LeftMark) == 0) mark = &LeftMark;
    if (result.compare(i, RightMark.size(), RightMark) == 0) mark = &RightMark;
    if (mark != nullptr) {
      safe += *mark;
      i += mark->size();
    } else {
      safe += FileNameSafe(std::string_view(result).substr(i, 1));
      ++i;
    }
  }
  result = std::move(safe);
  return ok;
}

bool TLogConvertor::DefaultItem(const std::string& item, std::string& result) {
  const bool ok = CharCode(item, result);
  // Only the first failure of a check is kept; an empty item is stored as a blank so that
  // FailedItem is non-empty and the failure is still seen.
  if (!ok && Checking && FailedItem.empty()) FailedItem = item.empty() ? std::string(" ") : item;
  return ok;
}

std::string TLogConvertor::TemplateFault(const std::string& templateText) {
  // Checking is switched on for the whole check and off again on every way out, an exception from
  // Expand included, since the destructor runs as the scope is left.
  struct TCheckMode {
    explicit TCheckMode(TLogConvertor& convertor) : Convertor(convertor) {
      Convertor.Checking = true;
      Convertor.FailedItem.clear();
    }
    ~TCheckMode() { Convertor.Checking = false; }
    TCheckMode(const TCheckMode&) = delete;
    TCheckMode& operator=(const TCheckMode&) = delete;
    TLogConvertor& Convertor;
  } mode(*this);
  TRecordContext sample;
  sample.Device = "device";
  // One pass is for a record with a value and one for a record without, because VALUE and RAW take
  // other paths for each; the second pass is skipped once the first has found a failed item.
  for (bool valid : {true, false}) {
    sample.Valid = valid;
    sample.Value = 23.5;
    try {
      Expand(templateText, sample);
    } catch (const std::exception& e) {
      return e.what();
    }
    if (!FailedItem.empty()) break;
  }
  if (FailedItem.empty()) return {};
  const std::string shown = "{" + Trim(FailedItem) + "}";
  size_t start = 0;
  while (start < FailedItem.size() && (FailedItem[start] == ' ' || FailedItem[start] == '\t')) ++start;
  size_t end = start;
  while (end < FailedItem.size() && IsNameChar(FailedItem[end])) ++end;
  const std::string name = FailedItem.substr(start, end - start);
  // A call as the engine reads one: NAME, NAME.ARGUMENT or NAME(ARGUMENT), blanks around.
  const std::string rest = Trim(std::string_view(FailedItem).substr(end));
  // The text {VALUE(0.0} has the name VALUE, but its rest "(0.0" lacks a closing parenthesis, so
  // it is reported as neither a function nor a character code. A name that starts with a digit is
  // reported the same way.
  const bool call = rest.empty() || rest[0] == '.' || (rest[0] == '(' && rest.back() == ')');
  if (!call || name.empty() || (name[0] >= '0' && name[0] <= '9'))
    return shown + " is neither a function nor a character code";
  // An exact match means the function exists and refused its argument, as with {COUNT(3)}. A match
  // that ignores case is sought only when no exact one exists, so {value} is told that names are
  // in capitals.
  for (const std::string& known : FunctionNames) {
    if (known == name) return shown + ": " + name + " does not take that argument";
  }
  for (const std::string& known : FunctionNames) {
    if (SameText(known, name))
      return shown + ": there is no function " + name + " (function names are in capitals: " + known + ")";
  }
  return shown + ": there is no function " + name;
}

bool TLogConvertor::WordFunction(const std::string& argument, std::string& result) {
  std::string text;
  if (!RootConvertor->Evaluate(argument, text) || text.empty()) return false;
  // The result is two bytes, a zero byte and the first byte of the evaluated list; an empty list,
  // or one that fails to evaluate, makes the function fail.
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
  // Division rounds toward zero, so a negative time with a part second is floored by taking one
  // off: -1500 ms gives -1, minus 1, so -2, while 1500 ms gives 1.
  int64_t seconds = Current.DueMs / 1000 - (Current.DueMs % 1000 < 0 ? 1 : 0);
  result = std::to_string(seconds);
  return true;
}

bool TLogConvertor::UtcOffsetFunction(const std::string& argument, std::string& result) {
  if (!argument.empty()) return false;
  int32_t minutes = UtcOffsetMinutesAt(Current.DueMs);
  char text[16];
  // The sign comes from the offset, and the hours and minutes come from its absolute value: -330
  // minutes gives -05:30, and 60 gives +01:00.
  std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+',
                (minutes < 0 ? -minutes : minutes) / 60, (minutes < 0 ? -minutes : minutes) % 60);
  result = text;
  return true;
}

bool TLogConvertor::ValueFunction(const std::string& argument, std::string& result) {
  if (Current.Valid) {
    result = FormatFloat(argument.empty() ? "0.0" : argument, Current.Value, Numbers);
    return true;
  }
  // The engine reads a function's result again as template text: the error text's braces go in
  // as the marks of LBRACE and RBRACE, so that it stays literal ("{VALUE}" would call itself for ever).
  result.clear();
  for (char c : ErrorText) {
    if (c == '{') {
      result += LeftMark;
    } else if (c == '}') {
      result += RightMark;
    } else {
      result += c;
    }
  }
  return true;
}

namespace {

// A number by a mask with a decimal point, whatever the region.
std::string PointFormat(const std::string& mask, double value) {
  // Unlike VALUE, which follows Numbers, RAW and the interval figures always get a decimal point,
  // even when regional decimals are asked for.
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

// MIN, MAX and MEAN depend on Count rather than Valid, so a record whose own read failed still
// shows the interval's figures when readings came.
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
  // Refusing any argument makes {COUNT(x)} fail, which TemplateFault reports as a known function
  // given an argument it does not take.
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
  // The form is matched without regard to case, so csv and CSV both work, while any other form
  // fails the item.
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

// Only the first 4,096 bytes are read. The secret is everything before the first CR or LF, so a
// trailing LF or CR LF is dropped, and an empty first line or a read that returns nothing is
// reported as an error.
bool ReadSecretFile(const std::string& path, const std::string& what, std::string& secret,
                    std::string& error) {
  std::FILE* file = OpenFileForReading(path);
  if (file == nullptr) {
    // The path goes through ShownInLine so that a line end in it cannot split the message.
    error = "cannot read the " + what + " file " + ShownInLine(path) + ": " + SystemErrorText(errno);
    return false;
  }
  char buffer[4096];
  const size_t got = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  secret.assign(buffer, got);
  secret = secret.substr(0, secret.find_first_of("\r\n"));
  if (secret.empty()) {
    error = "the " + what + " file " + ShownInLine(path) + " holds no " + what + " on its first line";
    return false;
  }
  return true;
}

}  // namespace ulvar
