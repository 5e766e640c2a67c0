/*
 * Tests interface queries and reference counting on a test object that lists IDog and IPet, then
 * tests GUID text conversion and GUID creation. TDog raises a caller's counter when it is
 * destroyed. That lets the first test check that the object lives exactly as long as the interface
 * pointers taken from it, and that each successful query adds one reference. The GUID tests
 * round-trip a text form, check that badly formed texts raise EConvertError with a fixed message,
 * and create many GUIDs to check their version digit and that none repeats.
 */
#include "platform/Interfaces.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/SysUtils.h"

namespace ulvar {
namespace {

// Virtual inheritance from IUnknown gives IDog's branch and IPet's branch one shared IUnknown
// within TDog, so SameObject can match pointers reached through either branch.
struct IAnimal : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{11111111-2222-3333-4444-555555555555}");
  virtual int Legs() = 0;
};

struct IDog : IAnimal {
  using Parent = IAnimal;
  static constexpr TGUID IID = TGUID::Of("{11111111-2222-3333-4444-666666666666}");
  virtual int Barks() = 0;
};

struct IPet : virtual IUnknown {
  using Parent = IUnknown;
  static constexpr TGUID IID = TGUID::Of("{11111111-2222-3333-4444-777777777777}");
};

class TDog : public TInterfacedObject, public IDog, public IPet {
  ULVAR_INTERFACES(TDog, TInterfacedObject, IDog, IPet)
 public:
  explicit TDog(int* freed) : Freed(freed) {}
  ~TDog() override { ++*Freed; }
  int Legs() override { return 4; }
  int Barks() override { return 2; }
  int* Freed;
};

TEST(InterfacesTest, QueryFindsListedInterfacesTheirAncestorsAndIdentity) {
  int freed = 0;
  {
    IPtr<IDog> dog(new TDog(&freed));
    // A new object starts at one reference, the one held by dog.
    EXPECT_EQ(static_cast<TDog*>(dog.Get())->GetRefCount(), 1);
    IPtr<IAnimal> animal = QueryAs<IAnimal>(dog);
    ASSERT_TRUE(animal);
    EXPECT_EQ(animal->Legs(), 4);
    IPtr<IPet> pet;
    EXPECT_TRUE(Supports(animal.Get(), pet));
    EXPECT_TRUE(SameObject(pet.Get(), dog.Get()));
    // Three references: dog, animal, and pet, which Supports filled on success.
    EXPECT_EQ(static_cast<TDog*>(dog.Get())->GetRefCount(), 3);

    // A failed query must leave the out pointer as it was, so it is preset to a known address.
    void* untouched = &freed;
    EXPECT_EQ(dog->QueryInterface(TGUID::Of("{99999999-2222-3333-4444-777777777777}"), &untouched),
              ResultNoInterface);
    EXPECT_EQ(untouched, &freed);
    EXPECT_EQ(freed, 0);
  }
  // Leaving the scope releases all three pointers, and the object is destroyed exactly once.
  EXPECT_EQ(freed, 1);
}

TEST(GuidTest, TextFormRoundTripsAndRejectsBadText) {
  TGUID guid = TGUID::Of("{dd03f488-8a5f-4757-98c3-8c2f2f38bef4}");
  EXPECT_EQ(GuidToString(guid), "{DD03F488-8A5F-4757-98C3-8C2F2F38BEF4}");
  EXPECT_EQ(StringToGuid(GuidToString(guid)), guid);
  for (const char* bad :
       {"", "{DD03F488-8A5F-4757-98C3-8C2F2F38BEF}", "DD03F488-8A5F-4757-98C3-8C2F2F38BEF4",
        "{DD03F488-8A5F-4757-98C3-8C2F2F38BEFG}", "{DD03F488+8A5F-4757-98C3-8C2F2F38BEF4}"}) {
    try {
      StringToGuid(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid GUID value");
    }
  }
}

TEST(GuidTest, NewGuidsAreVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string text = GuidToString(CreateGuid());
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text[15], '4');
    EXPECT_TRUE(seen.insert(text).second);
  }
}

}  // namespace
}  // namespace ulvar
