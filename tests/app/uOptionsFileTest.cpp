#include "app/uOptionsFile.h"

#include <gtest/gtest.h>

#include "platform/Config.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace ulvar {
namespace {

namespace fs = std::filesystem;
using TArgs = std::vector<std::string>;

TArgs Parsed(std::string_view text) {
  std::vector<TOptionsLine> lines;
  std::string error;
  EXPECT_TRUE(ParseOptionsText(text, lines, error)) << error;
  TArgs arguments;
  for (const TOptionsLine& line : lines) arguments.push_back(line.Argument);
  return arguments;
}

// Text as UTF-16 with its byte order mark.
std::string Utf16(std::u16string_view text, bool bigEndian = false) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

TEST(OptionsFileTest, LinesBecomeArgumentsWithoutQuotingOrComments) {
  struct TCase {
    std::string Text;
    TArgs Arguments;
  } cases[] = {
      {"", {}},
      {"\n\n  \t\r\n", {}},
      {"/COM=3\n/every=60\n", {"/COM=3", "/every=60"}},
      {"/COM=3\r\n/every=60", {"/COM=3", "/every=60"}},  // CR LF, no line end at the close
      {"\xEF\xBB\xBF/COM=3\n", {"/COM=3"}},              // an editor's byte order mark
      {"# a comment\n  # an indented one\n/COM=3 # boiler\n", {"/COM=3"}},
      // A comment starts at a '#' after a blank, outside quotes; another '#' is the argument's.
      {"/name=Kessel  # Halle 2\n/name=Kessel\t#2\n", {"/name=Kessel", "/name=Kessel"}},
      {"/file=C:\\data\\#1.csv\n/header=# HELP x{10}\n/name=a#b\n",
       {"/file=C:\\data\\#1.csv", "/header=# HELP x{10}", "/name=a#b"}},
      {"/name=\"Halle #2\" # the hall\n", {"/name=Halle #2"}},
      {"  /format={UTC(YYYY-MM-DD hh:nn:ss)}Z {DEVICE} {VALUE}{CHR($0A)}  \n",
       {"/format={UTC(YYYY-MM-DD hh:nn:ss)}Z {DEVICE} {VALUE}{CHR($0A)}"}},
      // A line or a value wholly in quotes loses them, as on a command line; other quotes stay.
      {"\"/file=C:\\Logs\\a b.csv\"\n", {"/file=C:\\Logs\\a b.csv"}},
      {"/file=\"C:\\data\\x.csv\"\n", {"/file=C:\\data\\x.csv"}},
      {"\"provider=TCP_CLIENT;host=192.168.1.254;port=10001\"\n",
       {"provider=TCP_CLIENT;host=192.168.1.254;port=10001"}},
      {"/name=Lab \"north\"\n/format=\"{VALUE}\",\"{DEVICE}\"\n/name=\"\n",
       {"/name=Lab \"north\"", "/format=\"{VALUE}\",\"{DEVICE}\"", "/name=\""}},
      // What Notepad and PowerShell 5.1 save, and the same big-endian.
      {Utf16(u"/COM=3\r\n/name=\u0141\u00f3d\u017a \u0436\r\n"),
       {"/COM=3",
        "/name=\xC5\x81\xC3\xB3"
        "d\xC5\xBA \xD0\xB6"}},
      {Utf16(u"/name=\U0001F321\n", true), {"/name=\xF0\x9F\x8C\xA1"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Parsed(c.Text), c.Arguments) << c.Text;
}

TEST(OptionsFileTest, TextThatIsNoOptionsIsRefusedWithItsLine) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("/COM=3\n/name=a\0b\n", 17), "line 2 holds a NUL byte"},
      // UTF-16 without its byte order mark: the hint says what is missing.
      {std::string("/\0C\0", 4), "line 1 holds a NUL byte (a file in UTF-16 needs its byte order mark)"},
      {std::string("\xFF\xFE/\0C", 5),
       "the file is UTF-16 by its byte order mark, but ends in half a character"},
  };
  for (const auto& [text, message] : cases) {
    std::vector<TOptionsLine> lines;
    std::string error;
    EXPECT_FALSE(ParseOptionsText(text, lines, error));
    EXPECT_EQ(error, message);
  }
  std::vector<TOptionsLine> lines;
  std::string error;
  ASSERT_TRUE(ParseOptionsText("# one\n\n/COM=3\n", lines, error));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Line, 3u);
}

class OptionsFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    do {
      Dir = fs::temp_directory_path() /
            ("ulvar-options-" + std::to_string(random()) + std::to_string(random()));
    } while (!fs::create_directory(Dir));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(Dir / name, std::ios::binary) << text;
    return (Dir / name).string();
  }
  fs::path Dir;
};

TEST_F(OptionsFileOnDisk, EachOptionsFileIsReplacedByItsArgumentsInPlace) {
  std::string lab = Write("lab.conf", "# the lab\n/TCP=192.168.1.254\n/every=60\n");
  std::string out = Write("out.conf", "/file=log.csv\n");
  TArgs expanded{"left"};
  std::string error;
  ASSERT_TRUE(ExpandOptionsFiles({"/COM=3", "/options=" + lab, "-OPTIONS=" + out, "/nolog"}, expanded, error))
      << error;
  EXPECT_EQ(expanded, (TArgs{"/COM=3", "/TCP=192.168.1.254", "/every=60", "/file=log.csv", "/nolog"}));
  // Arguments that only look alike are left alone.
  ASSERT_TRUE(ExpandOptionsFiles({"/optionsfile=x", "options=x", "/option=x"}, expanded, error));
  EXPECT_EQ(expanded, (TArgs{"/optionsfile=x", "options=x", "/option=x"}));
}

TEST_F(OptionsFileOnDisk, ArgumentsFromAFileCarryTheirFileAndLine) {
  std::string lab = Write("lab.conf", "# the lab\n/TCP=192.168.1.254\n\n/evry=60\n");
  TArgs expanded, paths, origins;
  std::string error;
  ASSERT_TRUE(ExpandOptionsFiles({"/COM=3", "/options=" + lab}, {"/COM=3", "/options=" + lab}, expanded,
                                 paths, origins, error))
      << error;
  EXPECT_EQ(expanded, (TArgs{"/COM=3", "/TCP=192.168.1.254", "/evry=60"}));
  EXPECT_EQ(paths, expanded);
  EXPECT_EQ(origins, (TArgs{"", lab + ":2: ", lab + ":4: "}));
}

TEST_F(OptionsFileOnDisk, MessagesShowControlCharactersEscaped) {
  std::string bad = Write("bad\x1b[31m.conf", std::string("/COM=3\n\0\n", 9));
  TArgs expanded;
  std::string error;
  EXPECT_FALSE(ExpandOptionsFiles({"/options=" + bad}, expanded, error));
  // Windows has no file of that name (a control character cannot be in one): the name is still
  // shown escaped, in the message that it cannot be read.
  EXPECT_NE(error.find(ULVAR_WINDOWS ? "bad\\x1B[31m.conf'" : "bad\\x1B[31m.conf': line 2 holds a NUL byte"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_FALSE(ExpandOptionsFiles({"/options=" + (Dir / "gone\n.conf").string()}, expanded, error));
  EXPECT_NE(error.find("gone\\x0A.conf'"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST_F(OptionsFileOnDisk, AFileThatCannotBeReadIsAWrongArgumentNamingIt) {
  std::string nested = Write("nested.conf", "/COM=3\n/options=" + Write("other.conf", "/COM=4\n") + "\n");
  std::string big = Write("big.conf", std::string((1 << 20) + 1, 'x'));
  const std::pair<std::string, std::string> cases[] = {
      {"/options=" + (Dir / "missing.conf").string(),
       "Cannot read the options file '" + (Dir / "missing.conf").string() + "': "},
      {"/options=" + Dir.string(), "Cannot read the options file '" + Dir.string() + "': "},
      {"/options=" + big, "larger than 1 MiB"},
      {"/options=" + nested, "nested.conf:2: an options file cannot name another options file: /options="},
      {"/options=", "/options= needs the name of an options file"},
  };
  for (const auto& [argument, message] : cases) {
    TArgs expanded{"kept"};
    std::string error;
    EXPECT_FALSE(ExpandOptionsFiles({"/COM=3", argument}, expanded, error)) << argument;
    EXPECT_NE(error.find(message), std::string::npos) << argument << ": " << error;
    EXPECT_EQ(expanded, TArgs{"kept"}) << argument;
  }
}

}  // namespace
}  // namespace ulvar
