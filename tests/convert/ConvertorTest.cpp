/*
 * Checks template expansion: ExpandTemplate replaces each braced item in a text by what the
 * convertor's functions make of it. The fixture starts the convertor units as the program does and
 * adds a VALUE function. That function formats 21.25 with its argument as the mask, or gives "err"
 * when Valid is false. An item is split into comma- or semicolon-separated parts. Each part is
 * matched by name against the registered children in order; a failing child lets the next one of
 * the same name try. What no child handles goes to the default evaluator, which turns bare numbers
 * into characters. Output that forms new braces is expanded again, and a failing item leaves
 * nothing and makes the call return false.
 */
#include "convert/uConvertor.h"

#include <gtest/gtest.h>

#include <random>

#include "app/uUlvarConsole.h"
#include "convert/ExpandByRestarting.h"
#include "convert/FixedSettings.h"
#include "convert/uConvertorBasicFunctions.h"
#include "convert/uFormatMasks.h"
#include "platform/FormatSettings.h"
#include "platform/LocalTime.h"

namespace ulvar {
namespace {

// The start-up of the template units, as the program runs it, plus a VALUE function of a
// thermometer that reads 21.25.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitConvertorUnit();
    InitConvertorBasicFunctionsUnit();
    InitUlvarConsoleUnit();
    // Registered last, so VALUE comes after the start-up functions in the list.
    Convertor->RegisterFunction("VALUE", nullptr, MakeMethod<&TemplateTest::ValueFunction>(this));
  }
  void TearDown() override {
    FinalizeConvertorBasicFunctionsUnit();
    FinalizeConvertorUnit();
  }

  bool ValueFunction(const std::string& argument, std::string& result) {
    // An empty argument means the mask "0.0", so {VALUE} gives "21.3". The call returns true even
    // when Valid is false, so "err" reaches the output.
    result = Valid ? FormatFloat(argument.empty() ? "0.0" : argument, 21.25, test::EnglishSettings()) : "err";
    return true;
  }

  std::pair<std::string, bool> Expand(const std::string& text) {
    // The start value shows whether ExpandTemplate overwrote the result.
    std::string result = "untouched";
    bool ok = ExpandTemplate(text, result, Convertor.Get());
    return {result, ok};
  }

  bool Valid = true;
};

struct TemplateCase {
  std::string text;
  std::string expected;
  bool ok;
};

std::ostream& operator<<(std::ostream& os, const TemplateCase& c) {
  return os << "template '" << c.text << "'";
}

class TemplateCaseTest : public TemplateTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(TemplateCaseTest, Expands) {
  const TemplateCase& c = GetParam();
  auto [text, ok] = Expand(c.text);
  EXPECT_EQ(text, c.expected);
  EXPECT_EQ(ok, c.ok);
}

using namespace std::string_literals;

// The brace cases trace the rescanning. "{{CHR(67)}HR(65)}" first yields "{CHR(65)}", which is
// expanded again to "A". "{{CHR(65)}}" yields "{A}"; "A" is neither a function nor a code, so it
// fails and leaves "". Bare codes keep their low byte: 321 is 256 + 65, giving "A". CHR takes only
// 0 to 255. LENGTH of 300 characters gives 300 - 256 = 44, hex 2C. LENGTH({VALUE}) counts the four
// characters of "21.3". WORD(300) likewise keeps 0x2C, behind a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateCaseTest,
    ::testing::Values(
        // Plain text and the brace rules.
        TemplateCase{"", "", true}, TemplateCase{"plain text", "plain text", true},
        TemplateCase{"{}", "", true}, TemplateCase{"{ }", "", false}, TemplateCase{"a}b{c", "a}b{c", true},
        TemplateCase{"{a{CHR(66)}", "{aB", true}, TemplateCase{"{CHR(65)", "{CHR(65)", true},
        TemplateCase{"x{", "x{", true}, TemplateCase{"{CHR(123)}x{CHR(125)}", "", false},
        TemplateCase{"{{CHR(65)}}", "", false}, TemplateCase{"{{CHR(67)}HR(65)}", "A", true},
        TemplateCase{"}{CHR(66)}}", "}B}", true}, TemplateCase{"a{CHR(66)}c{bad}d", "aBcd", false},
        // Lists of items.
        TemplateCase{"{CHR(65),CHR(66)}", "AB", true}, TemplateCase{"{CHR(65);CHR(300)}", "A", false},
        TemplateCase{"{65;66,67}", "ABC", true}, TemplateCase{"{65,}", "A", true},
        TemplateCase{"{,65}", "A", false},
        // Names and call forms.
        TemplateCase{"{datetime(hh)}", "", false}, TemplateCase{"{DATETIME(hh) x}", "", false},
        TemplateCase{"{DATETIME(dd (ddd))}", "", false}, TemplateCase{"{ CHR (65) \t}", "A", true},
        TemplateCase{"{CHR.65}", "A", true}, TemplateCase{"{CHR}", "", false},
        TemplateCase{"{NOPE(1)}", "", false},
        // Bare character codes.
        TemplateCase{"{ 65 }", "A", true}, TemplateCase{"{13}{$0D}{0x0d}{0DH}", "\r\r\r\r", true},
        TemplateCase{"{321}", "A", true}, TemplateCase{"{-1}", "\xFF", true},
        TemplateCase{"{FFh}", "\xFF", true}, TemplateCase{"{$$41}", "A", true},
        TemplateCase{"{H}", "", false}, TemplateCase{"{0x}", "", false},
        TemplateCase{"{4294967296}", "", false},
        // CHR.
        TemplateCase{"{CHR($0D)}{CHR($A)}{CHR(13)}{CHR($0A)}", "\r\n\r\n", true},
        TemplateCase{"{CHR(255)}", "\xFF", true}, TemplateCase{"{CHR(256)}", "", false},
        TemplateCase{"{CHR(-1)}", "", false}, TemplateCase{"{CHR( 65)}", "A", true},
        TemplateCase{"{CHR(65 )}", "", false}, TemplateCase{"{CHR(0)}", "\0"s, true},
        // WORD and LENGTH.
        TemplateCase{"{WORD(65)}", "\0A"s, true}, TemplateCase{"{WORD(300)}", "\0\x2C"s, true},
        TemplateCase{"{WORD()}", "", false}, TemplateCase{"{WORD.CHR(66)}", "\0B"s, true},
        TemplateCase{"{WORD({VALUE(0)})}", "\0\x15"s, true}, TemplateCase{"{WORD({VALUE})}", "", false},
        TemplateCase{"{WORD(65,66)}", "\0A"s, true}, TemplateCase{"{LENGTH(abc)}", "\x03", true},
        TemplateCase{"{LENGTH()}", "\0"s, true},
        TemplateCase{"{LENGTH(" + std::string(300, 'x') + ")}", "\x2C", true},
        TemplateCase{"{LENGTH({VALUE})}", "\x04", true},
        // VALUE.
        TemplateCase{"{VALUE}", "21.3", true}, TemplateCase{"{VALUE(0.000)}", "21.250", true},
        TemplateCase{"{VALUE.0.00 C}", "21.25 C", true}));

TEST_F(TemplateTest, DateFunctionsFormatTheLocalTimeNow) {
  const std::pair<const char*, const char*> cases[] = {{"{DATE(yyyy)}", "yyyy"},
                                                       {"{DATETIME(yyyy)}", "yyyy"},
                                                       {"{DATETIME.dd (ddd)}", "dd (ddd)"},
                                                       {"{DATE}", ""}};
  for (auto [text, mask] : cases) {
    // The time is formatted before and after the expansion, so a second ticking over in between
    // does not fail the test.
    std::string before = FormatDateTime(mask, LocalNow(), FormatSettings());
    auto [result, ok] = Expand(text);
    std::string after = FormatDateTime(mask, LocalNow(), FormatSettings());
    EXPECT_TRUE(ok) << text;
    EXPECT_TRUE(result == before || result == after) << text << " gave " << result;
  }
}

TEST_F(TemplateTest, DefaultRecordEndsWithCarriageReturnAndLineFeed) {
  auto [record, ok] = Expand("{DATETIME(DD.MM.YYYY hh:mm:ss)} {VALUE} C{CHR($0D)}{CHR($A)}");
  EXPECT_TRUE(ok);
  // The record is 19 characters of date and time, then the 9 of " 21.3 C\r\n". Position 2 is the
  // first '.' of DD.MM.YYYY, and position 13 is the ':' after hh.
  ASSERT_EQ(record.size(), 19u + 9u) << record;
  EXPECT_EQ(record.substr(19), " 21.3 C\r\n");
  EXPECT_EQ(record[2], '.');
  EXPECT_EQ(record[13], ':');

  // With Valid false, VALUE still succeeds; only its text changes.
  Valid = false;
  EXPECT_EQ(Expand("{VALUE} C").first, "err C");
}

TEST_F(TemplateTest, StartUpRegistersInTheOrderOfLookup) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Convertor->GetFunctionCount(); ++i)
    names.push_back(Convertor->GetFunction(i)->GetFunctionName());
  // CHR appears twice after start-up, and the later one, at index 5, has no tag. Indexes 7 and -1
  // lie outside the seven entries and throw.
  EXPECT_EQ(names, (std::vector<std::string>{"WORD", "DATE", "CHR", "LENGTH", "DATETIME", "CHR", "VALUE"}));
  EXPECT_EQ(Convertor->GetFunction(5)->GetTag(), nullptr);
  // The root itself has an empty name.
  EXPECT_EQ(Convertor->GetFunctionName(), "");
  EXPECT_THROW(Convertor->GetFunction(7), Exception);
  EXPECT_THROW(Convertor->GetFunction(-1), Exception);
}

// A named function that counts its calls and answers as it is told.
struct Recorder {
  Recorder(bool answer, std::string text) : Answer(answer), Text(std::move(text)) {}
  bool Answer;
  std::string Text;
  int Calls = 0;
  std::string LastArgument;
  bool Call(const std::string& argument, std::string& result) {
    ++Calls;
    LastArgument = argument;
    result = Text;
    return Answer;
  }
};

TEST(ConvertorTest, AFailingChildLetsALaterChildOfTheSameNameTry) {
  IPtr<IConvertor> root = TConvertor::Create("");
  Recorder first{false, "first"}, second{true, "second"}, third{true, "third"};
  root->RegisterFunction("F", nullptr, MakeMethod<&Recorder::Call>(&first));
  root->RegisterFunction("F", nullptr, MakeMethod<&Recorder::Call>(&second));
  root->RegisterFunction("F", nullptr, MakeMethod<&Recorder::Call>(&third));
  std::string result;
  // The argument reaches F untrimmed. first fails, second answers, and third is never asked.
  EXPECT_TRUE(ExpandTemplate("{F( a b )}", result, root.Get()));
  EXPECT_EQ(result, "second");
  EXPECT_EQ(first.Calls, 1);
  EXPECT_EQ(first.LastArgument, " a b ");
  EXPECT_EQ(second.Calls, 1);
  EXPECT_EQ(third.Calls, 0);

  // All children fail and the default step fails on the item: nothing, and false.
  first.Answer = second.Answer = third.Answer = false;
  EXPECT_FALSE(ExpandTemplate("<{F}>", result, root.Get()));
  EXPECT_EQ(result, "<>");
  // The third child is reached only now that the second fails too.
  EXPECT_EQ(third.Calls, 1);
}

TEST(ConvertorTest, DefaultEvaluatorSeesTheWholeItemAndCanBeSwitchedOff) {
  IPtr<IConvertor> root = TConvertor::Create("");
  Recorder fallback{true, "*"};
  TConvertorFunction original = root->GetDefaultEvaluator();
  EXPECT_TRUE(original.Assigned());
  root->SetDefaultEvaluator(MakeMethod<&Recorder::Call>(&fallback));
  std::string result;
  // No child is registered, so both items go to the fallback, which answers "*" each time; the
  // second item arrives as "65".
  EXPECT_TRUE(ExpandTemplate("{ X(1) y ,65}", result, root.Get()));
  EXPECT_EQ(result, "**");
  EXPECT_EQ(fallback.LastArgument, "65");
  EXPECT_EQ(fallback.Calls, 2);

  // With an empty evaluator, bare codes are unhandled and {65} fails.
  root->SetDefaultEvaluator({});
  EXPECT_FALSE(ExpandTemplate("{65}", result, root.Get()));
  EXPECT_EQ(result, "");
  // Restoring the saved evaluator brings back code 65 as "A".
  root->SetDefaultEvaluator(original);
  EXPECT_TRUE(ExpandTemplate("{65}", result, root.Get()));
  EXPECT_EQ(result, "A");
}

struct Plain : TInterfacedObject {};

TEST(ConvertorTest, RegistrationKeepsChildrenAndSkipsWhatIsNoConvertor) {
  IPtr<IConvertor> root = TConvertor::Create("");
  // An empty method and a null object both add nothing.
  root->RegisterFunction("NONE", nullptr, {});
  root->AddFunction(nullptr);
  EXPECT_EQ(root->GetFunctionCount(), 0);

  IPtr<IUnknown> plain(new Plain);
  // An object that is no convertor still takes a slot, but GetFunction gives null for it.
  root->AddFunction(plain.Get());
  Recorder named{true, "n"};
  int tag = 0;
  root->RegisterFunction("N", &tag, MakeMethod<&Recorder::Call>(&named));
  ASSERT_EQ(root->GetFunctionCount(), 2);
  EXPECT_FALSE(root->GetFunction(0));
  EXPECT_EQ(root->GetFunction(1)->GetTag(), &tag);
  std::string result;
  EXPECT_TRUE(ExpandTemplate("{N}", result, root.Get()));
  EXPECT_EQ(result, "n");

  // A child convertor evaluates through its own function.
  EXPECT_TRUE(root->GetFunction(1)->Evaluate("x", result));
  EXPECT_EQ(named.LastArgument, "x");
  // The list of a child's own (made without a function) is empty.
  IPtr<IConvertor> list = TConvertor::Create("L");
  EXPECT_TRUE(list->Evaluate("", result));
  EXPECT_TRUE(list->Evaluate("66", result));
  EXPECT_EQ(result, "B");
}

TEST(ConvertorTest, NoConvertorLeavesTheTemplateAlone) {
  std::string result;
  // Without a convertor the text is copied as it is, and the call succeeds.
  EXPECT_TRUE(ExpandTemplate("{CHR(65)}", result, nullptr));
  EXPECT_EQ(result, "{CHR(65)}");
}

struct Thrower {
  bool Call(const std::string&, std::string&) { throw Exception("boom"); }
};

TEST_F(TemplateTest, ExceptionsOfFunctionsReachTheCaller) {
  Thrower thrower;
  Convertor->RegisterFunction("BOOM", nullptr, MakeMethod<&Thrower::Call>(&thrower));
  EXPECT_THROW(Expand("a{BOOM}b"), Exception);
  try {
    // A mask of 225 zeros makes the formatting inside VALUE throw EFormatTooLong, which passes out
    // through the expansion.
    Expand("{VALUE(" + std::string(225, '0') + ")}");
    FAIL() << "no error";
  } catch (const EFormatTooLong& e) {
    EXPECT_STREQ(e.what(), "Format string too long");
  }
}

TEST(SplitFirstItemTest, CutsAtSeparatorsOutsideParenthesesAndBraces) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // Unbalanced text stays one item: a closer without an opener, or an opener never closed, hides
  // the separators after it. A trailing separator adds no item, and a leading one adds an empty
  // item.
  const Case cases[] = {
      {"", {}},           {"a", {"a"}},       {"a,b;c", {"a", "b", "c"}},
      {"a,", {"a"}},      {",a", {"", "a"}},  {"F(a,b),G{c;d}", {"F(a,b)", "G{c;d}"}},
      {"a),b", {"a),b"}}, {"(a,b", {"(a,b"}}, {"a}(,b{", {"a}(,b{"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items;
    std::string_view rest = c.text, item;
    while (SplitFirstItem(rest, item, rest)) items.emplace_back(item);
    EXPECT_EQ(items, c.items) << c.text;
  }
}

TEST_F(TemplateTest, SinglePassGivesWhatRestartingFromTheBeginningGives) {
  // A fixed seed makes a failing text repeat. Each text joins up to 15 pieces of braces, codes and
  // call fragments, and the reference expander starts again from the beginning after each item.
  std::mt19937 random(2024);
  const char* pieces[] = {"{",       "}",        "{",        "}",          "x",          "65",    ",",
                          ";",       "CHR(123)", "CHR(125)", "{CHR(123)}", "{CHR(125)}", "WORD(", ")",
                          "LENGTH.", "VALUE",    " ",        "CHR",        "(66)",       "{66}"};
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    size_t count = random() % 16;
    for (size_t k = 0; k < count; ++k) text += pieces[random() % std::size(pieces)];
    std::string expected, actual;
    bool expectedOk = test::ExpandByRestarting(text, expected, Convertor.Get());
    bool actualOk = ExpandTemplate(text, actual, Convertor.Get());
    ASSERT_EQ(actual, expected) << text;
    ASSERT_EQ(actualOk, expectedOk) << text;
  }
}

TEST_F(TemplateTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string chain;
  // 100000 nested WORD items go past the nesting limit. The expansion fails and leaves "<>",
  // instead of recursing that deep.
  for (int i = 0; i < 100000; ++i) chain += "WORD.";
  auto [text, ok] = Expand("<{" + chain + "65}>");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "<>");
  // Nesting within the limit works: WORD of WORD gives two zero characters.
  EXPECT_EQ(Expand("{WORD.WORD.WORD.65}").first, "\0\0"s);
}

TEST_F(TemplateTest, LargeTemplatesExpand) {
  std::string text, expected;
  for (int i = 0; i < 20000; ++i) {
    // Each block ends with ".{", an unclosed brace that stays literal; the next "{CHR(65)}" still
    // expands on its own.
    text += "{CHR(65)}{66,67}.{";
    expected += "ABC.{";
  }
  auto [result, ok] = Expand(text);
  EXPECT_TRUE(ok);
  EXPECT_EQ(result, expected);
  // 200000 commas make only empty items, and the expansion fails, as it does when the first item
  // is empty.
  std::string list = "{" + std::string(200000, ',') + "}";
  EXPECT_FALSE(Expand(list).second);
}

}  // namespace
}  // namespace ulvar
