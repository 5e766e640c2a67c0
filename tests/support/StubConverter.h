// The program under test against the stand-in D2XX library (tools/ftd2xx_stub/FtStub.h): a
// directory of the run's own holding the stand-in's scenario, its call log and a sysfs without
// converters, and the environment that points the program there.
#pragma once

#include "support/Process.h"

#if ULVAR_POSIX

#include <string>
#include <vector>

namespace ulvar::test {

class TStubConverter {
 public:
  TStubConverter(TTarget target, const std::string& scenario);

  // The scenario and the log as the program names them, the complete stand-in found by its bare
  // name (under wine it lies beside the program), and no converter on the kernel's bus.
  std::vector<std::string> Environment() const;
  // The stand-in's calls, one line each.
  std::string Log() const { return ReadFile(Dir.File("calls.log")); }
  const std::string& Directory() const { return Dir.Path(); }
  std::string File(const std::string& name) const { return Dir.File(name); }

 private:
  // Wine shows the host's root as drive Z:.
  std::string Native(const std::string& path) const;

  TTarget Target;
  TTempDir Dir;
};

}  // namespace ulvar::test

#endif
