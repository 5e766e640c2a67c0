#include "app/uLogService.h"

#include <gtest/gtest.h>

#include "app/uLogParams.h"
#include "platform/Service.h"

namespace ulvar {
namespace {

// The Event Log's severity of the logger's report lines: a loss or failure must never show as
// information, a recovery never as an error.
TEST(ReportLevel, FitsTheLine) {
  const std::pair<const char*, TSystemLogLevel> cases[] = {
      {"2026-12-17T09:48:07Z lab: the link does not open; trying again", TSystemLogLevel::Error},
      {"2026-12-17T09:48:07Z lab: no reading", TSystemLogLevel::Error},
      {"2026-12-17T09:48:07Z cannot write to a.csv: 3 records kept, from 2026-12-17T09:48:00Z; trying again "
       "with the next round",
       TSystemLogLevel::Error},
      {"2026-12-17T09:48:07Z 2 records dropped, the oldest kept", TSystemLogLevel::Error},
      {"Ulvarlog: 'x': the interval is a whole number of seconds, 1 or more", TSystemLogLevel::Error},
      {"2026-12-17T09:48:07Z a.csv: written again, with 3 records kept", TSystemLogLevel::Information},
      {"2026-12-17T09:48:07Z a.prom: replaced again", TSystemLogLevel::Information},
      {"Ulvarlog: service started, logging to a.csv", TSystemLogLevel::Information},
      {"Ulvarlog: service stopped, exit status 0", TSystemLogLevel::Information},
      {"2026-12-17T09:48:07Z the clock went back; next round at 2026-12-17T09:49:00Z",
       TSystemLogLevel::Warning},
      {"2026-12-17T09:48:07Z the clock jumped or the machine slept: 3 round(s) from 2026-12-17T09:40:00Z "
       "skipped",
       TSystemLogLevel::Warning},
  };
  for (const auto& [line, level] : cases) EXPECT_EQ(ReportLevel(line), level) << line;
}

TEST(LogServiceOptions, AreReadAndChecked) {
  TLogParams params;
  std::string error;
  ASSERT_TRUE(ParseLogArguments({"/TCP=127.0.0.1", "/log=C:\\x\\u.log", "/encoding=ANSI", "/service=lab"},
                                params, error))
      << error;
  EXPECT_EQ(params.ReportFile, "C:\\x\\u.log");
  EXPECT_TRUE(params.AnsiText);
  EXPECT_EQ(params.ServiceName, "lab");
  ASSERT_TRUE(ParseLogArguments({"/TCP=127.0.0.1", "-ENCODING=utf-8"}, params, error)) << error;
  EXPECT_FALSE(params.AnsiText);
  for (std::vector<std::string> wrong :
       std::vector<std::vector<std::string>>{{"/TCP=127.0.0.1", "/encoding=latin1"},
                                             {"/TCP=127.0.0.1", "/log="},
                                             {"/TCP=127.0.0.1", "/service="}}) {
    EXPECT_FALSE(ParseLogArguments(wrong, params, error)) << wrong[1];
    EXPECT_NE(error.find(wrong[1]), std::string::npos) << error;
  }
}

TEST(LogServiceCommands, NeedANameAndOptions) {
  EXPECT_TRUE(IsServiceCommand({"/install", "lab"}));
  EXPECT_TRUE(IsServiceCommand({"-UNINSTALL", "lab"}));
  EXPECT_FALSE(IsServiceCommand({"/TCP=127.0.0.1", "/install"}));
  EXPECT_EQ(RunServiceCommand({"/install"}, {}), 2);
  EXPECT_EQ(RunServiceCommand({"/install", "/options=x.conf"}, {}), 2);
  EXPECT_EQ(RunServiceCommand({"/install", "lab"}, {}), 2);  // no options
  EXPECT_EQ(RunServiceCommand({"/install", "lab", "/options=x.conf", "/every=5"}, {}), 2);
  // A password comes from a file only: the command line is there for every user to see.
  EXPECT_EQ(RunServiceCommand({"/install", "lab", "/options=x.conf", "/password=secret"}, {}), 2);
  EXPECT_EQ(RunServiceCommand({"/install", "lab", "/options=x.conf", "/password-file=no-such-file"}, {}), 2);
  EXPECT_EQ(RunServiceCommand({"/uninstall", "lab", "extra"}, {}), 2);
}

// The manager's failure actions restart a service whose end is reported as a failure: a crash or
// status 1 (records lost, output failed), never wrong options (2) or a stop it asked for itself.
TEST(ServiceExit, IsAFailureOnlyWhereARestartHelps) {
  EXPECT_EQ(ServiceExitFor(0, false).Win32Code, 0u);
  EXPECT_EQ(ServiceExitFor(2, false).Win32Code, 0u);
  EXPECT_EQ(ServiceExitFor(1, true).Win32Code, 0u);
  const TServiceExit failed = ServiceExitFor(1, false);
  EXPECT_EQ(failed.Win32Code, 1066u);  // ERROR_SERVICE_SPECIFIC_ERROR
  EXPECT_EQ(failed.ServiceCode, 1u);
}

}  // namespace
}  // namespace ulvar
