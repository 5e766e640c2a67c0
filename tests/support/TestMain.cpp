// Shared main of every test executable.
#include <gtest/gtest.h>

#include "platform/Config.h"
#if ULVAR_WINDOWS
#include <windows.h>
#endif

int main(int argc, char** argv) {
#if ULVAR_WINDOWS
  // A crash must fail the test, never wait for someone to close an error dialog.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
