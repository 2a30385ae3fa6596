#include "logger/QueueSides.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "log/Log.h"
#include "utils/Lock.h"

namespace quorvel::logger {
namespace {

using utils::Lock;
using utils::LockId;

constexpr char kNoQueue[] = " cout will be using instead of queue";
/// Records kept while the process is out of descriptors: as many as the queue holds.
constexpr size_t kMaxKept = 10;

}  // namespace

QueueSides::QueueSides(bool isMainProcess) : m_owner(isMainProcess ? getpid() : 0) {}

bool QueueSides::openReadSide() {
  std::string found;
  bool opened = false;
  {
    const Lock lock(LockId::QUEUE_SIDES);
    MessageQueue::makeAgain();
    opened = m_readSide.open(O_RDONLY, true, found);
  }
  if (!found.empty()) YUX_WARNING(1902) << found;
  if (opened) YUX_INFO(3501) << " read queue fd opened " << m_readSide.fd();
  return opened;
}

bool QueueSides::openWriteSide() {
  std::string found;
  // A child only learns whether there is a queue for it, and logs that once; see sendOnce().
  MessageQueue probe;
  MessageQueue& side = m_owner != 0 ? m_writeSide : probe;
  bool opened = false;
  int error = 0;
  {
    const Lock lock(LockId::QUEUE_SIDES);
    opened = side.open(O_WRONLY, ownsQueue(), found);
    error = errno;
  }
  // Out of descriptors at this moment: the first send tries again.
  if (!opened && found.empty() && MessageQueue::isPassing(error)) return false;
  // Before the lines below, which come this way. A child's next record looks again: the main
  // process may be making its queue again at this moment.
  m_gone = !opened && m_owner != 0;
  if (!found.empty()) {
    m_foreignSeen = true;
    YUX_WARNING(1902) << found;
  }
  if (opened) {
    YUX_INFO(3500) << " write queue fd opened " << side.fd();
  } else {
    YUX_ERROR(1900);
  }
  return opened;
}

void QueueSides::removeQueue() {
  m_readSide.close();
  m_nextReadSide.close();
  MessageQueue::remove();
}

int QueueSides::send(std::string_view bytes, unsigned priority, const timespec& deadline) {
  if (gone()) return EBADF;
  int error = m_anyKept.load(std::memory_order_relaxed) ? sendKeptFirst(deadline) : 0;
  if (error == 0) error = sendNow(bytes, priority, deadline);
  if (MessageQueue::isPassing(error) && !gone() && keep(bytes, priority)) return 0;
  return error;
}

void QueueSides::sendKept() {
  if (m_anyKept.load(std::memory_order_relaxed) && !gone()) sendKeptFirst(deadlineIn(0));
}

int QueueSides::sendNow(std::string_view bytes, unsigned priority, const timespec& deadline) {
  if (m_owner == 0) return sendOnce(bytes, priority, deadline);
  int error = m_writeSide.send(bytes, priority, deadline);
  if (error != EBADF) return error;
  switch (reopenWriteSide(false, error)) {
    case Opened::YES: return m_writeSide.send(bytes, priority, deadline);
    case Opened::NOT_NOW: return error;
    case Opened::NEVER: break;
  }
  return EBADF;
}

int QueueSides::sendOnce(std::string_view bytes, unsigned priority, const timespec& deadline) {
  int error = EBADF;
  // Twice, for a number that the function took between our open and our send.
  for (int attempt = 0; attempt < 2 && error == EBADF; ++attempt) {
    MessageQueue once;
    std::string found;
    if (!once.open(O_WRONLY, false, found)) {
      if (found.empty() && MessageQueue::isPassing(errno)) return errno;
      // Until the main process makes its queue again, this record has nowhere to go.
      if (!found.empty() && !m_foreignSeen.exchange(true)) YUX_WARNING(1902) << found;
      return EBADF;
    }
    error = once.send(bytes, priority, deadline);
  }
  return error;
}

bool QueueSides::keep(std::string_view bytes, unsigned priority) {
  const Lock lock(LockId::QUEUE_SIDES);
  if (m_kept.size() >= kMaxKept) return false;
  try {
    m_kept.push_back({std::string(bytes), priority});
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_anyKept = true;
  return true;
}

int QueueSides::sendKeptFirst(const timespec& deadline) {
  std::vector<Kept> kept;
  {
    const Lock lock(LockId::QUEUE_SIDES);
    kept.swap(m_kept);
    m_anyKept = false;
  }
  size_t sent = 0;
  int error = 0;
  for (; sent < kept.size() && error == 0; ++sent) {
    error = sendNow(kept[sent].bytes, kept[sent].priority, deadline);
  }
  if (error == 0) return 0;
  // The one that failed and those behind it go back in front of any kept meanwhile.
  const Lock lock(LockId::QUEUE_SIDES);
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(sent - 1));
  for (Kept& later : m_kept) {
    if (kept.size() < kMaxKept) kept.push_back(std::move(later));
  }
  m_kept.swap(kept);
  m_anyKept = !m_kept.empty();
  return error;
}

QueueSides::Opened QueueSides::failed(int error, const std::string& found, unsigned code) {
  if (found.empty() && MessageQueue::isPassing(error)) return Opened::NOT_NOW;
  // Logged once the queue is marked gone, so that the lines do not come back here. One error,
  // whichever side finds it gone first.
  if (m_gone.exchange(true)) return Opened::NEVER;
  if (!found.empty()) YUX_WARNING(1902) << found;
  if (code == 1901) {
    YUX_ERROR(1901) << kNoQueue;
  } else {
    YUX_ERROR(1900);
  }
  return Opened::NEVER;
}

// The host closed our number or put a file of its own under it. The queue is still there under
// its name, so this process's lines and reports go on arriving.
QueueSides::Opened QueueSides::reopenWriteSide(bool replace, int& error) {
  // Takes the descriptor that it replaces, and closes it on the way out if that is still ours.
  MessageQueue replaced;
  std::string found;
  bool opened = false;
  {
    // Held across no blocking call: opening a queue does not wait.
    const Lock lock(LockId::QUEUE_SIDES);
    if (gone()) return Opened::NEVER;
    if (!replace && m_writeSide.isHeld()) return Opened::YES;
    opened = replaced.open(O_WRONLY, ownsQueue(), found);
    error = errno;
    if (opened) m_writeSide.swap(replaced);
  }
  // Logged without the lock, since the lines may come this way.
  if (!opened) return failed(error, found, 1900);
  if (!found.empty()) YUX_WARNING(1902) << found;
  YUX_INFO(3500) << " write queue fd opened " << m_writeSide.fd();
  return Opened::YES;
}

int QueueSides::receive(Record& record, const timespec& deadline) const {
  return m_readSide.receive(record, deadline);
}

bool QueueSides::sidesApart() const {
  return m_readSide.isOpen() && m_writeSide.isOpen() && !m_writeSide.isOnQueueOf(m_readSide);
}

// Lost like the write side. Children go on sending to the queue under its name.
QueueSides::Opened QueueSides::reopenReadSide() {
  std::string found;
  bool opened = false;
  int error = 0;
  {
    const Lock lock(LockId::QUEUE_SIDES);
    if (gone()) return Opened::NEVER;
    opened = m_readSide.open(O_RDONLY, true, found);
    error = errno;
  }
  if (!opened) return failed(error, found, 1901);
  if (!found.empty()) YUX_WARNING(1902) << found;
  YUX_INFO(3501) << " read queue fd opened " << m_readSide.fd();
  // A queue made again under the name is where our own records must go too.
  if (sidesApart()) reopenWriteSide(true, error);
  return Opened::YES;
}

// Opening by name makes the queue where there is none, and makes again one that is not as ours,
// so a name that the function removed, or made again as it liked, leads to our queue again.
QueueSides::Moved QueueSides::nameMoved() {
  std::string found;
  bool opened = false;
  int error = 0;
  {
    const Lock lock(LockId::QUEUE_SIDES);
    if (gone()) return Moved::GONE;
    // The process is ending: what is still queued is read where it is.
    if (MessageQueue::removed()) return Moved::NO;
    opened = m_nextReadSide.open(O_RDONLY, true, found);
    error = errno;
    if (opened && m_nextReadSide.isOnQueueOf(m_readSide) && m_readSide.isHeld()) {
      m_nextReadSide.close();
      return Moved::NO;
    }
  }
  if (!opened) return failed(error, found, 1901) == Opened::NEVER ? Moved::GONE : Moved::NO;
  if (!found.empty()) YUX_WARNING(1902) << found;
  YUX_INFO(3501) << " read queue fd opened " << m_nextReadSide.fd();
  reopenWriteSide(true, error);
  return Moved::YES;
}

void QueueSides::followName() {
  const Lock lock(LockId::QUEUE_SIDES);
  // The side that was read until now, drained, is closed while it is still ours.
  m_readSide.swap(m_nextReadSide);
  m_nextReadSide.close();
}

void QueueSides::abandon(const std::string& found) {
  if (m_gone.exchange(true)) return;
  if (!found.empty()) YUX_WARNING(1902) << found;
  YUX_ERROR(1901) << kNoQueue;
}

}  // namespace quorvel::logger
