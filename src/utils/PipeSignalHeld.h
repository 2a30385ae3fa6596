#pragma once

#include <csignal>

namespace quorvel::utils {

/// Keeps a write of ours from killing the host. A write to a pipe whose reader has gone raises
/// SIGPIPE on the writing thread, and a host in C, C++, Go or Rust may leave SIGPIPE at its
/// default, which ends the process. While one of these lives, SIGPIPE stays pending on the calling
/// thread instead; when it goes, the one that our write raised is taken back, and the thread's mask
/// is as it was. A SIGPIPE that was pending before is the host's, and stays pending.
///
/// For one thread, on its own stack, around writes of ours alone.
class PipeSignalHeld {
 public:
  PipeSignalHeld() noexcept;
  ~PipeSignalHeld();
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  /// Tells that a write of ours failed with EPIPE, and so raised the signal.
  void raised() noexcept { m_raised = true; }

 private:
  sigset_t m_previous{};
  bool m_pendingBefore = false;
  bool m_raised = false;
};

}  // namespace quorvel::utils
