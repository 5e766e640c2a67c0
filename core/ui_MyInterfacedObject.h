// The reference-counted base of every interface object, and the factory that builds them.
//
// Life of an object: the C++ constructor only initialises fields (the count starts at 1, the
// provisional construction reference); CreateObject then runs the object's Create(...), where
// virtual calls reach the most-derived class, and drops the provisional reference without a
// zero test. References taken and dropped inside Create therefore never destroy a half-built
// object, and an object nobody referenced during Create comes out of it with count 0.
// When _Release brings the count to 0 the first time, Destroying is set and the destruction
// steps run on the whole object: ReferenceReleased(0), BeforeDestruction(), the virtual Destroy()
// chain (derived classes tear down their own part first and call their base's Destroy() last),
// then the C++ delete, whose destructors only free members. References taken and dropped during
// those steps bring the count back to 0 without a second destruction. Once the caller holds its
// reference, CreateObject calls Delivered().
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/Interfaces.h"

namespace ulvar {

class TObjectFactory;

// Every class derived from TMyInterfacedObject opens its body with this: its interface table (the
// list may be empty), its class name, and the factory's access to its protected constructor and
// Create overloads. CreateObject refuses a class that lacks it. Leaves the access at public.
//   class TFoo : public TNodedInterface, public IFoo { ULVAR_OBJECT(TFoo, TNodedInterface, IFoo) ... };
#define ULVAR_OBJECT(Class, Base, ...)       \
  ULVAR_INTERFACES(Class, Base, __VA_ARGS__) \
  std::string ClassName() const override {   \
    return #Class;                           \
  }                                          \
  using UlvarObjectClass = Class;            \
  friend class ::ulvar::TObjectFactory;

class TMyInterfacedObject : public virtual IUnknown {
 public:
  // Counted reference to the interface IID in *Obj and ResultOk, or ResultNoInterface and *Obj untouched.
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  // Count after the increment; ReferenceAdded sees the count as read afterwards.
  int32_t _AddRef() override;
  // Count after the decrement (0 when this call destroyed the object).
  int32_t _Release() override;

  // The interface pointer for IID, uncounted; nullptr when not offered.
  virtual void* GetInterface(const TGUID& iid);
  // The class name of the most-derived class (set by ULVAR_OBJECT).
  virtual std::string ClassName() const { return "TMyInterfacedObject"; }

  int32_t GetRefCount() const { return RefCount.load(); }
  bool IsDestroying() const { return Destroying.load(); }

 protected:
  TMyInterfacedObject() = default;
  virtual ~TMyInterfacedObject() = default;
  TMyInterfacedObject(const TMyInterfacedObject&) = delete;
  TMyInterfacedObject& operator=(const TMyInterfacedObject&) = delete;

  // The object's own construction step; classes add overloads with their arguments.
  void Create() {}

  // ReferenceAdded follows every _AddRef with the count read afterwards. ReferenceReleased comes
  // with every _Release: with 0 when the count reached 0, otherwise just before the decrement
  // with the count the release leaves (afterwards the object may already be gone).
  virtual void ReferenceAdded(int32_t newCount);
  virtual void ReferenceReleased(int32_t newCount);

  // The destruction steps, in this order, while the object is whole; must not throw.
  virtual void BeforeDestruction();
  virtual void Destroy();

  // Create(...) failed: undo whatever would keep the half-built object referenced from outside
  // (for a node: its owner's children list), then the provisional reference is released.
  virtual void AbortConstruction();

  // The factory's caller holds its reference now; must not throw. Until then a thread that the
  // object started during Create may see the count fall to what that thread alone holds, though
  // the caller is about to take its reference.
  virtual void Delivered();

 private:
  friend class TObjectFactory;
  void AfterConstruction();  // drops the provisional reference, no zero test

  std::atomic<bool> Destroying{false};
  std::atomic<int32_t> RefCount{1};
};

// The only way to build a TMyInterfacedObject (constructors are protected and befriend this).
class TObjectFactory {
 public:
  template <class T, class... A>
  static IPtr<T> Make(A&&... args) {
    static_assert(std::is_same_v<typename T::UlvarObjectClass, T>, "declare the class with ULVAR_OBJECT");
    T* object = new T();
    try {
      object->Create(std::forward<A>(args)...);
    } catch (...) {
      Abandon(object);
      throw;
    }
    static_cast<TMyInterfacedObject*>(object)->AfterConstruction();
    IPtr<T> delivered(object);
    static_cast<TMyInterfacedObject*>(object)->Delivered();
    return delivered;
  }

 private:
  static void Abandon(TMyInterfacedObject* object);
};

// new T, T::Create(args...), the provisional reference dropped: the result holds count 1.
// When Create throws, the object is torn down (unless something still references it, which then
// frees it with its last release) and the exception goes on to the caller.
template <class T, class... A>
IPtr<T> CreateObject(A&&... args) {
  return TObjectFactory::Make<T>(std::forward<A>(args)...);
}

}  // namespace ulvar
