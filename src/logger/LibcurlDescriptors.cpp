#include "logger/LibcurlDescriptors.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hooks/PltPatcher.h"
#include "logger/Log.h"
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
constinit std::atomic<void*> g_fopen64 = nullptr;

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

/// OpenSSL's fopen64(), for its configuration and the CA bundle. A reading, which is all that it
/// does through libcurl, gets a private number; anything else is made close-on-exec at least.
FILE* privateFopen64(const char* path, const char* mode) {
  const auto fopen = real<decltype(&::fopen64)>(g_fopen64);
  if (t_callsIntoLibcurl == 0 || !mode) return fopen(path, mode);
  if (std::string_view(mode) == "r" || std::string_view(mode) == "rb") {
    const int fd = toPrivateNumber(openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return nullptr;
    FILE* const file = fdopen(fd, mode);
    if (!file) {
      const int error = errno;
      close(fd);
      errno = error;
    }
    return file;
  }
  return fopen(path, (std::string(mode) + 'e').c_str());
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

/// Points the slots of the opened object at ours, with one question to the kernel for the page
/// that they share. The caller holds the hooks lock.
template <size_t Count>
void rewrite(plt_patcher_t* object, const Slot (&slots)[Count]) {
  plt_patcher_replacement replacements[Count];
  const Slot* rewritten[Count];
  size_t used = 0;
  for (const Slot& slot : slots) {
    // Without libc's function to call on, the slot stays as it is.
    if (!slot.saved.load(std::memory_order_relaxed)) continue;
    rewritten[used] = &slot;
    replacements[used++] = {slot.name, slot.replacement};
  }
  plt_patcher_replace_all(object, replacements, used);
  for (size_t i = 0; i < used; ++i) {
    const plt_patcher_replacement& done = replacements[i];
    const Slot& slot = *rewritten[i];
    // An object that does not call the function has nothing of it to move.
    if (done.result == PLT_PATCHER_FUNCTION_NOT_FOUND) continue;
    if (done.result != PLT_PATCHER_SUCCESS) {
      YUX_ERROR(300) << slot.name;
    } else if (done.oldAddress && done.oldAddress != slot.replacement) {
      // A child that forked while libcurl was being opened opens it again, and finds ours there.
      slot.saved = done.oldAddress;
    }
  }
}

/// The paths of the OpenSSL crypto libraries that are loaded: libcurl's TLS library reads its
/// files through one of them.
std::vector<std::string> loadedCryptoLibraries() {
  std::vector<std::string> found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t /*size*/, void* data) {
        const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        const std::string_view name = path.substr(path.rfind('/') + 1);
        if (name.starts_with("libcrypto.so")) {
          static_cast<std::vector<std::string>*>(data)->emplace_back(path);
        }
        return 0;
      },
      &found);
  return found;
}

}  // namespace

IntoLibcurl::IntoLibcurl() noexcept { ++t_callsIntoLibcurl; }

IntoLibcurl::~IntoLibcurl() { --t_callsIntoLibcurl; }

void ownDescriptorsOf(void* libcurl) {
  const Slot sockets[] = {
      {"socket", reinterpret_cast<void*>(&privateSocket), g_socket},
      {"socketpair", reinterpret_cast<void*>(&privateSocketpair), g_socketpair},
  };
  // OpenSSL opens its files with fopen64() wherever there is a choice, as with every 64-bit glibc.
  // Each slot costs a reading of /proc/self/maps, so its fopen(), which it does not use for them,
  // keeps its own.
  const Slot files[] = {
      {"fopen64", reinterpret_cast<void*>(&privateFopen64), g_fopen64},
  };
  // Looked up in libcurl's own scope, where they are libc's, so that ours can call on even before
  // a slot has told what it held.
  for (const auto table : {std::span<const Slot>(sockets), std::span<const Slot>(files)}) {
    for (const Slot& slot : table) {
      if (!slot.saved.load(std::memory_order_relaxed)) slot.saved = dlsym(libcurl, slot.name);
    }
  }

  const utils::Lock lock(utils::LockId::HOOKS);
  plt_patcher_t* opened = nullptr;
  if (plt_patcher_open_by_handle(&opened, libcurl) == PLT_PATCHER_SUCCESS) {
    rewrite(opened, sockets);
  } else {
    YUX_WARNING(400) << "function_name=socket library=libcurl plt_err=" << plt_patcher_error();
  }
  plt_patcher_close(opened);
  for (const std::string& crypto : loadedCryptoLibraries()) {
    if (plt_patcher_open(&opened, crypto.c_str()) == PLT_PATCHER_SUCCESS) {
      rewrite(opened, files);
    } else {
      YUX_WARNING(400) << "function_name=fopen library=" << crypto
                       << " plt_err=" << plt_patcher_error();
    }
    plt_patcher_close(opened);
  }
}

void ownSocketsOf(void* handle) {
  // Should libcurl refuse, its connections come through the slot for socket() instead.
  curl_easy_setopt(static_cast<CURL*>(handle), CURLOPT_OPENSOCKETFUNCTION, &openSocket);
}

}  // namespace quorvel::net
