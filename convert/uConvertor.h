// The template engine: a registry of named text functions and the expansion of "{...}" groups.
//
// "{DATETIME(YYYYMMDD)}.txt" becomes "20240203.txt": the innermost group is evaluated first, as a
// list of items ("CHR(65),CHR(66)"), each a function call or a bare character code ("13", "$0D"),
// and its value takes the group's place and is scanned again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Interfaces.h"
#include "platform/Method.h"

namespace ulvar {

// A template function: Argument in, Result out (empty on entry), success as the result.
using TConvertorFunction = TMethod<bool(const std::string& argument, std::string& result)>;

struct IConvertor : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{A6FCC419-D8C1-4DDE-8F1F-E5DE0F520B3C}");

  virtual std::string GetFunctionName() = 0;
  virtual void* GetTag() = 0;
  // Calls the convertor's evaluator: its function, or the expression-list rules of the root.
  // Result is cleared first.
  virtual bool Evaluate(const std::string& argument, std::string& result) = 0;
  // Adds a child convertor for Function (kept as long as this convertor); an unset Function adds
  // nothing. Names are not compared: a second registration of a name adds a second child.
  virtual void RegisterFunction(const std::string& name, void* tag, TConvertorFunction function) = 0;
  // Appends Item to the children and keeps a reference to it; none is ignored.
  virtual void AddFunction(IUnknown* item) = 0;
  // An unset Function switches the default step off.
  virtual void SetDefaultEvaluator(TConvertorFunction function) = 0;
  virtual TConvertorFunction GetDefaultEvaluator() = 0;
  virtual int32_t GetFunctionCount() = 0;
  // A new reference to the child at Index, or none when that child does not offer IConvertor.
  // Throws Exception "List index out of bounds (n)" for an index outside 0 to count - 1.
  virtual IPtr<IConvertor> GetFunction(int32_t index) = 0;

 protected:
  ~IConvertor() = default;
};

class TConvertor : public TInterfacedObject, public IConvertor {
  ULVAR_INTERFACES(TConvertor, TInterfacedObject, IConvertor)
 public:
  // A convertor made without a function evaluates expression lists through its children.
  static IPtr<IConvertor> Create(const std::string& name, TConvertorFunction function = {},
                                 void* tag = nullptr);

  std::string GetFunctionName() override { return FunctionName; }
  void* GetTag() override { return Tag; }
  bool Evaluate(const std::string& argument, std::string& result) override;
  void RegisterFunction(const std::string& name, void* tag, TConvertorFunction function) override;
  void AddFunction(IUnknown* item) override;
  void SetDefaultEvaluator(TConvertorFunction function) override { DefaultEvaluator = function; }
  TConvertorFunction GetDefaultEvaluator() override { return DefaultEvaluator; }
  int32_t GetFunctionCount() override { return static_cast<int32_t>(Functions.size()); }
  IPtr<IConvertor> GetFunction(int32_t index) override;

  // The items of Argument, evaluated from left to right and joined; a failed item gives nothing
  // and makes the result false. Evaluations nested deeper than kMaxEvaluationDepth (a function
  // that evaluates its argument as a list, inside another) fail.
  bool EvaluateList(const std::string& argument, std::string& result);
  // One item: a call of a child by name ("CHR(65)", "DATETIME.hh", "VALUE"), else the default
  // evaluator on the whole item.
  bool EvaluateItem(std::string_view item, std::string& result);
  // A bare number as one character: "13", "$0D", "0x0d", "0DH"; the low 8 bits of the number.
  bool CharCodeEvaluator(const std::string& text, std::string& result);

  static constexpr int kMaxEvaluationDepth = 32;

 protected:
  TConvertor(const std::string& name, TConvertorFunction function, void* tag);
  ~TConvertor() override = default;

 private:
  struct TFunctionEntry {
    IPtr<IUnknown> Item;
    IPtr<IConvertor> Convertor;  // Item's IConvertor, asked for once; none when it offers none
    bool OwnClass = false;       // a TConvertor, whose name is Name for good
    std::string Name;
  };

  std::vector<TFunctionEntry> Functions;
  TConvertorFunction DefaultEvaluator;
  std::string FunctionName;
  void* Tag = nullptr;
  TConvertorFunction Evaluator;
};

// Cuts the first item off Text at the first "," or ";" outside parentheses and braces. False when
// Text is empty. Item and Rest view Text.
bool SplitFirstItem(std::string_view text, std::string_view& item, std::string_view& rest);

// Letters, digits and "_".
bool IsNameChar(char c);

// Expands every "{...}" of Template through Convertor (the root, as a rule); Result receives the
// text. True when every evaluation succeeded. A "{" without a "}" after it ends the expansion and
// stays, with all that follows it. Exceptions of functions reach the caller. With no convertor the
// template comes back unchanged.
bool ExpandTemplate(const std::string& templateText, std::string& result, IConvertor* convertor);

// The program-wide root convertor, from InitConvertorUnit to FinalizeConvertorUnit.
extern IPtr<IConvertor> Convertor;
void InitConvertorUnit();
void FinalizeConvertorUnit();

}  // namespace ulvar
