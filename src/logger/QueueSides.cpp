#include "logger/QueueSides.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "logger/Log.h"
#include "utils/Lock.h"

namespace quorvel::logger {
namespace {

using utils::Lock;
using utils::LockId;

constexpr char kNoQueue[] = " cout will be using instead of queue";

}  // namespace

QueueSides::QueueSides(bool isMainProcess) : m_owner(isMainProcess ? getpid() : 0) {}

bool QueueSides::openReadSide() {
  std::string found;
  bool opened = false;
  {
    const Lock lock(LockId::QUEUE_SIDES);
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
  {
    const Lock lock(LockId::QUEUE_SIDES);
    opened = side.open(O_WRONLY, ownsQueue(), found);
  }
  // Before the lines below, which come this way.
  m_gone = !opened;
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
  MessageQueue::remove();
}

int QueueSides::send(std::string_view bytes, unsigned priority, const timespec& deadline) {
  if (gone()) return EBADF;
  if (m_owner == 0) return sendOnce(bytes, priority, deadline);
  int error = m_writeSide.send(bytes, priority, deadline);
  if (error == EBADF && reopenWriteSide(false)) error = m_writeSide.send(bytes, priority, deadline);
  return error;
}

int QueueSides::sendOnce(std::string_view bytes, unsigned priority, const timespec& deadline) {
  int error = EBADF;
  // Twice, for a number that the function took between our open and our send.
  for (int attempt = 0; attempt < 2 && error == EBADF; ++attempt) {
    MessageQueue once;
    std::string found;
    if (!once.open(O_WRONLY, false, found)) {
      // Until the main process makes its queue again, this record has nowhere to go.
      if (!found.empty() && !m_foreignSeen.exchange(true)) YUX_WARNING(1902) << found;
      return EBADF;
    }
    error = once.send(bytes, priority, deadline);
  }
  return error;
}

// The host closed our number or put a file of its own under it. The queue is still there under
// its name, so this process's lines and reports go on arriving.
bool QueueSides::reopenWriteSide(bool replace) {
  // Takes the descriptor that it replaces, and closes it on the way out if that is still ours.
  MessageQueue replaced;
  std::string found;
  bool opened = false;
  {
    // Held across no blocking call: opening a queue does not wait.
    const Lock lock(LockId::QUEUE_SIDES);
    if (gone()) return false;
    if (!replace && m_writeSide.isHeld()) return true;
    opened = replaced.open(O_WRONLY, ownsQueue(), found);
    if (opened) m_writeSide.swap(replaced);
  }
  // Logged without the lock, since the lines may come this way; and once the queue is marked
  // gone, so that they do not come back here. One error, whichever side finds it gone first.
  if (!opened) {
    if (m_gone.exchange(true)) return false;
    if (!found.empty()) YUX_WARNING(1902) << found;
    YUX_ERROR(1900);
    return false;
  }
  if (!found.empty()) YUX_WARNING(1902) << found;
  YUX_INFO(3500) << " write queue fd opened " << m_writeSide.fd();
  return true;
}

int QueueSides::receive(Record& record, const timespec& deadline) const {
  return m_readSide.receive(record, deadline);
}

bool QueueSides::sidesApart() const {
  return m_readSide.isOpen() && m_writeSide.isOpen() && !m_writeSide.isOnQueueOf(m_readSide);
}

// Lost like the write side. Children go on sending to the queue under its name.
bool QueueSides::reopenReadSide() {
  std::string found;
  bool opened = false;
  {
    const Lock lock(LockId::QUEUE_SIDES);
    if (gone()) return false;
    opened = m_readSide.open(O_RDONLY, true, found);
  }
  if (!opened) {
    abandon(found);
    return false;
  }
  if (!found.empty()) YUX_WARNING(1902) << found;
  YUX_INFO(3501) << " read queue fd opened " << m_readSide.fd();
  // A queue made again under the name is where our own records must go too.
  if (sidesApart()) reopenWriteSide(true);
  return true;
}

void QueueSides::abandon(const std::string& found) {
  if (m_gone.exchange(true)) return;
  if (!found.empty()) YUX_WARNING(1902) << found;
  YUX_ERROR(1901) << kNoQueue;
}

}  // namespace quorvel::logger
