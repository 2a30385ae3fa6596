// The one way to libcurl. curlpp is linked into the library, and its calls of libcurl, like ours,
// land in the definitions below, which are hidden: they neither leave the library nor take the
// place of a libcurl that the program uses itself. Each looks its function up on first use, opening
// libcurl if it must, and forwards.

// Our definitions must not meet curl.h's type-checking macros of the same names.
#define CURL_DISABLE_TYPECHECK
#include "net/LibCurl.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <new>

#include "log/Log.h"
#include "net/LibcurlDescriptors.h"

// What curlpp calls includes parts of libcurl's interface that it has since deprecated.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quorvel::net {
namespace {

constexpr const char* kLibcurl = "libcurl.so.4";

// A Node.js executable exports an OpenSSL of its own, which libcurl's TLS library would otherwise
// be bound to. The sanitizers refuse RTLD_DEEPBIND, and their builds have no Node.js to fear.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

/// The oldest libcurl that takes every option that we set: CURLOPT_QUICK_EXIT came with 7.87.0.
constexpr unsigned kOldestVersion = 0x075700;
constexpr const char* kOldestVersionText = "7.87.0";

/// Where the open stands. UNDER_WAY is seen only while a thread holds g_openMutex.
enum class Opening { NOT_YET, UNDER_WAY, OPEN, FAILED };

constinit std::atomic<Opening> g_opening = Opening::NOT_YET;
/// Held across dlopen(), by whichever thread needs libcurl first. A child forked meanwhile gets a
/// new one (resetLibcurlInForkedChild).
constinit std::mutex g_openMutex;
/// Written before OPEN is published.
constinit void* g_library = nullptr;

/// Whether the program itself defines OpenSSL's functions, as a Node.js executable does. A libcurl
/// that was loaded without RTLD_DEEPBIND then has its TLS library bound to them, and a transfer
/// crashes; on Python, Java and .NET the same copy would be bound to the shared OpenSSL.
bool programDefinesOpenSSL() {
  const void* function = dlsym(RTLD_DEFAULT, "SSL_CTX_new");
  if (!function) return false;
  const auto address = reinterpret_cast<uintptr_t>(function);
  // The program is the first object that the loader lists.
  return dl_iterate_phdr(
             [](dl_phdr_info* info, size_t /*size*/, void* data) {
               const auto wanted = *static_cast<const uintptr_t*>(data);
               for (int i = 0; i < info->dlpi_phnum; ++i) {
                 const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                 const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                 if (segment.p_type == PT_LOAD && wanted >= begin &&
                     wanted < begin + segment.p_memsz) {
                   return 1;
                 }
               }
               return -1;
             },
             const_cast<uintptr_t*>(&address)) == 1;
}

/// libcurl, opened and of a version that we can use; or null with error 2704. An older one, or a
/// copy that the host loaded and bound to its own OpenSSL, stays loaded, unused: its TLS library
/// may have registered exit handlers.
void* open() {
  void* library = dlopen(kLibcurl, RTLD_NOW | RTLD_NOLOAD);
  if (library && programDefinesOpenSSL()) {
    YUX_ERROR(2704) << kLibcurl << " was loaded before us, bound to the program's OpenSSL";
    return nullptr;
  }
  if (!library) library = dlopen(kLibcurl, kOpenFlags);
  if (!library) {
    YUX_ERROR(2704) << dlerror();
    return nullptr;
  }
  const auto versionInfo =
      reinterpret_cast<decltype(&::curl_version_info)>(dlsym(library, "curl_version_info"));
  if (!versionInfo) {
    YUX_ERROR(2704) << kLibcurl << " has no curl_version_info";
    return nullptr;
  }
  const curl_version_info_data* version = versionInfo(CURLVERSION_NOW);
  if (version->version_num < kOldestVersion) {
    YUX_ERROR(2704) << "libcurl " << version->version << " is older than " << kOldestVersionText;
    return nullptr;
  }
  ownDescriptorsOf(library);
  return library;
}

void* library() {
  if (const Opening state = g_opening.load(std::memory_order_acquire);
      state != Opening::NOT_YET && state != Opening::UNDER_WAY) {
    return g_library;
  }
  const std::lock_guard opening(g_openMutex);
  if (g_opening.load(std::memory_order_relaxed) == Opening::NOT_YET) {
    g_opening.store(Opening::UNDER_WAY, std::memory_order_relaxed);
    g_library = open();
    g_opening.store(g_library ? Opening::OPEN : Opening::FAILED, std::memory_order_release);
  }
  return g_library;
}

/// One libcurl function, looked up the first time that it is called, so that one which the
/// library never calls cannot matter.
struct Function {
  const char* name;
  std::atomic<void*> address = nullptr;
};

/// Marks a function that the library lacks.
char g_missing;

// Those that the parts of curlpp in use and we call, and the rest that curlpp names.
// clang-format off
#define YUX_LIBCURL_FUNCTIONS(X) \
  X(curl_easy_cleanup) \
  X(curl_easy_duphandle) \
  X(curl_easy_getinfo) \
  X(curl_easy_init) \
  X(curl_easy_perform) \
  X(curl_easy_reset) \
  X(curl_easy_setopt) \
  X(curl_easy_unescape) \
  X(curl_escape) \
  X(curl_formfree) \
  X(curl_free) \
  X(curl_getdate) \
  X(curl_getenv) \
  X(curl_global_cleanup) \
  X(curl_global_init) \
  X(curl_multi_add_handle) \
  X(curl_multi_cleanup) \
  X(curl_multi_fdset) \
  X(curl_multi_info_read) \
  X(curl_multi_init) \
  X(curl_multi_perform) \
  X(curl_multi_remove_handle) \
  X(curl_multi_strerror) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(curl_unescape) \
  X(curl_version)
// clang-format on

#define YUX_FUNCTION(name) constinit Function g_##name{#name};
YUX_LIBCURL_FUNCTIONS(YUX_FUNCTION)
#undef YUX_FUNCTION

/// The address of `function` in libcurl, or null when libcurl or it is missing. Without lock:
/// threads that race resolve the same address, and only the one that marks it missing logs.
void* resolve(Function& function) {
  void* address = function.address.load(std::memory_order_acquire);
  if (address == &g_missing) return nullptr;
  if (address) return address;
  void* const opened = library();
  if (!opened) return nullptr;
  address = dlsym(opened, function.name);
  if (address) {
    function.address.store(address, std::memory_order_release);
    return address;
  }
  void* expected = nullptr;
  if (function.address.compare_exchange_strong(expected, &g_missing)) {
    YUX_ERROR(2704) << kLibcurl << " has no " << function.name;
  }
  return nullptr;
}

/// The single argument of curl_easy_setopt() and curl_easy_getinfo(): a long, a curl_off_t or
/// a pointer, which x86-64 passes alike. No option of ours takes a double.
void* onlyArgument(va_list arguments) { return va_arg(arguments, void*); }

}  // namespace

bool openLibcurl() { return library() != nullptr; }

void resetLibcurlInForkedChild() {
  // Another thread may have held the mutex, also in the instants before it marks the open under
  // way and after it marks it done; that thread did not come along.
  new (&g_openMutex) std::mutex;
  // It was opening libcurl. What the loader had done of that came along; the child opens it again
  // when it needs it, and the loader finds that part done.
  if (g_opening.load(std::memory_order_relaxed) == Opening::UNDER_WAY) {
    g_opening.store(Opening::NOT_YET, std::memory_order_relaxed);
  }
}

}  // namespace quorvel::net

/// Calls libcurl's `name` with the arguments, or gives `failure` without it.
#define YUX_CALL(name, failure, ...)                               \
  do {                                                             \
    if (void* f = quorvel::net::resolve(quorvel::net::g_##name)) { \
      const quorvel::net::IntoLibcurl into;                        \
      return reinterpret_cast<decltype(&::name)>(f)(__VA_ARGS__);  \
    }                                                              \
    return failure;                                                \
  } while (false)

/// The same for a function that returns nothing.
#define YUX_CALL_VOID(name, ...)                                   \
  do {                                                             \
    if (void* f = quorvel::net::resolve(quorvel::net::g_##name)) { \
      const quorvel::net::IntoLibcurl into;                        \
      reinterpret_cast<decltype(&::name)>(f)(__VA_ARGS__);         \
    }                                                              \
  } while (false)

/// Calls one of the functions that make an easy handle, and gives the handle our sockets.
#define YUX_CALL_MAKING_HANDLE(name, ...)                           \
  do {                                                              \
    CURL* handle = nullptr;                                         \
    if (void* f = quorvel::net::resolve(quorvel::net::g_##name)) {  \
      const quorvel::net::IntoLibcurl into;                         \
      handle = reinterpret_cast<decltype(&::name)>(f)(__VA_ARGS__); \
    }                                                               \
    if (handle) quorvel::net::ownSocketsOf(handle);                 \
    return handle;                                                  \
  } while (false)

// With libcurl or the function missing, each fails as libcurl does when it runs out of memory.
extern "C" {

CURLcode curl_global_init(long flags) { YUX_CALL(curl_global_init, CURLE_FAILED_INIT, flags); }

void curl_global_cleanup() { YUX_CALL_VOID(curl_global_cleanup); }

char* curl_version() {
  static char unavailable[] = "libcurl could not be opened";
  YUX_CALL(curl_version, unavailable);
}

CURL* curl_easy_init() { YUX_CALL_MAKING_HANDLE(curl_easy_init); }

CURL* curl_easy_duphandle(CURL* curl) { YUX_CALL_MAKING_HANDLE(curl_easy_duphandle, curl); }

void curl_easy_cleanup(CURL* curl) { YUX_CALL_VOID(curl_easy_cleanup, curl); }

void curl_easy_reset(CURL* curl) {
  YUX_CALL_VOID(curl_easy_reset, curl);
  // The reset took our callback with the other options.
  quorvel::net::ownSocketsOf(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  // A kept connection whose number the function has taken since is left alone, for a new one.
  // libcurl cannot tell which connection it will use, so none is used again.
  if (!quorvel::net::keptConnectionLost()) YUX_CALL(curl_easy_perform, CURLE_FAILED_INIT, curl);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  const CURLcode result = [curl] { YUX_CALL(curl_easy_perform, CURLE_FAILED_INIT, curl); }();
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 0L);
  return result;
}

// clang holds an enumeration before the variable arguments to be promoted. CURLoption and
// CURLINFO have the size of an int, which no promotion changes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
static_assert(sizeof(CURLoption) == sizeof(int) && sizeof(CURLINFO) == sizeof(int));

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  void* value = quorvel::net::onlyArgument(arguments);
  va_end(arguments);
  YUX_CALL(curl_easy_setopt, CURLE_FAILED_INIT, curl, option, value);
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  void* value = quorvel::net::onlyArgument(arguments);
  va_end(arguments);
  YUX_CALL(curl_easy_getinfo, CURLE_FAILED_INIT, curl, info, value);
}

#pragma GCC diagnostic pop

char* curl_easy_unescape(CURL* handle, const char* string, int length, int* outlength) {
  YUX_CALL(curl_easy_unescape, nullptr, handle, string, length, outlength);
}

char* curl_escape(const char* string, int length) {
  YUX_CALL(curl_escape, nullptr, string, length);
}

char* curl_unescape(const char* string, int length) {
  YUX_CALL(curl_unescape, nullptr, string, length);
}

void curl_free(void* p) { YUX_CALL_VOID(curl_free, p); }

time_t curl_getdate(const char* p, const time_t* unused) { YUX_CALL(curl_getdate, -1, p, unused); }

char* curl_getenv(const char* variable) { YUX_CALL(curl_getenv, nullptr, variable); }

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  YUX_CALL(curl_slist_append, nullptr, list, data);
}

void curl_slist_free_all(curl_slist* list) { YUX_CALL_VOID(curl_slist_free_all, list); }

// The library posts no forms, and the variadic arguments of one could not be passed on.
CURLFORMcode curl_formadd(curl_httppost** /*first*/, curl_httppost** /*last*/, ...) {
  return CURL_FORMADD_DISABLED;
}

void curl_formfree(curl_httppost* form) { YUX_CALL_VOID(curl_formfree, form); }

CURLM* curl_multi_init() { YUX_CALL(curl_multi_init, nullptr); }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  YUX_CALL(curl_multi_cleanup, CURLM_OUT_OF_MEMORY, multi);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  YUX_CALL(curl_multi_add_handle, CURLM_OUT_OF_MEMORY, multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  YUX_CALL(curl_multi_remove_handle, CURLM_OUT_OF_MEMORY, multi, handle);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  YUX_CALL(curl_multi_perform, CURLM_OUT_OF_MEMORY, multi, running);
}

CURLMcode curl_multi_fdset(CURLM* multi_handle, fd_set* read_fd_set, fd_set* write_fd_set,
                           fd_set* exc_fd_set, int* max_fd) {
  YUX_CALL(curl_multi_fdset, CURLM_OUT_OF_MEMORY, multi_handle, read_fd_set, write_fd_set,
           exc_fd_set, max_fd);
}

CURLMsg* curl_multi_info_read(CURLM* multi_handle, int* msgs_in_queue) {
  YUX_CALL(curl_multi_info_read, nullptr, multi_handle, msgs_in_queue);
}

const char* curl_multi_strerror(CURLMcode code) {
  YUX_CALL(curl_multi_strerror, "libcurl could not be opened", code);
}

}  // extern "C"
