// Connections and opens are judged by what they reach: an address by every name that was looked
// up for it, a path where its links lead.

#include <arpa/inet.h>

#include <filesystem>
#include <map>

#include "Function.h"
#include "callbacks/HostNames.h"

namespace quorvel::test {
namespace {

using namespace testing;
namespace fs = std::filesystem;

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

/// Files under /tmp/d/, which the policy forbids, and links that lead there, each made as a
/// function can make them.
class Paths : public FunctionTest {
 protected:
  Paths() {
    fs::create_directories("/tmp/d/sub");
    writeFile("/tmp/d/secret", "hidden");
    writeFile("/tmp/top.key", "hidden");
    writeFile("/tmp/open", "fine");
    writeFile(kScratchDir / "elsewhere", "fine");
    fs::create_symlink("/tmp/d/sub", "/tmp/e");
    fs::create_symlink("d/sub", "/tmp/relative");
    fs::create_symlink("/tmp/d/secret", "/tmp/link");
    fs::create_symlink("chain2", "/tmp/chain1");
    fs::create_symlink("/tmp/./link", "/tmp/chain2");
    fs::create_directory_symlink("d", "/tmp/dir");
    fs::create_symlink("/tmp/open", "/tmp/fine");
    fs::create_symlink("/tmp/d/new", "/tmp/dangling");
    fs::create_symlink(kScratchDir / "elsewhere", "/tmp/away");
    fs::create_symlink("/tmp/d/secret", kScratchDir / "into");
    start(section("file", "block",
                  {deny("d", "wildcard", "/tmp/d/*"), deny("key", "text", "/tmp/top.key"),
                   deny("away", "text", "/tmp/away")}));
  }
  ~Paths() override { fs::current_path(m_directory); }

 private:
  const fs::path m_directory = fs::current_path();
};

/// Whether each of the three ways in lets `path` be read: open, open64 and fopen. They must agree.
bool reads(const std::string& path) {
  const int fd = hooks::FileCallbacks::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool opened = fd >= 0 || errno != EACCES;
  if (fd >= 0) close(fd);
  const int fd64 = hooks::FileCallbacks::open64(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(fd64 >= 0 || errno != EACCES, opened) << "open64 " << path;
  if (fd64 >= 0) close(fd64);
  FILE* const file = hooks::FileCallbacks::fopen(path.c_str(), "re");
  EXPECT_EQ(file || errno != EACCES, opened) << "fopen " << path;
  if (file) fclose(file);
  return opened;
}

TEST_F(Paths, AreJudgedWhereTheirLinksLead) {
  const int directory = ::open("/tmp/d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string viaDescriptor = "/dev/fd/" + std::to_string(directory) + "/secret";
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {"/tmp/open", true},
      {"/tmp/fine", true},
      {"/tmp/d/sub/../secret", false},
      // A link in the middle, with ".." after it.
      {"/tmp/e/../secret", false},
      {"/tmp/e/../../top.key", false},
      {"/tmp/relative/../secret", false},
      {"/tmp/e/.", false},
      // At the end, and chains of them.
      {"/tmp/link", false},
      {"/tmp/chain1", false},
      {"/tmp/chain2", false},
      // A link to a directory, with ".." after a part that is not a link.
      {"/tmp/dir/secret", false},
      {"/tmp/dir/sub/../secret", false},
      {"/tmp/dir/sub/..", true},
      // Into /tmp/ from outside, and out of it: the given form is judged too.
      {"/proc/self/root/tmp/d/secret", false},
      {"/proc/self/root/tmp/open", true},
      {viaDescriptor, false},
      {kScratchDir / "into", false},
      {"/tmp/away", false},
      {kScratchDir / "elsewhere", true},
  };
  for (const auto& [path, allowed] : cases) {
    EXPECT_EQ(reads(path), allowed) << path;
  }
  close(directory);
  endInvocation();
  EXPECT_THAT(services.items("file"), Contains(Truly([](const Json::Value& item) {
                return item["filename"] == "/tmp/d/secret" && item["ruleId"] == "d";
              })));
  EXPECT_THAT(services.items("file"), Contains(Truly([](const Json::Value& item) {
                return item["filename"] == "/tmp/away" && item["ruleId"] == "away";
              })));
}

TEST_F(Paths, AreJudgedFromTheWorkingDirectory) {
  const struct {
    const char* directory;
    const char* path;
    bool allowed;
  } cases[] = {
      {"/tmp/d", "secret", false},
      {"/tmp/d", "./sub/../secret", false},
      {"/tmp/d/sub", "../secret", false},
      {"/tmp", "link", false},
      {"/tmp", "e/../secret", false},
      {"/tmp", "d/secret", false},
      {"/tmp/e", "../secret", false},
      {"/tmp/d", "/proc/self/cwd/secret", false},
      {"/tmp", "open", true},
      {"/tmp/d/sub", "../../open", true},
  };
  for (const auto& [directory, path, allowed] : cases) {
    fs::current_path(directory);
    EXPECT_EQ(reads(path), allowed) << directory << " " << path;
  }
}

// The kernel would truncate or create the file before any check after it could refuse.
TEST_F(Paths, AreJudgedBeforeAnOpenCreatesOrTruncates) {
  const struct {
    const char* path;
    int flags;
  } cases[] = {
      {"/tmp/link", O_WRONLY | O_TRUNC},
      {"/tmp/link", O_RDWR | O_CREAT | O_TRUNC},
      {"/tmp/chain1", O_WRONLY | O_CREAT},
      {"/tmp/e/../secret", O_WRONLY | O_TRUNC},
      {"/tmp/dir/secret", O_WRONLY | O_CREAT | O_TRUNC},
      {"/tmp/dangling", O_WRONLY | O_CREAT},
      {"/tmp/e/../new", O_WRONLY | O_CREAT},
  };
  for (const auto& [path, flags] : cases) {
    for (const auto open : {&hooks::FileCallbacks::open, &hooks::FileCallbacks::open64}) {
      errno = 0;
      EXPECT_EQ(open(path, flags | O_CLOEXEC, 0600), -1) << path;
      EXPECT_EQ(errno, EACCES) << path;
    }
  }
  for (const char* mode : {"w", "a", "w+"}) {
    EXPECT_EQ(hooks::FileCallbacks::fopen("/tmp/link", mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  EXPECT_EQ(readFile("/tmp/d/secret"), "hidden");
  EXPECT_FALSE(fs::exists("/tmp/d/new"));

  // The kernel follows no final link for these, so they reach only the link itself.
  errno = 0;
  EXPECT_EQ(hooks::FileCallbacks::open("/tmp/link", O_WRONLY | O_CREAT | O_EXCL, 0600), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(hooks::FileCallbacks::open("/tmp/link", O_WRONLY | O_TRUNC | O_NOFOLLOW), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(readFile("/tmp/d/secret"), "hidden");
}

// errno after an allowed open is what the kernel left, by either way the open takes.
TEST_F(Paths, ThatAreAllowedLeaveErrnoAsItWas) {
  for (const char* path :
       {"/tmp/open", "/tmp/fine", kScratchDir.c_str(), "/tmp/d/sub/../../open"}) {
    errno = EDOM;
    const int fd = hooks::FileCallbacks::open(path, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(errno, EDOM) << path;
    close(fd);
  }
  errno = 0;
  EXPECT_EQ(hooks::FileCallbacks::open("/tmp/absent", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  const int made = hooks::FileCallbacks::open("/tmp/made", O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  ASSERT_GE(made, 0);
  close(made);
  EXPECT_EQ(fs::status("/tmp/made").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

/// The rules of one row of OneItem: a result for the link's own name, one for where it leads.
struct Forms {
  const char* link;
  const char* target;
  const char* onLink;
  const char* onTarget;
};

constexpr Forms kRows[] = {
    {"/tmp/link-a", "/tmp/target-a", "alert", nullptr},
    {"/tmp/link-b", "/tmp/target-b", "block", nullptr},
    {"/tmp/link-c", "/tmp/target-c", nullptr, "alert"},
    {"/tmp/link-d", "/tmp/target-d", nullptr, "block"},
    {"/tmp/link-e", "/tmp/target-e", "alert", "alert"},
    {"/tmp/link-f", "/tmp/target-f", "alert", "block"},
    {"/tmp/link-g", "/tmp/target-g", "block", "alert"},
    {"/tmp/link-h", "/tmp/target-h", "block", "block"},
    // Only the section's report rule speaks.
    {"/tmp/link-i", "/tmp/target-i", nullptr, nullptr},
};

bool closes(int fd) {
  if (fd >= 0) close(fd);
  return fd >= 0 || errno != EACCES;
}

/// Each way in to `path`: false when it was refused with EACCES.
constexpr std::pair<const char*, bool (*)(const char*)> kWays[] = {
    {"open", [](const char* path) { return closes(hooks::FileCallbacks::open(path, O_RDONLY)); }},
    {"open64",
     [](const char* path) { return closes(hooks::FileCallbacks::open64(path, O_RDONLY)); }},
    {"open to truncate",
     [](const char* path) {
       return closes(hooks::FileCallbacks::open(path, O_WRONLY | O_TRUNC | O_CREAT, 0600));
     }},
    {"open64 to create",
     [](const char* path) {
       return closes(hooks::FileCallbacks::open64(path, O_RDWR | O_CREAT, 0600));
     }},
    {"fopen",
     [](const char* path) {
       FILE* const file = hooks::FileCallbacks::fopen(path, "r+");
       if (file) fclose(file);
       return file || errno != EACCES;
     }},
};

/// Opens through links, each of whose two forms may meet an alert or a block rule, in a section
/// that reports every other open.
class OneItem : public FunctionTest {
 protected:
  OneItem() {
    std::vector<Entry> rules{reportAll()};
    for (const auto& [link, target, onLink, onTarget] : kRows) {
      fs::create_symlink(target, link);
      if (onLink) rules.push_back(deny(link, "text", link).with("result", onLink));
      if (onTarget) rules.push_back(deny(target, "text", target).with("result", onTarget));
    }
    for (const char* plain : {"/tmp/plain-alert", "/tmp/plain-block"}) {
      rules.push_back(deny(plain, "text", plain).with("result", plain + 11));
    }
    start(section("file", "alert", rules));
  }

  /// Opens `path` one way, and expects one item of `result` about `named`, and its message.
  void expectOneVerdict(const char* way, bool (*opens)(const char*), const char* path,
                        const std::string& named, const std::string& result) {
    SCOPED_TRACE(std::string(way) + " " + path);
    writeFile(named, "kept");
    EXPECT_EQ(opens(path), result != "block");
    const Strings messages = messagesIn(printed());
    const auto items = services.items("file");
    if (result == "report") {
      // Reports are gathered until the invocation ends.
      EXPECT_THAT(messages, IsEmpty());
      EXPECT_THAT(items, IsEmpty());
      ++m_reported[named];
      return;
    }
    const std::string what = "an unauthorized access to " + named;
    EXPECT_THAT(messages, ElementsAre((result == "block" ? blockMessage : alertMessage)(what)));
    ASSERT_THAT(items, SizeIs(1));
    EXPECT_EQ(items[0]["filename"], named);
    EXPECT_EQ(items[0]["type"], result);
    EXPECT_EQ(items[0].get("count", 1), 1);
    // A refused open has touched nothing.
    if (result == "block") {
      EXPECT_EQ(readFile(named), "kept");
    }
    services.forget();
  }

  /// Ends the invocation, and expects its report to count each reported open once.
  void expectTheReportedOpens() {
    endInvocation();
    std::map<std::string, int> counted;
    for (const auto& item : services.items("file")) {
      if (item["type"] == "report") {
        counted[item["filename"].asString()] += item.get("count", 1).asInt();
      }
    }
    EXPECT_EQ(counted, m_reported);
  }

 private:
  std::map<std::string, int> m_reported;
};

// The stricter of the two verdicts stands and is the one reported; on a tie, where the link leads.
TEST_F(OneItem, AnOpenThroughALinkGivesOneVerdictOneItemAndOneMessage) {
  const auto rank = [](const char* result) {
    return !result ? 0 : std::string_view(result) == "alert" ? 1 : 2;
  };
  for (const auto& [link, target, onLink, onTarget] : kRows) {
    const bool linkWins = rank(onLink) > rank(onTarget);
    const char* const decided = linkWins ? onLink : onTarget ? onTarget : "report";
    for (const auto& [way, opens] : kWays) {
      expectOneVerdict(way, opens, link, linkWins ? link : target, decided);
    }
  }
  expectTheReportedOpens();
}

TEST_F(OneItem, AnOpenWithNoLinkGivesOneItem) {
  const struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"/tmp/plain-alert", "alert"}, {"/tmp/plain-block", "block"}, {"/tmp/target-a", "report"},
      {"/tmp/target-c", "alert"},    {"/tmp/target-d", "block"},
  };
  for (const auto& [path, result] : cases) {
    for (const auto& [way, opens] : kWays) expectOneVerdict(way, opens, path, path, result);
  }
  expectTheReportedOpens();
}

}  // namespace
}  // namespace quorvel::test
