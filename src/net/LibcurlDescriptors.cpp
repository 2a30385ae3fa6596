#include "net/LibcurlDescriptors.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/Log.h"
#include "patcher/PltPatcher.h"
#include "utils/Immortal.h"
#include "utils/KeptDescriptor.h"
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
constinit std::atomic<void*> g_close = nullptr;
constinit std::atomic<void*> g_send = nullptr;
constinit std::atomic<void*> g_recv = nullptr;

template <typename Function>
Function real(const std::atomic<void*>& saved) {
  return reinterpret_cast<Function>(saved.load(std::memory_order_acquire));
}

/// A descriptor that libcurl made through us, and what it was then. libcurl keeps its connections
/// and the pairs of its handles for long; the function may put a file or socket of its own under
/// such a number meanwhile (dup2, close_range), and libcurl would then send our requests there,
/// take the answer as the service's, and close the function's descriptor.
struct Made {
  int fd;
  utils::FileIdentity identity;
  /// A connection's socket, which a transfer may use again.
  bool connection;
};

/// Under the lock LIBCURL_DESCRIPTORS. A number stays listed until libcurl closes it, also once it
/// is lost: libcurl still counts it as its own, and no descriptor of ours is put under it.
utils::Immortal<std::vector<Made>> g_made;

int closeReally(int fd) {
  const auto close = real<decltype(&::close)>(g_close);
  return close ? close(fd) : ::close(fd);
}

bool isListed(const std::vector<Made>& made, int fd) {
  return std::ranges::any_of(made, [fd](const Made& entry) { return entry.fd == fd; });
}

/// Lists `fd`, just made at a private number. Where libcurl still counts that number as a lost
/// descriptor of its own, ours moves on to one that it does not, so that libcurl's close of the
/// lost one cannot meet it.
int listMade(int fd, bool connection) {
  if (fd < 0) return fd;
  const int error = errno;
  const utils::Lock lock(utils::LockId::LIBCURL_DESCRIPTORS);
  while (isListed(*g_made, fd)) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, fd + 1);
    if (moved < 0) break;
    closeReally(fd);
    fd = moved;
  }
  if (const auto identity = utils::identityOf(fd)) {
    try {
      std::erase_if(*g_made, [fd](const Made& entry) { return entry.fd == fd; });
      g_made->push_back({fd, *identity, connection});
    } catch (const std::bad_alloc&) {
      // Unlisted, it is closed as libcurl would close it.
    }
  }
  errno = error;
  return fd;
}

/// Closes a descriptor that libcurl made through us while its number still holds it, and forgets
/// it either way, when `forUs`: within a call of ours. One that was not listed is closed as
/// libcurl asks, and so is any that a libcurl of the host's own closes, which is its business.
int closeMade(int fd, bool forUs) {
  bool listed = false;
  bool ours = false;
  {
    const utils::Lock lock(utils::LockId::LIBCURL_DESCRIPTORS);
    for (auto entry = g_made->begin(); entry != g_made->end(); ++entry) {
      if (entry->fd != fd) continue;
      listed = true;
      ours = utils::stillHolds(utils::identityOf(fd), entry->identity);
      // The threaded resolver closes its end of a pair on its own thread.
      if (forUs || ours) g_made->erase(entry);
      break;
    }
  }
  if (forUs && listed && !ours) return 0;
  return closeReally(fd);
}

int privateSocket(int domain, int type, int protocol) {
  const auto socket = real<decltype(&::socket)>(g_socket);
  if (t_callsIntoLibcurl == 0) return socket(domain, type, protocol);
  return listMade(toPrivateNumber(socket(domain, type | SOCK_CLOEXEC, protocol)), false);
}

int privateSocketpair(int domain, int type, int protocol, int pair[2]) {
  const auto socketpair = real<decltype(&::socketpair)>(g_socketpair);
  if (t_callsIntoLibcurl == 0) return socketpair(domain, type, protocol, pair);
  const int result = socketpair(domain, type | SOCK_CLOEXEC, protocol, pair);
  if (result == 0) {
    pair[0] = listMade(toPrivateNumber(pair[0]), false);
    pair[1] = listMade(toPrivateNumber(pair[1]), false);
  }
  return result;
}

/// OpenSSL's fopen64(), for its configuration and the CA bundle. A reading, which is all that it
/// does through libcurl, gets a private number; anything else is made close-on-exec at least.
/// Called from within OpenSSL, so nothing here may throw.
FILE* privateFopen64(const char* path, const char* mode) noexcept {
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
  // "e" goes among the mode's letters, before any ",ccs=" that names a character set.
  char closeOnExec[64];
  const size_t letters = std::strcspn(mode, ",");
  const size_t length = std::strlen(mode);
  // Longer than any mode that fopen knows.
  if (length + 2 > sizeof closeOnExec) return fopen(path, mode);
  std::memcpy(closeOnExec, mode, letters);
  closeOnExec[letters] = 'e';
  std::memcpy(closeOnExec + letters + 1, mode + letters, length - letters + 1);
  return fopen(path, closeOnExec);
}

// A connection's socket. The option holds whatever became of libcurl's slot.
curl_socket_t openSocket(void* /*unused*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  const auto socket = real<decltype(&::socket)>(g_socket);
  if (!socket) return CURL_SOCKET_BAD;
  return listMade(
      toPrivateNumber(socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol)),
      true);
}

/// Whether `fd` is listed as made by libcurl through us, and no longer holds what was made there.
bool isLost(int fd) {
  const utils::Lock lock(utils::LockId::LIBCURL_DESCRIPTORS);
  return std::ranges::any_of(*g_made, [fd](const Made& entry) {
    return entry.fd == fd && !utils::stillHolds(utils::identityOf(fd), entry.identity);
  });
}

int closeSocket(void* /*unused*/, curl_socket_t fd) { return closeMade(fd, true); }

// libcurl's own send() and recv(), for its requests and answers, TLS's records and its looks at
// whether a kept connection still lives: none of them may reach a descriptor of the function's.
ssize_t privateSend(int fd, const void* bytes, size_t size, int flags) {
  if (t_callsIntoLibcurl != 0 && isLost(fd)) {
    errno = ENOTCONN;
    return -1;
  }
  return real<decltype(&::send)>(g_send)(fd, bytes, size, flags);
}

ssize_t privateRecv(int fd, void* bytes, size_t size, int flags) {
  if (t_callsIntoLibcurl != 0 && isLost(fd)) {
    errno = ENOTCONN;
    return -1;
  }
  return real<decltype(&::recv)>(g_recv)(fd, bytes, size, flags);
}

/// libcurl's close(), for the pairs, which no callback closes.
int privateClose(int fd) { return closeMade(fd, t_callsIntoLibcurl != 0); }

struct Slot {
  const char* name;
  void* replacement;
  std::atomic<void*>& saved;
};

/// Whether `address` lies in the object whose slot for `name` it was read from. A lazily bound
/// slot that was never called through leads to a stub of the object's own, and calling that would
/// have the loader bind the slot over ours.
bool isOwnStub(plt_patcher_t* object, const char* name, const void* address) {
  void** slot = nullptr;
  if (plt_patcher_find(object, name, &slot) != PLT_PATCHER_SUCCESS || !slot) return false;
  Dl_info target{};
  Dl_info owner{};
  return dladdr(address, &target) != 0 && dladdr(slot, &owner) != 0 &&
         target.dli_fbase == owner.dli_fbase;
}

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
    } else if (done.oldAddress && done.oldAddress != slot.replacement &&
               !isOwnStub(object, slot.name, done.oldAddress)) {
      // A child that forked while libcurl was being opened opens it again, and finds ours there.
      // A stub leaves libc's function, looked up in the object's scope, as what the slot held.
      slot.saved = done.oldAddress;
    }
  }
}

/// The paths of the OpenSSL crypto libraries that are loaded: libcurl's TLS library reads its
/// files through one of them.
std::vector<std::string> loadedCryptoLibraries() {
  std::vector<std::string> found;
  dl_iterate_phdr(
      // The loader's lock is held across the callback, and no exception may pass the loader:
      // out of memory, the list ends where it got to.
      [](dl_phdr_info* info, size_t /*size*/, void* data) noexcept {
        const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        const std::string_view name = path.substr(path.rfind('/') + 1);
        if (!name.starts_with("libcrypto.so")) return 0;
        try {
          static_cast<std::vector<std::string>*>(data)->emplace_back(path);
          return 0;
        } catch (...) {
          return 1;
        }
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
      {"close", reinterpret_cast<void*>(&privateClose), g_close},
      {"send", reinterpret_cast<void*>(&privateSend), g_send},
      {"recv", reinterpret_cast<void*>(&privateRecv), g_recv},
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
  curl_easy_setopt(static_cast<CURL*>(handle), CURLOPT_CLOSESOCKETFUNCTION, &closeSocket);
}

bool keptConnectionLost() {
  const utils::Lock lock(utils::LockId::LIBCURL_DESCRIPTORS);
  return std::ranges::any_of(*g_made, [](const Made& entry) {
    return entry.connection && !utils::stillHolds(utils::identityOf(entry.fd), entry.identity);
  });
}

}  // namespace quorvel::net
