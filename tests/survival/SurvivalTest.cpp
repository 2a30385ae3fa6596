// Long lives of a main process whose children preload the real library. A sanitizer's allocator
// would distort the memory figures, and does not survive fork() among threads.

#include <sys/wait.h>

#include "callbacks/ProcessCallbacks.h"
#include "engine/Function.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using hooks::ProcessCallbacks;
using namespace testing;

class Survival : public FunctionTest {
 protected:
  Survival() { fs::create_symlink(kBuildDir / "lib/libosyux.so", kLibrary); }

  /// Runs `round` a tenth as often to warm up, then `rounds` times.
  void expectNoGrowth(int rounds, const std::function<void(int)>& round) {
    for (int i = 0; i < rounds / 10; ++i) round(i);
    flush();
    const long memory = memoryInKiB();
    const auto descriptors = descriptorCount();
    for (int i = 0; i < rounds && !HasFailure(); ++i) round(i);
    flush();
    const long growth = memoryInKiB() - memory;
    std::cerr << "grew by " << growth << " KiB\n";
    EXPECT_LT(growth, 1024);
    EXPECT_LE(descriptorCount(), descriptors);
  }

 private:
  /// Heap and stacks. Pages of files come and go as the kernel sees fit.
  static long memoryInKiB() {
    const std::string status = readFile("/proc/self/status");
    return std::stol(status.substr(status.find("RssAnon:") + 8));
  }

  static long descriptorCount() {
    return std::distance(fs::directory_iterator("/proc/self/fd"), {});
  }
};

int statusOf(pid_t child) {
  int status = -1;
  return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
}

TEST_F(Survival, AHundredThousandInvocationsLeaveNothingBehind) {
  // The window keeps the stand-in service from setting the pace: fifty posts every other second.
  start(guarding("block") + refreshedEvery(1) + reportingAtMost(50, 1));
  int serial = 0;
  expectNoGrowth(100'000, [&](int i) {
    const std::string name = "unique-" + std::to_string(++serial);
    startInvocation(name);
    EXPECT_TRUE(doesOrdinaryWork() && opens("/tmp/" + name));
    if (i % 200 == 0) {
      EXPECT_FALSE(receives((kAttack + name).c_str()));
    }
    HandleBeforeComplete();
  });
  EXPECT_GT(delivered("file", "report"), 100);
  EXPECT_GT(delivered("io", "block"), 500);
}

char* const kTrue[] = {const_cast<char*>("/bin/true"), nullptr};

/// As Java does it: the callback runs in our memory, and on success never returns to clean up.
int startThroughVfork() {
  // NOLINTBEGIN(clang-analyzer-*vfork,clang-analyzer-unix.Vfork)
  const pid_t child = vfork();
  if (child == 0) _exit(ProcessCallbacks::execve(kTrue[0], kTrue, environ));
  // NOLINTEND(clang-analyzer-*vfork,clang-analyzer-unix.Vfork)
  return statusOf(child);
}

int startThroughFork() {
  const pid_t child = ProcessCallbacks::fork();
  if (child == 0) _exit(ProcessCallbacks::execv(kTrue[0], kTrue));
  return statusOf(child);
}

int startThroughSystem() { return ProcessCallbacks::system("exec /bin/true"); }
int startThroughPopen() { return pclose(ProcessCallbacks::popen("exec /bin/true", "r")); }

TEST_F(Survival, AThousandProcessStartsLeaveNothingBehind) {
  // So that even one start in ten which loses its copy of the environment exceeds the limit.
  setEnvironment({{"PADDING", std::string(32'768, 'x')}});
  start(section("process", "alert", {reportAll()}));
  std::atomic<int> started = 0;
  const auto startFive = [&] {
    for (const auto way : {startThroughVfork, startThroughFork, startThroughSystem,
                           startThroughVfork, startThroughPopen}) {
      EXPECT_EQ(way(), 0);
      ++started;
    }
  };
  // Twenty starts in each invocation.
  expectNoGrowth(50, [&](int) {
    startInvocation();
    {
      // Threads that end, and one that stays.
      const std::jthread threads[] = {std::jthread(startFive), std::jthread(startFive),
                                      std::jthread(startFive)};
      startFive();
    }
    endInvocation();
  });
  EXPECT_EQ(delivered("process", "report"), started);
}

TEST_F(Survival, ForksAmongCheckingThreadsNeitherHangNorHarmTheParent) {
  constexpr int kForks = 1000;
  start(guarding("block") + refreshedEvery(0));
  {
    const Busy threads(3, [] { EXPECT_TRUE(doesOrdinaryWork()); });
    const Busy agent(1, [] {
      startInvocation();
      HandleBeforeComplete();
    });
    std::vector<pid_t> children;
    for (int i = 1; i <= kForks; ++i) {
      // Python 3 forks past our callback.
      const pid_t child = i % 2 ? fork() : ProcessCallbacks::fork();
      if (child == 0) {
        alarm(30);
        const bool checked = doesOrdinaryWork() && HasCodeInjection(kAttack) &&
                             !HasCodeInjection("harmless") && calls("InAChild");
        if (i % 3 == 0) _exit(!checked);
        if (i % 3 == 1) TerminateZERIV();
        std::exit(!checked);
      }
      children.push_back(child);
      if (i % 4 != 0) continue;
      for (const pid_t pid : std::exchange(children, {}))
        ASSERT_EQ(statusOf(pid), 0) << "fork " << i;
    }
  }
  startInvocation();
  endInvocation();
  int fromChildren = 0;
  for (const auto& item : services.items("api")) {
    if (item["action"] == "InAChild") fromChildren += item["count"].asInt();
  }
  // A child is silent about a record that finds no room, but the parent's threads then find none.
  EXPECT_THAT(kForks - fromChildren, AllOf(Ge(0), Le(2 * refusedRecords(printed()))));
  expectAProtectedInvocation();
}

}  // namespace
}  // namespace quorvel::test
