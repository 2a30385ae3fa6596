#include "logger/LibcurlDescriptors.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>

#include "hooks/PltPatcher.h"
#include "logger/Log.h"
#include "utils/Handles.h"
#include "utils/Lock.h"
#include "utils/PrivateNumber.h"

namespace quorvel::net {
namespace {

using utils::toPrivateNumber;

/// How many calls of ours into libcurl this thread is inside.
constinit thread_local unsigned t_callsIntoLibcurl = 0;

/// What libcurl called before its slots led to us: libc's functions, or what the host had put
/// there. Written before libcurl is published as open, and never again.
constinit std::atomic<void*> g_socket = nullptr;
constinit std::atomic<void*> g_socketpair = nullptr;

template <typename Function>
Function real(const std::atomic<void*>& saved) {
  return reinterpret_cast<Function>(saved.load(std::memory_order_acquire));
}

int privateSocket(int domain, int type, int protocol) {
  const auto socket = real<decltype(&::socket)>(g_socket);
  if (t_callsIntoLibcurl == 0) return socket(domain, type, protocol);
  return toPrivateNumber(socket(domain, type | SOCK_CLOEXEC, protocol));
}

int privateSocketpair(int domain, int type, int protocol, int pair[2]) {
  const auto socketpair = real<decltype(&::socketpair)>(g_socketpair);
  if (t_callsIntoLibcurl == 0) return socketpair(domain, type, protocol, pair);
  const int result = socketpair(domain, type | SOCK_CLOEXEC, protocol, pair);
  if (result == 0) {
    pair[0] = toPrivateNumber(pair[0]);
    pair[1] = toPrivateNumber(pair[1]);
  }
  return result;
}

// A connection's socket. The option holds whatever became of libcurl's slot.
curl_socket_t openSocket(void* /*unused*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  const auto socket = real<decltype(&::socket)>(g_socket);
  if (!socket) return CURL_SOCKET_BAD;
  return toPrivateNumber(
      socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol));
}

struct Slot {
  const char* name;
  void* replacement;
  std::atomic<void*>& saved;
};

}  // namespace

IntoLibcurl::IntoLibcurl() noexcept { ++t_callsIntoLibcurl; }

IntoLibcurl::~IntoLibcurl() { --t_callsIntoLibcurl; }

void ownDescriptorsOf(void* libcurl) {
  const Slot slots[] = {
      {"socket", reinterpret_cast<void*>(&privateSocket), g_socket},
      {"socketpair", reinterpret_cast<void*>(&privateSocketpair), g_socketpair},
  };
  // Looked up in libcurl's own scope, where it finds libc's, so that ours can call on even before
  // the slot has told what it held.
  for (const Slot& slot : slots) {
    if (!slot.saved.load(std::memory_order_relaxed)) slot.saved = dlsym(libcurl, slot.name);
  }

  const utils::Lock lock(utils::LockId::HOOKS);
  plt_patcher_t* opened = nullptr;
  if (plt_patcher_open_by_handle(&opened, libcurl) != PLT_PATCHER_SUCCESS) {
    YUX_WARNING(400) << "function_name=socket library=libcurl plt_err=" << plt_patcher_error();
    return;
  }
  const utils::Owned<plt_patcher_t, plt_patcher_close> patcher(opened);
  for (const Slot& slot : slots) {
    if (!slot.saved.load(std::memory_order_relaxed)) continue;
    void* previous = nullptr;
    const int result = plt_patcher_replace(opened, slot.name, slot.replacement, &previous);
    // A libcurl that does not call the function has nothing of it to move.
    if (result == PLT_PATCHER_FUNCTION_NOT_FOUND) continue;
    if (result != PLT_PATCHER_SUCCESS) {
      YUX_ERROR(300) << slot.name;
    } else if (previous && previous != slot.replacement) {
      // A child that forked while libcurl was being opened opens it again, and finds ours there.
      slot.saved = previous;
    }
  }
}

void ownSocketsOf(void* handle) {
  // Should libcurl refuse, its connections come through the slot for socket() instead.
  curl_easy_setopt(static_cast<CURL*>(handle), CURLOPT_OPENSOCKETFUNCTION, &openSocket);
}

}  // namespace quorvel::net
