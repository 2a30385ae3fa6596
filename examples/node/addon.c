/* The native half of agent.js. It uses N-API alone, so one build serves every Node.js. */

#include <dlfcn.h>
#include <node_api.h>
#include <stdlib.h>

#include "os_yux.h"

static void* g_library;

#define YUX(function) ((__typeof__(&function))dlsym(g_library, #function))

/* The first argument, for the caller to free. Null, which the library takes for an empty text,
 * unless it is a string. */
static char* textArgument(napi_env env, napi_callback_info call) {
  size_t count = 1;
  size_t length = 0;
  napi_value value;
  napi_get_cb_info(env, call, &count, &value, NULL, NULL);
  if (napi_get_value_string_utf8(env, value, NULL, 0, &length) != napi_ok) return NULL;
  char* text = malloc(length + 1);
  if (text) napi_get_value_string_utf8(env, value, text, length + 1, NULL);
  return text;
}

static napi_value initialize(napi_env env, napi_callback_info call) {
  char* path = textArgument(env, call);
  /* Node.js exports an OpenSSL of its own. Without RTLD_DEEPBIND the library's libcurl is bound
   * to that one, and crashes on its first HTTPS request. */
  g_library = path ? dlopen(path, RTLD_NOW | RTLD_DEEPBIND) : NULL;
  if (g_library) {
    YUX(InitializeZERIV)(path, NULL);
  } else {
    napi_throw_error(env, NULL, path ? dlerror() : "the library's path must be a string");
  }
  free(path);
  return NULL;
}

static napi_value beforeStart(napi_env env, napi_callback_info call) {
  char* requestId = textArgument(env, call);
  /* Without an id and a name, the library takes the function's from the environment. */
  YUX(HandleBeforeStart)(NULL, NULL, NULL, requestId);
  free(requestId);
  return NULL;
}

static napi_value allowsInput(napi_env env, napi_callback_info call) {
  char* input = textArgument(env, call);
  napi_value allowed;
  napi_get_boolean(env, YUX(HandleIoFilter)("input", input, NULL), &allowed);
  free(input);
  return allowed;
}

static napi_value beforeComplete(napi_env env, napi_callback_info call) {
  (void)env;
  (void)call;
  YUX(HandleBeforeComplete)();
  return NULL;
}

static napi_value define(napi_env env, napi_value exports) {
  const napi_property_descriptor functions[] = {
      {.utf8name = "initialize", .method = initialize},
      {.utf8name = "beforeStart", .method = beforeStart},
      {.utf8name = "allowsInput", .method = allowsInput},
      {.utf8name = "beforeComplete", .method = beforeComplete},
  };
  napi_define_properties(env, exports, sizeof functions / sizeof *functions, functions);
  return exports;
}

NAPI_MODULE(addon, define)
