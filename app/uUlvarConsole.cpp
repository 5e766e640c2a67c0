#include "app/uUlvarConsole.h"

#include <atomic>
#include <memory>
#include <vector>

#include "comm/uCommunicationRegistry.h"
#include "convert/uConvertor.h"
#include "convert/uConvertorBasicFunctions.h"
#include "convert/uFormatMasks.h"
#include "platform/Config.h"
#include "platform/FileAppend.h"
#include "platform/FormatSettings.h"
#include "platform/Tick.h"

namespace ulvar {

// The context of one VALUE registration. The engine keeps every registration for the rest of the
// program, so the context outlives its controller: once the controller is gone it fails, which
// lets a later controller's VALUE answer and keeps templates away from a freed object.
class TValueRegistration {
 public:
  explicit TValueRegistration(TUlvarConsole* controller) : Controller(controller) {}

  bool Evaluate(const std::string& argument, std::string& result) {
    TUlvarConsole* controller = Controller.load();
    return controller != nullptr && controller->ValueFunction(argument, result);
  }
  void Detach() { Controller.store(nullptr); }

 private:
  std::atomic<TUlvarConsole*> Controller;
};

namespace {

// Freed when the program ends, after the engine that refers to them.
std::vector<std::unique_ptr<TValueRegistration>>& ValueRegistrations() {
  static std::vector<std::unique_ptr<TValueRegistration>> registrations;
  return registrations;
}

// A name without a directory part goes to the current directory explicitly.
std::string WithDirectory(const std::string& name) {
#if ULVAR_WINDOWS
  if (name.find_last_of("\\:") == std::string::npos) return ".\\" + name;
#else
  if (name.find('/') == std::string::npos) return "./" + name;
#endif
  return name;
}

}  // namespace

TUlvarConsole::TUlvarConsole() : Thermometer(CreateObject<TKelvo>()), OwnerQueue(CurrentMessageQueue()) {
  Thermometer->SetOnReading(MakeMethod<&TUlvarConsole::ReadingArrived>(this));
  auto registration = std::make_unique<TValueRegistration>(this);
  Registration = registration.get();
  ValueRegistrations().push_back(std::move(registration));
  if (Convertor)
    Convertor->RegisterFunction("VALUE", nullptr, MakeMethod<&TValueRegistration::Evaluate>(Registration));
}

TUlvarConsole::~TUlvarConsole() {
  Registration->Detach();
  if (IPtr<ICommunicationInterface> link = Thermometer->GetCommunicationInterface()) link->Close(false);
  Thermometer->SetCommunicationInterface(nullptr);
  Thermometer->SetOnReading({});  // no link is left to announce a reading
  Thermometer.Reset();
}

bool TUlvarConsole::Connect(const std::string& connectionString) {
  IPtr<ICommunicationInterface> link;
  try {
    if (!CreateCommunicationInterface(connectionString, link)) return false;
  } catch (const std::exception&) {
    return false;  // a value that does not convert: no link, and nothing to say
  }
  if (IPtr<ICommunicationInterface> old = Thermometer->GetCommunicationInterface()) old->Close(false);
  Thermometer->SetCommunicationInterface(link.Get());
  link->Open();  // a link that does not open now is opened again by every read attempt
  ConnectionString = connectionString;
  return true;
}

bool TUlvarConsole::TryRead(double& value) {
  IPtr<ICommunicationInterface> link = Thermometer->GetCommunicationInterface();
  if (!link) return false;
  if (!link->GetActive()) link->Open();
  // Polls as the link would announce an arrival: the thermometer takes and parses what came.
  if (TCiNotifyEvent handler = link->GetOnDataReceived()) handler(link.Get());
  value = Thermometer->GetTemperature();
  return Thermometer->GetValid();
}

bool TUlvarConsole::WaitForReading(uint32_t deadline) {
  while (!Thermometer->GetValid() && TickBefore(GetTickCount(), deadline)) {
    WaitForMessages(deadline);
    ProcessMessages();
  }
  return Thermometer->GetValid();
}

void TUlvarConsole::ReadingArrived(IKelvo*) {
  WakeMessageQueue(OwnerQueue);  // on the link's thread, or on this one inside ProcessMessages
}

double TUlvarConsole::GetTemperature() {
  return Thermometer->GetTemperature();
}

bool TUlvarConsole::GetValid() {
  return Thermometer->GetValid();
}

bool TUlvarConsole::ValueFunction(const std::string& argument, std::string& result) {
  const std::string mask = argument.empty() ? "0.0" : argument;
  result =
      Thermometer->GetValid() ? FormatFloat(mask, Thermometer->GetTemperature(), FormatSettings()) : "err";
  return true;
}

bool TUlvarConsole::SaveRecord(const std::string& fileNameTemplate, const std::string& recordTemplate) {
  try {
    std::string fileName, record;
    // The engine's own success flag is not looked at: what it could not expand stays as text.
    ExpandTemplate(fileNameTemplate, fileName, Convertor.Get());
    ExpandTemplate(recordTemplate.empty() ? kDefaultRecordTemplate : recordTemplate, record, Convertor.Get());
    return AppendWholeToFile(WithDirectory(fileName), record);
  } catch (const std::exception&) {
    return false;  // e.g. a number mask that is too long
  }
}

void InitUlvarConsoleUnit() {
  TConvertorBasicFunctions* functions = ConvertorBasicFunctions();
  Convertor->RegisterFunction("DATETIME", nullptr,
                              MakeMethod<&TConvertorBasicFunctions::DateFunction>(functions));
  Convertor->RegisterFunction("CHR", nullptr, MakeMethod<&TConvertorBasicFunctions::ChrFunction>(functions));
}

}  // namespace ulvar
