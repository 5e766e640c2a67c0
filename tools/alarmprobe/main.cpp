// alarmprobe: a stand-in for the program that /on-alarm= runs. It takes no arguments, as the logger
// gives none, and appends one line with the ULVAR_* facts of its environment to the file that
// ALARMPROBE_LOG names (relative to the folder it runs in). With ALARMPROBE_HANG set it then stays
// until the file ALARMPROBE_HANG names exists (five minutes at most), as a program that hangs.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main() {
  const char* log = std::getenv("ALARMPROBE_LOG");
  if (log == nullptr) return 2;
  std::string line;
  for (const char* name : {"DEVICE", "ALARM", "EVENT", "STATE", "LIMIT", "VALUE", "SINCE", "TIME"}) {
    const char* value = std::getenv((std::string("ULVAR_") + name).c_str());
    line += std::string(line.empty() ? "" : " ") + name + "=" + (value != nullptr ? value : "<unset>");
  }
  {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << line << "\n";
    if (!out) return 1;
  }
  if (const char* hang = std::getenv("ALARMPROBE_HANG")) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!std::filesystem::exists(hang) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
