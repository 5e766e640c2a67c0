/*
 * Checks TNodedInterface nodes, which carry a name, an enabled flag and a GUID, form an owner and
 * child tree, and mirror their state into an XML element. Every node has its own Added and Removed
 * lists, and each change to a subtree is announced on the node and on every ancestor, tagged with
 * its depth. The program-wide created and destroyed lists exist between InitNodedInterfaceUnit and
 * FinalizeNodedInterfaceUnit, which the fixture calls around each test. Linked trees keep
 * themselves alive, so tests take them apart with DetachAll or DetachChildren. TearDown then
 * checks through LiveNodes that no TTestNode leaked or was freed twice.
 */
#include "core/uiNodedInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/SysUtils.h"

namespace ulvar {
namespace {

using Lines = std::vector<std::string>;

struct IExtra : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{C4D1A9E2-6F3B-4A07-B815-2E9D70F4A6C3}");
};

// Counts live TTestNode-derived objects. It is atomic because the thread test creates nodes on one
// thread and reads on others.
std::atomic<int> LiveNodes{0};

class TTestNode : public TNodedInterface {
  ULVAR_OBJECT(TTestNode, TNodedInterface)
 protected:
  // The constructor is protected, so nodes are only built through CreateObject.
  TTestNode() { ++LiveNodes; }
  ~TTestNode() override { --LiveNodes; }
};

// A node that also offers IExtra. It serves as an owner that passes TPickyNode's check and as a
// match in CountSupporting.
class TExtraNode : public TTestNode, public IExtra {
  ULVAR_OBJECT(TExtraNode, TTestNode, IExtra)
};

// Accepts only owners that offer IExtra; the check must apply already during construction.
class TPickyNode : public TTestNode {
  ULVAR_OBJECT(TPickyNode, TTestNode)
 public:
  // The base SetOwner links first and the check throws afterwards. The construction test below
  // still expects the owner to end with no child and the node to be freed without any
  // announcement.
  void SetOwner(IUnknown* owner) override {
    TTestNode::SetOwner(owner);
    if (owner != nullptr && !Supports(owner, IExtra::IID)) throw Exception("Owner must offer IExtra");
  }
};

// Saves one attribute more than a node does.
class TSavingNode : public TTestNode {
  ULVAR_OBJECT(TSavingNode, TTestNode)
 public:
  void SaveToXml() override {
    TTestNode::SaveToXml();
    // Adds its attribute after the base save. The destruction test shows that this override runs
    // when the last reference is released.
    if (IPtr<IXMLNode> element = GetXmlNode()) element->SetAttribute("extra", TVariant("saved"));
  }
};

// Offers IExtra but is no node, which shows how children and owners that are not nodes are
// handled.
class TPlainThing : public TInterfacedObject, public IExtra {
  ULVAR_INTERFACES(TPlainThing, TInterfacedObject, IExtra)
};

// The name is set after construction, so the created announcement still sees the class name.
IPtr<INodedInterface> NewNode(const std::string& name) {
  IPtr<INodedInterface> node = CreateObject<TTestNode>();
  node->SetNodeName(name);
  return node;
}

// Builds a free-standing element whose attributes are set in the given order.
IPtr<IXMLNode> Element(std::vector<std::pair<std::string, TVariant>> attributes) {
  IPtr<IXMLNode> element = NewXmlElement();
  for (auto& [name, value] : attributes) element->SetAttribute(name, value);
  return element;
}

std::vector<TXmlElement::TAttribute> AttributesOf(const IPtr<IXMLNode>& element) {
  // Reads the attributes in order from the concrete element class, so tests can check the order as
  // well as the values.
  return static_cast<TXmlElement*>(element.Get())->GetAttributes();
}

// Writes "<tag> +<name>@<level>" / "<tag> -<name>@<level>" for the lists it watches.
struct TRecorder {
  Lines* Log;
  std::string Tag;

  // level is the distance from the watched node to the node added: 1 for its own child, 2 for a
  // grandchild.
  void Added(INodedInterface* node, int32_t level) {
    Log->push_back(Tag + " +" + node->GetNodeName() + "@" + std::to_string(level));
  }
  void Removed(INodedInterface* node, int32_t level) {
    Log->push_back(Tag + " -" + node->GetNodeName() + "@" + std::to_string(level));
  }
  void Watch(INodedInterface* node) {
    node->GetAddedEvent()->Add(MakeMethod<&TRecorder::Added>(this));
    node->GetRemovedEvent()->Add(MakeMethod<&TRecorder::Removed>(this));
  }
};

// Items that are not nodes appear as "?", which keeps the list length visible.
std::vector<std::string> NamesOf(const TInterfaceList& list) {
  std::vector<std::string> names;
  for (const IPtr<IUnknown>& item : list) {
    IPtr<INodedInterface> node = QueryAs<INodedInterface>(item);
    names.push_back(node ? node->GetNodeName() : "?");
  }
  return names;
}

class NodedInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { InitNodedInterfaceUnit(); }
  // The lists are finalized first. LiveNodes is then reset, so a single leak fails only this test
  // and not every later one.
  void TearDown() override {
    FinalizeNodedInterfaceUnit();
    EXPECT_EQ(LiveNodes.load(), 0) << "a node leaked or was freed twice";
    LiveNodes = 0;
  }
};

TEST_F(NodedInterfaceTest, NewNodeHasItsClassNameIsEnabledAndHasItsOwnGuid) {
  // A plain TNodedInterface is not a TTestNode, so LiveNodes does not count it.
  IPtr<INodedInterface> plain = CreateObject<TNodedInterface>();
  IPtr<INodedInterface> derived = CreateObject<TTestNode>();
  EXPECT_EQ(plain->GetNodeName(), "TNodedInterface");
  EXPECT_EQ(derived->GetNodeName(), "TTestNode");
  EXPECT_TRUE(plain->GetEnabled());
  // 38 is the braced text form of a GUID: 32 hex digits, 4 hyphens and 2 braces.
  EXPECT_EQ(plain->GetGuidText().size(), 38u);
  EXPECT_EQ(GuidToString(plain->GetGuid()), plain->GetGuidText());  // upper-case 38-character form
  EXPECT_NE(plain->GetGuidText(), derived->GetGuidText());
  // The caller's reference is the only one left once CreateObject returns.
  EXPECT_EQ(plain->GetObject()->GetRefCount(), 1);
}

struct TLifeWatcher {
  Lines* Log;
  void Created(INodedInterface* node) {
    // Taking and dropping a reference inside the handler must not free the node that is still
    // being built.
    IPtr<INodedInterface> held(node);  // a subscriber may take and drop a reference
    Log->push_back("created " + node->GetNodeName() + " count " +
                   std::to_string(node->GetObject()->GetRefCount()));
  }
  void Destroyed(INodedInterface* node) {
    Log->push_back("destroyed " + node->GetNodeName() +
                   (node->GetObject()->IsDestroying() ? " dying" : " alive"));
  }
};

TEST_F(NodedInterfaceTest, ProgramWideListsAnnounceCreationAndDestruction) {
  Lines log;
  TLifeWatcher watcher{&log};
  NodeCreatedEvent()->Add(MakeMethod<&TLifeWatcher::Created>(&watcher));
  NodeDestroyedEvent()->Add(MakeMethod<&TLifeWatcher::Destroyed>(&watcher));
  IPtr<INodedInterface> node = CreateObject<TTestNode>();
  // Provisional reference, the firing's own and the subscriber's.
  EXPECT_EQ(log, (Lines{"created TTestNode count 3"}));
  EXPECT_EQ(node->GetObject()->GetRefCount(), 1);
  node->SetNodeName("n");
  node = nullptr;
  // The destroyed announcement comes while IsDestroying is true and the node can still give its
  // current name.
  EXPECT_EQ(log, (Lines{"created TTestNode count 3", "destroyed n dying"}));
}

TEST_F(NodedInterfaceTest, NodesLiveAndDieWithoutTheProgramWideLists) {
  FinalizeNodedInterfaceUnit();
  // After finalizing, the program-wide lists are gone, yet nodes can still be built, linked and
  // taken apart.
  EXPECT_EQ(NodeCreatedEvent(), nullptr);
  IPtr<INodedInterface> parent = NewNode("p");
  EXPECT_EQ(parent->AddChild(NewNode("c").Get()), 0);
  parent->DetachAll();
}

// --- XML

TEST_F(NodedInterfaceTest, ElementSuppliesNameEnabledAndGuid) {
  const std::string guid = "{0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}";
  // Boolean false, the text "False" and the text "0" all read as disabled.
  for (TVariant enabled : {TVariant(false), TVariant("False"), TVariant("0")}) {
    IPtr<IXMLNode> element = Element({{"name", "probe"}, {"enabled", enabled}, {"GUID", guid}});
    // With an element, construction reads name, enabled and GUID from it and keeps the element as
    // the node's XML node.
    IPtr<INodedInterface> node = CreateObject<TTestNode>(element.Get(), nullptr);
    EXPECT_EQ(node->GetNodeName(), "probe");
    EXPECT_FALSE(node->GetEnabled());
    EXPECT_EQ(node->GetGuidText(), guid);
    EXPECT_EQ(node->GetXmlNode(), element);
  }
}

TEST_F(NodedInterfaceTest, AttachKeepsTheGuidWhileRereadTakesTheElements) {
  IPtr<INodedInterface> node = NewNode("n");
  const std::string own = node->GetGuidText();
  const std::string other = "{11111111-2222-4333-8444-555555555555}";
  IPtr<IXMLNode> element = Element({{"name", "renamed"}, {"GUID", other}});
  // Attaching reads the name and enabled flag but keeps the node's own GUID.
  node->AttachXmlNode(element.Get());
  EXPECT_EQ(node->GetNodeName(), "renamed");
  EXPECT_EQ(node->GetGuidText(), own);
  EXPECT_TRUE(node->GetEnabled());  // no "enabled": true
  // With these flags LoadFromXml also takes the element's GUID.
  node->LoadFromXml(element.Get(), false, true);
  EXPECT_EQ(node->GetGuidText(), other);
}

TEST_F(NodedInterfaceTest, NameIsWrittenAtOnceEnabledOnlyBySaveInOrderNameEnabledGuid) {
  IPtr<IXMLNode> element = NewXmlElement();
  IPtr<INodedInterface> node = NewNode("before");
  node->SaveToXml();  // no element: nothing to write to
  node->SetXmlNode(element.Get());
  EXPECT_TRUE(AttributesOf(element).empty());  // SetXmlNode only stores it

  // SetNodeName writes to the element at once, while SetEnabled writes nothing until SaveToXml.
  node->SetNodeName("now");
  node->SetEnabled(false);
  EXPECT_EQ(AttributesOf(element), (std::vector<TXmlElement::TAttribute>{{"name", "now"}}));
  node->SaveToXml();
  // SaveToXml rewrites the name in place and appends enabled and then GUID, in that order.
  EXPECT_EQ(AttributesOf(element), (std::vector<TXmlElement::TAttribute>{
                                       {"name", "now"}, {"enabled", false}, {"GUID", node->GetGuidText()}}));

  // The Boolean written reads back.
  IPtr<INodedInterface> copy = CreateObject<TTestNode>(element.Get(), nullptr);
  EXPECT_FALSE(copy->GetEnabled());
  EXPECT_EQ(copy->GetGuidText(), node->GetGuidText());
}

TEST_F(NodedInterfaceTest, DestructionSavesTheLastStateThroughTheMostDerivedSave) {
  IPtr<IXMLNode> element = NewXmlElement();
  // The element is given at construction, so releasing the last reference saves into it.
  IPtr<INodedInterface> node = CreateObject<TSavingNode>(element.Get(), nullptr);
  node->SetEnabled(false);
  node = nullptr;
  // The name was never set, so the class name is saved.
  EXPECT_EQ(element->GetAttribute("name"), TVariant("TSavingNode"));
  EXPECT_EQ(element->GetAttribute("enabled"), TVariant(false));
  EXPECT_EQ(element->GetAttribute("extra"), TVariant("saved"));
  EXPECT_EQ(element->GetAttribute("GUID").AsText().size(), 38u);
}

TEST_F(NodedInterfaceTest, UnreadableEnabledFailsTheLoadWithItsMessage) {
  const std::string guid = "{0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9}";
  struct Case {
    TVariant enabled;
    std::string message;
  };
  // Each unreadable enabled value fails the load, and the exception carries its own message.
  for (const Case& c :
       {Case{TVariant("maybe"), "'maybe' is not a valid boolean value"},
        Case{TVariant::Null(), "Variant is Null !!!! ***"}, Case{TVariant(), "Variant is Empty !!!! ***"}}) {
    SCOPED_TRACE(c.message);
    IPtr<IXMLNode> element = Element({{"name", "x"}, {"enabled", c.enabled}, {"GUID", guid}});
    const auto before = AttributesOf(element);

    IPtr<INodedInterface> node = NewNode("n");
    try {
      node->LoadFromXml(element.Get(), false, false);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }

    // A node that fails to load while being built is never handed out and writes nothing back.
    try {
      CreateObject<TTestNode>(element.Get(), nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The element is unchanged, so the failed construction did not save on teardown.
    EXPECT_EQ(AttributesOf(element), before);
  }
}

TEST_F(NodedInterfaceTest, UnreadableNameOrGuidCountsAsAbsent) {
  // A Null name, and a Null or empty GUID, count as absent: the class name and a freshly made GUID
  // are used.
  for (TVariant bad : {TVariant::Null(), TVariant("")}) {
    IPtr<IXMLNode> element = Element({{"name", TVariant::Null()}, {"GUID", bad}});
    IPtr<INodedInterface> node = CreateObject<TTestNode>(element.Get(), nullptr);
    EXPECT_EQ(node->GetNodeName(), "TTestNode");
    EXPECT_EQ(node->GetGuidText().size(), 38u);
  }
  // Text that is not a GUID is stored as it is. Only GetGuid, which parses it, throws.
  IPtr<IXMLNode> element = Element({{"GUID", "nonsense"}});
  IPtr<INodedInterface> node = CreateObject<TTestNode>(element.Get(), nullptr);
  EXPECT_EQ(node->GetGuidText(), "nonsense");
  try {
    node->GetGuid();
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'nonsense' is not a valid GUID value");
  }
}

// --- tree

TEST_F(NodedInterfaceTest, AddChildMakesTheOwnerAndEveryAncestorAnnouncesWithItsLevel) {
  IPtr<INodedInterface> root = NewNode("root"), grand = NewNode("grand"), parent = NewNode("parent");
  // Builds the chain root, grand, parent with SetOwner before any recorder watches.
  grand->SetOwner(root.Get());
  parent->SetOwner(grand.Get());
  Lines rootLog, grandLog, parentLog;
  TRecorder r{&rootLog, "root"}, g{&grandLog, "grand"}, p{&parentLog, "parent"};
  r.Watch(root.Get());
  g.Watch(grand.Get());
  p.Watch(parent.Get());

  IPtr<INodedInterface> child = NewNode("c");
  EXPECT_EQ(parent->AddChild(NewNode("first").Get()), 0);
  EXPECT_EQ(parent->AddChild(child.Get()), 1);
  EXPECT_TRUE(SameObject(child->GetOwner().Get(), parent.Get()));
  // A child already present, and nullptr, both give -1 and add no announcement.
  EXPECT_EQ(parent->AddChild(child.Get()), -1);  // already there: nothing more
  EXPECT_EQ(parent->AddChild(nullptr), -1);
  // One AddChild on parent is announced on parent at level 1, grand at 2 and root at 3.
  EXPECT_EQ(parentLog, (Lines{"parent +first@1", "parent +c@1"}));
  EXPECT_EQ(grandLog, (Lines{"grand +first@2", "grand +c@2"}));
  EXPECT_EQ(rootLog, (Lines{"root +first@3", "root +c@3"}));

  // Taking the tree apart from the root unlinks every node, so all of them can be freed.
  root->DetachAll();
}

TEST_F(NodedInterfaceTest, SetOwnerAndAddChildAreTheSameAndEachAnnouncesOnce) {
  IPtr<INodedInterface> parent = NewNode("p"), child = NewNode("c");
  Lines log;
  TRecorder rec{&log, "p"};
  rec.Watch(parent.Get());

  child->SetOwner(parent.Get());
  // Setting the same owner again adds no second entry and no second announcement.
  child->SetOwner(parent.Get());  // same owner: nothing
  EXPECT_EQ(parent->GetChildCount(), 1);
  child->SetOwner(nullptr);
  EXPECT_EQ(parent->GetChildCount(), 0);
  EXPECT_EQ(parent->AddChild(child.Get()), 0);
  EXPECT_TRUE(SameObject(child->GetOwnerNode().Get(), parent.Get()));
  EXPECT_EQ(parent->RemoveChild(child.Get()), 0);
  EXPECT_EQ(child->GetOwner(), nullptr);
  EXPECT_EQ(parent->RemoveChild(child.Get()), -1);
  // Four announcements come from SetOwner, SetOwner(nullptr), AddChild and the first RemoveChild.
  // The second RemoveChild finds nothing and stays silent.
  EXPECT_EQ(log, (Lines{"p +c@1", "p -c@1", "p +c@1", "p -c@1"}));
}

TEST_F(NodedInterfaceTest, MovingANodeAnnouncesTheRemovalBeforeTheAddition) {
  IPtr<INodedInterface> a = NewNode("A"), b = NewNode("B"), child = NewNode("c");
  child->SetOwner(a.Get());
  Lines log;
  TRecorder ra{&log, "A"}, rb{&log, "B"};
  ra.Watch(a.Get());
  rb.Watch(b.Get());

  // A move is announced as a removal from the old owner before the addition to the new one.
  child->SetOwner(b.Get());
  EXPECT_EQ(log, (Lines{"A -c@1", "B +c@1"}));
  log.clear();
  // AddChild takes c away from B, and c lands at index 0 in A.
  EXPECT_EQ(a->AddChild(child.Get()), 0);
  EXPECT_EQ(log, (Lines{"B -c@1", "A +c@1"}));
  EXPECT_EQ(b->GetChildCount(), 0);
  a->DetachAll();
}

TEST_F(NodedInterfaceTest, RemovingTheMiddleChildKeepsTheOthersInOrder) {
  IPtr<INodedInterface> parent = NewNode("p");
  std::vector<IPtr<INodedInterface>> kids{NewNode("c1"), NewNode("c2"), NewNode("c3")};
  for (auto& kid : kids) parent->AddChild(kid.Get());
  TInterfaceList before = parent->GetChildren();

  // Identity counts, not the interface pointer a caller happens to hold.
  IPtr<IUnknown> asUnknown = Identity(kids[1].Get());
  EXPECT_EQ(parent->IndexOfChild(asUnknown.Get()), 1);
  EXPECT_EQ(parent->RemoveChild(asUnknown.Get()), 1);
  EXPECT_EQ(NamesOf(parent->GetChildren()), (Lines{"c1", "c3"}));
  EXPECT_EQ(parent->IndexOfChild(kids[1].Get()), -1);
  // GetChildren hands out a copy, so it still holds all three after the removal.
  EXPECT_EQ(NamesOf(before), (Lines{"c1", "c2", "c3"}));  // the copy taken before is untouched
  EXPECT_EQ(parent->GetChild(1)->GetNodeName(), "c3");
  // Indexes outside the list give null rather than failing.
  EXPECT_EQ(parent->GetChild(2), nullptr);
  EXPECT_EQ(parent->GetChild(-1), nullptr);
  parent->DetachAll();
}

TEST_F(NodedInterfaceTest, DetachAllTakesAThreeLevelTreeApartAnnouncingAtEveryLevel) {
  IPtr<INodedInterface> root = NewNode("R"), a = NewNode("A"), b = NewNode("B"), a1 = NewNode("A1"),
                        a2 = NewNode("A2");
  root->AddChild(a.Get());
  root->AddChild(b.Get());
  a->AddChild(a1.Get());
  a->AddChild(a2.Get());
  Lines rootLog, aLog;
  TRecorder rr{&rootLog, "R"}, ra{&aLog, "A"};
  rr.Watch(root.Get());
  ra.Watch(a.Get());

  // Children go before their parents and in reverse order within each node: A2, A1, then B, then
  // A. Each removal is announced to every ancestor with its level.
  root->DetachAll();
  EXPECT_EQ(aLog, (Lines{"A -A2@1", "A -A1@1"}));
  EXPECT_EQ(rootLog, (Lines{"R -A2@2", "R -A1@2", "R -B@1", "R -A@1"}));
  for (auto* node : {root.Get(), a.Get(), b.Get(), a1.Get(), a2.Get()}) {
    EXPECT_EQ(node->GetOwner(), nullptr) << node->GetNodeName();
    EXPECT_EQ(node->GetChildCount(), 0) << node->GetNodeName();
  }
}

// The root survives losing its last outside reference, because the link from the leaf holds it.
// This is why the other tests take their trees apart.
TEST_F(NodedInterfaceTest, ALinkedTreeKeepsItselfAliveUntilItIsTakenApart) {
  INodedInterface* rawRoot = nullptr;
  {
    IPtr<INodedInterface> root = NewNode("root");
    root->AddChild(NewNode("leaf").Get());
    rawRoot = root.Get();
  }
  EXPECT_EQ(LiveNodes.load(), 2);
  // The root is still alive, so a new reference can be taken from the raw pointer.
  IPtr<INodedInterface> root(rawRoot);
  EXPECT_EQ(root->GetChild(0)->GetNodeName(), "leaf");
  // Detaching the one child breaks the link between root and leaf, and the leaf is freed at once.
  EXPECT_EQ(root->DetachChildren(), 1);
  EXPECT_EQ(LiveNodes.load(), 1);  // the leaf went with the last reference to it
}

TEST_F(NodedInterfaceTest, ChildrenAndOwnersThatAreNoNodesAreOnlyStored) {
  IPtr<INodedInterface> parent = NewNode("p");
  Lines log;
  TRecorder rec{&log, "p"};
  rec.Watch(parent.Get());
  IPtr<IExtra> thing(new TPlainThing);

  // A child that is no node is stored at index 0, but GetChild shows it as null, DetachChildren
  // neither counts nor removes it, and nothing is announced.
  EXPECT_EQ(parent->AddChild(thing.Get()), 0);
  EXPECT_EQ(parent->GetChild(0), nullptr);
  EXPECT_EQ(parent->DetachChildren(), 0);
  EXPECT_EQ(parent->GetChildCount(), 1);
  EXPECT_EQ(parent->RemoveChild(thing.Get()), 0);
  EXPECT_TRUE(log.empty());

  IPtr<INodedInterface> node = NewNode("n");
  // An owner that is no node is stored, but GetOwnerNode gives null for it.
  node->SetOwner(thing.Get());
  EXPECT_TRUE(SameObject(node->GetOwner().Get(), thing.Get()));
  EXPECT_EQ(node->GetOwnerNode(), nullptr);
  node->SetOwner(nullptr);
}

TEST_F(NodedInterfaceTest, ATreeCannotBeBentIntoACycle) {
  IPtr<INodedInterface> root = NewNode("root"), mid = NewNode("mid"), leaf = NewNode("leaf");
  root->AddChild(mid.Get());
  mid->AddChild(leaf.Get());

  // Self-adds and adding an ancestor give -1. The same attempts through SetOwner throw, and the
  // tree stays as it was.
  EXPECT_EQ(mid->AddChild(mid.Get()), -1);
  EXPECT_EQ(leaf->AddChild(root.Get()), -1);
  EXPECT_THROW(root->SetOwner(leaf.Get()), Exception);
  EXPECT_THROW(root->SetOwner(root.Get()), Exception);
  EXPECT_EQ(root->GetOwner(), nullptr);
  EXPECT_EQ(leaf->GetChildCount(), 0);
  EXPECT_EQ(NamesOf(root->GetChildren()), (Lines{"mid"}));
  root->DetachAll();
}

TEST_F(NodedInterfaceTest, DerivedOwnerCheckAppliesDuringConstructionAndAFailureLeavesTheOwnerClean) {
  Lines log;
  TLifeWatcher watcher{&log};
  NodeCreatedEvent()->Add(MakeMethod<&TLifeWatcher::Created>(&watcher));
  NodeDestroyedEvent()->Add(MakeMethod<&TLifeWatcher::Destroyed>(&watcher));
  IPtr<INodedInterface> plainOwner = NewNode("plain");
  IPtr<INodedInterface> extraOwner = CreateObject<TExtraNode>();
  // Drops the announcements of the two owners, so only the picky node's events would remain.
  log.clear();

  try {
    CreateObject<TPickyNode>(nullptr, plainOwner.Get());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Owner must offer IExtra");
  }
  EXPECT_EQ(plainOwner->GetChildCount(), 0);
  // LiveNodes 2 counts just the two owners, so the failed picky node was freed.
  EXPECT_EQ(LiveNodes.load(), 2);
  EXPECT_TRUE(log.empty());  // never announced, so never announced dead

  IPtr<INodedInterface> picky = CreateObject<TPickyNode>(nullptr, extraOwner.Get());
  EXPECT_EQ(extraOwner->IndexOfChild(picky.Get()), 0);
  extraOwner->DetachAll();
}

// --- search

TEST_F(NodedInterfaceTest, FindWalksDepthFirstPreOrderAndMatchesExactly) {
  // root -> [a -> [x (deep)], x (shallow)]: the deep one comes first in pre-order.
  IPtr<INodedInterface> root = NewNode("root"), a = NewNode("a"), deep = NewNode("x"), shallow = NewNode("x");
  root->AddChild(a.Get());
  root->AddChild(shallow.Get());
  a->AddChild(deep.Get());

  IPtr<INodedInterface> found;
  // The search includes the node it starts from.
  EXPECT_TRUE(root->FindByName("root", found));
  EXPECT_TRUE(SameObject(found.Get(), root.Get()));
  EXPECT_TRUE(root->FindByName("x", found));
  EXPECT_TRUE(SameObject(found.Get(), deep.Get()));
  // Matching is case-sensitive, and a failed search clears found.
  EXPECT_FALSE(root->FindByName("X", found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(root->FindByGuid(shallow->GetGuidText(), found));
  EXPECT_TRUE(SameObject(found.Get(), shallow.Get()));
  // Only a's subtree is searched, and the shallow x lies outside it.
  EXPECT_FALSE(a->FindByGuid(shallow->GetGuidText(), found));
  root->DetachAll();
}

TEST_F(NodedInterfaceTest, CountSupportingCountsChildrenAndOnlyWhenAskedTheirSubtrees) {
  IPtr<INodedInterface> root = CreateObject<TExtraNode>();  // never counts itself
  IPtr<INodedInterface> extra = CreateObject<TExtraNode>(), plain = NewNode("plain");
  IPtr<IExtra> thing(new TPlainThing);
  root->AddChild(extra.Get());
  root->AddChild(thing.Get());
  root->AddChild(plain.Get());
  // The temporary reference is released at once, and the parent's link keeps the grandchild alive.
  plain->AddChild(CreateObject<TExtraNode>().Get());
  extra->AddChild(CreateObject<TExtraNode>().Get());

  // Children of root: extra and thing offer IExtra, plain does not, giving 2. Counting subtrees
  // adds the TExtraNode under plain and the one under extra, giving 4. For INodedInterface: extra,
  // plain and the two grandchildren give 4, since thing is no node.
  EXPECT_EQ(root->CountSupporting(IExtra::IID, false), 2);
  EXPECT_EQ(root->CountSupporting(IExtra::IID, true), 4);
  EXPECT_EQ(root->CountSupporting(INodedInterface::IID, true), 4);
  root->DetachAll();
}

// --- threads

TEST_F(NodedInterfaceTest, ReadersOnOtherThreadsWhileOneThreadReshapesTheTree) {
  // Readers check rules that any single moment must meet: at most four children, no duplicate
  // names, a successful find returns a node, and each kid's owner is a, b or none.
  IPtr<INodedInterface> a = NewNode("a"), b = NewNode("b");
  std::vector<IPtr<INodedInterface>> kids;
  for (int i = 0; i < 4; ++i) {
    kids.push_back(NewNode('k' + std::to_string(i)));
    a->AddChild(kids.back().Get());
  }
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        // Two nodes are not read at one instant, so each is checked on its own.
        for (INodedInterface* owner : {a.Get(), b.Get()}) {
          std::vector<std::string> names = NamesOf(owner->GetChildren());
          std::sort(names.begin(), names.end());
          // After sorting, equal neighbours mean the same child was listed twice.
          if (names.size() > 4 || std::adjacent_find(names.begin(), names.end()) != names.end()) ++badReads;
          IPtr<INodedInterface> found;
          if (owner->FindByName("k2", found) && !found) ++badReads;
        }
        for (auto& kid : kids) {
          IPtr<INodedInterface> owner = kid->GetOwnerNode();
          if (owner && !SameObject(owner.Get(), a.Get()) && !SameObject(owner.Get(), b.Get())) ++badReads;
        }
      }
    });
  }
  // Odd rounds move every kid to a and even rounds to b. The last round, 299, is odd, so a ends
  // with all four.
  for (int round = 0; round < 300; ++round) {
    for (auto& kid : kids) kid->SetOwner(round % 2 ? a.Get() : b.Get());
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(a->GetChildCount(), 4);
  a->DetachAll();
}

}  // namespace
}  // namespace ulvar
