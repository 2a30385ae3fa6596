#include "utils/PipeSignalHeld.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace quorvel::utils {
namespace {

sigset_t onlyPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool pipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

PipeSignalHeld::PipeSignalHeld() noexcept {
  const sigset_t pipe = onlyPipe();
  pthread_sigmask(SIG_BLOCK, &pipe, &m_previous);
  m_pendingBefore = pipePending();
}

PipeSignalHeld::~PipeSignalHeld() {
  const int error = errno;
  // Ours is pending on this thread alone, so taking it does not take one that the host raised
  // meanwhile elsewhere; one already pending before would have absorbed ours.
  if (m_raised && !m_pendingBefore && pipePending()) {
    const sigset_t pipe = onlyPipe();
    const timespec now{};
    TEMP_FAILURE_RETRY(sigtimedwait(&pipe, nullptr, &now));
  }
  pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  errno = error;
}

}  // namespace quorvel::utils
