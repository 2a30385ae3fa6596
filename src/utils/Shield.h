#pragma once

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace quorvel::utils {

/// Runs `body` so that the host cannot tell: errno is left as it was, no exception escapes, and
/// the thread is not cancelled halfway through our locks.
template <typename Body>
void shielded(Body&& body) noexcept {
  const int savedErrno = errno;
  int cancelState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
  try {
    body();
  } catch (...) {
    // Out of memory or of threads. Logging would need the same, and the caller fails open.
  }
  pthread_setcancelstate(cancelState, &cancelState);
  errno = savedErrno;
}

/// The same for a body with a result; `fallback` is the result when it throws.
template <typename Result, typename Body>
Result shielded(Result fallback, Body&& body) noexcept {
  shielded([&] { fallback = body(); });
  return fallback;
}

/// Threads started in this scope inherit a mask that leaves the host's signals to the host's
/// threads. Faults stay deliverable.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &m_previous);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t m_previous{};
};

}  // namespace quorvel::utils
