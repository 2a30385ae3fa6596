#pragma once

#include <mqueue.h>

#include <ctime>
#include <string_view>

#include "logger/MessageUtils.h"

namespace quorvel::logger {

/// The moment `milliseconds` from now on the clock that queues and semaphores wait by.
timespec deadlineIn(unsigned milliseconds);

/// One descriptor of the POSIX queue that the processes of a function share.
class MessageQueue {
 public:
  MessageQueue() = default;
  ~MessageQueue() { close(); }
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  /// Creates the queue when there is none.
  bool openForReading();
  bool openForWriting();
  void close();
  static void remove();

  bool isOpen() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  /// A quick no for most descriptors, which needs no transport to ask.
  static bool mayBeOurs(int fd);
  /// False too when the host has since put something else under our number.
  bool is(int fd) const;

  /// Returns 0 or the error number.
  int send(std::string_view bytes, unsigned priority, const timespec& deadline) const;
  /// Waits for a record, which is empty on failure. The thread can be cancelled in here.
  Record receive() const;

 private:
  bool adopt(mqd_t fd);

  mqd_t m_fd = -1;
};

}  // namespace quorvel::logger
