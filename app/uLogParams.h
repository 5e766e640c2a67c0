// The logger's command-line options. Devices are read as the console reads its connection
// options, or as connection strings; unlike the console, a wrong argument ends the program before
// anything is opened.
#pragma once

#include <string>
#include <vector>

#include "logger/uLogConfig.h"

namespace ulvar {

// Reads Arguments (the command line without the program itself). At the first wrong argument:
// false, and Error is one line saying which and why. /? and /help win over everything else.
// Paths, when given, holds the same arguments item for item in the form for file names
// (TArgumentForm::Path of platform/CommandLine.h); /file= takes its name from there.
bool ParseLogArguments(const std::vector<std::string>& arguments, TLogParams& params, std::string& error,
                       const std::vector<std::string>* paths = nullptr);

// The help text, lines ending with LF.
const char* LogHelpText();

}  // namespace ulvar
