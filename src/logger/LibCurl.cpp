// The one way to libcurl. curlpp is linked into the library, and its calls of libcurl, like ours,
// land in the definitions below, which are hidden: they neither leave the library nor take the
// place of a libcurl that the program uses itself. Each opens libcurl on first use and forwards.

// Our definitions must not meet curl.h's type-checking macros of the same names.
#define CURL_DISABLE_TYPECHECK
#include "logger/LibCurl.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

#include "logger/Log.h"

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

// Those that the parts of curlpp in use call, and ours.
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

struct Functions {
#define YUX_POINTER(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  YUX_LIBCURL_FUNCTIONS(YUX_POINTER)
#undef YUX_POINTER
};

constinit Functions g_libcurl;

const Functions* open() {
  void* library = dlopen(kLibcurl, kOpenFlags);
  if (!library) {
    YUX_ERROR(2704) << dlerror();
    return nullptr;
  }
  const char* missing = nullptr;
#define YUX_RESOLVE(name)                                                             \
  g_libcurl.name = reinterpret_cast<decltype(g_libcurl.name)>(dlsym(library, #name)); \
  if (!g_libcurl.name && !missing) missing = #name;
  YUX_LIBCURL_FUNCTIONS(YUX_RESOLVE)
#undef YUX_RESOLVE
  if (missing) {
    YUX_ERROR(2704) << kLibcurl << " has no " << missing;
    g_libcurl = {};
    dlclose(library);
    return nullptr;
  }
  return &g_libcurl;
}

// Opened under the guard of a function-local static, in whichever thread comes first. A child
// forked meanwhile would wait for good here, but only if it made a transfer, which children do
// not: they report through the queue.
const Functions* libcurl() {
  static const Functions* const functions = open();
  return functions;
}

/// The single argument of curl_easy_setopt() and curl_easy_getinfo(): a long, a curl_off_t or
/// a pointer, which x86-64 passes alike. No option of ours takes a double.
void* onlyArgument(va_list arguments) { return va_arg(arguments, void*); }

}  // namespace

bool openLibcurl() { return libcurl() != nullptr; }

}  // namespace quorvel::net

using quorvel::net::libcurl;

// With libcurl missing, each fails as libcurl does when it runs out of memory.
extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* f = libcurl();
  return f ? f->curl_global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup() {
  if (const auto* f = libcurl()) f->curl_global_cleanup();
}

char* curl_version() {
  static char unavailable[] = "libcurl could not be opened";
  const auto* f = libcurl();
  return f ? f->curl_version() : unavailable;
}

CURL* curl_easy_init() {
  const auto* f = libcurl();
  return f ? f->curl_easy_init() : nullptr;
}

CURL* curl_easy_duphandle(CURL* curl) {
  const auto* f = libcurl();
  return f ? f->curl_easy_duphandle(curl) : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  if (const auto* f = libcurl()) f->curl_easy_cleanup(curl);
}

void curl_easy_reset(CURL* curl) {
  if (const auto* f = libcurl()) f->curl_easy_reset(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  const auto* f = libcurl();
  return f ? f->curl_easy_perform(curl) : CURLE_FAILED_INIT;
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
  const auto* f = libcurl();
  return f ? f->curl_easy_setopt(curl, option, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  void* value = quorvel::net::onlyArgument(arguments);
  va_end(arguments);
  const auto* f = libcurl();
  return f ? f->curl_easy_getinfo(curl, info, value) : CURLE_FAILED_INIT;
}

#pragma GCC diagnostic pop

char* curl_easy_unescape(CURL* handle, const char* string, int length, int* outlength) {
  const auto* f = libcurl();
  return f ? f->curl_easy_unescape(handle, string, length, outlength) : nullptr;
}

char* curl_escape(const char* string, int length) {
  const auto* f = libcurl();
  return f ? f->curl_escape(string, length) : nullptr;
}

char* curl_unescape(const char* string, int length) {
  const auto* f = libcurl();
  return f ? f->curl_unescape(string, length) : nullptr;
}

void curl_free(void* p) {
  if (const auto* f = libcurl()) f->curl_free(p);
}

time_t curl_getdate(const char* p, const time_t* unused) {
  const auto* f = libcurl();
  return f ? f->curl_getdate(p, unused) : -1;
}

char* curl_getenv(const char* variable) {
  const auto* f = libcurl();
  return f ? f->curl_getenv(variable) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
  const auto* f = libcurl();
  return f ? f->curl_slist_append(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto* f = libcurl()) f->curl_slist_free_all(list);
}

// The library posts no forms, and the variadic arguments of one could not be passed on.
CURLFORMcode curl_formadd(curl_httppost** /*first*/, curl_httppost** /*last*/, ...) {
  return CURL_FORMADD_DISABLED;
}

void curl_formfree(curl_httppost* form) {
  if (const auto* f = libcurl()) f->curl_formfree(form);
}

CURLM* curl_multi_init() {
  const auto* f = libcurl();
  return f ? f->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  const auto* f = libcurl();
  return f ? f->curl_multi_cleanup(multi) : CURLM_OUT_OF_MEMORY;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const auto* f = libcurl();
  return f ? f->curl_multi_add_handle(multi, handle) : CURLM_OUT_OF_MEMORY;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const auto* f = libcurl();
  return f ? f->curl_multi_remove_handle(multi, handle) : CURLM_OUT_OF_MEMORY;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const auto* f = libcurl();
  return f ? f->curl_multi_perform(multi, running) : CURLM_OUT_OF_MEMORY;
}

CURLMcode curl_multi_fdset(CURLM* multi_handle, fd_set* read_fd_set, fd_set* write_fd_set,
                           fd_set* exc_fd_set, int* max_fd) {
  const auto* f = libcurl();
  return f ? f->curl_multi_fdset(multi_handle, read_fd_set, write_fd_set, exc_fd_set, max_fd)
           : CURLM_OUT_OF_MEMORY;
}

CURLMsg* curl_multi_info_read(CURLM* multi_handle, int* msgs_in_queue) {
  const auto* f = libcurl();
  return f ? f->curl_multi_info_read(multi_handle, msgs_in_queue) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  const auto* f = libcurl();
  return f ? f->curl_multi_strerror(code) : "libcurl could not be opened";
}

}  // extern "C"
