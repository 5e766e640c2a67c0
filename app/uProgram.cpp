#include "app/uProgram.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/uStartup.h"
#include "app/uUlvarConsole.h"
#include "convert/uFormatMasks.h"
#include "platform/Console.h"
#include "platform/FormatSettings.h"
#include "platform/Messages.h"
#include "platform/Tick.h"

namespace ulvar {

TParamRec Options;
TScanTable ScanTable;
double MeasuredValue = 0;

namespace {

constexpr uint32_t kScanTimeout = 10000;
constexpr int kAttempts = 20;
constexpr uint32_t kAttemptInterval = 500;

std::string FormatValue(double value) {
  return FormatFloat("0.0", value, FormatSettings());
}

}  // namespace

const char* ConsoleEventName(uint32_t event) {
  switch (event) {
    case 0:
      return "CTRL_C_EVENT";
    case 1:
      return "CTRL_BREAK_EVENT";
    case 2:
      return "CTRL_CLOSE_EVENT";
    case 5:
      return "CTRL_LOGOFF_EVENT";
    case 6:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return "UNKNOWN_EVENT";
  }
}

bool ConsoleCtrlHandler(uint32_t event) {
  // One write of a line built on the stack: nothing here may allocate or lock.
  static constexpr char kSuffix[] = " detected, but not handled.\r\n";
  char line[64];
  const char* name = ConsoleEventName(event);
  size_t nameLength = std::strlen(name);
  std::memcpy(line, name, nameLength);
  std::memcpy(line + nameLength, kSuffix, sizeof kSuffix - 1);
  ConsoleWriteRaw(line, nameLength + sizeof kSuffix - 1);
  return false;
}

void PrintHelp() {
  static constexpr std::string_view kLines[] = {
      "",
      "  Thermometer reading console",
      "  ---------------------------",
      "",
      "  Ulvarconsole.exe",
      "",
      "   /? or /help      - Show this help",
      "",
      "   /COM=[N]         - Read temperature from device on port COM[N]. if [N] is   ",
      "                      not defined, the function attempts to read temperature   ",
      "                      from all installed COM ports.                            ",
      "",
      "   /TCP=[IP]:[PORT] - Read temperature from Ethernet device with IP address    ",
      "                      [IP] and on port [PORT].                                 ",
      "",
      "   /file=[FILE]     - save measured temperature to file [FILE].                ",
      "   /format=[FORMAT] - set format of record for saving measured value to file.  ",
      "",
      "   /nolog           - Disable logging messages, show only measured temperature.",
      "",
      " Examples:",
      "",
      " Ulvarconsole /COM=1 /nolog",
      " Ulvarconsole /TCP=192.168.1.254:10001 /file={DATETIME(YYYYMMDD)}.txt "
      "/format=\"{DATETIME(YYYY MM.DD. HH.MM.SS)} - {VALUE}{CHR($0D)}{CHR($0A)}\"",
  };
  for (size_t i = 0; i < std::size(kLines); ++i) {
    if (i == 1) ConsoleSetForeground(kForegroundGreen);  // the title and its underline
    if (i == 3) ConsoleRestoreColours();
    ConsoleWriteLine(kLines[i]);
  }
}

bool HelpWanted(const TParamRec& params) {
  return params.ShowHelp || !(params.HasConnection || params.AllComPorts || params.AllUsbDevices);
}

void RunScanFlow(const TParamRec& options) {
  if (options.Logging) ConsoleWriteLine("Port scan");
  StartScan(ScanTable, kScanTimeout);
  for (int i = 0; i < kAttempts; ++i) {
    ConsoleWrite(".");
    Sleep(kAttemptInterval);
  }
  ConsoleWriteLine();
  for (int port = 0; port < TScanTable::kPorts; ++port) {
    TScanEntry entry = ScanTable.Get(port);
    if (entry.Found) ConsoleWriteLine("COM" + std::to_string(port) + "\t" + FormatValue(entry.Value) + " C");
  }
}

void RunMeasurementFlow(const TParamRec& options) {
  TUlvarConsole controller;
  if (!controller.Connect(options.ConnectionString)) return;
  if (options.Logging) ConsoleWriteLine("Measuring");
  // Attempts are due every half second. The pause after a failed one ends early when a reading
  // arrives, and a link that reopens within an attempt gives the time back when the next is due,
  // so a link that never answers still ends the run on time.
  uint32_t due = GetTickCount();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    due += kAttemptInterval;
    bool valid = false;
    {
      TWaitLimit limit(due);
      valid = controller.TryRead(MeasuredValue);
    }
    if (valid) break;
    ConsoleWrite(".");
    controller.WaitForReading(due);
  }
  ConsoleWriteLine();
  ConsoleWriteLine(controller.GetValid() ? FormatValue(controller.GetTemperature())
                                         : "Cannot read temperature!");
  // Written with or without a valid reading; nothing is said about the outcome.
  if (options.SaveToFile) controller.SaveRecord(options.FileName, options.RecordFormat);
}

int RunProgram() {
  TUnits units;  // start-up of every unit now, shut-down in reverse order on every way out
  InstallConsoleCtrlHandler(ConsoleCtrlHandler);

  TParamRec params;
  ParseParams(params);
  Options = params;

  if (HelpWanted(Options)) {
    PrintHelp();
    return 0;
  }
  if (Options.AllComPorts) RunScanFlow(Options);
  if (Options.HasConnection) RunMeasurementFlow(Options);
  // Scan workers end on their own shortly after the deadline; they use the providers, the node
  // lists and the table, so the units may only go once they have. One still stuck in a port that
  // does not answer must not make that unsafe or hold the program: end without the shut-down.
  if (!WaitForScanThreads(5000)) std::_Exit(0);
  return 0;
}

}  // namespace ulvar
