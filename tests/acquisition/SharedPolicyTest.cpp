#include "acquisition/SharedPolicy.h"

#include <gmock/gmock.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "support/FakeEngine.h"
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

int store(const std::string& text, types::POLICY_TYPE type = types::FUNCTION_POLICY) {
  return SharedPolicy(type).storePolicy(text);
}

std::string load(types::POLICY_TYPE type = types::FUNCTION_POLICY) {
  return SharedPolicy(type).getLatestPolicy();
}

std::string record(const std::string& text, uint64_t time) {
  std::string bytes;
  for (const uint64_t number : {uint64_t{0xA2B4C6D8}, uint64_t{text.size()}, time}) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(number >> (8 * i));
  }
  return bytes + text + "\0\n\n\n\n\n\n\n"s;
}

TEST(SharedPolicy, WritesItsRecordWithTheAgreedNamesAndModes) {
  const auto now = [] {
    return std::chrono::system_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
  };
  umask(0);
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
  EXPECT_EQ(status(kDirectory).permissions(), fs::perms{0766});
  EXPECT_EQ(status(kSlot1).permissions(), fs::perms{0666});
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

TEST(SharedPolicy, NeitherFollowsNorWaitsForWhatIsPlanted) {
  const fs::path victim = kScratchDir / "elsewhere/function_policy_1";
  const std::string content = record("planted", 1);
  const std::function<void(const fs::path&)> plants[] = {
      [&](auto& slot) { create_symlink(victim, slot); },
      [&](auto& slot) { create_symlink(kScratchDir / "must-not-appear", slot); },
      [](auto& slot) { ASSERT_EQ(mkfifo(slot.c_str(), 0666), 0); },
      [](auto& slot) { create_directory(slot); },
  };
  writeFile(victim, content);
  for (const auto& plant : plants) {
    SCOPED_TRACE(&plant - plants);
    remove_all(kDirectory);
    create_directory(kDirectory);
    plant(kSlot1);
    EXPECT_EQ(load(), "");
    EXPECT_EQ(store("ours"), 0);
    EXPECT_EQ(load(), "ours");
    fs::remove(kSlot2);
    plant(kSlot2);
    const auto log = logOf(Level::ERROR, [] { EXPECT_EQ(store("ours"), -1); });
    EXPECT_EQ(errorCodes(log), (Codes{2100, 2100, 2103, 2104}));
  }

  remove_all(kDirectory);
  create_directory_symlink(victim.parent_path(), kDirectory);
  EXPECT_EQ(load(), "");
  EXPECT_EQ(store("ours"), -1);

  EXPECT_EQ(readFile(victim), content);
  EXPECT_FALSE(exists(victim.parent_path() / "function_policy_2"));
  EXPECT_FALSE(exists(kScratchDir / "must-not-appear"));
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

TEST(SharedPolicy, WritesWhereItCannotTellTheSizeButDoesNotRead) {
  ASSERT_EQ(store("old"), 0);
  EXPECT_EQ(runForked([] {
              const auto log = logOf(Level::ERROR, [] {
                refuseFstat();
                EXPECT_EQ(load(), "");
                EXPECT_EQ(store("new"), 0);
              });
              EXPECT_EQ(errorCodes(log), (Codes{2101, 2101, 2101, 2101}));
            }),
            0);
  EXPECT_EQ(load(), "new");
  EXPECT_THAT(readFile(kSlot1), HasSubstr("new"));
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
