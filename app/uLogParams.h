// The logger's command-line options. Devices are read as the console reads its connection
// options, or as connection strings; unlike the console, a wrong argument ends the program before
// anything is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvar {

struct TLogDeviceArg {
  std::string Argument;          // as given, for messages
  std::string ConnectionString;  // as the provider registry reads it
  std::string Name;              // from /name=; empty: the device's own name
};

struct TLogParams {
  bool ShowHelp = false;
  std::vector<TLogDeviceArg> Devices;  // in the order given
  int32_t Every = 0;                   // seconds between rounds; 0: one round, at once
  bool HasFile = false;
  std::string FileName;           // file name template
  std::string RecordFormat;       // record template; empty: the default record
  std::string Header;             // template written before the first record of a new or empty file
  bool Replace = false;           // each round's records replace the file's content
  std::string ErrorText = "err";  // what VALUE gives for a device without a value
};

// The record a logger writes when no /format= is given: the due time in UTC as ISO 8601, the
// device's name, the value with one decimal, CR LF.
extern const char* const kDefaultLogRecord;

// Reads Arguments (the command line without the program itself). At the first wrong argument:
// false, and Error is one line saying which and why. /? and /help win over everything else.
// Paths, when given, holds the same arguments item for item in the form for file names
// (TArgumentForm::Path of platform/CommandLine.h); /file= takes its name from there.
bool ParseLogArguments(const std::vector<std::string>& arguments, TLogParams& params, std::string& error,
                       const std::vector<std::string>* paths = nullptr);

// The help text, lines ending with LF.
const char* LogHelpText();

}  // namespace ulvar
