#include "app/uProgram.h"

#include <cstring>
#include <string_view>

#include "app/uStartup.h"
#include "platform/Console.h"

namespace ulvar {

TParamRec Options;

const char* ConsoleEventName(uint32_t event) {
  switch (event) {
    case 0: return "CTRL_C_EVENT";
    case 1: return "CTRL_BREAK_EVENT";
    case 2: return "CTRL_CLOSE_EVENT";
    case 5: return "CTRL_LOGOFF_EVENT";
    case 6: return "CTRL_SHUTDOWN_EVENT";
    default: return "UNKNOWN_EVENT";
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
    if (i == 1) ConsoleSetTextAttribute(kForegroundGreen);  // the title and its underline
    if (i == 3) ConsoleSetTextAttribute(kForegroundGrey);
    ConsoleWriteLine(kLines[i]);
  }
}

bool HelpWanted(const TParamRec& params) {
  return params.ShowHelp || !(params.HasConnection || params.AllComPorts || params.AllUsbDevices);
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
  return 0;
}

}  // namespace ulvar
