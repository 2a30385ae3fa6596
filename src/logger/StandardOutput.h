#pragma once

#include <atomic>
#include <string_view>

#include "utils/KeptDescriptor.h"

namespace quorvel::logger {

// Descriptors of the logger are known as every kept descriptor of the library is.
using utils::FileIdentity;
using utils::identityOf;
using utils::KeptDescriptor;
using utils::SharedIdentity;
using utils::stillHolds;

/// Standard output as it was when the transport was made, which is where our lines belong. The
/// function may point descriptor 1 elsewhere for a while, at a file that a child then reads or at
/// a pipe that captures output, and switch it back.
///
/// One for the process, constant-initialised, since lines are printed before our constructors and
/// after our destructors. The main process keeps one copy of descriptor 1 while its transport
/// lives, and takes it again when the function took its number; keepCopy() and releaseCopy() are
/// for the transport's constructor and destructor. A child keeps nothing of ours between two lines.
/// Any thread may write(); a copy is taken again under the lock STANDARD_OUTPUT.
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
  /// it was at the start is not to be had. A reader that has gone costs the line, and never the
  /// host its life: SIGPIPE is not delivered.
  void write(std::string_view line) const;

 private:
  enum Seen { NOT_YET, OPEN, CLOSED };

  /// The kept copy. Without it, a copy of descriptor 1 that is ours alone, checked, and to be
  /// closed after the write; -1 for nowhere.
  struct Target {
    int fd = -1;
    bool fresh = false;
  };
  Target target() const;
  /// A close-on-exec copy of descriptor 1 while it is still standard output as it was at the
  /// start: at a private number, or at any where `anyNumber` and no private one is free. -1 with
  /// errno otherwise; EBADF for a descriptor 1 that leads elsewhere, with the copy that was taken
  /// in `toClose`, for the caller to close once it holds no lock.
  int copyOfStart(bool anyNumber, int& toClose) const;
  /// Takes the kept copy again, once, for whichever thread finds it lost first. -1 with errno.
  int keepAgain() const;
  /// write() once it is counted among the writes under way.
  void writeCounted(std::string_view line) const;
  /// Closes a copy that was given back once the writes that may have taken it are done.
  void closeWhenUnused(int copy);

  mutable KeptDescriptor m_copy;
  /// Whether a copy is kept, between keepCopy() and releaseCopy().
  std::atomic<bool> m_keeping = false;
  /// The writes under way, counted by the parity of the era that they began in. Giving a copy back
  /// begins an era, and waits for the writes of the one before: the number is the function's once
  /// closed, and a write that took the copy just before may not have reached it yet.
  std::atomic<unsigned> m_era = 0;
  mutable std::atomic<int> m_writers[2] = {0, 0};
  /// Written after the identity.
  std::atomic<Seen> m_atStart = NOT_YET;
  SharedIdentity m_start;
};

}  // namespace quorvel::logger
