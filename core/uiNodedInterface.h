// The noded interface tree: named, enabled, GUID-identified objects with an owner, ordered
// children, descendant notifications, search and XML attribute persistence.
//
// Owners and children are compared by object identity (the IUnknown a node gives), whatever
// interface a caller passes. Owner and children references are both counted: a tree keeps itself
// alive until its links are cut (SetOwner(nullptr), RemoveChild, DetachChildren, DetachAll).
// Every field is guarded by the node's re-entrant read/write lock. Changing the owner takes the
// child's lock, then the owner's; RemoveChild, DetachChildren and DetachAll hold the owner's lock
// while they call into the children, so one tree's structure is changed from one thread at a time,
// while any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/uEventer.h"
#include "core/ui_MyInterfacedObject.h"
#include "platform/Guid.h"
#include "platform/Interfaces.h"
#include "platform/RWLock.h"
#include "platform/XmlNode.h"

namespace ulvar {

class TNodedInterface;
struct INodedInterface;

using TInterfaceList = std::vector<IPtr<IUnknown>>;

// Handlers of the program-wide node lists: (Node).
class Teventer_NodedInterface : public TEventerOf<void(INodedInterface*)> {};
using TNodedInterfaceEvent = Teventer_NodedInterface::THandler;

// Handlers of the descendant lists: (Node, Level), Level 1 for a direct child of the firing node.
class TeventerDescentEvent : public TEventerOf<void(INodedInterface*, int32_t)> {};
using TDescentEvent = TeventerDescentEvent::THandler;

struct INodedInterfaceCore : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{DD03F488-8A5F-4757-98C3-8C2F2F38BEF4}");

  // The object behind the interface, uncounted.
  virtual TNodedInterface* GetObject() = 0;
  virtual std::string GetNodeName() = 0;
  // Also writes attribute "name" at once when an element is attached.
  virtual void SetNodeName(const std::string& text) = 0;
  // Throws EConvertError when the GUID text (from an element) is no GUID.
  virtual TGUID GetGuid() = 0;
  virtual std::string GetGuidText() = 0;
  virtual bool GetEnabled() = 0;
  // Memory only; the element gets it with SaveToXml.
  virtual void SetEnabled(bool value) = 0;
  // The node's lock: Lock/Unlock are BeginWrite/EndWrite.
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  // Fire the added (removed) list, if it was ever made, with (Node, Level + 1).
  virtual void NotifyDescendantAdded(INodedInterface* node, int32_t level) = 0;
  virtual void NotifyDescendantRemoved(INodedInterface* node, int32_t level) = 0;
};

struct INodedInterface : virtual INodedInterfaceCore {
  using Parent = INodedInterfaceCore;
  static constexpr TGUID IID = TGUID::Of("{932E676F-ACE9-4CE9-BDEB-60D2688BA949}");

  // Stores the element (counted), reads nothing.
  virtual void SetXmlNode(IXMLNode* element) = 0;
  // Reads "name", "enabled" and (when RereadGuid, or without a GUID yet) "GUID"; keeps the element
  // when AssignElement. Throws for an "enabled" that is no Boolean, null or unassigned.
  virtual void LoadFromXml(IXMLNode* element, bool assignElement, bool rereadGuid) = 0;
  // Writes "name", "enabled", "GUID" in this order to the attached element; nothing without one.
  virtual void SaveToXml() = 0;
  virtual IPtr<IXMLNode> GetXmlNode() = 0;
  // LoadFromXml(Element, true, false): keeps the node's GUID.
  virtual void AttachXmlNode(IXMLNode* element) = 0;
  // The owner as stored (any interface), or none.
  virtual IPtr<IUnknown> GetOwner() = 0;
  // Leaves the old owner's children, joins the new owner's (when it is a node). Throws Exception
  // when the new owner is this node or one of its descendants.
  virtual void SetOwner(IUnknown* owner) = 0;
  virtual IPtr<INodedInterface> GetOwnerNode() = 0;
  virtual void SetOwnerNode(INodedInterface* owner) = 0;
  // A new list of the children (identity references) in order; later changes do not touch it.
  virtual TInterfaceList GetChildren() = 0;
  // None when out of range or when that child is no node.
  virtual IPtr<INodedInterface> GetChild(int32_t index) = 0;
  virtual int32_t GetChildCount() = 0;
  // Index of the new child; -1 for none, a child already present, this node or an ancestor.
  // The list holds a counted reference; a node child also gets this node as its owner.
  virtual int32_t AddChild(IUnknown* child) = 0;
  // The index the child had, or -1; the list's reference is released.
  virtual int32_t RemoveChild(IUnknown* child) = 0;
  // Detaches the node children (last first); returns how many.
  virtual int32_t DetachChildren() = 0;
  // Children offering IID (and, when Recursive, the same count of each node child); never itself.
  virtual int32_t CountSupporting(const TGUID& iid, bool recursive) = 0;
  // Depth-first pre-order search, exact text; Found gets a counted reference (none when false).
  virtual bool FindByGuid(const std::string& text, IPtr<INodedInterface>& found) = 0;
  virtual bool FindByName(const std::string& text, IPtr<INodedInterface>& found) = 0;
  virtual int32_t IndexOfChild(IUnknown* child) = 0;
  // Made on first request and owned by the node: valid until the node is destroyed.
  virtual TeventerDescentEvent* GetAddedEvent() = 0;
  virtual TeventerDescentEvent* GetRemovedEvent() = 0;
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
  // Takes the whole subtree apart from the leaves up.
  virtual void DetachAll() = 0;
};

class TNodedInterface : public TMyInterfacedObject, public virtual INodedInterface {
  ULVAR_OBJECT(TNodedInterface, TMyInterfacedObject, INodedInterface)

 public:
  TNodedInterface* GetObject() override { return this; }
  std::string GetNodeName() override;
  void SetNodeName(const std::string& text) override;
  TGUID GetGuid() override;
  std::string GetGuidText() override;
  bool GetEnabled() override;
  void SetEnabled(bool value) override;
  void Lock() override { Synchronizer.BeginWrite(); }
  void Unlock() override { Synchronizer.EndWrite(); }
  void BeginRead() override { Synchronizer.BeginRead(); }
  void EndRead() override { Synchronizer.EndRead(); }
  void BeginWrite() override { Synchronizer.BeginWrite(); }
  void EndWrite() override { Synchronizer.EndWrite(); }
  void NotifyDescendantAdded(INodedInterface* node, int32_t level) override;
  void NotifyDescendantRemoved(INodedInterface* node, int32_t level) override;

  void SetXmlNode(IXMLNode* element) override;
  void LoadFromXml(IXMLNode* element, bool assignElement, bool rereadGuid) override;
  void SaveToXml() override;
  IPtr<IXMLNode> GetXmlNode() override;
  void AttachXmlNode(IXMLNode* element) override;
  IPtr<IUnknown> GetOwner() override;
  void SetOwner(IUnknown* owner) override;
  IPtr<INodedInterface> GetOwnerNode() override;
  void SetOwnerNode(INodedInterface* owner) override;
  TInterfaceList GetChildren() override;
  IPtr<INodedInterface> GetChild(int32_t index) override;
  int32_t GetChildCount() override;
  int32_t AddChild(IUnknown* child) override;
  int32_t RemoveChild(IUnknown* child) override;
  int32_t DetachChildren() override;
  int32_t CountSupporting(const TGUID& iid, bool recursive) override;
  bool FindByGuid(const std::string& text, IPtr<INodedInterface>& found) override;
  bool FindByName(const std::string& text, IPtr<INodedInterface>& found) override;
  int32_t IndexOfChild(IUnknown* child) override;
  TeventerDescentEvent* GetAddedEvent() override;
  TeventerDescentEvent* GetRemovedEvent() override;
  void DetachAll() override;

 protected:
  TNodedInterface() = default;
  ~TNodedInterface() override;

  // The node's construction: name from ClassName(), SetOwner(Owner) and LoadFromXml(XmlNode,
  // true, false) through the most-derived overrides, then NodeCreatedEvent. Derived classes that
  // override one Create overload bring the others back with `using TNodedInterface::Create;`.
  virtual void Create(IXMLNode* xmlNode, IUnknown* owner);
  // Create(nullptr, nullptr), through the override.
  virtual void Create();

  // NodeDestroyedEvent with the dying node (only for a node whose construction completed).
  void BeforeDestruction() override;
  // DetachChildren, a final SaveToXml (most-derived) when an element is attached, element dropped.
  void Destroy() override;
  // Leaves the owner and the children; the element is dropped unsaved, since it never belonged
  // to a finished node.
  void AbortConstruction() override;

  TRWLock& GetSynchronizer() { return Synchronizer; }

 private:
  IUnknown* Self() { return static_cast<IUnknown*>(this); }
  INodedInterface* SelfNode() { return static_cast<INodedInterface*>(this); }
  int32_t IndexOfIdentity(IUnknown* identity);  // under the lock
  TeventerDescentEvent* MakeList(std::atomic<TeventerDescentEvent*>& list);

  bool Enabled = true;
  IPtr<IXMLNode> XmlNode;
  std::string Name;
  IPtr<IUnknown> Owner;
  TInterfaceList Children;  // identity references
  // Made on first request without the lock, so published atomically.
  std::atomic<TeventerDescentEvent*> AddedEvent{nullptr};
  std::atomic<TeventerDescentEvent*> RemovedEvent{nullptr};
  std::string GuidText;
  TRWLock Synchronizer;
  bool Constructed = false;  // its creation was announced
};

// The program-wide lists: made by InitNodedInterfaceUnit at start-up, freed by
// FinalizeNodedInterfaceUnit at shut-down; nullptr outside that time, and nodes then announce
// nothing. Nothing may fire or subscribe while the unit is being finalised.
void InitNodedInterfaceUnit();
void FinalizeNodedInterfaceUnit();
Teventer_NodedInterface* NodeCreatedEvent();
Teventer_NodedInterface* NodeDestroyedEvent();

}  // namespace ulvar
