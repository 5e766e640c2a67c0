/*
 * Turns a name into an absolute path and changes the working folder; the service entry points only
 * fail, with a reason saying that systemd units handle services here.
 */
#include "platform/Service.h"

#include <filesystem>
#include <system_error>

namespace ulvar {

std::string AbsoluteFileName(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(name, error);
  // When the path cannot be made absolute, the name comes back unchanged.
  return error ? name : path.string();
}

bool ChangeFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::current_path(folder, error);
  // The error_code overload does not throw; failure shows as false.
  return !error;
}

bool RunService(const std::string&, TServiceBody, TServiceStop, int&, std::string& error) {
  error = "services are run by a systemd unit on this system; start the program without /service=";
  return false;
}

bool InstallService(const TServiceSetup&, std::string& error) {
  error = "services are installed as systemd units on this system";
  return false;
}

bool UninstallService(const std::string&, std::string& error) {
  error = "services are installed as systemd units on this system";
  return false;
}

}  // namespace ulvar
