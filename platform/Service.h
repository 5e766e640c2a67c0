// Running as a system service. Windows: under the service control manager, installed and removed
// by the program itself. POSIX: a systemd unit runs the program as it is and stops it with SIGTERM,
// so there is nothing to run, install or remove here.
#pragma once

#include <cstdint>
#include <string>

namespace ulvar {

// The service's work, on a thread of the manager's; returns the program's exit status.
using TServiceBody = int (*)();
// What the manager's stop, shutdown and pre-shutdown do: the same as the console's shutdown
// event (6) for a console program. Called on the manager's thread; must return at once.
using TServiceStop = void (*)(uint32_t event);

// What a service's end tells the manager, for an exit status.
struct TServiceExit {
  uint32_t Win32Code = 0;    // 0: a stop, no failure
  uint32_t ServiceCode = 0;  // with Win32Code ERROR_SERVICE_SPECIFIC_ERROR
};
// Status 0, and any end that the manager asked for, is a plain stop. Status 2 (wrong arguments or
// options) is a plain stop too: its failure actions would only start it again with the same
// options. Any other status is a failure, which the failure actions answer with a restart.
TServiceExit ServiceExitFor(int status, bool stopAsked);

// Runs Body as the service Name. Returns once the service has stopped, with Body's status. False,
// with the system's reason in Error, when the process was not started by the manager (POSIX:
// always).
bool RunService(const std::string& name, TServiceBody body, TServiceStop stop, int& status,
                std::string& error);

// A file name (the form for file names) made absolute against the current folder: a service starts
// in the system's folder, so the names it is given must not depend on where it was installed from.
std::string AbsoluteFileName(const std::string& name);

// Makes Folder (the form for file names) the current folder; false when it cannot.
bool ChangeFolder(const std::string& folder);

struct TServiceSetup {
  std::string Name;         // the service's name (sc.exe, net start)
  std::string DisplayName;  // what the services' list shows
  std::string Description;
  std::string Arguments;  // after the running program's own file, which the command line starts with
  std::string Account;    // empty: NT AUTHORITY\LocalService
  std::string Password;   // for an account of a user
};

// The manager starts the service with the machine, as Account, and restarts it after a failure.
// False, with the system's reason in Error, when it cannot be installed (not an administrator, a
// service of that name exists).
bool InstallService(const TServiceSetup& setup, std::string& error);
// Stops the service if it runs and removes it.
bool UninstallService(const std::string& name, std::string& error);

}  // namespace ulvar
