// Outputs that send each round over the network (an MQTT broker, a time-series database). Every
// message goes through an outbox on the disk (logger/outputs/uOutbox) and leaves it only when the
// peer has acknowledged it: delivery is at least once, in order. While the peer is away the
// output tries again with a growing wait (1 s doubling to 60 s, each with a fifth of jitter), and
// standard error has a line when it is lost and when it is back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logger/outputs/uLogOutput.h"
#include "logger/outputs/uOutbox.h"

namespace ulvar {

using TOutboxMessages = std::vector<std::pair<int64_t, std::string>>;  // due time, body

// The HOST[:PORT] or [IPV6-ADDRESS][:PORT] of a peer's address; Port keeps the default it holds
// when none is given. False, with the reason, when it is not one.
bool ParseHostPort(const std::string& authority, std::string& host, uint16_t& port, std::string& why);

// One kind of peer: what a round's messages are and how they are sent. Called on the output's
// thread only.
class TNetworkPeer {
 public:
  enum class TSent {
    Waiting,       // its acknowledgement comes through Poll
    Acknowledged,  // taken
    Rejected,      // refused for good (sending again cannot help): dropped, with Reason
    Failed,        // the peer is lost, with Reason
  };

  virtual ~TNetworkPeer() = default;
  virtual std::string Kind() const = 0;   // "mqtt", "influx": for lines and metrics
  virtual std::string Where() const = 0;  // the peer as lines name it; never a secret
  // The messages of what a round settled.
  virtual void Messages(const TLogBatch& batch, TOutboxMessages& out) = 0;
  // What is still held back for a round that will not be completed (the program stops).
  virtual void Flush(TOutboxMessages& out) { (void)out; }
  // Starts a link; false, with Reason, when it cannot be had now.
  virtual bool Connect(std::string& reason) = 0;
  virtual void Disconnect() = 0;
  // Messages that may wait for their acknowledgement at once.
  virtual size_t Window() const = 0;
  // Whether messages may be sent now (the link is up and the peer has said yes to it).
  virtual bool Ready() const = 0;
  virtual TSent Send(const TOutboxMessage& message, std::string& reason) = 0;
  // Waits up to Ms for what the peer says; Acknowledged gets the numbers it took. False, with
  // Reason, when the link is lost.
  virtual bool Poll(uint32_t ms, std::vector<uint64_t>& acknowledged, std::string& reason) = 0;
  // The program stops: a last word to the peer, if it has one (MQTT: offline).
  virtual void Farewell() {}
};

class TNetworkOutput : public TLogOutput {
 public:
  TNetworkOutput(std::unique_ptr<TNetworkPeer> peer, std::unique_ptr<TOutbox> outbox);
  ~TNetworkOutput() override;
  TNetworkOutput(const TNetworkOutput&) = delete;
  TNetworkOutput& operator=(const TNetworkOutput&) = delete;

  void Write(TLogBatch batch) override;
  TOutputLoss Finish(uint32_t waitMs) override;
  TOutboxFigures Figures() const;

  static constexpr uint32_t kFirstRetryMs = 1000;
  // Values of rounds handed over and not yet in the outbox, at most (about 24 MB).
  static constexpr size_t kIncomingLimit = 1000000;
  // Beyond a stop's wait, for a thread that is ending anyway.
  static constexpr uint32_t kStopGraceMs = 3000;
  static constexpr uint32_t kLastRetryMs = 60000;

 private:
  void Run();
  void Keep(const std::vector<TLogBatch>& batches, bool flush);
  void Lost(const std::string& reason);
  void SendWhatFits();
  void Acknowledged(const std::vector<uint64_t>& numbers);
  std::string Backlog() const;

  const std::unique_ptr<TNetworkPeer> Peer;
  const std::unique_ptr<TOutbox> Box;
  const std::string Name;  // "mqtt broker HOST:PORT" and the like

  mutable std::mutex Lock;
  std::condition_variable Work;
  std::condition_variable EndedSignal;
  std::vector<TLogBatch> Incoming;  // under Lock
  size_t IncomingValues = 0;        // under Lock
  uint64_t HandOffDropped = 0;      // under Lock: values dropped before they reached the outbox
  bool Stuck = false;               // under Lock: dropping, and the thread has not taken any since
  bool Stopping = false;            // under Lock
  bool Ended = false;               // under Lock: the thread is done with this object
  uint32_t StopBy = 0;              // under Lock: tick by which the thread ends

  // The output's thread only.
  bool Up = false;
  bool WasLost = false;  // lost and not back yet
  std::string LostReason;
  int64_t LostSinceMs = 0;
  uint32_t RetryMs = 0;
  uint32_t NextTry = 0;
  std::deque<uint64_t> InFlight;  // sent, in order, waiting for their acknowledgement
  std::set<uint64_t> AckedEarly;  // acknowledged ahead of an older one still in flight
  bool DiskTrouble = false;
  std::atomic<uint64_t> Rejected{0};
  std::thread Sender;
};

}  // namespace ulvar
