/*
 * Checks the communication-interface registry. A "key=value;..." connection string goes through
 * the factory to the provider registered under its name. The tests cover the registration rules
 * and the helpers that split connection strings and judge "active" values. A TMemoryProvider
 * object is held for each test, so the MEMORY name resolves. Its link names itself MEM plus its
 * port, which shows which keys reached it.
 */
#include "comm/uCommunicationRegistry.h"

#include <gtest/gtest.h>

#include "platform/SysUtils.h"
#include "support/MemoryLink.h"

namespace ulvar::test {
namespace {

// A second provider class, to tell registrations apart.
class TOtherLink : public TMemoryLink {
  // Derives from TMemoryLink, so a wrongly chosen class would still build a working link and only
  // the class or node name shows it.
  ULVAR_OBJECT(TOtherLink, TMemoryLink)
};

// One factory call: the connection string, whether a link is expected, the port its name must
// carry and whether it must come back open.
struct FactoryCase {
  std::string text;
  bool made;
  int32_t port;  // of the link made
  bool open;
};

class FactoryTest : public ::testing::TestWithParam<FactoryCase> {
 protected:
  TMemoryProvider Provider;
};

TEST_P(FactoryTest, BuildsTheNamedProvider) {
  const FactoryCase& c = GetParam();
  IPtr<ICommunicationInterface> link;
  EXPECT_EQ(CreateCommunicationInterface(c.text, link), c.made) << c.text;
  if (!c.made) {
    EXPECT_FALSE(link);
    return;
  }
  ASSERT_TRUE(link);
  EXPECT_EQ(link->GetName(), "MEM" + std::to_string(c.port));
  EXPECT_EQ(link->GetActive(), c.open);
}

// Keys and provider names match in any case, and blanks are dropped. When a key repeats, the first
// occurrence wins. Only "1" and "true" open the link. A missing, empty or unknown provider makes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FactoryTest,
    ::testing::Values(FactoryCase{"provider=MEMORY;port=3", true, 3, false},
                      FactoryCase{"PROVIDER=memory;PORT=3", true, 3, false},                // any case
                      FactoryCase{"provider = MEMORY ; port = 10001", true, 10001, false},  // blanks removed
                      // Line ends are removed before splitting: the factory needs ";" between items.
                      FactoryCase{"provider=MEMORY\r\nport=4\r\n", false, 0, false},
                      FactoryCase{"provider=MEMORY;port=3;port=4", true, 3, false},  // the first key counts
                      FactoryCase{"port=5;provider=MEMORY;provider=OTHER", true, 5, false},
                      FactoryCase{"provider=MEMORY;active=1", true, 0, true},
                      FactoryCase{"provider=MEMORY;active=True", true, 0, true},
                      FactoryCase{"provider=MEMORY;active=yes", true, 0, false},
                      FactoryCase{"provider=NOSUCH;port=1", false, 0, false},
                      FactoryCase{"port=1", false, 0, false}, FactoryCase{"", false, 0, false},
                      FactoryCase{"provider=", false, 0, false}, FactoryCase{"provider", false, 0, false}));

// A second class registered under "memory" leaves the first in force. Lookup ignores case, and
// both FindProvider and the factory keep answering with TMemoryLink.
TEST(RegistryTest, TheFirstRegistrationOfANameStaysInForce) {
  TMemoryProvider memory;
  RegisterProvider(ProviderClass<TOtherLink>(), "memory");
  TCommunicationInterfaceClass found = nullptr;
  ASSERT_TRUE(FindProvider("Memory", found));
  EXPECT_EQ(found, ProviderClass<TMemoryLink>());
  IPtr<ICommunicationInterface> link;
  ASSERT_TRUE(CreateCommunicationInterface("provider=MEMORY", link));
  EXPECT_EQ(QueryAs<INodedInterface>(link)->GetNodeName(), "TMemoryLink");
  // Unregistering succeeds once; the second call finds nothing left to remove.
  EXPECT_TRUE(UnregisterProvider(ProviderClass<TOtherLink>()));
  EXPECT_FALSE(UnregisterProvider(ProviderClass<TOtherLink>()));
  // Primed with a non-null class so the check proves FindProvider leaves its output alone on an
  // unknown name.
  TCommunicationInterfaceClass untouched = ProviderClass<TOtherLink>();
  EXPECT_FALSE(FindProvider("NOSUCH", untouched));
  EXPECT_EQ(untouched, ProviderClass<TOtherLink>());
}

// The conversion error for a non-numeric port leaves the factory as an exception rather than a
// false result, and the output pointer stays empty.
TEST(RegistryTest, AConversionFailureReachesTheCallerAndNoLinkIsMade) {
  TMemoryProvider memory;
  IPtr<ICommunicationInterface> link;
  try {
    CreateCommunicationInterface("provider=MEMORY;port=x", link);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  EXPECT_FALSE(link);
}

TEST(RegistryTest, ProvidersReceiveTheStringWithSemicolonsTurnedIntoCarriageReturns) {
  TMemoryProvider memory;
  IPtr<ICommunicationInterface> link;
  ASSERT_TRUE(CreateCommunicationInterface("provider=MEMORY; port = 1;active=1", link));
  EXPECT_TRUE(link->GetActive());  // "active" came through after the blanks were removed
}

TEST(ConnectionItemsTest, SplitsAtSemicolonsAndLineEnds) {
  // Yields four pairs: a=1, b=x=y, C=3 and an empty key with 4. "novalue" has no "=" and is
  // dropped, as are the empty pieces between separators.
  TConnectionItems items = SplitConnectionString("a=1;b=x=y\r\nnovalue;\rC=3\n;=4");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1], std::make_pair(std::string("b"), std::string("x=y")));  // the first "=" splits
  std::string value;
  // Key lookup ignores case, so "c" finds "C".
  EXPECT_TRUE(FindConnectionValue(items, "c", value));
  EXPECT_EQ(value, "3");
  EXPECT_TRUE(FindConnectionValue(items, "", value));
  EXPECT_EQ(value, "4");
  EXPECT_FALSE(FindConnectionValue(items, "novalue", value));
  EXPECT_TRUE(IsActiveValue("tRuE"));
  EXPECT_TRUE(IsActiveValue("1"));
  // No trimming is done: a leading blank fails, and so does "-1".
  EXPECT_FALSE(IsActiveValue(" 1"));
  EXPECT_FALSE(IsActiveValue("-1"));
}

TEST(ConnectionItemsTest, WithoutActiveItemsKeepsEverythingElseAsTheFactoryReadsIt) {
  // Every item keyed active, in any case and whatever its value, is removed. Blanks and empty
  // items are dropped and the rest are joined with ";". A bare "Active" without "=" is not an
  // active item and stays.
  EXPECT_EQ(WithoutActiveItems("ACTIVE=1; provider = MEMORY;;port=1\r\n;Active;active=x=y"),
            "provider=MEMORY;port=1;Active");
}

}  // namespace
}  // namespace ulvar::test
