// The libc functions that the library exports. In a process that preloads it they receive every
// call, from the first constructor to the last destructor. Until a child's engine has switched
// them on they only pass the call on, and touch nothing that needs constructing.

// These would redirect or wrap the very names that are defined here.
#undef _FORTIFY_SOURCE
#undef _FILE_OFFSET_BITS

#include <netdb.h>
#include <unistd.h>

#include <cstdlib>

#include "callbacks/FileCallbacks.h"
#include "callbacks/ProcessCallbacks.h"
#include "log/Log.h"
#include "logger/Profiler.h"
#include "patcher/HooksManager.h"
#include "utils/Shield.h"

namespace {

using quorvel::ldpreload::HooksManager;
using quorvel::utils::shielded;

/// The callback of a replacement that is switched on, after `announce`; otherwise libc's function.
template <auto Replacement, typename Announce>
auto target(LD_PRELOAD_HOOK_TYPE_t type, Announce announce) {
  if (!HooksManager::isOn(type)) {
    return reinterpret_cast<decltype(Replacement)>(HooksManager::getOriginalFunction(type));
  }
  announce();
  return reinterpret_cast<decltype(Replacement)>(HooksManager::getHookedFunction(type));
}

/// The same under a profiler scope, which ends before the call.
template <auto Replacement, typename Announce>
auto timedTarget(LD_PRELOAD_HOOK_TYPE_t type, const char* timingName, Announce announce) {
  return target<Replacement>(type, [&] {
    shielded([&] {
      const quorvel::profiler::Profiler scope(timingName, HooksManager::getFuctionName(type));
      announce();
    });
  });
}

}  // namespace

#pragma GCC visibility push(default)
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name, bugprone-reserved-identifier)
extern "C" {

// These three need no dlsym(), which allocates. An allocator that is starting up may open files.
int __open(const char* path, int flags, ...);
int __open64(const char* path, int flags, ...);
int __close(int fd);

int open(const char* path, int flags, ...) {
  YUX_CREATION_MODE(mode, flags);
  if (!HooksManager::isOn(HOOK_OPEN)) return __open(path, flags, mode);
  return target<open>(HOOK_OPEN, [&] { YUX_TRACE(217) << path; })(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  YUX_CREATION_MODE(mode, flags);
  if (!HooksManager::isOn(HOOK_OPEN64)) return __open64(path, flags, mode);
  return target<open64>(HOOK_OPEN64, [&] { YUX_TRACE(218) << path; })(path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  return target<fopen>(HOOK_FOPEN, [&] { YUX_TRACE(219) << path << ", " << mode; })(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  return target<fopen64>(HOOK_FOPEN64, [&] { YUX_TRACE(220) << path << ", " << mode; })(path, mode);
}

int chmod(const char* path, mode_t mode) noexcept {
  return timedTarget<chmod>(HOOK_CHMOD, "File", [&] { YUX_DEBUG(221) << path; })(path, mode);
}

int socket(int domain, int type, int protocol) noexcept {
  return timedTarget<socket>(HOOK_SOCKET, "Host", [] { YUX_DEBUG(316); })(domain, type, protocol);
}

int connect(int fd, const sockaddr* address, socklen_t length) {
  return timedTarget<connect>(HOOK_CONNECT, "Host", [] { YUX_DEBUG(317); })(fd, address, length);
}

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  const auto next = timedTarget<getaddrinfo>(HOOK_GETADDRINFO, "Host", [] { YUX_DEBUG(318); });
  return next(node, service, hints, result);
}

FILE* popen(const char* command, const char* type) {
  return timedTarget<popen>(HOOK_POPEN, "Process", [] { YUX_DEBUG(417); })(command, type);
}

int system(const char* command) {
  return timedTarget<system>(HOOK_SYSTEM, "Process", [] {})(command);
}

int execv(const char* path, char* const* argv) noexcept {
  return timedTarget<execv>(HOOK_EXECV, "Process", [] { YUX_DEBUG(419); })(path, argv);
}

int execvp(const char* file, char* const* argv) noexcept {
  return timedTarget<execvp>(HOOK_EXECVP, "Process", [] { YUX_DEBUG(421); })(file, argv);
}

int execve(const char* path, char* const* argv, char* const* envp) noexcept {
  return timedTarget<execve>(HOOK_EXECVE, "Process", [] { YUX_DEBUG(420); })(path, argv, envp);
}

int close(int fd) {
  return HooksManager::isOn(HOOK_CLOSE) ? quorvel::hooks::ProcessCallbacks::close(fd) : __close(fd);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name, bugprone-reserved-identifier)
#pragma GCC visibility pop
