#include "support/StubConverter.h"

#if ULVAR_POSIX

#include <filesystem>
#include <fstream>

namespace ulvar::test {

TStubConverter::TStubConverter(TTarget target, const std::string& scenario) : Target(target) {
  std::ofstream(Dir.File("scenario.txt")) << scenario;
  std::filesystem::create_directory(Dir.File("sysfs"));
}

std::vector<std::string> TStubConverter::Environment() const {
  return {
      "FTSTUB_SCENARIO=" + Native(Dir.File("scenario.txt")), "FTSTUB_LOG=" + Native(Dir.File("calls.log")),
      "LD_LIBRARY_PATH=" + std::string(ULVAR_BUILD_DIR) + "/tests", "ULVAR_SYSFS_ROOT=" + Dir.File("sysfs")};
}

std::string TStubConverter::Native(const std::string& path) const {
  return Target == TTarget::Windows ? "Z:" + path : path;
}

}  // namespace ulvar::test

#endif
