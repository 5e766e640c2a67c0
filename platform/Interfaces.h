// Reference-counted interfaces: our own IUnknown, the intrusive pointer that holds interface
// references, and the plain interfaced object of the run time.
//
// Every interface derives IUnknown virtually, so an object has exactly one IUnknown: its identity,
// and the one place where QueryInterface, _AddRef and _Release are implemented. Each interface
// names its identity (static constexpr TGUID IID) and its parent interface (using Parent = ...).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/Guid.h"

namespace ulvar {

using HRESULT = int32_t;
constexpr HRESULT ResultOk = 0;                                          // S_OK
constexpr HRESULT ResultNoInterface = static_cast<HRESULT>(0x80004002);  // E_NOINTERFACE

struct IUnknown {
  static constexpr TGUID IID = TGUID::Of("{00000000-0000-0000-C000-000000000046}");

  // On success stores a counted reference (one _AddRef) in *Obj; otherwise leaves it untouched.
  virtual HRESULT QueryInterface(const TGUID& iid, void** obj) = 0;
  // Both return the count after the change.
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  ~IUnknown() = default;  // objects go only through _Release
};

// J* converts to I* (J derives I, or is I).
template <class J, class I>
concept PointerConvertibleTo = std::is_convertible_v<J*, I*>;

// Holds one counted reference. Taking a raw pointer counts it (like assigning an interface
// variable); Attach takes over a reference that is already counted (a QueryInterface result).
template <class I>
class IPtr {
 public:
  IPtr() = default;
  IPtr(std::nullptr_t) {}
  IPtr(I* raw) : Ptr(raw) {
    if (Ptr) Ptr->_AddRef();
  }
  IPtr(const IPtr& other) : IPtr(other.Ptr) {}
  IPtr(IPtr&& other) noexcept : Ptr(std::exchange(other.Ptr, nullptr)) {}
  template <PointerConvertibleTo<I> J>
  IPtr(const IPtr<J>& other) : IPtr(static_cast<I*>(other.Get())) {}
  template <PointerConvertibleTo<I> J>
  IPtr(IPtr<J>&& other) noexcept : Ptr(other.Detach()) {}
  ~IPtr() { Reset(); }

  IPtr& operator=(IPtr other) noexcept {
    std::swap(Ptr, other.Ptr);
    return *this;
  }

  static IPtr Attach(I* counted) {
    IPtr result;
    result.Ptr = counted;
    return result;
  }
  I* Detach() { return std::exchange(Ptr, nullptr); }
  void Reset() {
    if (I* old = std::exchange(Ptr, nullptr)) old->_Release();
  }

  I* Get() const { return Ptr; }
  I* operator->() const { return Ptr; }
  I& operator*() const { return *Ptr; }
  explicit operator bool() const { return Ptr != nullptr; }

  // Same pointer; use SameObject for identity across different interfaces.
  friend bool operator==(const IPtr& a, const IPtr& b) { return a.Ptr == b.Ptr; }
  friend bool operator==(const IPtr& a, std::nullptr_t) { return a.Ptr == nullptr; }

 private:
  I* Ptr = nullptr;
};

// The interface J of Obj, or none.
template <class J>
IPtr<J> QueryAs(IUnknown* obj) {
  void* out = nullptr;
  if (obj == nullptr || obj->QueryInterface(J::IID, &out) != ResultOk) return nullptr;
  return IPtr<J>::Attach(static_cast<J*>(out));
}
template <class J, class I>
IPtr<J> QueryAs(const IPtr<I>& obj) {
  return QueryAs<J>(static_cast<IUnknown*>(obj.Get()));
}

// Does Obj offer J? When it does, Out receives the reference.
template <class J>
bool Supports(IUnknown* obj, IPtr<J>& out) {
  IPtr<J> found = QueryAs<J>(obj);
  if (!found) return false;
  out = std::move(found);
  return true;
}
bool Supports(IUnknown* obj, const TGUID& iid);

// The answer of a QueryInterface once the class's table gave Found (nullptr: not offered): a counted
// reference in *Obj through Self's _AddRef, or ResultNoInterface with *Obj untouched.
HRESULT AnswerQuery(IUnknown* self, void* found, void** obj);
// The root of every interface table: the object's IUnknown for IUnknown's IID, else nullptr.
inline void* IdentityInterface(IUnknown* self, const TGUID& iid) {
  return iid == IUnknown::IID ? self : nullptr;
}

// The object's identity reference (its IUnknown), and identity comparison across interfaces.
IPtr<IUnknown> Identity(IUnknown* obj);
bool SameObject(IUnknown* a, IUnknown* b);

namespace detail {

// Interface I or one of its ancestors, by IID; the pointer is taken through the listed Path so a
// shared ancestor is never ambiguous.
template <class I, class Path, class Class>
void* InterfaceOf(Class* self, const TGUID& iid) {
  if constexpr (std::is_same_v<I, IUnknown>) {
    return nullptr;  // the identity is answered by the root class
  } else {
    // Through references: a pointer cast to a virtual base adds a null test that GCC then
    // reports as possibly uninitialised.
    if (iid == I::IID) return static_cast<void*>(&static_cast<I&>(static_cast<Path&>(*self)));
    return InterfaceOf<typename I::Parent, Path>(self, iid);
  }
}

template <class Class, class... Is>
void* FindInterface([[maybe_unused]] Class* self, [[maybe_unused]] const TGUID& iid) {
  void* found = nullptr;
  ((found = found ? found : InterfaceOf<Is, Is>(self, iid)), ...);
  return found;
}

}  // namespace detail

// Inside a class that implements interfaces: answers them (and their ancestors), then asks Base.
// The list may be empty (a class that adds no interface). Leaves the access at public.
//   class TFoo : public TInterfacedObject, public IFoo { ULVAR_INTERFACES(TFoo, TInterfacedObject, IFoo) ...
//   };
#define ULVAR_INTERFACES(Class, Base, ...)                                                         \
 public:                                                                                           \
  void* GetInterface(const ::ulvar::TGUID& iid) override {                                         \
    if (void* found = ::ulvar::detail::FindInterface<Class __VA_OPT__(, ) __VA_ARGS__>(this, iid)) \
      return found;                                                                                \
    return Base::GetInterface(iid);                                                                \
  }

// The run time's plain reference-counted object: the count starts at 0 and the object is freed
// when the last reference goes.
class TInterfacedObject : public virtual IUnknown {
 public:
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  int32_t GetRefCount() const { return RefCount.load(); }

  // The interface pointer for IID, uncounted; nullptr when not offered.
  virtual void* GetInterface(const TGUID& iid);

 protected:
  TInterfacedObject() = default;
  virtual ~TInterfacedObject() = default;

 private:
  std::atomic<int32_t> RefCount{0};
};

}  // namespace ulvar
