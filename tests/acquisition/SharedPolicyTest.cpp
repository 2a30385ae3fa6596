#include "acquisition/SharedPolicy.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "support/FakeEngine.h"
#include "support/Policies.h"
#include "support/Process.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using shared_policy::SharedPolicy;
using namespace std::string_literals;
using namespace testing;

const fs::path kDirectory = "/tmp/.quorvel";
const fs::path kSlot1 = kDirectory / "function_policy_1";
const fs::path kSlot2 = kDirectory / "function_policy_2";

/// Not the user of the test. Only a root can give a file away, and only where the other user
/// exists (no user namespace).
constexpr uid_t kStranger = 4321;

void becomeStranger() {
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setgid(kStranger), 0);
  ASSERT_EQ(setuid(kStranger), 0) << "needs root: " << strerror(errno);
}

int store(const std::string& text, types::POLICY_TYPE type = types::FUNCTION_POLICY) {
  return SharedPolicy(type).storePolicy(text);
}

std::string load(types::POLICY_TYPE type = types::FUNCTION_POLICY) {
  return SharedPolicy(type).getLatestPolicy();
}

std::string record(const std::string& text, uint64_t time) { return sharedRecord(text, time); }

TEST(SharedPolicy, WritesItsRecordWithTheAgreedNamesAndModes) {
  const auto now = [] {
    return std::chrono::system_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
  };
  // Only we may write: at most 0744 and 0644, whatever the umask, and less under a stricter one.
  for (const mode_t mask : {0, 02, 022, 077}) {
    SCOPED_TRACE(mask);
    remove_all(kDirectory);
    umask(mask);
    EXPECT_EQ(load(), "");
    EXPECT_FALSE(exists(kDirectory));
    const uint64_t before = now();
    ASSERT_EQ(store("text"), 0);

    const std::string bytes = readFile(kSlot1);
    ASSERT_EQ(bytes.size(), 36);
    uint64_t time = 0;
    std::memcpy(&time, &bytes[16], sizeof time);
    EXPECT_THAT(time, AllOf(Ge(before), Le(now())));
    EXPECT_EQ(bytes, record("text", time));
    EXPECT_EQ(file_size(kSlot2), 0);
    EXPECT_EQ(status(kDirectory).permissions(), fs::perms{0744 & ~mask});
    EXPECT_EQ(status(kSlot1).permissions(), fs::perms{0644 & ~mask});
    EXPECT_EQ(status(kSlot2).permissions(), fs::perms{0644 & ~mask});
    EXPECT_EQ(runForked([] {
                becomeStranger();
                for (const auto& path : {kSlot1, kSlot2, kDirectory / "planted"}) {
                  EXPECT_EQ(open(path.c_str(), O_WRONLY | O_CREAT, 0666), -1) << path;
                  EXPECT_EQ(errno, EACCES);
                }
              }),
              0);
  }
}

/// A directory at our name with a newer record in it that no one signed, and more besides.
void leaveDirectory(mode_t mode, std::optional<uid_t> owner = {}) {
  create_directory(kDirectory);
  writeFile(kSlot1, record("planted", ~0ULL));
  writeFile(kDirectory / "junk/deeper/file", "x");
  for (const auto& path : {kDirectory, kSlot1, kDirectory / "junk", kDirectory / "junk/deeper",
                           kDirectory / "junk/deeper/file"}) {
    if (owner) {
      ASSERT_EQ(lchown(path.c_str(), *owner, *owner), 0) << "needs root";
    }
  }
  // Not through the umask.
  ASSERT_EQ(chmod(kDirectory.c_str(), mode), 0);
}

TEST(SharedPolicy, MakesAgainADirectoryThatIsNotItsOwn) {
  const fs::path elsewhere = kScratchDir / "elsewhere";
  const std::string victim = record("not ours to touch", 1);
  writeFile(elsewhere / "function_policy_1", victim);
  const struct {
    std::function<void()> plant;
    const char* found;
  } cases[] = {
      {[] { leaveDirectory(0777); }, "a directory with mode 0777"},
      {[] { leaveDirectory(0766); }, "a directory with mode 0766"},
      {[] { leaveDirectory(01777); }, "a directory with mode 1777"},
      {[] { leaveDirectory(0720); }, "a directory with mode 0720"},
      {[] { leaveDirectory(0755, kStranger); }, "a directory with owner 4321"},
      {[] { leaveDirectory(0700, kStranger); }, "a directory with owner 4321"},
      {[] { leaveDirectory(0777, kStranger); }, "a directory with owner 4321, mode 0777"},
      {[&] { create_directory_symlink(elsewhere, kDirectory); }, "a link"},
      {[] { create_symlink("/nowhere", kDirectory); }, "a link"},
      {[] { writeFile(kDirectory, record("planted", ~0ULL)); }, "a regular file"},
      {[] { ASSERT_EQ(mkfifo(kDirectory.c_str(), 0600), 0); }, "a FIFO"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.found);
    remove_all(kDirectory);
    row.plant();
    const auto log = logOf(Level::WARNING, [] { EXPECT_EQ(store("ours"), 0); });
    EXPECT_EQ(logCodes(log), Codes{2109});
    EXPECT_THAT(logTexts(log, 2109),
                ElementsAre("/tmp/.quorvel found as "s + row.found + ", created again"));

    struct stat made {};
    ASSERT_EQ(lstat(kDirectory.c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_uid, geteuid());
    EXPECT_EQ(made.st_mode & 07777, 0744);
    EXPECT_EQ(load(), "ours");
    EXPECT_FALSE(exists(kDirectory / "junk"));
    EXPECT_EQ(logCodes(logOf(Level::WARNING, [] { EXPECT_EQ(store("again"), 0); })), Codes{});
  }
  EXPECT_EQ(readFile(elsewhere / "function_policy_1"), victim);
  EXPECT_FALSE(exists(elsewhere / "function_policy_2"));
}

TEST(SharedPolicy, WritesNothingIntoADirectoryThatItCannotMakeItsOwn) {
  // The test's own, which a stranger may not remove from /tmp, whose sticky bit protects it.
  for (const mode_t mode : {0744, 0755, 0777}) {
    SCOPED_TRACE(mode);
    remove_all(kDirectory);
    leaveDirectory(mode);
    EXPECT_EQ(runForked([] {
                becomeStranger();
                const auto log = logOf(Level::WARNING, [] { EXPECT_EQ(store("ours"), -1); });
                EXPECT_EQ(logCodes(log), (Codes{2110, 2104}));
                EXPECT_THAT(logTexts(log, 2110),
                            ElementsAre(AllOf(StartsWith("/tmp/.quorvel found as a directory with "
                                                         "owner 0"),
                                              HasSubstr(", cannot be removed: "))));
              }),
              0);
    EXPECT_EQ(readFile(kSlot1), record("planted", ~0ULL));
    EXPECT_FALSE(exists(kSlot2));
  }
}

TEST(SharedPolicy, KeepsTheAccountApartFromTheFunction) {
  store("account", types::ACCOUNT_POLICY);
  store("persistent", types::PERSISTENT_POLICY);
  EXPECT_EQ(load(types::ACCOUNT_POLICY), "account");
  EXPECT_EQ(load(types::FUNCTION_POLICY), "persistent");
  EXPECT_TRUE(exists(kDirectory / "account_policy_1"));
}

TEST(SharedPolicy, ReadsTheNewerRecordAndOverwritesTheOther) {
  const std::string lengthLies = record("one", 1).replace(8, 8, 8, '\xff');
  const struct {
    std::string slot1, slot2;
    const char* read;
    const fs::path& written;
  } cases[] = {
      {record("one", 2), record("a much longer text", 1), "one", kSlot2},
      {record("one", 1), record("two", 2), "two", kSlot1},
      {record("one", 1), record("two", 1), "two", kSlot2},
      {record("one", 1), "", "one", kSlot2},
      {"", record("two", 1), "two", kSlot1},
      {record("one", 9).substr(0, 23), record("two", 1), "two", kSlot1},
      {record("one", 1), "X" + record("two", 9).substr(1), "one", kSlot2},
      {record("one", 1).substr(0, 26), "", "on", kSlot2},
      {record("one", 1).substr(0, 24), "", "", kSlot2},
      {lengthLies, "", "one", kSlot2},
      {"junk", "junk", "", kSlot1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    writeFile(kSlot1, row.slot1);
    writeFile(kSlot2, row.slot2);
    EXPECT_EQ(load(), row.read);
    EXPECT_EQ(store("new"), 0);
    EXPECT_THAT(readFile(row.written), HasSubstr("new"));
    EXPECT_EQ(load(), "new");
  }
}

TEST(SharedPolicy, NeitherFollowsNorWaitsForWhatIsPlantedButClearsItAway) {
  const fs::path victim = kScratchDir / "elsewhere/function_policy_1";
  // A hard link stays within its file system.
  const fs::path ours = "/tmp/ours";
  const fs::path strangers = "/tmp/strangers";
  const std::string content = record("planted", 1);
  const std::function<void(const fs::path&)> plants[] = {
      [&](auto& slot) { create_symlink(victim, slot); },
      [&](auto& slot) { create_symlink(kScratchDir / "must-not-appear", slot); },
      [](auto& slot) { ASSERT_EQ(mkfifo(slot.c_str(), 0666), 0); },
      [](auto& slot) { create_directories(slot / "deeper"); },
      [](auto& slot) {
        writeFile(slot, record("writable by all", ~0ULL));
        permissions(slot, fs::perms{0666});
      },
      // A second name, to a file of ours and to a stranger's: what is written reaches it too.
      [&](auto& slot) { create_hard_link(ours, slot); },
      [&](auto& slot) { create_hard_link(strangers, slot); },
  };
  writeFile(victim, content);
  writeFile(ours, content);
  writeFile(strangers, content);
  ASSERT_EQ(chown(strangers.c_str(), kStranger, kStranger), 0) << "needs root";
  for (const auto& plant : plants) {
    SCOPED_TRACE(&plant - plants);
    remove_all(kDirectory);
    create_directory(kDirectory);
    permissions(kDirectory, fs::perms{0700});
    plant(kSlot1);
    EXPECT_THAT(load(), AnyOf("", "writable by all", "planted"));
    EXPECT_EQ(store("ours"), 0);
    EXPECT_EQ(load(), "ours");
    fs::remove(kSlot2);
    plant(kSlot2);
    const auto log = logOf(Level::WARNING, [] { EXPECT_EQ(store("again"), 0); });
    EXPECT_EQ(logCodes(log), Codes{2109});
    EXPECT_THAT(logTexts(log, 2109), ElementsAre(StartsWith("function_policy_2 found as a")));
    EXPECT_EQ(load(), "again");
    EXPECT_EQ(status(kSlot2).type(), fs::file_type::regular);
  }

  for (const auto& untouched : {victim, ours, strangers}) {
    EXPECT_EQ(readFile(untouched), content) << untouched;
  }
  EXPECT_FALSE(exists(victim.parent_path() / "function_policy_2"));
  EXPECT_FALSE(exists(kScratchDir / "must-not-appear"));
}

TEST(SharedPolicy, KeepsBothRecordsWhenTheSlotsAreOneFileUnderTwoNames) {
  remove_all(kDirectory);
  ASSERT_EQ(store("first"), 0);
  // Older by far, whatever the clock's resolution.
  writeFile(kSlot1, record("first", 1));
  fs::remove(kSlot2);
  create_hard_link(kSlot1, kSlot2);
  const auto log = logOf(Level::WARNING, [] { EXPECT_EQ(store("second"), 0); });
  EXPECT_THAT(logTexts(log, 2109),
              ElementsAre("function_policy_1 found as a file with 2 links, created again"));
  EXPECT_EQ(load(), "second");
  EXPECT_EQ(hard_link_count(kSlot1), 1);
  EXPECT_EQ(hard_link_count(kSlot2), 1);
  // The older record is still there to fall back on.
  EXPECT_THAT(readFile(kSlot2), HasSubstr("first"));
}

/// Makes every fstat() of the calling thread fail, which no file that opened would.
void refuseFstat() {
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  };
  const sock_fprog filter{std::size(program), const_cast<sock_filter*>(program)};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter), 0);
}

TEST(SharedPolicy, NeitherReadsNorWritesWhereItCannotTellWhatAFileIs) {
  ASSERT_EQ(store("old"), 0);
  EXPECT_EQ(runForked([] {
              const auto log = logOf(Level::ERROR, [] {
                refuseFstat();
                EXPECT_EQ(load(), "");
                EXPECT_EQ(store("new"), -1);
              });
              EXPECT_EQ(errorCodes(log), (Codes{2101, 2101, 2110, 2104}));
              EXPECT_THAT(logTexts(log, 2110),
                          ElementsAre("/tmp/.quorvel cannot be examined: Input/output error"));
            }),
            0);
  EXPECT_EQ(load(), "old");
}

TEST(SharedPolicy, LeaksNoDescriptorNotEvenTheLowest) {
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), {});
  };
  writeFile(kSlot1, "junk, which a writer removes and opens again");
  ASSERT_EQ(mkfifo(kSlot2.c_str(), 0666), 0);
  close(STDIN_FILENO);
  const auto before = openDescriptors();
  EXPECT_EQ(load(), "");
  EXPECT_EQ(store("text"), 0);
  EXPECT_EQ(load(), "text");
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace quorvel::test
