/*
 * Binds the D2XX entry points at run time into a table of slots, filled either from a loaded
 * library by exported name or from the built-in backend. Every rebinding first calls Unbind, which
 * refuses while the use counter shows a thread between BeginD2XXUse and EndD2XXUse;
 * LoadD2XXLibrary and UseD2XXBackend then return false with the old binding intact. The FT_
 * wrappers all go through Call, which reads the entry's slot, casts it to a function type built
 * from the wrapper's explicit parameter list, and returns NotLoaded when the slot is empty.
 */
#include "comm/uD2XX.h"

#include "platform/D2XXBackend.h"
#include "platform/DynLib.h"
#include "platform/Thread.h"

namespace ulvar {

namespace {

// Null while the backend or nothing is bound; BackendInUse is true only when the backend supplied
// at least one slot.
TDynLibHandle LibraryHandle = nullptr;
bool BackendInUse = false;
std::array<TDynProc, D2XXEntryCount> Slots{};

// A function-local static is constructed on its first call, so the counter exists whenever any
// function of this unit runs.
TThreadCount& Users() {
  static TThreadCount users;
  return users;
}

// Asks the counter without waiting; a false answer from WaitForNone(0) is taken as a thread still
// using the binding.
bool InUse() {
  return !Users().WaitForNone(0);
}

// Empties the slots and releases the library, unless a thread still uses them.
bool Unbind() {
  if (InUse()) return false;
  // Slots are emptied before the library is released, so no slot is left pointing into unloaded
  // code.
  Slots.fill(nullptr);
  BackendInUse = false;
  FreeDynLib(LibraryHandle);
  LibraryHandle = nullptr;
  return true;
}

// Calls the slot's entry point as a function taking Params, or answers NotLoaded when it is empty.
template <class... Params, class... Args>
TFtStatus Call(TD2XXEntry entry, Args... args) {
  using TEntryPoint = TFtStatus(ULVAR_D2XX_API*)(Params...);
  // The wrapper names Params explicitly, so the pointer type follows the library's declared
  // signature rather than the deduced argument types; for example, FT_Write passes its const
  // buffer as void*.
  TDynProc proc = Slots[static_cast<size_t>(entry)];
  if (!proc) return NotLoaded;
  return reinterpret_cast<TEntryPoint>(proc)(args...);
}

}  // namespace

void InitD2XXUnit() {
  // Only start-up falls back to the backend; LoadD2XXLibrary alone never does.
  if (!LoadD2XXLibrary(D2XXLibraryName)) UseD2XXBackend();
}

void FinalizeD2XXUnit() {
  Unbind();
}

bool LoadD2XXLibrary(const std::string& nameOrPath) {
  // When Unbind refuses, nothing changes. Otherwise the old library is already freed and all slots
  // are empty, so a failed load leaves every slot empty.
  if (!Unbind()) return false;
  LibraryHandle = LoadDynLib(nameOrPath);
  if (!LibraryHandle) return false;
  // Names the library lacks leave their slots null. The three ListDevices slots all receive the
  // same FT_ListDevices address.
  for (size_t i = 0; i < D2XXEntryCount; ++i) Slots[i] = GetDynLibProc(LibraryHandle, D2XXEntryNames[i]);
  return true;
}

bool UseD2XXBackend() {
  if (!Unbind()) return false;
  for (size_t i = 0; i < D2XXEntryCount; ++i) {
    Slots[i] = GetD2XXBackendProc(D2XXEntryNames[i]);
    // Unbind has reset the flag to false, so it ends true when at least one name was found in the
    // backend.
    BackendInUse = BackendInUse || Slots[i] != nullptr;
  }
  return BackendInUse;
}

void BeginD2XXUse() {
  Users().Started();
}

void EndD2XXUse() {
  Users().Ended();
}

bool D2XXBackendInUse() {
  return BackendInUse;
}

bool D2XXLibraryLoaded() {
  return LibraryHandle != nullptr;
}

bool D2XXEntryLoaded(TD2XXEntry entry) {
  // There is no range check; every enumerator converts to an index below D2XXEntryCount.
  return Slots[static_cast<size_t>(entry)] != nullptr;
}

TFtStatus FT_OpenEx(const char* serialNumber, uint32_t flags, TFtHandle* handle) {
  // The library's first argument is untyped because its meaning depends on Flags; it only reads it.
  return Call<void*, uint32_t, TFtHandle*>(TD2XXEntry::OpenEx, const_cast<char*>(serialNumber), flags,
                                           handle);
}

TFtStatus FT_Close(TFtHandle handle) {
  return Call<TFtHandle>(TD2XXEntry::Close, handle);
}

TFtStatus FT_ResetDevice(TFtHandle handle) {
  // A null handle returns before the slot is read, so an empty handle and a missing entry give the
  // same status.
  if (!handle) return NotLoaded;
  return Call<TFtHandle>(TD2XXEntry::ResetDevice, handle);
}

TFtStatus FT_SetBaudRate(TFtHandle handle, uint32_t baudRate) {
  return Call<TFtHandle, uint32_t>(TD2XXEntry::SetBaudRate, handle, baudRate);
}

TFtStatus FT_SetDataCharacteristics(TFtHandle handle, uint8_t wordLength, uint8_t stopBits, uint8_t parity) {
  return Call<TFtHandle, uint8_t, uint8_t, uint8_t>(TD2XXEntry::SetDataCharacteristics, handle, wordLength,
                                                    stopBits, parity);
}

TFtStatus FT_SetDtr(TFtHandle handle) {
  return Call<TFtHandle>(TD2XXEntry::SetDtr, handle);
}
TFtStatus FT_ClrDtr(TFtHandle handle) {
  return Call<TFtHandle>(TD2XXEntry::ClrDtr, handle);
}
TFtStatus FT_SetRts(TFtHandle handle) {
  return Call<TFtHandle>(TD2XXEntry::SetRts, handle);
}
TFtStatus FT_ClrRts(TFtHandle handle) {
  return Call<TFtHandle>(TD2XXEntry::ClrRts, handle);
}

TFtStatus FT_Purge(TFtHandle handle, uint32_t mask) {
  return Call<TFtHandle, uint32_t>(TD2XXEntry::Purge, handle, mask);
}

TFtStatus FT_GetQueueStatus(TFtHandle handle, uint32_t* bytesWaiting) {
  return Call<TFtHandle, uint32_t*>(TD2XXEntry::GetQueueStatus, handle, bytesWaiting);
}

TFtStatus FT_Read(TFtHandle handle, void* buffer, uint32_t bytesToRead, uint32_t* bytesRead) {
  return Call<TFtHandle, void*, uint32_t, uint32_t*>(TD2XXEntry::Read, handle, buffer, bytesToRead,
                                                     bytesRead);
}

TFtStatus FT_Write(TFtHandle handle, const void* buffer, uint32_t bytesToWrite, uint32_t* bytesWritten) {
  // Declared writable by the library, which only reads it.
  return Call<TFtHandle, void*, uint32_t, uint32_t*>(TD2XXEntry::Write, handle, const_cast<void*>(buffer),
                                                     bytesToWrite, bytesWritten);
}

TFtStatus FT_SetEventNotification(TFtHandle handle, uint32_t eventMask, void* eventObject) {
  return Call<TFtHandle, uint32_t, void*>(TD2XXEntry::SetEventNotification, handle, eventMask, eventObject);
}

TFtStatus FT_EraseEE(TFtHandle handle) {
  return Call<TFtHandle>(TD2XXEntry::EraseEE, handle);
}

TFtStatus FT_CreateDeviceInfoList(uint32_t* numDevices) {
  return Call<uint32_t*>(TD2XXEntry::CreateDeviceInfoList, numDevices);
}

TFtStatus FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                 uint32_t* locationId, char* serialNumber, char* description,
                                 TFtHandle* handle) {
  // The library declares the two text buffers untyped.
  return Call<uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, void*, void*, TFtHandle*>(
      TD2XXEntry::GetDeviceInfoDetail, index, flags, type, id, locationId, static_cast<void*>(serialNumber),
      static_cast<void*>(description), handle);
}

}  // namespace ulvar
