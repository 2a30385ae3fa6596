#pragma once

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "logger/MessageQueue.h"

namespace quorvel::logger {

/// The transport's ways into the queue, and what it does when the function takes them.
///
/// The main process keeps a read side for its worker and a write side for its senders. The host
/// may close their numbers or put files of its own under them; a side that it took is opened again
/// by name, the write side by whichever sender finds it lost and the read side by the worker. The
/// worker also follows the name to a queue made again under it. Where the process is out of
/// descriptors for a moment, the open is tried again later, and a few records that could not be
/// sent meanwhile are kept to go out first with the next. Only a lasting refusal (a queue that
/// cannot be made, or one that is not as ours) makes the queue gone, and the transport goes on as
/// one that never had a queue.
///
/// A child keeps nothing between two records: a shell takes every close-on-exec number of 10 or
/// above for a copy that it saved itself, and would put our queue back under a number that its
/// script asked for. It opens the queue for each record and closes it after, so that it finds a
/// queue that its main process made, or made again, after it started.
///
/// Owned by the transport. send() may be called from any thread; the read side is the worker's.
/// Opens, replacements and the kept records are under the lock QUEUE_SIDES; sends and receives
/// are made without it.
class QueueSides {
 public:
  /// What came of opening a side again.
  enum class Opened { YES, NOT_NOW, NEVER };
  /// Where the name leads, as the worker finds it.
  enum class Moved { NO, YES, GONE };

  explicit QueueSides(bool isMainProcess);

  /// The main process's read side, which makes the queue. Logs what it found; false without one.
  bool openReadSide();
  /// The write side, kept in the main process and only tried in a child. Logs what came of it;
  /// false without one, and in the main process the queue is then gone.
  bool openWriteSide();
  /// Closes the read side and removes the queue's name.
  void removeQueue();

  /// This process made the queue, as opposed to a child or a forked copy of the main process.
  bool ownsQueue() const { return m_owner != 0 && m_owner == getpid(); }
  /// No record is sent any more.
  bool gone() const { return m_gone.load(std::memory_order_relaxed); }
  bool isOurs(int fd) const { return m_readSide.is(fd) || m_writeSide.is(fd); }

  /// Returns 0 or the error number. A send that finds its descriptor gone or replaced opens the
  /// queue again and sends once more: the record is lost only where the queue cannot be had.
  /// Where that is for a moment, the record is kept, and 0 returned, while there is room.
  int send(std::string_view bytes, unsigned priority, const timespec& deadline);
  /// Sends what was kept, without waiting for room.
  void sendKept();
  /// On the worker: waits for a record until `deadline`. Returns 0 or the error number; EBADF
  /// when the read side is lost, which reopenReadSide() then mends.
  int receive(Record& record, const timespec& deadline) const;
  /// On the worker, for a read side that was lost, or a write side that went to another queue
  /// under the name.
  Opened reopenReadSide();
  /// On the worker: whether the name now leads to another queue than the one that it reads, made
  /// again or replaced by someone. If so, the senders of this process are moved to it at once, and
  /// the worker, once it has drained the queue that it reads, takes it with followName(). NO also
  /// where the name leads nowhere that can be had for a moment; GONE where it cannot be had any
  /// more.
  Moved nameMoved();
  void followName();
  /// On the worker, for a queue that cannot be read: marks it gone, and logs error 1901 after
  /// warning 1902 for what was `found`, if this is the first to find it so.
  void abandon(const std::string& found = {});

 private:
  /// A record to send later.
  struct Kept {
    std::string bytes;
    unsigned priority;
  };

  /// Opens the write side again unless another thread has, or `replace` asks for a new one even
  /// so. NEVER once the queue is gone.
  Opened reopenWriteSide(bool replace, int& error);
  /// One try at sending, on the write side or a child's descriptor. Returns 0 or the error number.
  int sendNow(std::string_view bytes, unsigned priority, const timespec& deadline);
  /// A child's send, on a descriptor of its own for this record alone.
  int sendOnce(std::string_view bytes, unsigned priority, const timespec& deadline);
  /// Keeps a record that could not be sent for a moment; false when there is no room.
  bool keep(std::string_view bytes, unsigned priority);
  /// Sends what was kept, in its order, before a record that waits until `deadline`. Returns 0,
  /// or the error that stopped it with the rest still kept.
  int sendKeptFirst(const timespec& deadline);
  /// Whether the senders of this process now write to another queue than the worker reads.
  bool sidesApart() const;
  /// Logs what an open that failed found, and marks the queue gone unless the failure passes.
  Opened failed(int error, const std::string& found, unsigned code);

  /// The main process; 0 in the transport of a child.
  const pid_t m_owner;
  MessageQueue m_readSide;
  /// Replaced under the lock; sent on without it.
  MessageQueue m_writeSide;
  /// Where the name leads now, between nameMoved() and followName(); the worker's.
  MessageQueue m_nextReadSide;
  std::vector<Kept> m_kept;
  /// Whether m_kept holds anything, for a look without the lock.
  std::atomic<bool> m_anyKept = false;
  std::atomic<bool> m_gone = false;
  /// A child logs the first foreign queue that it finds, not one for each record.
  std::atomic<bool> m_foreignSeen = false;
};

}  // namespace quorvel::logger
