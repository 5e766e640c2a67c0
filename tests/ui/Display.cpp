// The suite's own display, started once for the whole run (the suite runs as one test process).
// Windows needs none: wine makes its windows on its own.
#include "platform/Config.h"

#if ULVAR_POSIX

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/Xvfb.h"

namespace {

class TXvfb : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(Server.Start()) << "Xvfb did not start (scripts/setup.sh installs it)";
    for (const std::string& item : Server.Environment()) {
      size_t equals = item.find('=');
      std::string value = item.substr(equals + 1);
      if (value.empty())
        ::unsetenv(item.substr(0, equals).c_str());
      else
        ::setenv(item.substr(0, equals).c_str(), value.c_str(), 1);
    }
  }
  void TearDown() override { Server.Stop(); }

 private:
  ulvar::test::TXvfbServer Server;
};

::testing::Environment* const Display = ::testing::AddGlobalTestEnvironment(new TXvfb);

}  // namespace

#endif
