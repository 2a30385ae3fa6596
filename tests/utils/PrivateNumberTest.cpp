#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "utils/PrivateNumber.h"

namespace quorvel::test {
namespace {

using utils::kLowestPrivateNumber;
using utils::toPrivateNumber;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }
bool closesOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The limit on descriptors decides whether a number from 50 on can be had at all.
TEST(PrivateNumber, MovesADescriptorUpWhereTheLimitAllowsAndClosesItOnExecAlways) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  const struct {
    rlim_t limit;
    bool moves;
  } cases[] = {{original.rlim_cur, true},
               {kLowestPrivateNumber + 1, true},
               {kLowestPrivateNumber, false},
               {20, false}};
  for (const auto& [limit, moves] : cases) {
    SCOPED_TRACE(limit);
    // Opened without close-on-exec, which the move must not carry over.
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_LT(fd, 20);
    rlimit lowered = original;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    errno = ENOTTY;
    const int number = toPrivateNumber(fd);
    EXPECT_EQ(errno, ENOTTY);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

    if (moves) {
      EXPECT_GE(number, kLowestPrivateNumber);
      EXPECT_FALSE(isOpen(fd));
    } else {
      EXPECT_EQ(number, fd);
    }
    EXPECT_TRUE(isOpen(number));
    EXPECT_TRUE(closesOnExec(number));
    close(number);
  }
}

TEST(PrivateNumber, PassesAFailedOpenOnWithItsError) {
  errno = EMFILE;
  EXPECT_EQ(toPrivateNumber(-1), -1);
  EXPECT_EQ(errno, EMFILE);
}

}  // namespace
}  // namespace quorvel::test
