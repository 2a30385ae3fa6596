/* The libc calls that are measured, made as a runtime's library makes them. Each returns 0 or -1.
 */
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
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
