#include "platform/Interfaces.h"

namespace ulvar {

bool Supports(IUnknown* obj, const TGUID& iid) {
  void* out = nullptr;
  if (obj == nullptr || obj->QueryInterface(iid, &out) != ResultOk) return false;
  // Out points to an interface of unknown type, which need not start with the IUnknown part
  // (virtual bases); the count belongs to the object, so give the reference back through Obj.
  obj->_Release();
  return true;
}

IPtr<IUnknown> Identity(IUnknown* obj) {
  return QueryAs<IUnknown>(obj);
}

bool SameObject(IUnknown* a, IUnknown* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return Identity(a) == Identity(b);
}

HRESULT AnswerQuery(IUnknown* self, void* found, void** obj) {
  if (found == nullptr) return ResultNoInterface;
  self->_AddRef();
  *obj = found;
  return ResultOk;
}

HRESULT TInterfacedObject::QueryInterface(const TGUID& iid, void** obj) {
  return AnswerQuery(this, GetInterface(iid), obj);
}

void* TInterfacedObject::GetInterface(const TGUID& iid) {
  return IdentityInterface(this, iid);
}

int32_t TInterfacedObject::_AddRef() {
  return RefCount.fetch_add(1) + 1;
}

int32_t TInterfacedObject::_Release() {
  int32_t count = RefCount.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

}  // namespace ulvar
