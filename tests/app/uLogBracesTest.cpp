#include "app/uLogBraces.h"

#include <gtest/gtest.h>

#include "convert/uConvertorBasicFunctions.h"

namespace ulvar {
namespace {

class LogBracesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root->RegisterFunction("CHR", nullptr, MakeMethod<&TConvertorBasicFunctions::ChrFunction>(&Basic));
    Braces.Register(Root.Get());
  }
  // A record as the logger writes it: expanded, then given its braces.
  std::pair<bool, std::string> Record(const std::string& templateText) {
    std::string result;
    bool ok = ExpandTemplate(templateText, result, Root.Get());
    return {ok, PutBraces(result)};
  }
  TConvertorBasicFunctions Basic;
  TLogBraces Braces;
  IPtr<IConvertor> Root = TConvertor::Create("");
};

TEST_F(LogBracesTest, RecordsGetTheBracesThatNoOtherTemplateCanWrite) {
  const std::pair<const char*, const char*> cases[] = {
      {"{LBRACE}\"a\":{CHR(49)}{RBRACE}{CHR($0A)}", "{\"a\":1}\n"},
      {"m{LBRACE}device=\"x\"{RBRACE} 1", "m{device=\"x\"} 1"},
      {"{LBRACE}{LBRACE}{RBRACE}{RBRACE}", "{{}}"},
      {"{RBRACE}{LBRACE}", "}{"},
      {"{LBRACE}}{", "{}{"},  // a closing brace no group opens, and an opening one no group closes
  };
  for (auto [templateText, text] : cases) {
    auto [ok, result] = Record(templateText);
    EXPECT_TRUE(ok) << templateText;
    EXPECT_EQ(result, text) << templateText;
  }
  // What they stand in for: a brace given by a function is read again, and the group fails.
  EXPECT_EQ(Record("{CHR(123)}\"a\":1{CHR(125)}"), std::make_pair(false, std::string()));
}

TEST_F(LogBracesTest, TheyTakeNoArgumentAndLeaveOtherTextAlone) {
  EXPECT_EQ(Record("{LBRACE(x)}a{RBRACE.y}"), std::make_pair(false, std::string("a")));
  const std::string controls = "\x1C\x1D \x1F\x1C\x1D";  // the stand-ins' bytes, but not in their order
  EXPECT_EQ(PutBraces(controls), controls);
  EXPECT_EQ(PutBraces(std::string(OpenBraceStandIn) + "x" + std::string(CloseBraceStandIn)), "{x}");
}

}  // namespace
}  // namespace ulvar
