#include "platform/Service.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/win32/SystemText.h"
#include "platform/win32/WidePath.h"

namespace ulvar {

namespace {

// The manager allows a stop this long before it counts the service as hung; the logger's own stop
// is bounded well below it, and the checkpoint moves on every second meanwhile.
constexpr DWORD kStopHintMs = 20000;

std::wstring serviceName;
TServiceBody serviceBody = nullptr;
TServiceStop serviceStop = nullptr;
int bodyStatus = 0;
std::atomic<bool> stopAsked{false};
SERVICE_STATUS_HANDLE statusHandle = nullptr;
std::mutex statusLock;
SERVICE_STATUS current{};

void SetState(DWORD state, DWORD waitHint = 0, TServiceExit exit = {}) {
  std::lock_guard lock(statusLock);
  if (current.dwCurrentState == SERVICE_STOPPED) return;
  if (current.dwCurrentState == SERVICE_STOP_PENDING && state != SERVICE_STOPPED) return;
  current.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  current.dwCurrentState = state;
  current.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN
                               : 0;
  current.dwWin32ExitCode = exit.Win32Code;
  current.dwServiceSpecificExitCode = exit.ServiceCode;
  current.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : current.dwCheckPoint + 1;
  current.dwWaitHint = waitHint;
  ::SetServiceStatus(statusHandle, &current);
}

// While the logger writes what it holds, the manager sees the stop go on.
void StopProgress() {
  for (;;) {
    ::Sleep(1000);
    std::lock_guard lock(statusLock);
    if (current.dwCurrentState != SERVICE_STOP_PENDING) return;
    ++current.dwCheckPoint;
    ::SetServiceStatus(statusHandle, &current);
  }
}

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      if (!stopAsked.exchange(true)) {
        SetState(SERVICE_STOP_PENDING, kStopHintMs);
        std::thread(StopProgress).detach();
        serviceStop(CTRL_SHUTDOWN_EVENT);
      }
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  statusHandle = ::RegisterServiceCtrlHandlerExW(serviceName.c_str(), OnControl, nullptr);
  if (!statusHandle) return;
  // The logger checks its options and opens nothing before its rounds, so it runs at once; a device
  // that is not there yet is the logger's to report and retry, not a failed start.
  SetState(SERVICE_RUNNING);
  bodyStatus = serviceBody();
  SetState(SERVICE_STOPPED, 0, ServiceExitFor(bodyStatus, stopAsked));
}

std::string Reason(const char* what) {
  return std::string(what) + ": " + SystemErrorText(::GetLastError());
}

struct TScHandle {
  SC_HANDLE Handle;
  explicit TScHandle(SC_HANDLE handle) : Handle(handle) {}
  ~TScHandle() {
    if (Handle) ::CloseServiceHandle(Handle);
  }
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
};

bool SetServiceValue(const std::wstring& service, const wchar_t* name, DWORD value) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + service;
  return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof value) ==
         ERROR_SUCCESS;
}

}  // namespace

bool RunService(const std::string& name, TServiceBody body, TServiceStop stop, int& status,
                std::string& error) {
  serviceName = WideFromText(name);
  serviceBody = body;
  serviceStop = stop;
  SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    error = ::GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
                ? "/service= is for the service control manager, which did not start this program"
                : Reason("the service control manager cannot be reached");
    return false;
  }
  status = bodyStatus;
  return true;
}

std::string AbsoluteFileName(const std::string& name) {
  const std::wstring wide = WideFromPath(name);
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return name;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return name;
  full.resize(size);
  return PathFromWide(full);
}

bool ChangeFolder(const std::string& folder) {
  return ::SetCurrentDirectoryW(WidePath(folder).c_str()) != FALSE;
}

bool InstallService(const TServiceSetup& setup, std::string& error) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.Handle) {
    error = Reason("cannot open the service control manager");
    return false;
  }
  const std::wstring name = WideFromText(setup.Name);
  const std::wstring display = WideFromText(setup.DisplayName);
  std::wstring program = ProgramFileWide();
  const std::wstring commandLine = L"\"" + program + L"\" " + WideFromPath(setup.Arguments);
  const std::wstring account =
      WideFromText(setup.Account.empty() ? "NT AUTHORITY\\LocalService" : setup.Account);
  const std::wstring password = WideFromText(setup.Password);
  // LocalSystem is the manager's null account; the built-in service accounts take no password.
  const bool system = setup.Account == "LocalSystem" || setup.Account == ".\\LocalSystem";
  TScHandle service(::CreateServiceW(
      manager.Handle, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, commandLine.c_str(), nullptr, nullptr, nullptr,
      system ? nullptr : account.c_str(), setup.Password.empty() ? nullptr : password.c_str()));
  if (!service.Handle) {
    error = Reason("cannot install the service");
    return false;
  }
  std::wstring description = WideFromText(setup.Description);
  SERVICE_DESCRIPTIONW describe{description.data()};
  // A restart a minute after each failure; a day without one forgets the count.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  // Failures are also ends with an exit code (ServiceExitFor), not only crashes.
  SERVICE_FAILURE_ACTIONS_FLAG onNonCrash{TRUE};
  // Pre-shutdown gives the logger time to write what it holds while the disks are still there.
  SERVICE_PRESHUTDOWN_INFO preshutdown{kStopHintMs};
  const std::pair<DWORD, void*> settings[] = {{SERVICE_CONFIG_DESCRIPTION, &describe},
                                              {SERVICE_CONFIG_FAILURE_ACTIONS, &failure},
                                              {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onNonCrash},
                                              {SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown}};
  for (const auto& [level, info] : settings) {
    if (::ChangeServiceConfig2W(service.Handle, level, info)) continue;
    // A manager that does not know the flag (wine's) finds it where Windows keeps it.
    if (level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG && ::GetLastError() == ERROR_INVALID_LEVEL &&
        SetServiceValue(name, L"FailureActionsOnNonCrashFailures", 1))
      continue;
    error = Reason(("cannot configure the service (setting " + std::to_string(level) + ")").c_str());
    ::DeleteService(service.Handle);
    return false;
  }
  return true;
}

bool UninstallService(const std::string& name, std::string& error) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.Handle) {
    error = Reason("cannot open the service control manager");
    return false;
  }
  TScHandle service(::OpenServiceW(manager.Handle, WideFromText(name).c_str(),
                                   SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.Handle) {
    error = Reason("cannot open the service");
    return false;
  }
  SERVICE_STATUS status{};
  if (::ControlService(service.Handle, SERVICE_CONTROL_STOP, &status)) {
    // The records in hand are written before it ends; wait for that, within the stop's allowance.
    for (DWORD waited = 0; status.dwCurrentState != SERVICE_STOPPED && waited < kStopHintMs; waited += 250) {
      ::Sleep(250);
      if (!::QueryServiceStatus(service.Handle, &status)) break;
    }
  }
  if (!::DeleteService(service.Handle)) {
    error = Reason("cannot remove the service");
    return false;
  }
  return true;
}

}  // namespace ulvar
