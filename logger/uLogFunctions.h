// The logger's template engine: a convertor of its own, separate from the console's root, with the
// built-in functions (WORD, DATE, CHR, LENGTH, DATETIME) and the logger's VALUE, DEVICE, UTC,
// UNIXTIME, UTCOFFSET, LBRACE, RBRACE, RAW, MIN, MAX, MEAN, COUNT and ALARM. Times are those of
// the record's round, not of the moment of writing; and the device names that records carry, with
// the forms that keep a CSV or JSON record valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/uConvertor.h"
#include "convert/uConvertorBasicFunctions.h"
#include "platform/FormatSettings.h"

namespace ulvar {

// Why Name cannot name a device (empty, a control character, a brace: a function's result is
// read again as template text, so a brace in a name would be evaluated), or empty when it can.
std::string NameFault(std::string_view name);

// Text as one CSV field (RFC 4180): in double quotes, with each quote doubled, when it holds a
// comma, a semicolon, a quote, a line end or blanks at either end; else as it is.
std::string CsvField(std::string_view text);
// Text as the content of a JSON string: quote, backslash and control characters escaped. The same
// text is a valid Prometheus label value.
std::string JsonStringContent(std::string_view text);

// A secret (a password, a token) from the first line of the file Path, without its line end: kept
// out of command lines, which other users can read. False, with a line for the user that names What
// ("password") and the file but never the secret, when it cannot be read or is empty.
bool ReadSecretFile(const std::string& path, const std::string& what, std::string& secret,
                    std::string& error);

// Text for a message line: control characters written as \xHH, so that an argument or name holding
// a line end can neither break the line nor forge another.
std::string ShownInLine(std::string_view text);

// Text as a part of a file name: each character that cannot be in one on either system
// (\ / : * ? " < > | and control characters) becomes "_", so that a name is the same on both.
std::string FileNameSafe(std::string_view text);

// "2024-05-01T12:00:00Z": a moment in UTC, ISO 8601, to the second.
std::string IsoUtc(int64_t unixMs);

// What one record is about.
struct TRecordContext {
  int64_t DueMs = 0;  // the round's due time, milliseconds since 1970-01-01 UTC
  std::string Device;
  bool Valid = false;  // a value was read
  double Value = 0;    // corrected
  double Raw = 0;      // as the thermometer gave it
  // Every reading since the previous round's due time, corrected.
  int64_t Count = 0;
  double Min = 0, Max = 0, Mean = 0;
  const char* Alarm = "ok";
};

class TLogConvertor {
 public:
  // ErrorText is literal text. Numbers have a decimal point, whatever the region, so that records
  // stay readable by other programs; RegionalDecimal asks for Region's separators instead.
  explicit TLogConvertor(std::string errorText = "err", bool regionalDecimal = false,
                         const TFormatSettings& region = FormatSettings());
  TLogConvertor(const TLogConvertor&) = delete;
  TLogConvertor& operator=(const TLogConvertor&) = delete;

  // Expands Template for Record. What the engine cannot expand stays out, as in the console;
  // exceptions of functions (a number mask that is too long) reach the caller. The braces of
  // LBRACE and RBRACE are put in last, so the engine never reads them as a group.
  std::string Expand(const std::string& templateText, const TRecordContext& record);
  // The same for a file name: what the functions give is made FileNameSafe; the template's own
  // text, which holds the folders, is kept as it is.
  std::string ExpandFileName(const std::string& templateText, const TRecordContext& record);

  // Why Template cannot be expanded, empty when it can: an unknown function, a function given an
  // argument it does not take, an item that is neither a function nor a character code, or a
  // number mask that is too long. Tried for a record with a value and for one without.
  std::string TemplateFault(const std::string& templateText);

  // The logger's root convertor; its functions answer for the record being expanded.
  IConvertor* Root() const { return RootConvertor.Get(); }

  // The functions, each a TConvertorFunction.
  // WORD(list): the character 0 and the first character of the list, evaluated here.
  bool WordFunction(const std::string& argument, std::string& result);
  // DATE(mask), DATETIME(mask): the due time on the local clock.
  bool DateFunction(const std::string& argument, std::string& result);
  // UTC(mask): the due time in UTC.
  bool UtcFunction(const std::string& argument, std::string& result);
  // UNIXTIME: whole seconds of the due time since 1970-01-01 UTC; takes no argument.
  bool UnixTimeFunction(const std::string& argument, std::string& result);
  // UTCOFFSET: the local clock's offset from UTC at the due time, "+hh:mm"; takes no argument.
  bool UtcOffsetFunction(const std::string& argument, std::string& result);
  // VALUE(mask): the value by the number mask (default "0.0"), or the error text as it is.
  bool ValueFunction(const std::string& argument, std::string& result);
  // RAW(mask): the thermometer's own value, as VALUE gives the corrected one.
  bool RawFunction(const std::string& argument, std::string& result);
  // MIN(mask), MAX(mask), MEAN(mask): of the interval's readings, or the error text when none came.
  bool MinFunction(const std::string& argument, std::string& result);
  bool MaxFunction(const std::string& argument, std::string& result);
  bool MeanFunction(const std::string& argument, std::string& result);
  // COUNT: how many readings the interval had; takes no argument.
  bool CountFunction(const std::string& argument, std::string& result);
  // ALARM: ok, high, low or stale; takes no argument.
  bool AlarmFunction(const std::string& argument, std::string& result);
  // DEVICE, DEVICE(csv), DEVICE(json): the device's name, plain or escaped; other forms fail.
  bool DeviceFunction(const std::string& argument, std::string& result);
  // LBRACE, RBRACE: "{" and "}" in the expanded text (a JSON object), which the engine has no way to
  // write: a brace that a function gives is read again as template text.
  bool LeftBraceFunction(const std::string& argument, std::string& result);
  bool RightBraceFunction(const std::string& argument, std::string& result);

 private:
  void Register(const char* name, TConvertorFunction function);
  // The root's default step (a character code), noting the first item that failed while checking.
  bool DefaultItem(const std::string& item, std::string& result);
  // One group of a file-name template.
  bool FileNameGroup(const std::string& argument, std::string& result);
  std::string Finished(std::string text) const;

  TConvertorBasicFunctions Basic;  // CHR and LENGTH, the console's own
  IPtr<IConvertor> RootConvertor;
  IPtr<IConvertor> FileNameRoot;  // the root, its results made safe for a file name
  TConvertorFunction CharCode;    // the root's own default step
  std::vector<std::string> FunctionNames;
  bool Checking = false;
  std::string FailedItem;  // while checking: the first item that failed
  std::string ErrorText;
  TFormatSettings Numbers;
  TRecordContext Current;
  // What LBRACE and RBRACE give the engine: text of this run's own that holds no brace and that no
  // template or device writes, replaced by the braces once the engine is done.
  std::string LeftMark, RightMark;
};

}  // namespace ulvar
