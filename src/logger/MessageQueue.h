#pragma once

#include <mqueue.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "report/MessageUtils.h"
#include "utils/KeptDescriptor.h"

namespace quorvel::logger {

// Descriptors of the logger are known as every kept descriptor of the library is.
using utils::FileIdentity;
using utils::identityOf;
using utils::KeptDescriptor;
using utils::SharedIdentity;
using utils::stillHolds;

/// The moment `milliseconds` from now on the clock that queues and semaphores wait by.
timespec deadlineIn(unsigned milliseconds);

/// One descriptor of the POSIX queue that the processes of a function share. The host can take
/// its number from under us; send() and receive() then fail with EBADF, and the side is open no
/// more until it is opened again.
///
/// Every open goes by the queue's name, and takes only a queue that is as the main process makes
/// it: our sizes, our owner, and no way in for others than the owner and its group. Whoever else
/// could read it would take our records, and with other sizes every record or every receive fails.
class MessageQueue {
 public:
  MessageQueue() = default;
  ~MessageQueue() { close(); }
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  /// Opens the queue for `access` (O_RDONLY or O_WRONLY). The `owner`, the main process, creates
  /// it when there is none, and makes again one that is not as its own; anyone else leaves such a
  /// queue alone. Where a queue was found that is not as ours, `found` says so and what came of it,
  /// for warning 1902; it is logged by the caller, who may hold a lock that the line needs.
  /// False with errno from the open; see isPassing().
  bool open(int access, bool owner, std::string& found);
  /// Whether an open that failed with `error` may succeed a moment later: the process or the
  /// system was out of descriptors. A queue that cannot be made, one not as ours, or a name that
  /// leads nowhere stays so.
  static bool isPassing(int error) { return error == EMFILE || error == ENFILE; }
  /// Takes the other's descriptor, and gives it this one's.
  void swap(MessageQueue& other);
  /// Closes the descriptor while it still holds the queue.
  void close();
  /// Removes the name for good: from now on no open makes the queue again, not even one of the
  /// worker that follows the name, until makeAgain(). A process that ends, halting on a block or
  /// shutting its transport down, leaves no queue behind.
  static void remove();
  /// For the first open of a transport that is made anew. Under the lock QUEUE_SIDES.
  static void makeAgain() { m_removed.store(false, std::memory_order_relaxed); }
  /// Whether the name was given up. Under the lock QUEUE_SIDES.
  static bool removed() { return m_removed.load(std::memory_order_relaxed); }
  /// A close-on-exec copy of `fd` under a number that the host is unlikely to use for its own
  /// ends, counted among ours by mayBeOurs(); -1 when `fd` is not open or no number is free.
  static int keepAside(int fd);

  /// Without looking whether the number still holds the queue.
  bool isOpen() const { return m_fd.number() >= 0; }
  int fd() const { return m_fd.number(); }
  /// Whether the descriptor is still the side of the queue that it was opened as. Forgets it when
  /// not.
  bool isHeld() const { return m_fd.getExactly() >= 0; }
  /// Whether both are open on one and the same queue, each with its own access.
  bool isOnQueueOf(const MessageQueue& other) const {
    return isOpen() && other.isOpen() && m_fd.identity().sameFile(other.m_fd.identity());
  }
  /// A quick no for most descriptors, which needs no transport to ask.
  static bool mayBeOurs(int fd) { return (m_numbersUsed & bitOf(fd)) != 0; }
  /// False too when the host has since put something else under our number.
  bool is(int fd) const { return m_fd.is(fd); }

  /// Returns 0 or the error number. Costs one fstat more than the send. Where the number now holds
  /// the other side of the queue, the send fails with EBADF, and isHeld() says no.
  int send(std::string_view bytes, unsigned priority, const timespec& deadline) const;
  /// Waits for a record until `deadline`. Returns 0 or the error number, ETIMEDOUT when none came
  /// in time. The thread can be cancelled in here.
  int receive(Record& record, const timespec& deadline) const;

 private:
  bool adopt(mqd_t fd);
  static uint64_t bitOf(int fd) { return uint64_t{1} << (static_cast<unsigned>(fd) % 64); }

  /// One bit for each number that a queue has had in this process, modulo 64.
  static constinit inline std::atomic<uint64_t> m_numbersUsed = 0;
  static constinit inline std::atomic<bool> m_removed = false;

  KeptDescriptor m_fd;
};

}  // namespace quorvel::logger
