#include "logger/outputs/uNetworkOutput.h"

#include <algorithm>
#include <random>

#include "logger/uLogFunctions.h"
#include "platform/LocalTime.h"
#include "platform/Tick.h"

namespace ulvar {

namespace {

// How long the thread waits for the peer at a time when there is nothing else to do.
constexpr uint32_t kPollMs = 100;

std::string Now() {
  return IsoUtc(UnixTimeMs());
}

std::string Messages(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " message" : " messages");
}

std::string Duration(int64_t ms) {
  const int64_t s = std::max<int64_t>(ms / 1000, 0);
  if (s < 120) return std::to_string(s) + " s";
  if (s < 7200) return std::to_string(s / 60) + " min";
  return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
}

}  // namespace

bool ParseHostPort(const std::string& authority, std::string& host, uint16_t& port, std::string& why) {
  std::string number;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos) {
      why = "the IPv6 address has no closing bracket";
      return false;
    }
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        why = "the port follows the address after a colon";
        return false;
      }
      number = authority.substr(close + 2);
      if (number.empty()) number = "-";
    }
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos)
      number = authority.substr(colon + 1).empty() ? "-" : authority.substr(colon + 1);
  }
  if (host.empty()) {
    why = "the address names no host";
    return false;
  }
  if (number.empty()) return true;
  unsigned value = 0;
  bool digits = number.size() <= 5;
  for (char c : number) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || value == 0 || value > 65535) {
    why = "the port is a number from 1 to 65535";
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

TNetworkOutput::TNetworkOutput(std::unique_ptr<TNetworkPeer> peer, std::unique_ptr<TOutbox> outbox)
    : Peer(std::move(peer)), Box(std::move(outbox)), Name(Peer->Where()) {
  if (Box->Pending() > 0)
    ReportLine(Now() + " " + Name + ": " + Messages(Box->Pending()) +
               " from an earlier run wait in the outbox; they go first");
  Sender = std::thread([this] { Run(); });
}

TNetworkOutput::~TNetworkOutput() {
  Finish(0);
}

void TNetworkOutput::Write(TLogBatch batch) {
  if (batch.Values.empty()) return;
  bool nowStuck = false;
  {
    std::lock_guard lock(Lock);
    if (Stopping) return;
    batch.Records.clear();  // the records' texts are not this output's
    IncomingValues += batch.Values.size();
    Incoming.push_back(std::move(batch));
    // A thread held up in a write that does not return (a hung network file system) must not
    // make the rounds pile up without end: past the bound the oldest go, counted.
    while (IncomingValues > kIncomingLimit && Incoming.size() > 1) {
      IncomingValues -= Incoming.front().Values.size();
      HandOffDropped += Incoming.front().Values.size();
      Incoming.erase(Incoming.begin());
      if (!Stuck) nowStuck = Stuck = true;
    }
  }
  Work.notify_one();
  if (nowStuck)
    ReportLine(Now() + " " + Name +
               ": the outbox has not been written for a while; the oldest rounds waiting for it "
               "are dropped");
}

TOutboxFigures TNetworkOutput::Figures() const {
  uint64_t handOff = 0;
  {
    std::lock_guard lock(Lock);
    handOff = HandOffDropped;
  }
  return {Peer->Kind(), Box->Pending(), Box->Dropped() + Rejected.load() + handOff};
}

std::string TNetworkOutput::Backlog() const {
  return Messages(Box->Pending()) + " in the outbox";
}

// The round's messages go to the disk before anything is sent: one write and one flush to the
// disk per hand-off, not per message.
void TNetworkOutput::Keep(const std::vector<TLogBatch>& batches, bool flush) {
  TOutboxMessages messages;
  for (const TLogBatch& batch : batches) Peer->Messages(batch, messages);
  if (flush) Peer->Flush(messages);
  if (messages.empty()) return;
  std::string error;
  bool kept = Box->Append(messages, error) && Box->Sync(error);
  if (!kept && !DiskTrouble) {
    DiskTrouble = true;
    ReportLine(Now() + " " + Name + ": " + error + "; the rounds go on without it");
  } else if (kept && DiskTrouble) {
    DiskTrouble = false;
    ReportLine(Now() + " " + Name + ": the outbox takes messages again; " + std::to_string(Box->Dropped()) +
               " were dropped in all");
  }
  if (const uint64_t dropped = Box->TakeNewlyDropped(); dropped > 0)
    ReportLine(Now() + " " + Name + ": the outbox is full; its oldest " + Messages(dropped) +
               " were dropped");
}

void TNetworkOutput::Lost(const std::string& reason) {
  Peer->Disconnect();
  Up = false;
  InFlight.clear();
  AckedEarly.clear();
  Box->Rewind();
  RetryMs = RetryMs == 0 ? kFirstRetryMs : std::min(RetryMs * 2, kLastRetryMs);
  static thread_local std::minstd_rand random(GetTickCount());
  const uint32_t jitter = RetryMs / 5;
  NextTry = GetTickCount() + RetryMs - jitter + random() % (2 * jitter + 1);
  // Said when it starts and when the reason changes, not at every attempt.
  if (!WasLost || reason != LostReason) {
    if (!WasLost) LostSinceMs = UnixTimeMs();
    ReportLine(Now() + " " + Name + (WasLost ? " still unreachable: " : " lost: ") + reason + "; " +
               Backlog() + ", tried again with a growing wait");
  }
  WasLost = true;
  LostReason = reason;
}

void TNetworkOutput::Acknowledged(const std::vector<uint64_t>& numbers) {
  if (numbers.empty()) return;
  for (uint64_t number : numbers) AckedEarly.insert(number);
  uint64_t through = 0;
  while (!InFlight.empty() && AckedEarly.count(InFlight.front())) {
    through = InFlight.front();
    AckedEarly.erase(through);
    InFlight.pop_front();
  }
  if (through == 0) return;
  Box->Acknowledge(through);
  RetryMs = 0;
  if (WasLost) {
    WasLost = false;
    ReportLine(Now() + " " + Name + " back after " + Duration(UnixTimeMs() - LostSinceMs) + "; " + Backlog());
  }
}

void TNetworkOutput::SendWhatFits() {
  const size_t window = std::max<size_t>(Peer->Window(), 1);
  while (Up && Peer->Ready() && InFlight.size() < window) {
    std::vector<TOutboxMessage> next = Box->Next(window - InFlight.size());
    if (next.empty()) return;
    for (const TOutboxMessage& message : next) {
      std::string reason;
      InFlight.push_back(message.Number);
      switch (Peer->Send(message, reason)) {
        case TNetworkPeer::TSent::Waiting:
          break;
        case TNetworkPeer::TSent::Acknowledged:
          Acknowledged({message.Number});
          break;
        case TNetworkPeer::TSent::Rejected:
          ++Rejected;
          ReportLine(Now() + " " + Name + " refused the message of the round of " + IsoUtc(message.DueMs) +
                     ": " + reason + "; it is dropped, since sending it again cannot help");
          Acknowledged({message.Number});
          break;
        case TNetworkPeer::TSent::Failed:
          Lost(reason);
          return;
      }
    }
  }
}

void TNetworkOutput::Run() {
  NextTry = GetTickCount();  // the first link at once, wherever the tick stands
  for (;;) {
    std::vector<TLogBatch> batches;
    bool stopping = false;
    uint32_t stopBy = 0;
    {
      std::unique_lock lock(Lock);
      // Waits only while there is nothing to send and nothing to hear: a peer that is being
      // waited for (an acknowledgement, its answer to a new link) is listened to in Poll.
      uint32_t wait = 0;
      if (!Up)
        wait = std::min(TickRemaining(NextTry, GetTickCount()), 1000u);
      else if (Peer->Ready() && InFlight.empty() && Box->Pending() == 0)
        wait = 1000;
      if (wait > 0 && Incoming.empty() && !Stopping) Work.wait_for(lock, std::chrono::milliseconds(wait));
      batches.swap(Incoming);
      IncomingValues = 0;
      Stuck = false;
      stopping = Stopping;
      stopBy = StopBy;
    }
    Keep(batches, stopping);
    if (stopping) {
      const bool allSent = Box->Pending() == 0;
      if (allSent || !TickBefore(GetTickCount(), stopBy)) break;
    }
    if (!Up && !TickBefore(GetTickCount(), NextTry)) {
      std::string reason;
      if (Peer->Connect(reason))
        Up = true;
      else
        Lost(reason);
    }
    if (!Up) {
      if (stopping) break;  // no peer to wait for
      continue;
    }
    SendWhatFits();
    if (!Up) continue;
    std::vector<uint64_t> acknowledged;
    std::string reason;
    if (!Peer->Poll(InFlight.empty() && Peer->Ready() ? 0 : kPollMs, acknowledged, reason)) {
      Acknowledged(acknowledged);
      Lost(reason);
      continue;
    }
    Acknowledged(acknowledged);
    if (Up && Peer->Ready() && WasLost && Box->Pending() == 0) {
      WasLost = false;
      RetryMs = 0;
      ReportLine(Now() + " " + Name + " back after " + Duration(UnixTimeMs() - LostSinceMs));
    }
  }
  std::string error;
  Box->Sync(error);
  if (Up) Peer->Farewell();
  Peer->Disconnect();
  if (Box->Pending() > 0)
    ReportLine(Now() + " " + Name + ": " + Messages(Box->Pending()) +
               " stay in the outbox, to be sent first at the next start");
  // The last touch of this object: once Finish sees it, the object may go.
  std::lock_guard lock(Lock);
  Ended = true;
  EndedSignal.notify_all();
}

TOutputLoss TNetworkOutput::Finish(uint32_t waitMs) {
  {
    std::unique_lock lock(Lock);
    if (!Stopping) {
      Stopping = true;
      StopBy = GetTickCount() + waitMs;
    }
    Work.notify_one();
    // A peer that is answering gets the wait; a thread held up beyond it (a name lookup, a write
    // to a hung disk) is left behind, and the program ends without waiting for it. What it had not
    // sent is on the disk already.
    if (!EndedSignal.wait_for(lock, std::chrono::milliseconds(waitMs + kStopGraceMs),
                              [this] { return Ended; })) {
      if (Sender.joinable()) Sender.detach();
      return {0, true};
    }
  }
  if (Sender.joinable()) Sender.join();
  return {};
}

}  // namespace ulvar
