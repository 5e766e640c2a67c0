// The logger's command-line options. Devices are read as the console reads its connection
// options, or as connection strings; unlike the console, a wrong argument ends the program before
// anything is opened.
#pragma once

#include <string>
#include <vector>

#include "logger/uLogConfig.h"

namespace ulvar {

// Reads Arguments (the command line without the program itself). At the first wrong argument:
// false, and Error is one line saying which and why. /?, /help, --help and -h win over everything
// else, then /version and --version. Paths, when given, holds the same arguments item for item in
// the form for file names (TArgumentForm::Path of platform/CommandLine.h); /file= takes its name
// from there. Origins, when given, holds item for item what goes in front of a message about it
// (an options file's name and line).
bool ParseLogArguments(const std::vector<std::string>& arguments, TLogParams& params, std::string& error,
                       const std::vector<std::string>* paths = nullptr,
                       const std::vector<std::string>* origins = nullptr);

// The help text, lines ending with LF.
const char* LogHelpText();

}  // namespace ulvar
