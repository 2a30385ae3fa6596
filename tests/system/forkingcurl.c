/* Stands in for libcurl.so.4, and forks from another thread while the library is opening it: its
 * constructor runs inside that dlopen(). The child starts an engine of its own, and the outcome
 * says whether it finished. It is no libcurl, so the library refuses it afterwards. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Far longer than the child needs; it only tells a hang apart from an end. */
enum { kPatienceSeconds = 30 };

static void initialiseAndEnd(void) {
  const char* path = getenv("FORKING_LIBRARY");
  void* library = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
  if (!library) _exit(3);
  /* As a main process, so that its engine opens libcurl too. */
  unsetenv("MAIN_PROCESS_PID");
  ((void (*)(const char*, const char*))dlsym(library, "InitializeZERIV"))(path, NULL);
  ((void (*)(void))dlsym(library, "TerminateZERIV"))();
  _exit(0);
}

static void* forkAndWait(void* unused) {
  (void)unused;
  const pid_t child = fork();
  if (child == 0) initialiseAndEnd();
  int status = 0;
  for (int tenths = 0; tenths < kPatienceSeconds * 10; ++tenths) {
    if (waitpid(child, &status, WNOHANG) == child) {
      dprintf(1, "= child ended with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return NULL;
    }
    nanosleep(&(struct timespec){.tv_nsec = 100000000}, NULL);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  dprintf(1, "= child hung\n");
  return NULL;
}

__attribute__((constructor)) static void forkWhileOpening(void) {
  if (!getenv("FORKING_LIBRARY")) return;
  pthread_t thread;
  if (pthread_create(&thread, NULL, forkAndWait, NULL) == 0) pthread_join(thread, NULL);
}
