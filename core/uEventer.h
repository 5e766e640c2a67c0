// Thread-safe multicast lists of method handlers.
//
// TEventer keeps the entries ({Code, Context}, compared by both words) under a re-entrant critical
// section. A typed list (TEventerOf<void(I*, A...)>) fixes the handler's signature; its Fire holds
// a counted reference to the interface argument and the section for the whole pass, and indexes
// the live array with the bound re-read before every call. So a handler may Add or Remove on its
// own list while it is fired: an added handler is called later in the same pass; removing an entry
// at or before the current one moves the next entry into the current place, and that entry is
// skipped this pass. Each handler's exception is swallowed; the next handler still runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Interfaces.h"
#include "platform/Method.h"

namespace ulvar {

// Any handler's code, stored untyped (the function pointer type every thunk converts to and back).
using TEventCode = void (*)();

struct TEventHandlerEntry {
  TEventCode Code = nullptr;
  void* Context = nullptr;

  friend bool operator==(const TEventHandlerEntry&, const TEventHandlerEntry&) = default;
};

class TEventer {
 public:
  TEventer() = default;
  virtual ~TEventer() = default;
  TEventer(const TEventer&) = delete;
  TEventer& operator=(const TEventer&) = delete;

  // The list's section, for callers that make several operations one unit.
  void Lock() { Section.lock(); }
  void Unlock() { Section.unlock(); }

  // Appends; a handler added twice is called twice.
  void Add(const TEventHandlerEntry& handler);
  // Removes the first entry equal in Code and Context; nothing when there is none.
  void Remove(const TEventHandlerEntry& handler);
  int32_t GetCount();

 protected:
  // One firing pass: Call(entry) for every entry, as described above.
  template <class F>
  void FireEach(F&& call) {
    std::lock_guard guard(Section);
    for (size_t i = 0; i < Handlers.size(); ++i) {
      const TEventHandlerEntry entry = Handlers[i];  // a handler may grow the array under us
      try {
        call(entry);
      } catch (...) {
        // One failing subscriber must not keep the others from being told.
      }
    }
  }

 private:
  std::vector<TEventHandlerEntry> Handlers;
  std::recursive_mutex Section;
};

template <class Sig>
class TEventerOf;

// A list whose handlers take an interface first (the node, the sending link) and then A...
template <class I, class... A>
class TEventerOf<void(I*, A...)> : public TEventer {
 public:
  using THandler = TMethod<void(I*, A...)>;

  using TEventer::Add;
  using TEventer::Remove;
  void Add(const THandler& handler) { TEventer::Add(ToEntry(handler)); }
  void Remove(const THandler& handler) { TEventer::Remove(ToEntry(handler)); }

  void Fire(I* sender, A... args) {
    IPtr<I> hold(sender);  // the sender lives through the pass even if a handler lets go of it
    FireEach([&](const TEventHandlerEntry& entry) { FromEntry(entry)(sender, args...); });
  }

  static TEventHandlerEntry ToEntry(const THandler& handler) {
    return {reinterpret_cast<TEventCode>(handler.Code), handler.Context};
  }
  static THandler FromEntry(const TEventHandlerEntry& entry) {
    return {reinterpret_cast<typename THandler::CodeType>(entry.Code), entry.Context};
  }
};

}  // namespace ulvar
