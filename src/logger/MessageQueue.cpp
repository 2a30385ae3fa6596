#include "logger/MessageQueue.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "logger/Log.h"
#include "utils/CommonUtils.h"

namespace quorvel::logger {
namespace {

constexpr char kName[] = "/yux_reports_queue";
constexpr long kCapacity = 10;

// Shells and process launchers treat low numbers as theirs ("exec 3>log"). Below 64, so that the
// kernel need not grow the descriptor table.
constexpr int kLowestDescriptor = 50;

/// How the queue open under `fd` differs from one that this process made with `ours`: in its
/// sizes, its owner, or a mode that lets in others than the owner and the group. Empty when it
/// does not.
std::string differenceOf(mqd_t fd, const mq_attr& ours) {
  mq_attr found{};
  struct stat status {};
  if (mq_getattr(fd, &found) != 0 || fstat(fd, &status) != 0) return "attributes unknown";
  std::string differences;
  const auto add = [&differences](const std::string& text) {
    differences += (differences.empty() ? "" : ", ") + text;
  };
  if (found.mq_maxmsg != ours.mq_maxmsg || found.mq_msgsize != ours.mq_msgsize) {
    add(std::to_string(found.mq_maxmsg) + " records of " + std::to_string(found.mq_msgsize) +
        " bytes");
  }
  if (status.st_uid != geteuid()) add("owner " + std::to_string(status.st_uid));
  if ((status.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    char mode[8] = {};
    std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777U);
    add(std::string("mode ") + mode);
  }
  return differences;
}

}  // namespace

timespec deadlineIn(unsigned milliseconds) {
  constexpr long kSecond = 1'000'000'000;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long nanoseconds = now.tv_nsec + 1'000'000L * milliseconds;
  return {now.tv_sec + nanoseconds / kSecond, nanoseconds % kSecond};
}

bool MessageQueue::openForReading() {
  mq_attr ours{};
  ours.mq_maxmsg = kCapacity;
  ours.mq_msgsize = kMaxRecordSize;
  const auto open = [&] {
    return adopt(mq_open(kName, O_CREAT | O_RDONLY | O_CLOEXEC, 0660, &ours));
  };
  if (!open()) return false;

  // A queue that is already there keeps the sizes, the owner and the mode it was made with. With a
  // larger record every receive into our buffer would fail, with a smaller one every record would
  // be refused, and whoever else may read it takes our records away from the worker. The queue is
  // this process's to own, so one that differs is made again; one that cannot be is not used.
  const std::string found = differenceOf(fd(), ours);
  if (found.empty()) return true;
  close();
  const std::string what = " queue found with " + found;
  if (mq_unlink(kName) != 0) {
    const int error = errno;
    YUX_WARNING(1902) << what << ", cannot be removed: " << utils::CommonUtils::errorText(error);
    return false;
  }
  if (!open()) {
    const int error = errno;
    YUX_WARNING(1902) << what << ", removed, cannot be created again: "
                      << utils::CommonUtils::errorText(error);
    return false;
  }
  // Someone was quicker between the removal and our open.
  if (const std::string again = differenceOf(fd(), ours); !again.empty()) {
    close();
    YUX_WARNING(1902) << what << ", removed, and found again with " << again;
    return false;
  }
  YUX_WARNING(1902) << what << ", created again";
  return true;
}

bool MessageQueue::openForWriting() { return adopt(mq_open(kName, O_WRONLY | O_CLOEXEC)); }

int MessageQueue::keepAside(int fd) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, kLowestDescriptor);
  if (copy >= 0) m_numbersUsed |= bitOf(copy);
  return copy;
}

bool MessageQueue::adopt(mqd_t fd) {
  if (fd < 0) return false;
  int kept = keepAside(fd);
  if (kept < 0) {
    kept = fd;
    m_numbersUsed |= bitOf(kept);
  } else {
    mq_close(fd);
  }
  if (const int replaced = m_fd.keep(kept); replaced >= 0) mq_close(replaced);
  return true;
}

void MessageQueue::swap(MessageQueue& other) {
  const int theirs = other.m_fd.release();
  const int ours = m_fd.keep(theirs);
  other.m_fd.keep(ours);
}

void MessageQueue::close() {
  if (const int fd = m_fd.release(); fd >= 0) mq_close(fd);
}

void MessageQueue::remove() { mq_unlink(kName); }

int MessageQueue::send(std::string_view bytes, unsigned priority, const timespec& deadline) const {
  const int fd = m_fd.get();
  if (fd < 0) return EBADF;
  const auto result =
      TEMP_FAILURE_RETRY(mq_timedsend(fd, bytes.data(), bytes.size(), priority, &deadline));
  return result == 0 ? 0 : errno;
}

Record MessageQueue::receive() const {
  // The kernel refuses a buffer smaller than the queue's records. The worker reads only a queue
  // that has our sizes: openForReading() uses no other.
  char buffer[kMaxRecordSize];
  const int fd = m_fd.get();
  if (fd < 0) return {};
  int cancelState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &cancelState);
  const auto size = TEMP_FAILURE_RETRY(mq_receive(fd, buffer, sizeof buffer, nullptr));
  pthread_setcancelstate(cancelState, &cancelState);
  return size > 0 ? Record(buffer, buffer + size) : Record();
}

}  // namespace quorvel::logger
