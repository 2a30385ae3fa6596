#include "logger/StandardOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "logger/MessageQueue.h"
#include "utils/Lock.h"
#include "utils/PipeSignalHeld.h"

namespace quorvel::logger {
namespace {

constexpr int kTimeoutMs = 1000;

constinit StandardOutput g_standardOutput;

/// No private number to be had: the limit lies at or below them, or all of them are taken.
bool noPrivateNumber(int error) { return error == EINVAL || error == EMFILE; }

}  // namespace

StandardOutput& StandardOutput::instance() { return g_standardOutput; }

void StandardOutput::noteAtStart() {
  const auto now = identityOf(STDOUT_FILENO);
  m_start.store(now.value_or(FileIdentity{}));
  m_atStart.store(now ? OPEN : CLOSED, std::memory_order_release);
}

void StandardOutput::keepCopy() {
  m_keeping = true;
  int toClose = -1;
  if (const int copy = copyOfStart(false, toClose); copy >= 0) {
    if (const int replaced = m_copy.keep(copy, m_start.load()); replaced >= 0) {
      closeWhenUnused(replaced);
    }
  }
  if (toClose >= 0) ::close(toClose);
}

void StandardOutput::releaseCopy() {
  m_keeping = false;
  if (const int copy = m_copy.release(); copy >= 0) closeWhenUnused(copy);
}

// Writes that began before the copy was given back count in the era that ends here; those that
// begin later find it gone. A write that outlasts its own time for the file leaves the copy open,
// close-on-exec and above the function's numbers, rather than have it closed under it.
void StandardOutput::closeWhenUnused(int copy) {
  // A write that reads the new era finds the copy given back. One of the old era either counted
  // before the look below, or reads the count after it and so the copy given back too: the look
  // is a read-modify-write of the count, which orders it with the write's own.
  const unsigned ended = m_era.fetch_add(1, std::memory_order_acq_rel) & 1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kTimeoutMs);
  while (m_writers[ended].fetch_add(0, std::memory_order_acq_rel) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::yield();
  }
  ::close(copy);
}

int StandardOutput::copyOfStart(bool anyNumber, int& toClose) const {
  int copy = MessageQueue::keepAside(STDOUT_FILENO);
  // A number below ours is the host's to reuse the moment that we close it, so it is held for
  // one write only, and only where nothing better is free.
  if (copy < 0 && anyNumber && noPrivateNumber(errno)) {
    copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  }
  if (copy < 0) return -1;
  const auto copied = identityOf(copy);
  if (stillHolds(copied, m_start.load())) return copy;
  // Descriptor 1 leads elsewhere. The copy is closed while it is one of descriptor 1, and so
  // ours; a number that holds neither is a file that another thread of the function put there.
  if (copied && stillHolds(identityOf(STDOUT_FILENO), *copied)) toClose = copy;
  errno = EBADF;
  return -1;
}

int StandardOutput::keepAgain() const {
  int copy = -1;
  int toClose = -1;
  int error = EINVAL;
  {
    const utils::Lock lock(utils::LockId::STANDARD_OUTPUT);
    // Another thread may have taken it while this one waited.
    if (const int fd = m_copy.getExactly(); fd >= 0) return fd;
    if (m_keeping) {
      copy = copyOfStart(false, toClose);
      error = errno;
      // The copy that was lost is the function's now, so there is nothing to close.
      if (copy >= 0) m_copy.keep(copy, m_start.load());
    }
  }
  // Not under the lock: a close may be logged, and the line printed.
  if (toClose >= 0) ::close(toClose);
  errno = error;
  return copy;
}

// Descriptor 1 is the function's to point anywhere, at any moment, so it is never written on once
// there is something to compare it with: a check of it and then a write to it could be split by a
// dup2 of another thread. A copy taken after the check that it was standard output could not: the
// function does not know its number.
StandardOutput::Target StandardOutput::target() const {
  // With the access mode: a descriptor of the same file that only reads would swallow the line.
  if (const int fd = m_copy.getExactly(); fd >= 0) return {fd, false};
  switch (m_atStart.load(std::memory_order_acquire)) {
    case NOT_YET: return {STDOUT_FILENO, false};
    case CLOSED: return {};
    case OPEN: break;
  }
  // One copy taken again, rather than one for each line: a number that comes and goes is one
  // that the function's own dup2 and close can meet.
  if (m_keeping.load(std::memory_order_relaxed)) {
    if (const int fd = keepAgain(); fd >= 0) return {fd, false};
    if (!noPrivateNumber(errno)) return {};
  }
  int toClose = -1;
  const int copy = copyOfStart(true, toClose);
  const int error = errno;
  if (toClose >= 0) ::close(toClose);
  errno = error;
  return {copy, copy >= 0};
}

void StandardOutput::write(std::string_view line) const {
  std::atomic<int>& writers = m_writers[m_era.load(std::memory_order_acquire) & 1];
  writers.fetch_add(1, std::memory_order_acq_rel);
  writeCounted(line);
  writers.fetch_sub(1, std::memory_order_release);
}

void StandardOutput::writeCounted(std::string_view line) const {
  Target to = target();
  if (to.fd < 0) return;
  utils::PipeSignalHeld quiet;
  // The kept copy may be closed between our look and our write; the line then goes to the copy
  // taken again, once.
  bool retaken = false;
  for (std::string_view rest = line; !rest.empty();) {
    const auto written = TEMP_FAILURE_RETRY(::write(to.fd, rest.data(), rest.size()));
    if (written > 0) {
      rest.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    if (written < 0 && errno == EPIPE) {
      quiet.raised();
      break;
    }
    if (written < 0 && errno == EBADF && !to.fresh && !retaken && rest.size() == line.size()) {
      retaken = true;
      to = target();
      if (to.fd < 0) return;
      continue;
    }
    // Node.js makes its standard output non-blocking, and our copies share that with it.
    pollfd output{to.fd, POLLOUT, 0};
    if (errno != EAGAIN || TEMP_FAILURE_RETRY(poll(&output, 1, kTimeoutMs)) <= 0) break;
  }
  if (to.fresh) ::close(to.fd);
}

}  // namespace quorvel::logger
