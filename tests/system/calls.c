#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include "calls.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

/* What errno holds before a call, and must still hold after one that succeeds. */
enum { UNTOUCHED = EDOM };

/* Where outcomes are printed: standard output, or where it went before "aside" pointed it away. */
static int outcomes = 1;

static void say(bool succeeded) {
  const char* good = errno == UNTOUCHED ? "ok" : "ok, but errno changed";
  dprintf(outcomes, "= %s\n", succeeded ? good : strerrorname_np(errno));
}

static void sayStatus(int status) {
  dprintf(outcomes, "= %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

static void sayOpened(int fd) { say(fd >= 0 && close(fd) == 0); }
static void sayStream(FILE* stream) { say(stream && fclose(stream) == 0); }

static void connectTo(int family, const void* address, socklen_t length) {
  const int fd = socket(family, SOCK_DGRAM, 0);
  errno = UNTOUCHED;
  say(connect(fd, address, length) == 0);
  close(fd);
}

static void connectByName(const char* host) {
  struct addrinfo* found = NULL;
  if (getaddrinfo(host, "9", NULL, &found) != 0) abort();
  connectTo(found->ai_family, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
}

static void connectByAddress(const char* text, const char* length) {
  struct sockaddr_in v4 = {.sin_family = AF_INET, .sin_port = htons(9)};
  struct sockaddr_in6 v6 = {.sin6_family = AF_INET6, .sin6_port = htons(9)};
  struct sockaddr_un local = {.sun_family = AF_UNIX};
  if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
    connectTo(AF_INET, &v4, length ? (socklen_t)atoi(length) : sizeof v4);
  } else if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
    connectTo(AF_INET6, &v6, length ? (socklen_t)atoi(length) : sizeof v6);
  } else {
    snprintf(local.sun_path, sizeof local.sun_path, "%s", text);
    connectTo(AF_UNIX, &local, sizeof local);
  }
}

static void passNulls(void) {
  char* volatile nothing = NULL;
  char* const noArguments[] = {"none", NULL};
  sayOpened(open(nothing, O_RDONLY));
  sayStream(fopen(nothing, "r"));
  say(chmod(nothing, 0700) == 0);
  connectTo(AF_INET, nothing, sizeof(struct sockaddr_in));
  say(execv(nothing, noArguments) == 0);
  say(execve(nothing, noArguments, noArguments + 1) == 0);
  dprintf(outcomes, "= %s\n", system(nothing) ? "shell" : "no shell");
}

static void finish(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  sayStatus(status);
}

static void start(const char* how, char* program, char* argument) {
  char* const arguments[] = {program, argument, NULL};
  char* const environment[] = {"LD_PRELOAD_X=1", "AWS_REGION_NAME=mine", getenv("GIVEN"), NULL};
  const pid_t child = fork();
  if (child != 0) {
    finish(child);
    return;
  }
  if (strcmp(how, "execv") == 0) execv(program, arguments);
  if (strcmp(how, "execvp") == 0) execvp(program, arguments);
  if (strcmp(how, "execve") == 0) execve(program, arguments, environment);
  _exit(127);
}

/* As Python's os.fork() does: not through any slot of this object. */
static void forkUnseen(char* action) {
  const pid_t child = ((pid_t(*)(void))dlsym(RTLD_DEFAULT, "fork"))();
  if (child != 0) {
    finish(child);
    return;
  }
  perform(action);
  exit(0);
}

static void startSharingMemory(char* program) {
  char* const arguments[] = {program, NULL};
  const pid_t child = vfork();
  if (child == 0) {
    execv(program, arguments);
    _exit(127);
  }
  finish(child);
}

static void relay(const char* command) {
  FILE* output = popen(command, "r");
  for (char line[256]; fgets(line, sizeof line, output);) dprintf(outcomes, "%s", line);
  sayStatus(pclose(output));
}

/* Points standard output for a while at a file that holds a child's input, as a function does
 * that hands the file to a child: both share one offset. */
static void putAside(const char* path) {
  static const char input[] = "input of the child\n";
  outcomes = dup(1);
  const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  say(fd >= 0 && write(fd, input, sizeof input - 1) == sizeof input - 1 &&
      lseek(fd, 0, SEEK_SET) == 0 && dup2(fd, 1) == 1 && close(fd) == 0);
}

/* Points standard output at a pipe whose reader has gone, as when a log collector dies, with
 * SIGPIPE at its default as a runtime in C leaves it. Outcomes go where standard output went. */
static void breakPipe(void) {
  int ends[2];
  outcomes = dup(1);
  signal(SIGPIPE, SIG_DFL);
  say(pipe(ends) == 0 && close(ends[0]) == 0 && dup2(ends[1], 1) == 1 && close(ends[1]) == 0);
}

/* Whether a SIGPIPE waits for this thread, and whether the thread blocks it. */
static void saySignals(void) {
  sigset_t pending;
  sigset_t blocked;
  sigpending(&pending);
  pthread_sigmask(SIG_BLOCK, NULL, &blocked);
  dprintf(outcomes, "= pending %d, blocked %d\n", sigismember(&pending, SIGPIPE),
          sigismember(&blocked, SIGPIPE));
}

/* Starts `program` reading that file, with its output where outcomes go, then points standard
 * output back. */
static void handOver(char* program) {
  char* const arguments[] = {program, NULL};
  const pid_t child = fork();
  if (child == 0) {
    dup2(1, 0);
    dup2(outcomes, 1);
    execv(program, arguments);
    _exit(127);
  }
  finish(child);
  dup2(outcomes, 1);
  close(outcomes);
  outcomes = 1;
}

/* The flags of open() by letters: r, w or b (both) for the access, then c (create), t (truncate),
 * a (append). */
static int flagsOf(const char* letters) {
  int flags = letters[0] == 'w' ? O_WRONLY : letters[0] == 'b' ? O_RDWR : O_RDONLY;
  if (strchr(letters, 'c')) flags |= O_CREAT;
  if (strchr(letters, 't')) flags |= O_TRUNC;
  if (strchr(letters, 'a')) flags |= O_APPEND;
  return flags;
}

void perform(char* action) {
  const char* verb = strsep(&action, ",");
#define ON(name) if (errno = UNTOUCHED, strcmp(verb, name) == 0)
  ON("system") sayStatus(system(action));
  ON("popen") relay(action);
  ON("fork") forkUnseen(action);
  ON("vfork") startSharingMemory(action);
  ON("nulls") passNulls();
  ON("getenv") dprintf(outcomes, "= %s\n", getenv(action));
  ON("closeall") for (int fd = 3; fd < 200; ++fd) close(fd);
  ON("crash") raise(SIGSEGV);
  ON("aside") putAside(action);
  ON("handover") handOver(action);
  ON("brokenpipe") breakPipe();
  ON("signals") saySignals();
  ON("print") say(write(1, "from the host\n", 14) == 14);

  char* subject = strsep(&action, ",");
  ON("open") sayOpened(open(subject, flagsOf(action), 0600));
  ON("setenv") say(setenv(subject, action ? action : "", 1) == 0);
  ON("unsetenv") say(unsetenv(subject) == 0);
  ON("rename") say(rename(subject, action) == 0);
  ON("link") say(link(subject, action) == 0);
  ON("symlink") say(symlink(subject, action) == 0);
  ON("chdir") say(chdir(subject) == 0);
  ON("sleep") say(usleep((useconds_t)atoi(subject) * 1000) == 0);
  ON("read") sayOpened(open(subject, O_RDONLY));
  ON("read64") sayOpened(open64(subject, O_RDONLY));
  ON("create") sayOpened(open(subject, O_WRONLY | O_CREAT, 0640));
  ON("create64") sayOpened(open64(subject, O_WRONLY | O_CREAT, 0604));
  ON("fopen") sayStream(fopen(subject, action));
  ON("fopen64") sayStream(fopen64(subject, action));
  ON("chmod") say(chmod(subject, (mode_t)strtol(action, NULL, 8)) == 0);
  ON("host") connectByName(subject);
  ON("address") connectByAddress(subject, action);
  if (strncmp(verb, "exec", 4) == 0) start(verb, subject, action);
}
