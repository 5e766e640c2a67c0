/*
 * Implements the node tree: program-wide created and destroyed lists, node creation and teardown,
 * fields read from and written to an XML element, owner and child links, searches, and descendant
 * lists made on demand. SetOwner and AddChild call each other to keep both sides of a link in
 * step; identity comparisons and the duplicate check end the exchange. Each node subscribes to
 * every node child's added and removed lists and re-fires them one level higher, so a change deep
 * down reaches every ancestor. Constructed, set at the end of Create, decides whether destruction
 * is announced.
 */
#include "core/uiNodedInterface.h"

#include "platform/SysUtils.h"

namespace ulvar {

namespace {

std::atomic<Teventer_NodedInterface*> CreatedList{nullptr};
std::atomic<Teventer_NodedInterface*> DestroyedList{nullptr};

// Holds a node's write lock for a scope, through its interface.
class TNodeLock {
 public:
  explicit TNodeLock(INodedInterface* node) : Node(node) { Node->Lock(); }
  ~TNodeLock() { Node->Unlock(); }
  TNodeLock(const TNodeLock&) = delete;
  TNodeLock& operator=(const TNodeLock&) = delete;

 private:
  INodedInterface* Node;
};

// Is Target the object Start, or one of Start's owners up to the root?
bool InOwnerChain(IUnknown* start, IUnknown* target) {
  // Identities are compared, so the two may be different interfaces of one object; the walk ends
  // at the first owner that is not a node.
  if (SameObject(start, target)) return true;
  for (IPtr<INodedInterface> node = QueryAs<INodedInterface>(start); node; node = node->GetOwnerNode())
    if (SameObject(node.Get(), target)) return true;
  return false;
}

bool ReadEnabled(const TVariant& value) {
  // Null and unassigned are refused rather than read as false, so LoadFromXml throws instead of
  // disabling the node.
  if (value.IsNull()) throw Exception("Variant is Null !!!! ***");
  if (value.IsUnassigned()) throw Exception("Variant is Empty !!!! ***");
  return value.AsBoolean();
}

// The attribute's text, or empty when it is missing or does not read as text.
std::string ReadText(IXMLNode* element, const std::string& name, bool& present) {
  // Only a successful read sets Present, so a missing or unreadable attribute leaves the caller's
  // current value alone.
  present = false;
  if (element == nullptr || !element->HasAttribute(name)) return {};
  try {
    std::string text = element->GetAttribute(name).AsText();
    present = true;
    return text;
  } catch (const Exception&) {
    return {};
  }
}

}  // namespace

void InitNodedInterfaceUnit() {
  if (CreatedList.load() == nullptr) CreatedList.store(new Teventer_NodedInterface);
  if (DestroyedList.load() == nullptr) DestroyedList.store(new Teventer_NodedInterface);
}

void FinalizeNodedInterfaceUnit() {
  // Each pointer is cleared before its list is freed, so from then on nodes announce nothing.
  delete DestroyedList.exchange(nullptr);
  delete CreatedList.exchange(nullptr);
}

Teventer_NodedInterface* NodeCreatedEvent() {
  return CreatedList.load();
}
Teventer_NodedInterface* NodeDestroyedEvent() {
  return DestroyedList.load();
}

// --- life cycle

TNodedInterface::~TNodedInterface() {
  delete AddedEvent.load();
  delete RemovedEvent.load();
}

void TNodedInterface::Create(IXMLNode* xmlNode, IUnknown* owner) {
  {
    TWriteGuard guard(Synchronizer);
    // The empty GuidText makes the LoadFromXml below take the element's GUID or make a fresh one;
    // Name stays ClassName() unless the element has a readable name.
    Children.clear();
    Name = ClassName();
    GuidText.clear();
    XmlNode = xmlNode;
  }
  // The owner is joined before the attributes are read, and the created list fires after both, so
  // its subscribers see the loaded name and GUID.
  SetOwner(owner);
  LoadFromXml(xmlNode, true, false);
  if (Teventer_NodedInterface* list = NodeCreatedEvent()) list->Fire(SelfNode());
  // Left false when SetOwner or LoadFromXml throws, so BeforeDestruction announces no node whose
  // creation went unannounced.
  Constructed = true;
}

void TNodedInterface::Create() {
  Create(nullptr, nullptr);
}

void TNodedInterface::BeforeDestruction() {
  if (!Constructed) return;
  if (Teventer_NodedInterface* list = NodeDestroyedEvent()) list->Fire(SelfNode());
}

void TNodedInterface::Destroy() {
  DetachChildren();
  if (GetXmlNode()) {
    SaveToXml();
    TWriteGuard guard(Synchronizer);
    XmlNode = nullptr;
  }
  TMyInterfacedObject::Destroy();
}

void TNodedInterface::AbortConstruction() {
  {
    TWriteGuard guard(Synchronizer);
    XmlNode = nullptr;
  }
  SetOwner(nullptr);
  DetachChildren();
}

// --- own fields

std::string TNodedInterface::GetNodeName() {
  TReadGuard guard(Synchronizer);
  return Name;
}

void TNodedInterface::SetNodeName(const std::string& text) {
  TWriteGuard guard(Synchronizer);
  Name = text;
  if (XmlNode) XmlNode->SetAttribute("name", text);
}

TGUID TNodedInterface::GetGuid() {
  return StringToGuid(GetGuidText());
}

std::string TNodedInterface::GetGuidText() {
  TReadGuard guard(Synchronizer);
  return GuidText;
}

bool TNodedInterface::GetEnabled() {
  TReadGuard guard(Synchronizer);
  return Enabled;
}

void TNodedInterface::SetEnabled(bool value) {
  TWriteGuard guard(Synchronizer);
  Enabled = value;
}

// --- XML

void TNodedInterface::SetXmlNode(IXMLNode* element) {
  TWriteGuard guard(Synchronizer);
  XmlNode = element;
}

IPtr<IXMLNode> TNodedInterface::GetXmlNode() {
  TReadGuard guard(Synchronizer);
  return XmlNode;
}

void TNodedInterface::AttachXmlNode(IXMLNode* element) {
  LoadFromXml(element, true, false);
}

void TNodedInterface::LoadFromXml(IXMLNode* element, bool assignElement, bool rereadGuid) {
  TWriteGuard guard(Synchronizer);
  if (assignElement) XmlNode = element;

  bool present = false;
  std::string name = ReadText(element, "name", present);
  if (present) Name = std::move(name);

  // No element or no attribute means enabled; when a present attribute makes this throw, Name has
  // already been taken from the element.
  Enabled = element != nullptr && element->HasAttribute("enabled")
                ? ReadEnabled(element->GetAttribute("enabled"))
                : true;

  // With rereadGuid false, a node that has a GUID keeps it, so AttachXmlNode to an element with
  // another GUID leaves the node's identity unchanged until SaveToXml overwrites the element's.
  if (rereadGuid || GuidText.empty()) {
    std::string guid = ReadText(element, "GUID", present);
    // An empty text is taken as no GUID: a node never goes without one.
    GuidText = guid.empty() ? GuidToString(CreateGuid()) : std::move(guid);
  }
}

void TNodedInterface::SaveToXml() {
  TWriteGuard guard(Synchronizer);
  if (!XmlNode) return;
  // The getters take the read lock inside this write lock, which the re-entrant lock allows.
  XmlNode->SetAttribute("name", GetNodeName());
  XmlNode->SetAttribute("enabled", GetEnabled());
  XmlNode->SetAttribute("GUID", GetGuidText());
}

// --- owner and children

IPtr<IUnknown> TNodedInterface::GetOwner() {
  TReadGuard guard(Synchronizer);
  return Owner;
}

IPtr<INodedInterface> TNodedInterface::GetOwnerNode() {
  return QueryAs<INodedInterface>(GetOwner());
}

void TNodedInterface::SetOwnerNode(INodedInterface* owner) {
  SetOwner(owner);
}

void TNodedInterface::SetOwner(IUnknown* owner) {
  TWriteGuard guard(Synchronizer);
  // Identities are compared, so the same owner passed through another interface changes nothing.
  if (SameObject(owner, Owner.Get())) return;
  // Owning oneself, directly or through a descendant, would make notifications and searches
  // run round the cycle for ever.
  if (owner != nullptr && InOwnerChain(owner, Self()))
    throw Exception("A node cannot be owned by itself or by one of its descendants");
  // The old owner's RemoveChild sees this node still naming it and calls SetOwner(nullptr) back;
  // that nested call finds the node already gone from the old list and clears Owner, which the
  // assignment below then replaces.
  if (IPtr<INodedInterface> old = QueryAs<INodedInterface>(Owner)) old->RemoveChild(Self());
  Owner = owner;
  // The new owner's AddChild finds Owner already naming it, so it does not call back; it lists
  // this node, subscribes to its lists and announces it.
  if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(owner)) node->AddChild(Self());
}

int32_t TNodedInterface::IndexOfIdentity(IUnknown* identity) {
  for (size_t i = 0; i < Children.size(); ++i)
    if (Children[i].Get() == identity) return static_cast<int32_t>(i);
  return -1;
}

int32_t TNodedInterface::IndexOfChild(IUnknown* child) {
  if (child == nullptr) return -1;
  IPtr<IUnknown> identity = Identity(child);
  TReadGuard guard(Synchronizer);
  return IndexOfIdentity(identity.Get());
}

TInterfaceList TNodedInterface::GetChildren() {
  TReadGuard guard(Synchronizer);
  return Children;
}

IPtr<INodedInterface> TNodedInterface::GetChild(int32_t index) {
  TReadGuard guard(Synchronizer);
  if (index < 0 || static_cast<size_t>(index) >= Children.size()) return nullptr;
  return QueryAs<INodedInterface>(Children[index]);
}

int32_t TNodedInterface::GetChildCount() {
  TReadGuard guard(Synchronizer);
  return static_cast<int32_t>(Children.size());
}

int32_t TNodedInterface::AddChild(IUnknown* child) {
  if (child == nullptr || InOwnerChain(Self(), child)) return -1;
  IPtr<IUnknown> identity = Identity(child);
  int32_t index = -1;
  {
    TWriteGuard guard(Synchronizer);
    // A listed identity gives -1; this ends the exchange when the child's SetOwner calls AddChild
    // back for the same link.
    if (IndexOfIdentity(identity.Get()) >= 0) return -1;
    Children.push_back(identity);
    index = static_cast<int32_t>(Children.size()) - 1;
  }
  // Children that are not nodes are only listed: they get no owner and no subscriptions.
  if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(child)) {
    // The owner is set before the child's lock is taken: a derived SetOwner may call out (a
    // thermometer lets go of its link, taking that link's lock), which must not happen under a
    // lock that the link's own threads take after theirs.
    if (!SameObject(node->GetOwner().Get(), Self())) node->SetOwner(Self());
    TNodeLock lock(node.Get());
    node->GetAddedEvent()->Add(MakeMethod<&TNodedInterface::NotifyDescendantAdded>(this));
    node->GetRemovedEvent()->Add(MakeMethod<&TNodedInterface::NotifyDescendantRemoved>(this));
    // Announced at level 1 to this node's subscribers; an ancestor subscribed to this list
    // re-fires it at level 2, the next one at 3.
    NotifyDescendantAdded(node.Get(), 0);
  }
  return index;
}

int32_t TNodedInterface::RemoveChild(IUnknown* child) {
  if (child == nullptr) return -1;
  IPtr<IUnknown> identity = Identity(child);
  TWriteGuard guard(Synchronizer);
  const int32_t index = IndexOfIdentity(identity.Get());
  if (index < 0) return -1;
  Children.erase(Children.begin() + index);  // `identity` keeps the child alive to the end
  if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(child)) {
    NotifyDescendantRemoved(node.Get(), 0);
    // A child already owned elsewhere keeps its owner; otherwise its SetOwner(nullptr) calls back
    // into RemoveChild, which finds the child gone and returns -1.
    if (SameObject(node->GetOwner().Get(), Self())) node->SetOwner(nullptr);
    node->GetAddedEvent()->Remove(MakeMethod<&TNodedInterface::NotifyDescendantAdded>(this));
    node->GetRemovedEvent()->Remove(MakeMethod<&TNodedInterface::NotifyDescendantRemoved>(this));
  }
  return index;
}

int32_t TNodedInterface::DetachChildren() {
  TWriteGuard guard(Synchronizer);
  int32_t count = 0;
  // Last first, because each SetOwner(nullptr) on a child naming this node erases it through
  // RemoveChild. Example: [A node, x non-node, B node]: i=2 removes B, i=1 skips x, i=0 removes A;
  // returns 2, x stays listed.
  for (size_t i = Children.size(); i-- > 0;) {
    if (i >= Children.size()) continue;  // a subscriber changed the list meanwhile
    if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(Children[i])) {
      node->SetOwner(nullptr);
      ++count;
    }
  }
  return count;
}

void TNodedInterface::DetachAll() {
  TWriteGuard guard(Synchronizer);
  // A copy is walked so the list may change during the calls; each child's subtree comes apart
  // before this level is detached.
  for (const IPtr<IUnknown>& child : TInterfaceList(Children))
    if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(child)) node->DetachAll();
  DetachChildren();
}

// --- search

int32_t TNodedInterface::CountSupporting(const TGUID& iid, bool recursive) {
  int32_t count = 0;
  // GetChildren is a snapshot, so no lock is held while recursing. Example: a child offering Iid
  // whose two children also do counts 3 when Recursive, 1 when not.
  for (const IPtr<IUnknown>& child : GetChildren()) {
    if (recursive)
      if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(child))
        count += node->CountSupporting(iid, true);
    if (Supports(child.Get(), iid)) ++count;
  }
  return count;
}

bool TNodedInterface::FindByGuid(const std::string& text, IPtr<INodedInterface>& found) {
  // Cleared first so a miss leaves none; the snapshot of children means no lock is held while
  // descending.
  found = nullptr;
  if (GetGuidText() == text) {
    found = SelfNode();
    return true;
  }
  for (const IPtr<IUnknown>& child : GetChildren())
    if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(child))
      if (node->FindByGuid(text, found)) return true;
  return false;
}

bool TNodedInterface::FindByName(const std::string& text, IPtr<INodedInterface>& found) {
  found = nullptr;
  if (GetNodeName() == text) {
    found = SelfNode();
    return true;
  }
  for (const IPtr<IUnknown>& child : GetChildren())
    if (IPtr<INodedInterface> node = QueryAs<INodedInterface>(child))
      if (node->FindByName(text, found)) return true;
  return false;
}

// --- descendant lists

TeventerDescentEvent* TNodedInterface::MakeList(std::atomic<TeventerDescentEvent*>& list) {
  if (TeventerDescentEvent* made = list.load(std::memory_order_acquire)) return made;
  auto* fresh = new TeventerDescentEvent;
  TeventerDescentEvent* expected = nullptr;
  // On failure compare_exchange_strong writes the winning list into Expected, so the losing thread
  // frees its own and every caller gets the one published list.
  if (list.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;  // another thread made it first
  return expected;
}

TeventerDescentEvent* TNodedInterface::GetAddedEvent() {
  return MakeList(AddedEvent);
}
TeventerDescentEvent* TNodedInterface::GetRemovedEvent() {
  return MakeList(RemovedEvent);
}

void TNodedInterface::NotifyDescendantAdded(INodedInterface* node, int32_t level) {
  // Loads rather than making the list: without a list nobody has subscribed, so nothing is fired
  // or allocated.
  if (TeventerDescentEvent* list = AddedEvent.load(std::memory_order_acquire)) list->Fire(node, level + 1);
}

void TNodedInterface::NotifyDescendantRemoved(INodedInterface* node, int32_t level) {
  if (TeventerDescentEvent* list = RemovedEvent.load(std::memory_order_acquire)) list->Fire(node, level + 1);
}

}  // namespace ulvar
