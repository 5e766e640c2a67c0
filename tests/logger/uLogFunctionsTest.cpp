#include "logger/uLogFunctions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/uStartup.h"
#include "convert/uConvertor.h"
#include "platform/Config.h"
#include "platform/LocalTime.h"
#include "platform/SysUtils.h"

namespace ulvar {
namespace {

TEST(DeviceNameTest, NamesThatTemplatesCouldTripOverAreRefused) {
  EXPECT_EQ(NameFault("COM3"), "");
  EXPECT_EQ(NameFault("Lab \"north\", rack\\2; \xC3\xA9t\xC3\xA9"), "");  // quotes, commas, UTF-8: escaped
  EXPECT_EQ(NameFault(""), "a name cannot be empty");
  for (const char* name : {"a\rb", "a\nb", "\x1b[31m", "x\x7f"})
    EXPECT_EQ(NameFault(name), "a name cannot hold control characters") << name;
  for (const char* name : {"{VALUE}", "a}"}) EXPECT_EQ(NameFault(name), "a name cannot hold { or }") << name;
}

TEST(DeviceNameTest, CsvFieldsAreQuotedWhenTheyNeedIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM3", "COM3"},
      {"192.168.1.254:10001", "192.168.1.254:10001"},
      {"lab, north", "\"lab, north\""},
      {"a;b", "\"a;b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {" padded", "\" padded\""},
      {"back\\slash", "back\\slash"},
      {"", ""},
  };
  for (const auto& [name, field] : cases) EXPECT_EQ(CsvField(name), field) << name;
}

TEST(DeviceNameTest, JsonContentEscapesQuotesBackslashesAndControls) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM3", "COM3"},
      {"a \"b\" \\c", "a \\\"b\\\" \\\\c"},
      {"tab\there", "tab\\u0009here"},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [name, content] : cases) EXPECT_EQ(JsonStringContent(name), content) << name;
}

class LogConvertorTest : public ::testing::Test {
 protected:
  // 2024-02-03 04:05:06.789 UTC, a Saturday.
  static constexpr int64_t kDue = 1706933106789;

  std::string Expand(const std::string& text, bool valid = true, double value = 23.375) {
    TRecordContext record;
    record.DueMs = kDue;
    record.Device = "lab, \"A\"";
    record.Valid = valid;
    record.Value = value;
    return Convertor.Expand(text, record);
  }

  TLogConvertor Convertor{"n/a"};
};

TEST_F(LogConvertorTest, TheLoggersFunctionsAnswerForTheRecord) {
  const std::pair<const char*, const char*> cases[] = {
      {"{UTC(yyyy-mm-dd\"T\"hh\":\"nn\":\"ss.zzz\"Z\")}", "2024-02-03T04:05:06.789Z"},
      {"{UNIXTIME}", "1706933106"},
      {"{UNIXTIME(x)}", ""},  // takes no argument
      {"{VALUE}", "23.4"},
      {"{VALUE(0.000)}", "23.375"},
      {"{DEVICE}", "lab, \"A\""},
      {"{DEVICE(csv)}", "\"lab, \"\"A\"\"\""},
      {"{DEVICE(JSON)}", "lab, \\\"A\\\""},
      {"{DEVICE(xml)}", ""},
      // The built-in functions, WORD evaluating through this convertor (the root has no DEVICE).
      {"{CHR(65)}{LENGTH(abc)}{66}",
       "A\x03"
       "B"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Expand(text), expected) << text;
  EXPECT_EQ(Expand("{WORD(DEVICE)}"), std::string("\0l", 2));
  // Braces the engine would read as a group: a JSON object.
  EXPECT_EQ(Expand("{LBRACE}\"device\":\"{DEVICE(json)}\",\"celsius\":{VALUE}{RBRACE}{10}"),
            "{\"device\":\"lab, \\\"A\\\"\",\"celsius\":23.4}\n");
  EXPECT_EQ(Expand("{LBRACE}{RBRACE}{LBRACE}"), "{}{");
  EXPECT_EQ(Expand("{VALUE} {VALUE(0.00)}", false), "n/a n/a");
  EXPECT_THROW(Expand("{VALUE(" + std::string(225, '0') + ")}"), EConvertError);
}

TEST_F(LogConvertorTest, TheErrorTextIsLiteral) {
  // Read again as a template, "{VALUE}" would call itself for ever.
  for (const char* text : {"{VALUE}", "{13}{LBRACE}", "}{", "{DEVICE"}) {
    TLogConvertor convertor(text);
    TRecordContext record;
    EXPECT_EQ(convertor.Expand("<{VALUE}>", record), std::string("<") + text + ">");
  }
}

TEST(LogNumbersTest, NumbersHaveADecimalPointInEveryRegionUnlessAskedForTheRegions) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = ".";
  TRecordContext record;
  record.Valid = true;
  record.Value = 1234.5;
  TLogConvertor point("err", false, comma), region("err", true, comma);
  EXPECT_EQ(point.Expand("{VALUE};{VALUE(#,##0.00)}", record), "1234.5;1,234.50");
  EXPECT_EQ(region.Expand("{VALUE};{VALUE(#,##0.00)}", record), "1234,5;1.234,50");
}

TEST_F(LogConvertorTest, FileNamesGetNoCharacterThatAFileNameCannotHold) {
  EXPECT_EQ(FileNameSafe("127.0.0.1:35627"), "127.0.0.1_35627");
  EXPECT_EQ(FileNameSafe("a\\b/c:d*e?f\"g<h>i|j\x01k\x7Fl {m} #.\xC3\xA9"),
            "a_b_c_d_e_f_g_h_i_j_k_l {m} #.\xC3\xA9");
  TRecordContext record;
  record.DueMs = kDue;
  record.Device = "127.0.0.1:35627";
  record.Valid = true;
  record.Value = 1;
  // The template's own separators stay; what the functions give is made safe, braces included.
  EXPECT_EQ(Convertor.ExpandFileName("logs/{UTC(yyyy)}\\{DEVICE} {UTC(hh:nn)}{LBRACE}{CHR(47)}{RBRACE}.csv",
                                     record),
            "logs/2024\\127.0.0.1_35627 04_05{_}.csv");
  EXPECT_EQ(Convertor.Expand("{DEVICE}", record), "127.0.0.1:35627");
}

TEST_F(LogConvertorTest, TemplatesWithTyposAreFound) {
  const std::pair<const char*, const char*> cases[] = {
      {"{VALU}", "{VALU}: there is no function VALU"},
      {"{value(x)}", "{value(x)}: there is no function value (function names are in capitals: VALUE)"},
      {"{DEVICE(xml)}", "{DEVICE(xml)}: DEVICE does not take that argument"},
      {"{UNIXTIME(1)}", "{UNIXTIME(1)}: UNIXTIME does not take that argument"},
      {"{CHR({VALU})}", "{VALU}: there is no function VALU"},
      {"{DEVICE x}", "{DEVICE x} is neither a function nor a character code"},
      {"{ }", "{} is neither a function nor a character code"},
  };
  for (const auto& [text, fault] : cases) EXPECT_EQ(Convertor.TemplateFault(text), fault) << text;
  for (const char* text :
       {"", "{UTC(yyyy)}-{DEVICE(csv)};{VALUE(0.00)}{13}{$0A}{CHR(65),66}{LENGTH(ab)}",
        "{LBRACE}{RBRACE}{WORD(DEVICE)}{UTCOFFSET}{UNIXTIME}{DATE(hh:nn)}{}", "{ no end"}) {
    EXPECT_EQ(Convertor.TemplateFault(text), "") << text;
  }
  EXPECT_NE(Convertor.TemplateFault("{VALUE(" + std::string(225, '0') + ")}"), "");
  // Checking leaves the convertor as it was.
  EXPECT_EQ(Expand("{VALU}{VALUE}"), "23.4");
}

TEST_F(LogConvertorTest, LocalTimesAreThoseOfTheDueTime) {
  // DATE, DATETIME and UTCOFFSET follow the system's rules for that moment, whatever they are here.
  const int32_t offset = UtcOffsetMinutesAt(kDue);
  const TLocalTime local = UtcTimeAt(kDue + int64_t{offset} * 60000);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%04d%02d%02d %02d%02d%02d.789 %c%02d:%02d", local.Year,
                local.Month, local.Day, local.Hour, local.Minute, local.Second, offset < 0 ? '-' : '+',
                std::abs(offset) / 60, std::abs(offset) % 60);
  EXPECT_EQ(Expand("{DATETIME(yyyymmdd hhnnss.zzz)} {UTCOFFSET}"), expected);
  EXPECT_EQ(Expand("{DATE(yyyymmdd)}"), Expand("{DATETIME(yyyymmdd)}"));
}

#if ULVAR_POSIX
TEST_F(LogConvertorTest, AnOffsetAndDaylightSavingTimeInAKnownZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  EXPECT_EQ(Expand("{DATETIME(hh:nn)}{UTCOFFSET}"), "05:05+01:00");
  TRecordContext summer;
  summer.DueMs = 1719800000000;  // 2024-07-01 02:13:20 UTC
  EXPECT_EQ(Convertor.Expand("{DATETIME(hh:nn)}{UTCOFFSET} {UTC(hh:nn)}", summer), "04:13+02:00 02:13");
  ::setenv("TZ", "NST3:30NDT,M3.2.0,M11.1.0", 1);  // half an hour, west of Greenwich
  ::tzset();
  EXPECT_EQ(Expand("{UTCOFFSET}"), "-03:30");
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}
#endif

TEST(LogConvertorUnitsTest, TheConsolesConvertorKeepsExactlyItsFunctions) {
  TUnits units;
  const int32_t before = Convertor->GetFunctionCount();
  TLogConvertor logger;
  EXPECT_EQ(Convertor->GetFunctionCount(), before);
  std::string result;
  EXPECT_FALSE(ExpandTemplate("{DEVICE}{UNIXTIME}{UTC(yyyy)}", result, Convertor.Get()));
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace ulvar
