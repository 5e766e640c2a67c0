// Template expansion through the program's root convertor with every built-in function, VALUE
// included (a controller whose thermometer holds a reading from an in-memory link).
//
// The engine's single pass is checked against the rule as written (find the first "{", the first
// "}" after it, evaluate from the last "{" before that, put the value in, start again): both must
// evaluate the same groups in the same order and give the same text and success. The groups'
// values are taken once and given back in order the second time, so the clock of DATE does not
// make the two differ.
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "app/uStartup.h"
#include "app/uUlvarConsole.h"
#include "convert/ExpandByRestarting.h"
#include "convert/uConvertor.h"
#include "convert/uFormatMasks.h"
#include "support/MemoryLink.h"

using namespace ulvar;
using ulvar::fuzz::Printable;

namespace {

// Stands in front of the root: records each group's evaluation, or plays the record back.
class TGroupLog : public TInterfacedObject, public IConvertor {
  ULVAR_INTERFACES(TGroupLog, TInterfacedObject, IConvertor)

 public:
  struct TEntry {
    std::string Inner;
    std::string Value;
    bool Ok = false;
    bool Threw = false;  // "Format string too long" from a number mask: it reaches the caller
  };

  explicit TGroupLog(IConvertor* root) : Root(root) {}

  bool Evaluate(const std::string& argument, std::string& result) override {
    result.clear();
    if (Recording) {
      TEntry entry;
      entry.Inner = argument;
      try {
        entry.Ok = Root->Evaluate(argument, entry.Value);
      } catch (const EFormatTooLong&) {
        entry.Threw = true;
        Entries.push_back(entry);
        throw;
      }
      Entries.push_back(entry);
      result = entry.Value;
      return entry.Ok;
    }
    FUZZ_CHECK(Next < Entries.size(), "a group the engine did not evaluate: " + Printable(argument));
    const TEntry& entry = Entries[Next++];
    FUZZ_CHECK(entry.Inner == argument, Printable(entry.Inner) + " | " + Printable(argument));
    if (entry.Threw) throw EFormatTooLong();
    result = entry.Value;
    return entry.Ok;
  }

  std::string GetFunctionName() override { return {}; }
  void* GetTag() override { return nullptr; }
  void RegisterFunction(const std::string&, void*, TConvertorFunction) override {}
  void AddFunction(IUnknown*) override {}
  void SetDefaultEvaluator(TConvertorFunction) override {}
  TConvertorFunction GetDefaultEvaluator() override { return {}; }
  int32_t GetFunctionCount() override { return 0; }
  IPtr<IConvertor> GetFunction(int32_t) override { return nullptr; }

  bool Recording = true;
  std::vector<TEntry> Entries;
  size_t Next = 0;

 private:
  IConvertor* Root;
};

// The program's units and a measurement controller that has a reading for VALUE.
struct TWorld {
  TUnits Units;
  test::TMemoryProvider Memory;
  TUlvarConsole Controller;
  test::TMemoryLink* Link = nullptr;

  TWorld() {
    Controller.Connect("provider=MEMORY");
    IPtr<ICommunicationInterface> link = Controller.GetThermometer()->GetCommunicationInterface();
    Link = dynamic_cast<test::TMemoryLink*>(link.Get());
  }

  // A reading is valid for 30 s; a long run gets a fresh one whenever it has lapsed.
  void KeepReading() {
    if (Controller.GetValid()) return;
    Link->Feed("-1234.5678C\r");
    double value = 0;
    Controller.TryRead(value);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TWorld* world = new TWorld;  // lives to the end of the process, as the program's units do
  world->KeepReading();
  const std::string text(fuzz::AsText(data, size));

  IPtr<TGroupLog> log(new TGroupLog(Convertor.Get()));
  std::string single;
  bool singleOk = false, singleThrew = false;
  try {
    singleOk = ExpandTemplate(text, single, log.Get());
  } catch (const EFormatTooLong&) {
    singleThrew = true;
  }

  log->Recording = false;
  std::string restarting;
  bool restartingOk = false, restartingThrew = false;
  try {
    restartingOk = test::ExpandByRestarting(text, restarting, log.Get());
  } catch (const EFormatTooLong&) {
    restartingThrew = true;
  }
  FUZZ_CHECK(singleThrew == restartingThrew, Printable(text));
  FUZZ_CHECK(log->Next == log->Entries.size(), "groups left over for " + Printable(text));
  if (singleThrew) return 0;
  FUZZ_CHECK(single == restarting, Printable(single) + " | " + Printable(restarting));
  FUZZ_CHECK(singleOk == restartingOk, Printable(text));
  // Expansion stops only when no "}" follows the first "{".
  size_t first = single.find('{');
  FUZZ_CHECK(first == std::string::npos || single.find('}', first) == std::string::npos, Printable(single));
  return 0;
}
