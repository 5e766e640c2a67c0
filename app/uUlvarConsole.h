// The measurement controller: measures once through a thermometer on a link built from a
// connection string, and writes one templated record to a text file. Its unit also registers
// "DATETIME" and a second "CHR" with the template engine.
#pragma once

#include <cstdint>
#include <string>

#include "device/usKelvo.h"
#include "platform/Messages.h"

namespace ulvar {

class TValueRegistration;

class TUlvarConsole {
 public:
  // Date and time, the value with one decimal, " C", CR LF.
  static constexpr const char* kDefaultRecordTemplate =
      "{DATETIME(DD.MM.YYYY hh:mm:ss)} {VALUE} C{CHR($0D)}{CHR($A)}";

  // Makes the thermometer and registers the template function "VALUE" with the root convertor.
  TUlvarConsole();
  // Closes and detaches the link, releases the thermometer; "VALUE" stops answering for it.
  ~TUlvarConsole();
  TUlvarConsole(const TUlvarConsole&) = delete;
  TUlvarConsole& operator=(const TUlvarConsole&) = delete;

  // Builds the link, attaches it to the thermometer and asks it to open (a link that does not
  // open yet is opened again by each TryRead). False, with nothing changed, when the connection
  // string names no registered provider or a value of it does not convert.
  bool Connect(const std::string& connectionString);
  // One read attempt: opens the link when closed, lets the thermometer take what arrived, and
  // gives the temperature and whether it is valid. Without a link: false, Value untouched.
  bool TryRead(double& value);
  // Waits until the thermometer has a valid reading or the tick Deadline has come, whichever is
  // first, and tells whether the reading is valid. Meanwhile this thread takes its link's
  // notifications, so the thermometer parses arrivals as they come; a link that announces on a
  // thread of its own ends the wait through the thermometer's reading notification.
  bool WaitForReading(uint32_t deadline);
  double GetTemperature();
  bool GetValid();
  // Expands the file name and the record (the default one when empty) and appends the record to
  // the file, creating it when missing; a name without a directory lands in the current one.
  // Any failure gives false, silently, and leaves the file as it was: a record goes in whole or
  // not at all.
  bool SaveRecord(const std::string& fileNameTemplate, const std::string& recordTemplate);
  // The template function VALUE: the valid temperature formatted with the mask (default "0.0"),
  // or "err"; always succeeds.
  bool ValueFunction(const std::string& argument, std::string& result);

  const std::string& GetConnectionString() const { return ConnectionString; }
  IKelvo* GetThermometer() const { return Thermometer.Get(); }

 private:
  void ReadingArrived(IKelvo* sender);

  std::string ConnectionString;
  IPtr<IKelvo> Thermometer;
  TValueRegistration* Registration;
  TMessageQueueRef OwnerQueue;  // the thread that waits for readings
};

// Unit start: registers DATETIME (the date function) and CHR once more on the root Convertor,
// with the built-in functions' holder as context. Runs after InitConvertorBasicFunctionsUnit.
void InitUlvarConsoleUnit();

}  // namespace ulvar
