#include "logger/MessageQueue.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "logger/Log.h"

namespace quorvel::logger {
namespace {

constexpr char kName[] = "/yux_reports_queue";
constexpr long kCapacity = 10;

// Shells and process launchers treat low numbers as theirs ("exec 3>log"). Below 64, so that the
// kernel need not grow the descriptor table.
constexpr int kLowestDescriptor = 50;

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

  // A queue that is already there keeps the sizes it was made with. With a larger record every
  // receive into our buffer would fail, with a smaller one every record would be refused. The
  // queue is this process's to own, so one that differs is made again.
  mq_attr found{};
  if (mq_getattr(fd(), &found) == 0 &&
      (found.mq_maxmsg != ours.mq_maxmsg || found.mq_msgsize != ours.mq_msgsize)) {
    YUX_WARNING(1902) << " queue found with " << found.mq_maxmsg << " records of "
                      << found.mq_msgsize << " bytes, created again";
    close();
    remove();
    if (!open()) return false;
  }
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
  mq_attr attributes{};
  m_recordSize = mq_getattr(kept, &attributes) == 0 && attributes.mq_msgsize > 0
                     ? static_cast<size_t>(attributes.mq_msgsize)
                     : kMaxRecordSize;
  return true;
}

void MessageQueue::swap(MessageQueue& other) {
  const int theirs = other.m_fd.release();
  const int ours = m_fd.keep(theirs);
  other.m_fd.keep(ours);
  std::swap(m_recordSize, other.m_recordSize);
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
  char buffer[kMaxRecordSize];
  // The kernel refuses a buffer smaller than the queue's records, whatever the record's own size.
  // Only a queue that could not be made again has larger ones.
  std::unique_ptr<char[]> larger;
  char* into = buffer;
  if (m_recordSize > sizeof buffer) {
    larger = std::make_unique_for_overwrite<char[]>(m_recordSize);
    into = larger.get();
  }
  const int fd = m_fd.get();
  if (fd < 0) return {};
  int cancelState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &cancelState);
  const auto size =
      TEMP_FAILURE_RETRY(mq_receive(fd, into, std::max(m_recordSize, sizeof buffer), nullptr));
  pthread_setcancelstate(cancelState, &cancelState);
  return size > 0 ? Record(into, into + size) : Record();
}

}  // namespace quorvel::logger
