#include "logger/MessageQueue.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/CommonUtils.h"
#include "utils/Lock.h"
#include "utils/Ownership.h"
#include "utils/PrivateNumber.h"

namespace quorvel::logger {
namespace {

constexpr char kName[] = "/yux_reports_queue";
constexpr long kCapacity = 10;

/// How the queue open under `fd` differs from one that this process made with `ours`: in its
/// sizes, its owner, or a mode that lets in others than the owner and the group. Empty when it
/// does not.
std::string differenceOf(mqd_t fd, const mq_attr& ours) {
  mq_attr found{};
  struct stat status {};
  if (mq_getattr(fd, &found) != 0 || fstat(fd, &status) != 0) return "attributes unknown";
  std::string sizes;
  if (found.mq_maxmsg != ours.mq_maxmsg || found.mq_msgsize != ours.mq_msgsize) {
    sizes = std::to_string(found.mq_maxmsg) + " records of " + std::to_string(found.mq_msgsize) +
            " bytes";
  }
  const std::string rest = utils::differenceFromOurs(status, S_IROTH | S_IWOTH);
  return sizes + (sizes.empty() || rest.empty() ? "" : ", ") + rest;
}

}  // namespace

timespec deadlineIn(unsigned milliseconds) {
  constexpr long kSecond = 1'000'000'000;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long nanoseconds = now.tv_nsec + 1'000'000L * milliseconds;
  return {now.tv_sec + nanoseconds / kSecond, nanoseconds % kSecond};
}

bool MessageQueue::open(int access, bool owner, std::string& found) {
  mq_attr ours{};
  ours.mq_maxmsg = kCapacity;
  ours.mq_msgsize = kMaxRecordSize;
  const bool creates = owner && !m_removed.load(std::memory_order_relaxed);
  const auto openByName = [&] {
    const int flags = access | O_CLOEXEC | (creates ? O_CREAT : 0);
    return adopt(mq_open(kName, flags, 0660, creates ? &ours : nullptr));
  };
  found.clear();
  if (!openByName()) {
    // The kernel says EMFILE both for a process out of descriptors, which passes, and for a user
    // whose queues hold all the bytes that they may, which does not. An open that does not create
    // needs the descriptor alone.
    if (creates && errno == EMFILE) {
      const mqd_t probe = mq_open(kName, access | O_CLOEXEC);
      const int error = probe < 0 && errno == ENOENT ? ENOSPC : EMFILE;
      if (probe >= 0) mq_close(probe);
      errno = error;
    }
    return false;
  }

  // A queue that is already there keeps the sizes, the owner and the mode it was made with.
  const std::string difference = differenceOf(fd(), ours);
  if (difference.empty()) return true;
  close();
  found = " queue found with " + difference;
  // Only the main process may replace it: a child's own queue would have no reader.
  if (!owner) {
    found += ", not used";
    return false;
  }
  if (mq_unlink(kName) != 0) {
    found += ", cannot be removed: " + utils::CommonUtils::errorText(errno);
    return false;
  }
  if (!openByName()) {
    found += ", removed, cannot be created again: " + utils::CommonUtils::errorText(errno);
    return false;
  }
  // Someone was quicker between the removal and our open.
  if (const std::string again = differenceOf(fd(), ours); !again.empty()) {
    close();
    found += ", removed, and found again with " + again;
    return false;
  }
  found += ", created again";
  return true;
}

int MessageQueue::keepAside(int fd) {
  const int copy = utils::privateCopyOf(fd);
  if (copy >= 0) m_numbersUsed |= bitOf(copy);
  return copy;
}

bool MessageQueue::adopt(mqd_t fd) {
  if (fd < 0) return false;
  const auto opened = identityOf(fd);
  int kept = keepAside(fd);
  // A thread of the function may have put a file of its own under the copy's number meanwhile.
  // The number is the function's then, and the queue stays where it was opened.
  if (kept >= 0 && !(opened && stillHolds(identityOf(kept), *opened))) kept = -1;
  if (kept < 0) {
    kept = fd;
    m_numbersUsed |= bitOf(kept);
  } else {
    mq_close(fd);
  }
  const int replaced = opened ? m_fd.keep(kept, *opened) : m_fd.keep(kept);
  if (replaced >= 0) mq_close(replaced);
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

void MessageQueue::remove() {
  // Under the lock of the sides, under which the worker opens the queue by name: an open of it
  // either comes before, and the queue that it made goes, or after, and makes none.
  const utils::Lock lock(utils::LockId::QUEUE_SIDES);
  m_removed.store(true, std::memory_order_relaxed);
  mq_unlink(kName);
}

int MessageQueue::send(std::string_view bytes, unsigned priority, const timespec& deadline) const {
  const int fd = m_fd.get();
  if (fd < 0) return EBADF;
  const auto result =
      TEMP_FAILURE_RETRY(mq_timedsend(fd, bytes.data(), bytes.size(), priority, &deadline));
  return result == 0 ? 0 : errno;
}

int MessageQueue::receive(Record& record, const timespec& deadline) const {
  // The kernel refuses a buffer smaller than the queue's records. The worker reads only a queue
  // that has our sizes: open() takes no other.
  char buffer[kMaxRecordSize];
  record.clear();
  const int fd = m_fd.get();
  if (fd < 0) return EBADF;
  int cancelState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &cancelState);
  const auto size =
      TEMP_FAILURE_RETRY(mq_timedreceive(fd, buffer, sizeof buffer, nullptr, &deadline));
  const int error = size < 0 ? errno : 0;
  pthread_setcancelstate(cancelState, &cancelState);
  if (size > 0) record.assign(buffer, buffer + size);
  return error;
}

}  // namespace quorvel::logger
