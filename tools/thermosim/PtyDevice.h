// A fake thermometer on a pseudo-terminal: programs open the slave side (through a link such as
// $ULVAR_COM_DIR/com7 or $WINEPREFIX/dosdevices/com7) as if it were a serial port.
//
// It sends a line every period (by default "+023.5C" and CR), or the scan's reply forms, nothing,
// random bytes, or as much as the port takes; it can vanish after some lines or some time (the
// master is closed and the link removed, as when a USB converter is unplugged). It keeps what it
// receives. It never blocks on a reader that does not read: lines that do not fit are dropped.
// A pseudo-terminal has no modem lines, so the DTR and RTS a program sets cannot be observed here.
#pragma once

#include "platform/Config.h"

#if ULVAR_POSIX

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ulvar::thermosim {

enum class TPtyMode {
  Normal,   // Text (or Value + "C" + CR) every period
  Kavrine,  // "Kavrine " + Value + "C" + CR every period
  B1E1,     // "*B1E1" + Value + CR every period
  Silent,   // nothing
  Garbage,  // GarbageBytes random bytes of any value every period
  Flood,    // the line, over and over, as fast as the port takes it
};

bool ParsePtyMode(std::string_view text, TPtyMode& mode);

struct TPtyDeviceConfig {
  std::string LinkPath;  // a symbolic link made to the slave; empty: none
  std::string Value = "+023.5";
  std::string Text;  // the Normal line; empty: Value + "C" + CR
  uint32_t PeriodMs = 1000;
  TPtyMode Mode = TPtyMode::Normal;
  uint32_t DisconnectAfterLines = 0;  // vanish once this many lines went out; 0: never
  uint32_t DisconnectAfterMs = 0;     // vanish after this long; 0: never
  size_t GarbageBytes = 16;
  uint32_t Seed = 1;  // of the garbage
  // When set, each period's Value is asked for anew (a reading that changes over time).
  std::function<std::string()> ValueSource;
};

// The line settings a program has put on the terminal (the rate only where a B constant has it).
struct TPtyLine {
  uint32_t BaudRate = 0;
  int DataBits = 0;
  char Parity = 'N';  // N, O, E, M, S
  int StopBits = 1;
};

// What one period sends in the line modes.
std::string DeviceLine(const TPtyDeviceConfig& config);

class TPtyDevice {
 public:
  // Starts serving at once; the first line goes out immediately. Throws std::runtime_error when
  // no pseudo-terminal can be had or the link cannot be made (an existing file that is not a
  // symbolic link is never replaced; a symbolic link is, and is put back afterwards).
  explicit TPtyDevice(TPtyDeviceConfig config);
  ~TPtyDevice();
  TPtyDevice(const TPtyDevice&) = delete;
  TPtyDevice& operator=(const TPtyDevice&) = delete;

  const std::string& SlavePath() const { return Slave; }
  const std::string& LinkPath() const { return Config.LinkPath; }

  // Sends Bytes as soon as the port takes them, besides the mode's own output.
  void Send(std::string_view bytes);
  // Vanishes now: the master is closed and the link removed.
  void Disconnect();
  bool Disconnected() const { return Gone; }

  // Everything received so far (the last MiB of it).
  std::string Received() const;
  bool WaitForReceived(std::string_view text, uint32_t timeoutMs) const;
  void ClearReceived();

  TPtyLine Line() const;

  uint64_t LinesSent() const { return Lines; }
  uint64_t BytesSent() const { return Bytes; }

 private:
  void Run();
  void CloseTerminal();
  void RemoveLink();

  TPtyDeviceConfig Config;
  std::string Slave;
  int MasterFd = -1;
  int SlaveFd = -1;  // held open, so the master never sees a hang-up between the program's opens
  int WakeRead = -1, WakeWrite = -1;
  std::string PreviousLinkTarget;  // what LinkPath pointed at before, to put back

  mutable std::mutex Lock;
  mutable std::condition_variable ReceivedMore;
  std::string Inbox;   // received
  std::string Outbox;  // injected by Send
  bool DisconnectRequested = false;

  std::atomic<bool> Gone{false};
  std::atomic<bool> Stopping{false};
  std::atomic<bool> Ended{false};  // the worker has returned
  std::atomic<uint64_t> Lines{0};
  std::atomic<uint64_t> Bytes{0};
  std::thread Worker;
};

}  // namespace ulvar::thermosim

#endif
