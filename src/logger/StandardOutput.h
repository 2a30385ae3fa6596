#pragma once

#include <atomic>
#include <string_view>

#include "logger/KeptDescriptor.h"

namespace quorvel::logger {

/// Standard output as it was when the transport was made, which is where our lines belong. The
/// function may point descriptor 1 elsewhere for a while, at a file that a child then reads or at
/// a pipe that captures output, and switch it back.
///
/// One for the process, constant-initialised, since lines are printed before our constructors and
/// after our destructors. The main process keeps a copy of descriptor 1 while its worker may print;
/// keepCopy() and releaseCopy() are for the transport's constructor and destructor. Any thread may
/// write().
class StandardOutput {
 public:
  static StandardOutput& instance();

  /// Notes what descriptor 1 is now.
  void noteAtStart();
  void keepCopy();
  /// Closes the copy while it is still ours: the host may have put a file of its own under it.
  void releaseCopy();
  bool isCopy(int fd) const { return m_copy.is(fd); }

  /// Writes all of `line` in as few writes as the file takes, and nowhere when standard output as
  /// it was at the start is not to be had.
  void write(std::string_view line) const;

 private:
  enum Seen { NOT_YET, OPEN, CLOSED };

  /// The kept copy. Without it, a fresh copy of descriptor 1 that is ours alone, checked, and to be
  /// closed after the write; -1 for nowhere.
  struct Target {
    int fd = -1;
    bool fresh = false;
  };
  Target target() const;

  KeptDescriptor m_copy;
  /// Written after the identity.
  std::atomic<Seen> m_atStart = NOT_YET;
  std::atomic<dev_t> m_device = 0;
  std::atomic<ino_t> m_inode = 0;
  std::atomic<int> m_access = -1;
};

}  // namespace quorvel::logger
