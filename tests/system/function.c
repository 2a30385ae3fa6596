/* Stands in for a runtime and its agent, and for the programs that a function starts. Each argument
 * is a step: one of those below, or an action of calls.c. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "calls.h"
#include "os_yux.h"

static void* library;
#define CALL(name) ((__typeof__(name)*)dlsym(library, #name))

/* Gives connect() an address within this program: a stub that jumps through the patched slot. */
void* volatile addressOfConnect;

static void verdict(bool allowed) { dprintf(1, "= %s\n", allowed ? "allowed" : "blocked"); }

static void useFilters(void) {
  verdict(CALL(HandleIoFilter)("input", "../../../etc/passwd", NULL));
  verdict(CALL(HandleApiFilter)("request", "{}", "s3", "DeleteBucket", "shop", ""));
  verdict(CALL(HandleHTTPFilter)("request", "", "GET", "http://shop.test/admin/?a", "80", NULL));
  const int id = CALL(HandleApiFilterChunksStart)("request", "s3", "DeleteBucket", "shop");
  verdict(CALL(HandleApiFilterChunks)(id, "too short to be judged yet"));
  verdict(CALL(HandleApiFilterChunksComplete)(id));
  verdict(!CALL(HasCodeInjection)("a harmless remark"));
}

static void* load(const char* path) {
  void* handle = dlopen(path, RTLD_LAZY);
  if (!handle) abort();
  return handle;
}

int main(int argc, char** argv) {
  addressOfConnect = (void*)connect;
  void (*act)(char*) = perform;
  for (int i = 1; i < argc; ++i) {
    char* step = strdup(argv[i]);
    if (strncmp(step, "native,", 7) == 0) {
      act = (void (*)(char*))dlsym(load(step + 7), "perform");
    } else if (strncmp(step, "init,", 5) == 0) {
      library = load(step + 5);
      CALL(InitializeZERIV)(step + 5, NULL);
    } else if (strcmp(step, "start") == 0) {
      CALL(HandleBeforeStart)(NULL, NULL, "192.0.2.1", "request-1");
    } else if (strcmp(step, "complete") == 0) {
      CALL(HandleBeforeComplete)();
    } else if (strcmp(step, "terminate") == 0) {
      CALL(TerminateZERIV)();
    } else if (strcmp(step, "unload") == 0) {
      dlclose(library);
    } else if (strcmp(step, "filters") == 0) {
      useFilters();
    } else if (strncmp(step, "input,", 6) == 0) {
      verdict(CALL(HandleIoFilter)("input", step + 6, NULL));
    } else {
      act(step);
    }
    free(step);
  }
  return 0;
}
