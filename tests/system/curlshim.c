/* Stands in for libcurl.so.4 and passes on to the real one the functions that the library calls,
 * and no others. REFUSED_OPTION names an option that it refuses, as a libcurl too old for it does.
 * Built once more without curl_escape(), and once without the URL interface. */
#define _GNU_SOURCE
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>

static void* real(const char* name) {
  static void* library;
  if (!library) library = dlopen(OSYUX_SYSTEM_LIBCURL, RTLD_NOW | RTLD_LOCAL);
  void* function = library ? dlsym(library, name) : NULL;
  if (!function) abort();
  return function;
}

#define PASS(name, ...) return ((__typeof__(&name))real(#name))(__VA_ARGS__)

curl_version_info_data* curl_version_info(CURLversion age) { PASS(curl_version_info, age); }
CURLcode curl_global_init(long flags) { PASS(curl_global_init, flags); }
void curl_global_cleanup(void) { PASS(curl_global_cleanup); }
CURL* curl_easy_init(void) { PASS(curl_easy_init); }
void curl_easy_cleanup(CURL* curl) { PASS(curl_easy_cleanup, curl); }
void curl_easy_reset(CURL* curl) { PASS(curl_easy_reset, curl); }
CURLcode curl_easy_perform(CURL* curl) { PASS(curl_easy_perform, curl); }
char* curl_easy_unescape(CURL* curl, const char* text, int length, int* size) {
  PASS(curl_easy_unescape, curl, text, length, size);
}
#ifndef WITHOUT_ESCAPE
char* curl_escape(const char* text, int length) { PASS(curl_escape, text, length); }
#endif
void curl_free(void* p) { PASS(curl_free, p); }
#ifndef WITHOUT_URL
CURLU* curl_url(void) { PASS(curl_url); }
void curl_url_cleanup(CURLU* url) { PASS(curl_url_cleanup, url); }
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  PASS(curl_url_get, url, part, text, flags);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  PASS(curl_url_set, url, part, text, flags);
}
#endif
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  PASS(curl_slist_append, list, text);
}
void curl_slist_free_all(struct curl_slist* list) { PASS(curl_slist_free_all, list); }

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  void* value = va_arg(arguments, void*);
  va_end(arguments);
  const char* refused = getenv("REFUSED_OPTION");
  if (refused && atoi(refused) == (int)option) return CURLE_UNKNOWN_OPTION;
  PASS(curl_easy_setopt, curl, option, value);
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list arguments;
  va_start(arguments, info);
  void* value = va_arg(arguments, void*);
  va_end(arguments);
  PASS(curl_easy_getinfo, curl, info, value);
}
