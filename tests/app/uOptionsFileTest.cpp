#include "app/uOptionsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace ulvar {
namespace {

namespace fs = std::filesystem;
using TArgs = std::vector<std::string>;

TEST(OptionsFileTest, LinesBecomeArgumentsWithoutQuotingOrComments) {
  struct TCase {
    const char* Text;
    TArgs Arguments;
  } cases[] = {
      {"", {}},
      {"\n\n  \t\r\n", {}},
      {"/COM=3\n/every=60\n", {"/COM=3", "/every=60"}},
      {"/COM=3\r\n/every=60", {"/COM=3", "/every=60"}},  // CR LF, no line end at the close
      {"\xEF\xBB\xBF/COM=3\n", {"/COM=3"}},              // an editor's byte order mark
      {"# a comment\n  # an indented one\n/COM=3 # kept\n", {"/COM=3 # kept"}},
      {"  /format={UTC(YYYY-MM-DD hh:nn:ss)}Z {DEVICE} {VALUE}{CHR($0A)}  \n",
       {"/format={UTC(YYYY-MM-DD hh:nn:ss)}Z {DEVICE} {VALUE}{CHR($0A)}"}},
      {"\"/file=C:\\Logs\\a b.csv\"\n", {"\"/file=C:\\Logs\\a b.csv\""}},  // quotes are the argument's own
      {"provider=TCP_CLIENT;host=192.168.1.254;port=10001\n",
       {"provider=TCP_CLIENT;host=192.168.1.254;port=10001"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseOptionsText(c.Text), c.Arguments) << c.Text;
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

TEST_F(OptionsFileOnDisk, AFileThatCannotBeReadIsAWrongArgumentNamingIt) {
  std::string nested = Write("nested.conf", "/COM=3\n/options=" + Write("other.conf", "/COM=4\n") + "\n");
  std::string big = Write("big.conf", std::string((1 << 20) + 1, 'x'));
  const std::pair<std::string, std::string> cases[] = {
      {"/options=" + (Dir / "missing.conf").string(),
       "Cannot read the options file '" + (Dir / "missing.conf").string() + "': "},
      {"/options=" + Dir.string(), "Cannot read the options file '" + Dir.string() + "': "},
      {"/options=" + big, "larger than 1 MiB"},
      {"/options=" + nested, "names another options file: /options="},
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
