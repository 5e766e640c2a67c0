#include "app/uProgram.h"

#include <gtest/gtest.h>

namespace ulvar {
namespace {

TEST(ProgramTest, ConsoleEventNames) {
  const char* expected[] = {"CTRL_C_EVENT",  "CTRL_BREAK_EVENT",  "CTRL_CLOSE_EVENT",    "UNKNOWN_EVENT",
                            "UNKNOWN_EVENT", "CTRL_LOGOFF_EVENT", "CTRL_SHUTDOWN_EVENT", "UNKNOWN_EVENT"};
  for (uint32_t event = 0; event < 8; ++event)
    EXPECT_STREQ(ConsoleEventName(event), expected[event]) << event;
  EXPECT_STREQ(ConsoleEventName(0xFFFFFFFFu), "UNKNOWN_EVENT");
}

TEST(ProgramTest, HelpRule) {
  TParamRec p;
  EXPECT_TRUE(HelpWanted(p));  // nothing to do
  p.Logging = false;
  p.SaveToFile = true;
  EXPECT_TRUE(HelpWanted(p));  // /nolog, /file=, /format= alone
  p.AllUsbDevices = true;
  EXPECT_FALSE(HelpWanted(p));
  p.AllUsbDevices = false;
  p.AllComPorts = true;
  EXPECT_FALSE(HelpWanted(p));
  p.AllComPorts = false;
  p.HasConnection = true;
  EXPECT_FALSE(HelpWanted(p));
  p.ShowHelp = true;
  EXPECT_TRUE(HelpWanted(p));  // /? wins over everything
}

}  // namespace
}  // namespace ulvar
