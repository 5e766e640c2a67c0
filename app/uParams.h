// The command-line options of the console program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvar {

struct TParamRec {
  bool ShowHelp = false;
  bool Logging = true;       // "Port scan" and "Measuring" are printed; /nolog clears it
  bool SaveToFile = false;   // /file= was given
  std::string FileName;      // record file name template, as typed, in the form for file names
  std::string RecordFormat;  // record template, as typed; empty: the default record
  bool HasConnection = false;
  std::string ConnectionString;
  bool AllComPorts = false;    // bare /COM: scan all ports
  bool AllUsbDevices = false;  // bare /USB: only keeps the help from showing
};

using TLinePrinter = std::function<void(std::string_view line)>;

// Parses Arguments (the command line without the program itself) into Params, printing one
// message line per rejected argument through Print. Never stops on a bad argument. Paths, when
// given, holds the same arguments item for item in the form for file names (TArgumentForm::Path
// of platform/CommandLine.h), from which /file= takes its name.
void ParseArguments(const std::vector<std::string>& arguments, TParamRec& params, const TLinePrinter& print,
                    const std::vector<std::string>* paths = nullptr);

// Parses the process command line, messages to standard output.
void ParseParams(TParamRec& params);

}  // namespace ulvar
