#include "core/ui_MyInterfacedObject.h"

namespace ulvar {

HRESULT TMyInterfacedObject::QueryInterface(const TGUID& iid, void** obj) {
  return AnswerQuery(this, GetInterface(iid), obj);
}

void* TMyInterfacedObject::GetInterface(const TGUID& iid) {
  return IdentityInterface(this, iid);
}

int32_t TMyInterfacedObject::_AddRef() {
  const int32_t count = RefCount.fetch_add(1) + 1;
  ReferenceAdded(RefCount.load());
  return count;
}

int32_t TMyInterfacedObject::_Release() {
  // Once this reference is given up another thread may free the object at any moment, so a
  // release that leaves other references calls its hook before the decrement, with the count it
  // is about to leave.
  const int32_t before = RefCount.load();
  const bool announced = before > 1;
  if (announced) ReferenceReleased(before - 1);
  const int32_t count = RefCount.fetch_sub(1) - 1;
  if (count == 0) {
    // The exchange makes the start of destruction a single event even if threads race to 0.
    if (!Destroying.exchange(true)) {
      ReferenceReleased(0);
      BeforeDestruction();
      Destroy();
      delete this;
    } else if (!announced) {
      ReferenceReleased(0);  // a reference taken and dropped during destruction
    }
  }
  return count;
}

void TMyInterfacedObject::AfterConstruction() {
  RefCount.fetch_sub(1);
}

void TMyInterfacedObject::ReferenceAdded(int32_t) {}
void TMyInterfacedObject::ReferenceReleased(int32_t) {}
void TMyInterfacedObject::BeforeDestruction() {}
void TMyInterfacedObject::Destroy() {}
void TMyInterfacedObject::AbortConstruction() {}
void TMyInterfacedObject::Delivered() {}

void TObjectFactory::Abandon(TMyInterfacedObject* object) {
  try {
    object->AbortConstruction();
  } catch (...) {
    // The original failure is the one the caller needs to see.
  }
  object->_Release();
}

}  // namespace ulvar
