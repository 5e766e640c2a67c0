// The stand-in D2XX library. See FtStub.h.
#include "FtStub.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// C linkage keeps the entry point names unmangled, so a loader that looks them up by name finds
// them.
#define FTSTUB_EXPORT extern "C" __declspec(dllexport)
#define FTSTUB_API __stdcall  // the library's own convention on Windows
#else
#include "platform/posix/D2XXEventRecord.h"
// Default visibility keeps each entry point visible to dynamic lookup, whatever default visibility
// the build uses.
#define FTSTUB_EXPORT extern "C" __attribute__((visibility("default")))
#define FTSTUB_API
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The statuses the entry points answer: 1 for a handle never given out, 2 when no attached
// converter matches FT_OpenEx, 3 when the match is already open, 4 once unplugged, 6 for a bad
// argument.
constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidHandle = 1;
constexpr uint32_t kDeviceNotFound = 2;
constexpr uint32_t kDeviceNotOpened = 3;
constexpr uint32_t kIoError = 4;
constexpr uint32_t kInvalidParameter = 6;
// The event mask bit that makes Signal fire; other bits are stored but never signal.
constexpr uint32_t kEventRxChar = 1;
// The receive queue's limit; Arrive drops whatever would take the queue past it.
constexpr size_t kQueueCapacity = 64 * 1024;

// The fields up to Unplugged come from the scenario; the fields from Open on are per-open state,
// which FT_OpenEx resets on each open.
struct TConverter {
  std::string Serial;
  std::string Description;
  std::string Text;
  // 0 sends the text once per open; above 0, the text starts again every PeriodMs after the
  // previous start.
  int64_t PeriodMs = 0;
  int64_t DelayMs = 0;
  // 0 delivers the rest of the text as one piece.
  size_t Chunk = 0;
  int64_t GapMs = 0;
  int64_t PlugMs = -1;    // attached from the start
  int64_t UnplugMs = -1;  // never unplugged by time
  // Set by unplug_at: the entry point name, and the call number on this handle that unplugs it.
  std::string UnplugEntry;
  uint32_t UnplugCall = 0;
  // Calls of UnplugEntry counted since the last open.
  uint32_t UnplugCalls = 0;
  bool Unplugged = false;  // by unplug_at or FtStubSetPlugged

  bool Open = false;
  std::string Queue;
  std::string DuringRead;  // arrives while the next FT_Read runs
  uint32_t EventMask = 0;
  // A Windows event HANDLE on Windows, a TD2XXEventRecord elsewhere; Signal casts it accordingly.
  void* EventObject = nullptr;
  bool Sending = false;  // a text is on its way
  size_t Position = 0;   // of the next chunk in Text
  // TextStart is when the current pass of the text began, and the base for the next period;
  // NextChunk is when the next piece is due.
  Clock::time_point TextStart;
  Clock::time_point NextChunk;
};

// Status 0 means no failure; After is how many calls go normally first; Calls counts the calls
// seen so far.
struct TFailure {
  uint32_t Status = 0;
  uint32_t After = 0;
  uint32_t Calls = 0;
};

// One instance per process, reached only through TheState; every field is read and written under
// Lock.
struct TStubState {
  std::mutex Lock;  // the callers' threads, the provider's reader and the delivery thread
  bool EnvironmentRead = false;
  std::string Log;
  std::string LogFile;
  // The zero point that plug and unplug times count from; reset when a scenario is loaded or
  // reset.
  Clock::time_point Origin = Clock::now();
  std::vector<TConverter> Converters;
  std::map<std::string, TFailure> Failures;
  // FT_GetDeviceInfoDetail's index refers to this list, so it is stable between two
  // FT_CreateDeviceInfoList calls even if converters come and go.
  std::vector<size_t> InfoList;  // converters listed by the last FT_CreateDeviceInfoList

  // Wakes the delivery thread early: when a newly opened converter needs its schedule, or when the
  // thread must stop.
  std::condition_variable Changed;
  std::thread Delivery;
  uint64_t Generation = 0;  // of the delivery thread that should run; a change stops the old one

  ~TStubState();
};

// A function-local static, built at the first call; its destructor at process end stops the
// delivery thread.
TStubState& TheState() {
  static TStubState state;
  return state;
}

// Lowercase digits without leading zeros, e.g. 255 gives "0xff" and a null pointer gives "0x0";
// the buffer leaves room beyond the 16 digits of a 64-bit value.
std::string Hex(uintptr_t value) {
  char text[2 + 2 * sizeof(value)];
  auto result = std::to_chars(text, text + sizeof(text), value, 16);
  return "0x" + std::string(text, result.ptr);
}
std::string Hex(const void* pointer) {
  return Hex(reinterpret_cast<uintptr_t>(pointer));
}
std::string Dec(uint32_t value) {
  return std::to_string(value);
}

// Milliseconds since Origin, the clock that plug and unplug times are measured on.
int64_t Elapsed(const TStubState& state, Clock::time_point now) {
  return std::chrono::duration_cast<Ms>(now - state.Origin).count();
}

// --- the scenario

std::string Unescape(const std::string& text) {
  // A backslash at the very end is kept as is; an unknown escape gives its character, so "\\"
  // gives one backslash.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'r') {
      out += '\r';
    } else if (c == 'n') {
      out += '\n';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x') {
      // One or two hexadecimal digits.
      unsigned value = 0;
      // from_chars reads at most the two characters after 'x', and i advances past only the digits
      // it consumed, e.g. "\x0a" gives byte 10 and skips both digits.
      const char* first = text.data() + i + 1;
      auto result = std::from_chars(first, text.data() + std::min(i + 3, text.size()), value, 16);
      out += static_cast<char>(value);
      i += static_cast<size_t>(result.ptr - first);
    } else {
      out += c;
    }
  }
  return out;
}

// Accepts only a whole word holding a non-negative number; an empty word fails, so a missing
// argument rejects the line.
bool ToNumber(const std::string& word, int64_t& value) {
  auto result = std::from_chars(word.data(), word.data() + word.size(), value);
  return result.ec == std::errc() && result.ptr == word.data() + word.size() && value >= 0;
}

// Parses Text into the state; 0, or the number of the first line not understood.
uint32_t ParseScenario(TStubState& state, const std::string& text) {
  // Parsing goes into locals and is committed only at the end, so a line not understood leaves the
  // state untouched.
  std::vector<TConverter> converters;
  std::map<std::string, TFailure> failures;
  std::istringstream lines(text);
  std::string line;
  uint32_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // Drops the carriage return of CRLF line ends, so files saved with either ending parse alike.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string keyword;
    // Skips blank lines and any line whose first word starts with '#'.
    if (!(words >> keyword) || keyword[0] == '#') continue;
    std::string rest;
    // Rest is the line after the keyword and its following blanks, kept verbatim for descriptions
    // and text; inner spaces survive.
    std::getline(words >> std::ws, rest);
    std::istringstream args(rest);
    std::string a, b, c, d;
    // Up to four leading words of Rest, for the statements that take separate arguments.
    args >> a >> b >> c >> d;
    int64_t n = 0, m = 0;
    if (keyword == "device" && !a.empty()) {
      TConverter converter;
      converter.Serial = a;
      // For "device A1 My box" the serial is "A1" and the description "My box", inner spaces
      // included.
      size_t description = rest.find_first_not_of(" \t", a.size());
      if (description != std::string::npos) converter.Description = rest.substr(description);
      converters.push_back(converter);
      continue;
    }
    // A "fail" line may come before any device and applies to the entry point for every converter.
    // With "fail FT_Read 4 after 2", the first two calls go normally and every later call answers
    // 4.
    if (keyword == "fail" && !a.empty() && ToNumber(b, n) &&
        (c.empty() || (c == "after" && ToNumber(d, m)))) {
      failures[a] = TFailure{static_cast<uint32_t>(n), static_cast<uint32_t>(m), 0};
      continue;
    }
    // Every remaining statement modifies the last device, so it needs one before it.
    if (converters.empty()) return number;
    TConverter& last = converters.back();
    if (keyword == "text")
      last.Text = Unescape(rest);
    else if (keyword == "period" && ToNumber(a, n))
      last.PeriodMs = n;
    else if (keyword == "delay" && ToNumber(a, n))
      last.DelayMs = n;
    else if (keyword == "chunk" && ToNumber(a, n))
      last.Chunk = static_cast<size_t>(n);
    else if (keyword == "gap" && ToNumber(a, n))
      last.GapMs = n;
    else if (keyword == "plug" && ToNumber(a, n))
      last.PlugMs = n;
    else if (keyword == "unplug" && ToNumber(a, n))
      last.UnplugMs = n;
    else if (keyword == "unplug_at" && !a.empty() && ToNumber(b, n) && n > 0) {
      last.UnplugEntry = a;
      last.UnplugCall = static_cast<uint32_t>(n);
    } else {
      return number;
    }
  }
  // Only reached when every line was understood.
  state.Converters = std::move(converters);
  state.Failures = std::move(failures);
  return 0;
}

// Runs once, at the first entry point call; a reset or a loaded scenario sets the flag, so the
// environment is never read afterwards.
void ReadEnvironment(TStubState& state) {
  if (state.EnvironmentRead) return;
  state.EnvironmentRead = true;
  if (const char* log = std::getenv("FTSTUB_LOG")) state.LogFile = log;
  if (const char* path = std::getenv("FTSTUB_SCENARIO")) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // Origin moves to load time, so scenario times count from the first call, not from process
    // start.
    state.Origin = Clock::now();
    // The line number is dropped: with a line not understood, the converters stay as they were,
    // empty at this point.
    ParseScenario(state, text.str());
  }
}

// --- the converters

bool Attached(const TStubState& state, const TConverter& converter, Clock::time_point now) {
  // With plug 500 and unplug 2000 the converter is attached from 500 ms up to 1999 ms, and never
  // while Unplugged is set.
  const int64_t elapsed = Elapsed(state, now);
  if (converter.PlugMs >= 0 && elapsed < converter.PlugMs) return false;
  if (converter.UnplugMs >= 0 && elapsed >= converter.UnplugMs) return false;
  return !converter.Unplugged;
}

void Signal(TConverter& converter) {
  // Needs both a registered event object and the receive character bit in the mask.
  if (converter.EventObject == nullptr || (converter.EventMask & kEventRxChar) == 0) return;
#if defined(_WIN32)
  ::SetEvent(static_cast<HANDLE>(converter.EventObject));
#else
  ulvar::SignalD2XXEventRecord(static_cast<ulvar::TD2XXEventRecord*>(converter.EventObject));
#endif
}

void Arrive(TConverter& converter, const std::string& data) {
  // Keeps only what fits: with 65530 bytes waiting and 10 arriving, 6 are kept. The event is
  // signalled even when nothing fit.
  converter.Queue.append(data, 0, std::min(data.size(), kQueueCapacity - converter.Queue.size()));
  Signal(converter);
}

// Delivers what is due of the converter's text; the time of the next piece stays in NextChunk.
void DeliverDue(TConverter& converter, Clock::time_point now) {
  // A simulation that has fallen far behind (a stopped process) starts afresh instead of flooding.
  if (converter.Sending && now - converter.NextChunk > std::chrono::seconds(1)) {
    converter.NextChunk = converter.TextStart = now;
    converter.Position = 0;
  }
  // Delivers every piece already due in one pass. With text "abcde", chunk 2 and gap 10, "ab"
  // arrives at the start, "cd" 10 ms later and "e" after 20 ms. With period 100, the next pass
  // starts at TextStart plus 100, or later if the chunks ran past that.
  while (converter.Sending && converter.NextChunk <= now) {
    const std::string& text = converter.Text;
    size_t size = converter.Chunk ? std::min(converter.Chunk, text.size() - converter.Position)
                                  : text.size() - converter.Position;
    Arrive(converter, text.substr(converter.Position, size));
    converter.Position += size;
    if (converter.Position < text.size()) {
      converter.NextChunk += Ms(converter.GapMs);
    } else if (converter.PeriodMs > 0) {
      converter.Position = 0;
      converter.TextStart += Ms(converter.PeriodMs);
      converter.NextChunk = std::max(converter.TextStart, converter.NextChunk);
    } else {
      converter.Sending = false;
    }
  }
}

// Holds the lock except while waiting, and waits until the earliest due piece, an hour at most, or
// until Changed is notified. It ends once Generation no longer matches its own.
void DeliveryLoop(TStubState& state, uint64_t generation) {
  std::unique_lock lock(state.Lock);
  while (state.Generation == generation) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::hours(1);
    for (TConverter& converter : state.Converters) {
      if (!converter.Open || !Attached(state, converter, now)) continue;
      DeliverDue(converter, now);
      if (converter.Sending) next = std::min(next, converter.NextChunk);
    }
    state.Changed.wait_until(lock, next);
  }
}

void StartDelivery(TStubState& state) {
  // A running thread only needs to replan, so it is woken instead of a second thread being
  // started.
  if (state.Delivery.joinable()) {
    state.Changed.notify_all();
    return;
  }
  // The new thread gets the incremented generation as its own.
  state.Delivery = std::thread(DeliveryLoop, std::ref(state), ++state.Generation);
}

// Stops the delivery thread; called with the lock held, which it gives up while it waits.
void StopDelivery(TStubState& state, std::unique_lock<std::mutex>& lock) {
  // The generation change plus the notify makes the thread leave its loop. The lock must be
  // released before the join, because the thread needs it to wake, and joining while holding it
  // would never return.
  if (!state.Delivery.joinable()) return;
  ++state.Generation;
  state.Changed.notify_all();
  std::thread delivery = std::move(state.Delivery);
  lock.unlock();
  delivery.join();
  lock.lock();
}

// On other platforms the destructor stops and joins the thread, like the last FT_Close does.
TStubState::~TStubState() {
  std::unique_lock lock(Lock);
#if defined(_WIN32)
  // At process end Windows has already stopped the thread, and waiting for it from here would
  // hang: only a converter left open gets here with the thread still set.
  if (Delivery.joinable()) Delivery.detach();
#else
  StopDelivery(*this, lock);
#endif
}

uint32_t HandleIndex(void* handle) {
  // Handles lie 0x100 apart from the handle of index 0, so subtracting that base and dividing
  // gives the index.
  return static_cast<uint32_t>(
      (reinterpret_cast<uintptr_t>(handle) - reinterpret_cast<uintptr_t>(FtStubDeviceHandle())) / 0x100u);
}

TConverter* FindOpen(TStubState& state, void* handle) {
  uint32_t index = HandleIndex(handle);
  // The round trip refuses any pointer that is not exactly a handle given out, including one
  // between two steps.
  if (index >= state.Converters.size() || FtStubDeviceHandle(index) != handle) return nullptr;
  TConverter& converter = state.Converters[index];
  return converter.Open ? &converter : nullptr;
}

// --- calls

void Record(TStubState& state, const std::string& line) {
  // Every line goes to the in-memory log for FtStubLog, and also to FTSTUB_LOG's file when one is
  // set, opened and appended per line.
  state.Log += line;
  state.Log += '\n';
  if (state.LogFile.empty()) return;
  std::ofstream file(state.LogFile, std::ios::binary | std::ios::app);
  file << line << '\n';
}

// The status chosen for the entry point by "fail" or FtStubSetStatus, 0 when none applies.
uint32_t Chosen(TStubState& state, const char* name) {
  // Each call of the entry point is counted once its status is nonzero. With After 2, calls 0 and
  // 1 answer 0, then every call answers Status.
  auto found = state.Failures.find(name);
  if (found == state.Failures.end() || found->second.Status == 0) return 0;
  TFailure& failure = found->second;
  return failure.Calls++ >= failure.After ? failure.Status : 0;
}

// One call: logged, the environment read, then the chosen status, an unknown handle or an
// unplugged converter answered. Converter is set for a handle that is open.
struct TCall {
  // Held for the whole entry point call, so the delivery thread and control functions see no
  // half-done call. The fields are in this order because Lock must be taken before State is used.
  std::unique_lock<std::mutex> Lock;
  TStubState& State;
  uint32_t Status = kOk;
  TConverter* Converter = nullptr;

  TCall(const char* name, const std::string& arguments) : Lock(TheState().Lock), State(TheState()) {
    ReadEnvironment(State);
    Record(State, name + arguments);
    Status = Chosen(State, name);
  }
  TCall(const char* name, const std::string& arguments, void* handle) : TCall(name, arguments) {
    // Converter is looked up even when a failure was chosen, so FT_Close still lets the converter
    // go. A chosen status returns before unplug_at counting.
    Converter = FindOpen(State, handle);
    if (Status != kOk) return;
    if (Converter == nullptr) {
      Status = kInvalidHandle;
      return;
    }
    // The call that reaches the count unplugs the converter, and the check below makes that same
    // call answer 4.
    if (Converter->UnplugEntry == name && ++Converter->UnplugCalls >= Converter->UnplugCall)
      Converter->Unplugged = true;
    if (!Attached(State, *Converter, Clock::now())) Status = kIoError;
  }
};

uint32_t HandleOnly(const char* name, void* handle) {
  // The whole call for entry points that only log, check the handle and answer.
  return TCall(name, " " + Hex(handle), handle).Status;
}

}  // namespace

// ---- D2XX entry points

FTSTUB_EXPORT uint32_t FTSTUB_API FT_OpenEx(void* arg, uint32_t flags, void** handle) {
  // Flags 1 and 2 name a zero-terminated serial number or description; other forms are logged by
  // address only.
  const bool byText = (flags == 1 || flags == 2) && arg != nullptr;
  // Only flags 1 and 2 read the argument as a string; any other form is never dereferenced.
  std::string text = byText ? static_cast<const char*>(arg) : "";
  TCall call("FT_OpenEx",
             " " + Hex(arg) + (byText ? " \"" + text + "\"" : "") + " " + Dec(flags) + " " + Hex(handle));
  // A chosen failure answers before the arguments are checked.
  if (call.Status != kOk) return call.Status;
  if (!byText || handle == nullptr) return kInvalidParameter;
  const Clock::time_point now = Clock::now();
  // The first attached converter whose serial (flags 1) or description (flags 2) matches is used.
  // An unattached match is skipped, so an unplugged converter is not found.
  for (size_t i = 0; i < call.State.Converters.size(); ++i) {
    TConverter& converter = call.State.Converters[i];
    if ((flags == 1 ? converter.Serial : converter.Description) != text ||
        !Attached(call.State, converter, now))
      continue;
    if (converter.Open) return kDeviceNotOpened;
    converter.Open = true;
    // Nothing from an earlier open carries over: the queue, pending bytes, event, unplug_at count
    // and text position start fresh.
    converter.Queue.clear();
    converter.DuringRead.clear();
    converter.EventObject = nullptr;
    converter.EventMask = 0;
    converter.UnplugCalls = 0;
    converter.Position = 0;
    converter.Sending = !converter.Text.empty();
    // The first piece is due DelayMs after the open, and each period counts from there.
    converter.TextStart = converter.NextChunk = now + Ms(converter.DelayMs);
    StartDelivery(call.State);
    *handle = FtStubDeviceHandle(static_cast<uint32_t>(i));
    return kOk;
  }
  return kDeviceNotFound;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Close(void* handle) {
  TCall call("FT_Close", " " + Hex(handle), handle);
  if (call.Converter == nullptr) return call.Status;
  // Even a failing close frees the converter, so it can be opened again.
  call.Converter->Open = false;  // let go, whatever the answer
  call.Converter->Sending = false;
  call.Converter->EventObject = nullptr;
  call.Converter->Queue.clear();
  // Stops the thread when the last open converter closes. Passing the call's lock lets
  // StopDelivery release it while joining.
  if (std::none_of(call.State.Converters.begin(), call.State.Converters.end(),
                   [](const TConverter& c) { return c.Open; }))
    StopDelivery(call.State, call.Lock);
  return call.Status;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_ResetDevice(void* handle) {
  return HandleOnly("FT_ResetDevice", handle);
}
FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetDtr(void* handle) {
  return HandleOnly("FT_SetDtr", handle);
}
FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetRts(void* handle) {
  return HandleOnly("FT_SetRts", handle);
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetBaudRate(void* handle, uint32_t baudRate) {
  return TCall("FT_SetBaudRate", " " + Hex(handle) + " " + Dec(baudRate), handle).Status;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetDataCharacteristics(void* handle, uint8_t wordLength,
                                                            uint8_t stopBits, uint8_t parity) {
  TCall call("FT_SetDataCharacteristics",
             " " + Hex(handle) + " " + Dec(wordLength) + " " + Dec(stopBits) + " " + Dec(parity), handle);
  if (call.Status != kOk) return call.Status;
  // What the chip can do: 7 or 8 data bits, one, one and a half or two stop bits, five parities.
  bool valid = (wordLength == 7 || wordLength == 8) && stopBits <= 2 && parity <= 4;
  // E.g. 8 data bits, stop bits 0, parity 0 is accepted; 9 data bits answers 6.
  return valid ? kOk : kInvalidParameter;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Purge(void* handle, uint32_t mask) {
  TCall call("FT_Purge", " " + Hex(handle) + " " + Dec(mask), handle);
  // Bit 1 empties the receive queue; the other bits change nothing beyond the log line.
  if (call.Status == kOk && (mask & 1)) call.Converter->Queue.clear();
  return call.Status;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_GetQueueStatus(void* handle, uint32_t* bytesWaiting) {
  TCall call("FT_GetQueueStatus", " " + Hex(handle) + " " + Hex(bytesWaiting), handle);
  if (call.Status != kOk) return call.Status;
  if (bytesWaiting == nullptr) return kInvalidParameter;
  *bytesWaiting = static_cast<uint32_t>(call.Converter->Queue.size());
  return kOk;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Read(void* handle, void* buffer, uint32_t bytesToRead,
                                          uint32_t* bytesRead) {
  TCall call("FT_Read", " " + Hex(handle) + " " + Hex(buffer) + " " + Dec(bytesToRead) + " " + Hex(bytesRead),
             handle);
  if (call.Status != kOk) return call.Status;
  // A null buffer is allowed only for a read of zero bytes.
  if (bytesRead == nullptr || (buffer == nullptr && bytesToRead > 0)) return kInvalidParameter;
  std::string& queue = call.Converter->Queue;
  // Never blocks: the library's read would wait for the rest, but nothing here asks for more than
  // is waiting.
  uint32_t count = std::min<uint32_t>(bytesToRead, static_cast<uint32_t>(queue.size()));
  if (count) std::memcpy(buffer, queue.data(), count);
  queue.erase(0, count);
  *bytesRead = count;
  // Bytes set by FtStubArriveDuringRead land after the queue was taken, so they wait for the next
  // read and signal the event.
  if (!call.Converter->DuringRead.empty())
    Arrive(*call.Converter, std::exchange(call.Converter->DuringRead, {}));
  return kOk;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_Write(void* handle, void* buffer, uint32_t bytesToWrite,
                                           uint32_t* bytesWritten) {
  // Copied before logging, so the written bytes appear verbatim between quotes in the log line.
  std::string data(static_cast<const char*>(buffer), buffer ? bytesToWrite : 0);
  TCall call("FT_Write",
             " " + Hex(handle) + " " + Hex(buffer) + " \"" + data + "\" " + Dec(bytesToWrite) + " " +
                 Hex(bytesWritten),
             handle);
  if (call.Status != kOk) return call.Status;
  if (bytesWritten == nullptr) return kInvalidParameter;
  *bytesWritten = static_cast<uint32_t>(data.size());
  return kOk;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_SetEventNotification(void* handle, uint32_t eventMask,
                                                          void* eventObject) {
  TCall call("FT_SetEventNotification", " " + Hex(handle) + " " + Dec(eventMask) + " " + Hex(eventObject),
             handle);
  if (call.Status != kOk) return call.Status;
  // Replaces any earlier event; arrivals from now on signal the new object when the mask holds bit
  // 1.
  call.Converter->EventMask = eventMask;
  call.Converter->EventObject = eventObject;
  return kOk;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
  // Takes no handle: it only logs and answers the chosen status or 0.
  return TCall("FT_ListDevices", " " + Hex(arg1) + " " + Hex(arg2) + " " + Dec(flags)).Status;
}

#ifndef FTSTUB_PARTIAL

// Left out of the build when FTSTUB_PARTIAL is defined, together with the two info list calls
// below.
FTSTUB_EXPORT uint32_t FTSTUB_API FT_ClrDtr(void* handle) {
  return HandleOnly("FT_ClrDtr", handle);
}
FTSTUB_EXPORT uint32_t FTSTUB_API FT_ClrRts(void* handle) {
  return HandleOnly("FT_ClrRts", handle);
}
FTSTUB_EXPORT uint32_t FTSTUB_API FT_EraseEE(void* handle) {
  return HandleOnly("FT_EraseEE", handle);
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_CreateDeviceInfoList(uint32_t* numDevices) {
  // Takes a snapshot of attached converters, open or not, in scenario order.
  TCall call("FT_CreateDeviceInfoList", " " + Hex(numDevices));
  if (call.Status != kOk) return call.Status;
  if (numDevices == nullptr) return kInvalidParameter;
  call.State.InfoList.clear();
  const Clock::time_point now = Clock::now();
  for (size_t i = 0; i < call.State.Converters.size(); ++i)
    if (Attached(call.State, call.State.Converters[i], now)) call.State.InfoList.push_back(i);
  *numDevices = static_cast<uint32_t>(call.State.InfoList.size());
  return kOk;
}

FTSTUB_EXPORT uint32_t FTSTUB_API FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type,
                                                         uint32_t* id, uint32_t* locationId,
                                                         void* serialNumber, void* description,
                                                         void** handle) {
  TCall call("FT_GetDeviceInfoDetail", " " + Dec(index) + " " + Hex(flags) + " " + Hex(type) + " " + Hex(id) +
                                           " " + Hex(locationId) + " " + Hex(serialNumber) + " " +
                                           Hex(description) + " " + Hex(handle));
  if (call.Status != kOk) return call.Status;
  // The index counts within the last snapshot; a converter unplugged since is still described.
  if (index >= call.State.InfoList.size()) return kDeviceNotFound;
  const uint32_t which = static_cast<uint32_t>(call.State.InfoList[index]);
  const TConverter& converter = call.State.Converters[which];
  // Each text cut to its buffer (16 and 64 bytes), always zero-terminated.
  auto copy = [](void* to, const std::string& text, size_t size) {
    if (to == nullptr) return;
    size_t count = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), count);
    static_cast<char*>(to)[count] = '\0';
  };
  if (flags) *flags = converter.Open ? 1 : 0;
  // Type and id are fixed values; the location is the converter's scenario index plus one.
  if (type) *type = 5;
  if (id) *id = 0;
  if (locationId) *locationId = which + 1;
  copy(serialNumber, converter.Serial, 16);
  copy(description, converter.Description, 64);
  // Only an open converter reports its handle; otherwise the handle is null.
  if (handle) *handle = converter.Open ? FtStubDeviceHandle(which) : nullptr;
  return kOk;
}

#endif

// ---- control

FTSTUB_EXPORT uint32_t FTSTUB_CALL FtStubLog(char* buffer, uint32_t size) {
  // Returns the whole length even when the buffer is smaller, so a caller can ask again with a
  // buffer that large.
  TStubState& state = TheState();
  std::lock_guard lock(state.Lock);
  size_t count = std::min<size_t>(size, state.Log.size());
  if (count) std::memcpy(buffer, state.Log.data(), count);
  return static_cast<uint32_t>(state.Log.size());
}

namespace {

void ResetLocked(TStubState& state, std::unique_lock<std::mutex>& lock) {
  // The thread stops first, so it never walks converters that are about to be cleared.
  StopDelivery(state, lock);
  state.EnvironmentRead = true;  // a test in charge: the environment is not read any more
  state.LogFile.clear();
  state.Log.clear();
  state.Converters.clear();
  state.Failures.clear();
  state.InfoList.clear();
  state.Origin = Clock::now();
}

// A null serial matches nothing.
TConverter* FindBySerial(TStubState& state, const char* serial) {
  for (TConverter& converter : state.Converters)
    if (serial != nullptr && converter.Serial == serial) return &converter;
  return nullptr;
}

}  // namespace

// Keeps the state empty until a scenario is loaded; the environment is never consulted again.
FTSTUB_EXPORT void FTSTUB_CALL FtStubReset() {
  TStubState& state = TheState();
  std::unique_lock lock(state.Lock);
  ResetLocked(state, lock);
}

// Resets even when the text then fails to parse, which leaves no converters at all.
FTSTUB_EXPORT uint32_t FTSTUB_CALL FtStubLoadScenario(const char* text) {
  TStubState& state = TheState();
  std::unique_lock lock(state.Lock);
  ResetLocked(state, lock);
  return ParseScenario(state, text ? text : "");
}

FTSTUB_EXPORT void FTSTUB_CALL FtStubSetStatus(const char* name, uint32_t status) {
  TStubState& state = TheState();
  std::lock_guard lock(state.Lock);
  // Counts from the next call, with no calls allowed first. It replaces any "fail" for that name
  // together with its count, and status 0 turns the failure off.
  state.Failures[name] = TFailure{status, 0, 0};
}

FTSTUB_EXPORT bool FTSTUB_CALL FtStubArrive(const char* serial, const char* data, uint32_t size) {
  TStubState& state = TheState();
  std::lock_guard lock(state.Lock);
  TConverter* converter = FindBySerial(state, serial);
  // Only an open converter takes data, and the same queue limit and signalling apply.
  if (converter == nullptr || !converter->Open) return false;
  Arrive(*converter, std::string(data, size));
  return true;
}

FTSTUB_EXPORT bool FTSTUB_CALL FtStubArriveDuringRead(const char* serial, const char* data, uint32_t size) {
  TStubState& state = TheState();
  std::lock_guard lock(state.Lock);
  TConverter* converter = FindBySerial(state, serial);
  if (converter == nullptr || !converter->Open) return false;
  // Replaces any bytes still pending from an earlier call; FT_Read consumes them once.
  converter->DuringRead.assign(data, size);
  return true;
}

FTSTUB_EXPORT bool FTSTUB_CALL FtStubSetPlugged(const char* serial, bool plugged) {
  TStubState& state = TheState();
  std::lock_guard lock(state.Lock);
  TConverter* converter = FindBySerial(state, serial);
  if (converter == nullptr) return false;
  // Works on open and closed converters alike; unplugging an open one makes its handle calls
  // answer 4.
  converter->Unplugged = !plugged;
  // Plugging in also clears the scenario's plug and unplug times, so time no longer changes its
  // attachment.
  if (plugged) converter->PlugMs = converter->UnplugMs = -1;
  return true;
}
