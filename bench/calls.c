/* The libc calls that are measured, made as a runtime's library makes them. Each returns 0 or -1.
 */
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

int openAndClose(const char* path) { return close(open(path, O_RDONLY)); }

int socketAndClose(void) { return close(socket(AF_INET, SOCK_STREAM, 0)); }

int resolve(const char* host, const char* port, struct addrinfo** found) {
  return getaddrinfo(host, port, NULL, found);
}

int connectAndClose(const struct addrinfo* peer, int listener) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(client, peer->ai_addr, peer->ai_addrlen) != 0) return -1;
  const int server = accept(listener, NULL, NULL);
  /* A reset, or the ports would run out. */
  const struct linger abort = {1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  return close(client) | close(server);
}

/* Starts the program with the environment of this process and waits for it, as a runtime's
 * process library does; 0 when it exited with 0. */
int startAndWait(char* program) {
  extern char** environ;
  char* const arguments[] = {program, NULL};
  const pid_t child = fork();
  if (child == 0) {
    execve(program, arguments, environ);
    _exit(127);
  }
  int status = -1;
  return child > 0 && waitpid(child, &status, 0) == child && status == 0 ? 0 : -1;
}
