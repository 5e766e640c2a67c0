// The serial-port component: opens a COM port by number, applies the line settings, and moves bytes
// between the port and two bounded queues on threads of its own.
//
// Per open port three threads run: a reader that keeps the receive queue filled whether or not
// anybody polls, a writer that drains the transmit queue, and an event thread that hands
// notifications to the message queue (platform/Messages.h) of the thread that created the
// program's first component. The event thread waits at most 2000 ms for each delivery and keeps at
// most one notification of each kind outstanding, so a thread that never processes messages (a
// console main thread) simply gets none; ReadString and InQueCount work on any thread at any time.
//
// Port numbers: Windows opens "\\.\COMn". POSIX opens $ULVAR_COM_DIR/comN when ULVAR_COM_DIR is set
// and not empty (any number above 0, and nothing else), otherwise COM1-32 = /dev/ttyS0-31,
// COM33-64 = /dev/ttyUSB0-31 and COM65-96 = /dev/ttyACM0-31. A number without a port (0 or less,
// beyond the mapping, a device node that is missing, has no hardware behind it or is no terminal)
// gives "Invalid port number (COM%d)"; a port that exists but cannot be had (in use, no
// permission, settings refused) gives "Can't open device COM%d". On POSIX the port is held
// exclusively (flock, which also binds root, plus TIOCEXCL); wine does not keep a second program
// off a port.
//
// A device that vanishes while open (USB unplugged, pseudo-terminal closed, a driver that keeps
// aborting every read or write) leaves the port open:
// reading stops, what was received stays readable, DeviceLost() turns true and every further write
// fails with free space 0. Closing works as usual.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Method.h"
#include "platform/SysUtils.h"

namespace ulvar {

// "Invalid port number (COM%d)", "Can't open device COM%d", "Write data error [requested: %d,
// free: %d]", "Port is not closed", and the refusals of out-of-range settings.
// Reason, where there is one, is what the message leaves out: the port's device path and the
// system's own words (ComOpenFailureReason).
class EComPortError : public Exception {
 public:
  using Exception::Exception;
  EComPortError(const std::string& message, std::string reason)
      : Exception(message), SystemReason(std::move(reason)) {}
  const std::string& Reason() const { return SystemReason; }

 private:
  std::string SystemReason;
};

// Why the port at Path did not open, Error being the system's code (errno, GetLastError): the path,
// the system's words and, where it helps, what to do about it.
std::string ComOpenFailureReason(const std::string& path, int error);

enum TAfBaudrate : uint8_t {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br256000,
  brUser  // UserBaudRate holds the rate
};
enum TAfDatabits : uint8_t { db4, db5, db6, db7, db8 };
enum TAfStopbits : uint8_t { sbOne, sbOneAndHalf, sbTwo };
enum TAfParity : uint8_t { paNone, paOdd, paEven, paMark, paSpace };

// Handshaking, as the system's port dialog chooses it; none unless the user chose one there.
struct TAfFlowControl {
  bool OutxCts = false;       // output waits for CTS
  bool OutxDsr = false;       // output waits for DSR
  bool RtsHandshake = false;  // RTS follows the room in the input queue
  bool DtrHandshake = false;  // DTR follows the room in the input queue
  bool OutX = false;          // output stops at XOFF, resumes at XON
  bool InX = false;           // XOFF and XON are sent as the input queue fills and empties
};

class TAfComPort;
using TAfComPortEvent = TMethod<void(TAfComPort* sender)>;

namespace afcom {
class TSession;
struct TAnchor;
struct TLineSettings;
}  // namespace afcom

class TAfComPort {
 public:
  static constexpr int32_t MaxComNumber = 65535;
  static constexpr int32_t DefaultInBufSize = 4096;
  static constexpr int32_t DefaultOutBufSize = 2048;
  // How long the event thread waits for one notification to be delivered.
  static constexpr uint32_t NotifyTimeoutMs = 2000;

  TAfComPort();
  // Closes the port if open (raising OnPortClose); no handler runs after this returns.
  ~TAfComPort();
  TAfComPort(const TAfComPort&) = delete;
  TAfComPort& operator=(const TAfComPort&) = delete;

  // Changing the number of an open port closes it and opens the new one (both events are raised;
  // a failure of the new open is raised to the caller, and the port stays closed). Any number is
  // kept as given; only 1 to 65535 can name a port.
  int32_t GetComNumber() const;
  void SetComNumber(int32_t value);

  // Line settings; changed while open, they are applied to the port at once. A setting the port
  // refuses raises EComPortError and leaves the old value in place.
  TAfBaudrate GetBaudRate() const;
  void SetBaudRate(TAfBaudrate value);
  uint32_t GetUserBaudRate() const;
  void SetUserBaudRate(uint32_t value);
  // Bits per second the port runs at: the standard rate, or UserBaudRate with brUser.
  uint32_t GetEffectiveBaudRate() const;
  TAfDatabits GetDatabits() const;
  void SetDatabits(TAfDatabits value);
  TAfStopbits GetStopbits() const;
  void SetStopbits(TAfStopbits value);
  TAfParity GetParity() const;
  void SetParity(TAfParity value);
  // Output lines; ports that have none (pseudo-terminals) keep the setting without a line to drive.
  bool GetDTR() const;
  void SetDTR(bool value);
  bool GetRTS() const;
  void SetRTS(bool value);

  // Queue sizes in bytes (at least 1), used from the next open; a new size while open raises
  // "Port is not closed".
  int32_t GetInBufSize() const;
  void SetInBufSize(int32_t value);
  int32_t GetOutBufSize() const;
  void SetOutBufSize(int32_t value);

  // Opens the port (nothing when it is open already) and raises OnPortOpen on the calling thread.
  // Both queues start empty, and what the port received while nobody had it open is discarded.
  void Open();
  // Closes the port (nothing when it is closed) and raises OnPortClose on the calling thread.
  // What is still queued for sending gets up to a second to go out; unread bytes are discarded.
  // Safe on any thread, also inside a notification handler.
  void Close();
  bool IsOpen() const;
  // True once the open port's device has gone away; false again after Close.
  bool DeviceLost() const;
  // While quiet, what arrives is queued without an OnDataRecived; ending it raises one when bytes
  // wait. For a reader that takes what came at times of its own. Each opening starts loud.
  void SetDataQuiet(bool quiet);

  // Queues Data for the write thread; the bytes leave after the call returns. Raises "Write data
  // error [requested: %d, free: %d]" when the transmit queue lacks room (nothing is queued then);
  // a closed port or a lost device has no room.
  void WriteString(const std::string& data);
  // Takes every byte waiting in the receive queue; empty when closed.
  std::string ReadString();
  // Bytes waiting in the receive queue, bytes not yet sent; 0 when closed.
  size_t InQueCount() const;
  size_t OutQueCount() const;
  // Discard what was received and not read / queued and not sent.
  void PurgeRX();
  void PurgeTX();

  // Input lines now; false when closed or when the port has no such lines.
  bool GetCTS() const;
  bool GetDSR() const;
  bool GetRING() const;
  bool GetRLSD() const;

  // The system's configuration dialog for this port, filled with the current settings; on
  // confirmation the chosen settings are taken over. False when cancelled or when the system has
  // no dialog (POSIX).
  bool ExecuteConfigDialog();

  // Events, each with the component as sender. OnPortOpen/OnPortClose run inside Open/Close; the
  // others run on the thread that created the program's first component, while it processes
  // messages.
  void SetOnPortOpen(TAfComPortEvent handler);
  TAfComPortEvent GetOnPortOpen() const;
  void SetOnPortClose(TAfComPortEvent handler);
  TAfComPortEvent GetOnPortClose() const;
  void SetOnDataRecived(TAfComPortEvent handler);
  TAfComPortEvent GetOnDataRecived() const;
  void SetOnCTSChanged(TAfComPortEvent handler);
  TAfComPortEvent GetOnCTSChanged() const;
  void SetOnDSRChanged(TAfComPortEvent handler);
  TAfComPortEvent GetOnDSRChanged() const;
  void SetOnRINGDetected(TAfComPortEvent handler);
  TAfComPortEvent GetOnRINGDetected() const;
  void SetOnRLSDChanged(TAfComPortEvent handler);
  TAfComPortEvent GetOnRLSDChanged() const;

 private:
  struct TSettings {
    int32_t ComNumber = 0;
    TAfBaudrate BaudRate = br9600;
    uint32_t UserBaudRate = 9600;
    TAfDatabits Databits = db8;
    TAfStopbits Stopbits = sbOne;
    TAfParity Parity = paNone;
    bool DTR = true;
    bool RTS = true;
    TAfFlowControl Flow;
    int32_t InBufSize = DefaultInBufSize;
    int32_t OutBufSize = DefaultOutBufSize;
  };

  std::shared_ptr<afcom::TSession> CurrentSession() const;
  // What the system's port is set to from Settings; the caller holds PortLock.
  afcom::TLineSettings LineSettings() const;
  template <class Change>
  void ChangeSetting(Change change);
  // Open or close without raising events; the callers raise them once the lock is released.
  bool OpenLocked();
  bool CloseLocked();

  // Guards Settings and the port itself; never held while a handler runs.
  mutable std::recursive_mutex PortLock;
  TSettings Settings;
  // Guards only the Session pointer, so reading the queues never waits for an open or close.
  mutable std::mutex SessionLock;
  std::shared_ptr<afcom::TSession> Session;
  // The handlers, and what notifications in flight reach; outlives the component.
  std::shared_ptr<afcom::TAnchor> Anchor;
};

// The numbers of the COM ports from 1 to MaxNumber that exist on this machine, ascending, as the
// pack's port combo box lists them. No port is opened: opening one may reset what is attached.
std::vector<int> EnumComPorts(int maxNumber);

// Why the system cannot show its configuration dialog for COM port Number, in a few words ("the
// system has no configuration for COM77"); empty when it can. POSIX systems have no such dialog.
std::string ComConfigDialogUnavailable(int number);

}  // namespace ulvar
