// Connections and opens are judged by what they reach: an address by every name that was looked
// up for it.

#include <arpa/inet.h>

#include "Function.h"
#include "hooks/HostNames.h"

namespace quorvel::test {
namespace {

using namespace testing;

using Reach = FunctionTest;

/// Looks `host` up through the callback, as a runtime's socket library does.
void lookUp(const std::string& host) {
  const addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_DGRAM};
  addrinfo* found = nullptr;
  if (hooks::HostCallbacks::getaddrinfo(host.c_str(), "9", &hints, &found) != 0) {
    throw std::runtime_error("no address for " + host);
  }
  freeaddrinfo(found);
}

/// A connection to `ip` that no look-up precedes.
bool dials(const char* ip) {
  sockaddr_in peer{.sin_family = AF_INET, .sin_port = htons(9)};
  inet_pton(AF_INET, ip, &peer.sin_addr);
  const int fd = hooks::HostCallbacks::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const bool connected =
      hooks::HostCallbacks::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  close(fd);
  return connected;
}

Json::Value denyingEvil() { return section("host", "block", {deny("evil", "text", "evil.test")}); }

TEST_F(Reach, AnAddressIsJudgedByEveryNameThatWasLookedUpForIt) {
  appendToFile("/etc/hosts",
               "127.0.0.2 evil.test cdn-good.test\n127.0.0.4 shop-a.test shop-b.test\n");
  start(denyingEvil());
  const struct {
    Strings lookUps;
    bool allowed;
  } cases[] = {
      {{"evil.test", "cdn-good.test"}, false},
      {{"cdn-good.test", "evil.test"}, false},
      {{"evil.test", "127.0.0.2"}, false},
      {{"evil.test", "cdn-good.test", "cdn-good.test", "127.0.0.2"}, false},
      {{"shop-a.test", "shop-b.test"}, true},
  };
  for (const auto& [lookUps, allowed] : cases) {
    SCOPED_TRACE(testing::PrintToString(lookUps));
    errno = 0;
    for (const auto& host : lookUps) lookUp(host);
    const bool connected = dials(lookUps[0] == "shop-a.test" ? "127.0.0.4" : "127.0.0.2");
    EXPECT_EQ(connected, allowed);
    EXPECT_EQ(errno, allowed ? 0 : EACCES);
  }
  endInvocation();
  // Each message and item names the denied name, not the one that was looked up last.
  EXPECT_THAT(messagesIn(printed()),
              AllOf(SizeIs(4), Each(blockMessage("an unauthorized network access to evil.test"))));
  EXPECT_THAT(services.items("host"), Each(AllOf(Truly([](const Json::Value& item) {
                return item["hostname"] == "evil.test" && item["ip"] == "127.0.0.2";
              }))));
  EXPECT_EQ(delivered("host", "block"), 4);
}

// While another thread keeps looking up a harmless name of the same address.
TEST_F(Reach, ALookUpBesideTheConnectionLaundersNothing) {
  appendToFile("/etc/hosts", "127.0.0.2 evil.test cdn-good.test\n");
  start(denyingEvil());
  for (const bool evilFirst : {true, false}) {
    if (evilFirst) lookUp("evil.test");
    const Busy lookingUp(1, [] { lookUp("cdn-good.test"); });
    ASSERT_TRUE(lookingUp.waitForRounds(1));
    if (!evilFirst) lookUp("evil.test");
    int passed = 0;
    for (int round = 0; round < 50; ++round) passed += dials("127.0.0.2") ? 1 : 0;
    EXPECT_EQ(passed, 0) << (evilFirst ? "evil.test looked up first" : "evil.test looked up last");
  }
}

TEST(HostNames, AreBoundedNewestFirstPerAddressAndInAddresses) {
  hooks::HostNames names;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t name = 0; name < 2 * hooks::HostNames::kNamesPerAddress; ++name) {
      names.add("192.0.2.1", "n" + std::to_string(name) + ".test");
    }
  }
  names.add("192.0.2.1", "n3.test");
  const auto kept = names.of("192.0.2.1");
  ASSERT_THAT(kept, SizeIs(hooks::HostNames::kNamesPerAddress));
  EXPECT_THAT(kept, ElementsAre("n3.test", "n15.test", "n14.test", "n13.test", "n12.test",
                                "n11.test", "n10.test", "n9.test"));

  // The address looked up longest ago goes first; one that is looked up again stays.
  for (std::size_t address = 0; address < 3 * hooks::HostNames::kAddresses; ++address) {
    names.add("10.0." + std::to_string(address / 256) + '.' + std::to_string(address % 256),
              "many.test");
    names.add("192.0.2.1", "n3.test");
  }
  EXPECT_EQ(names.size(), hooks::HostNames::kAddresses);
  EXPECT_THAT(names.of("192.0.2.1"), SizeIs(hooks::HostNames::kNamesPerAddress));
  EXPECT_THAT(names.of("10.0.0.0"), IsEmpty());
  EXPECT_THAT(names.of("10.0.11.255"), ElementsAre("many.test"));
}

}  // namespace
}  // namespace quorvel::test
