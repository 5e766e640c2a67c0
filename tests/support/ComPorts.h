// Where a test's fake thermometers appear as COM ports of the program under test: on Linux in a
// directory of the test's own (ULVAR_COM_DIR), under wine as links in the prefix's dosdevices.
#pragma once

#include "support/Process.h"

#if ULVAR_POSIX

#include <memory>
#include <string>
#include <vector>

namespace ulvar::test {

// $WINEPREFIX, or ~/.wine.
std::string WinePrefix();

class TComPorts {
 public:
  // Under wine every test that links COM ports takes its turn: the links are shared by the prefix,
  // and a scan would see another test's ports.
  explicit TComPorts(TTarget target);

  // The path at which a fake device for COM<Number> makes its link.
  std::string LinkFor(int number) const;
  // What the program under test needs in its environment to find them.
  std::vector<std::string> Environment() const;
  const std::string& Directory() const { return Dir.Path(); }

 private:
  TTarget Target;
  TTempDir Dir;
  std::unique_ptr<TFileLock> WineLock;
};

}  // namespace ulvar::test

#endif
