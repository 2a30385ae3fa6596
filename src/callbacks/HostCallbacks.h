#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

#include "callbacks/BaseCallbacks.h"
#include "callbacks/HostNames.h"
#include "utils/Immortal.h"

namespace quorvel::hooks {

/// Judges connections. connect() sees only an address, so every successful look-up leaves behind
/// which names its addresses belong to, and a connection is judged by all of them.
class HostCallbacks final : public BaseCallbacks {
 public:
  static constexpr const char* LIBC_SOCKET = "socket";
  static constexpr const char* LIBC_GET_ADDR_INFO = "getaddrinfo";
  static constexpr const char* LIBC_CONNECT = "connect";

  void addHooks(unsigned runtime, bool isMainProcess, std::vector<Function>& records) const;

  static int socket(int domain, int type, int protocol);
  static int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                         addrinfo** result);
  static int connect(int socket, const sockaddr* address, socklen_t length);

 private:
  static void storeHostname(const std::string& host, const addrinfo* list);
  /// Newest first; empty for an address that no look-up gave.
  static std::vector<std::string> getHostnames(const std::string& address);
  static void showHostBlockedError() { errno = EACCES; }

  Library getPython38Library(CallbackType) const override {
    return {"/var/lang/lib/python3.8/lib-dynload/_socket.cpython-38-x86_64-linux-gnu.so", 319};
  }
  Library getPython37Library(CallbackType) const override {
    return {"/var/lang/lib/python3.7/lib-dynload/_socket.cpython-37m-x86_64-linux-gnu.so", 315};
  }
  Library getPython36Library(CallbackType) const override {
    return {"/var/lang/lib/python3.6/lib-dynload/_socket.cpython-36m-x86_64-linux-gnu.so", 300};
  }
  Library getPython27Library(CallbackType) const override {
    return {"/usr/lib64/python2.7/lib-dynload/_socketmodule.so", 301};
  }
  Library getNodeJSLibrary(CallbackType) const override { return {"", 302}; }
  Library getJava8Library(CallbackType type) const override {
    return type == SOCKET ? Library{"libjvm.so", 304} : Library{"libnet.so", 303};
  }
  Library getJava11Library(CallbackType) const override { return {"libnet.so", 303}; }

  static constinit inline Original<decltype(&socket)> originalSocket{LIBC_SOCKET};
  static constinit inline Original<decltype(&getaddrinfo)> originalGetAddrInfo{LIBC_GET_ADDR_INFO};
  static constinit inline Original<decltype(&connect)> originalConnect{LIBC_CONNECT};

  static utils::Immortal<HostNames> m_hostnameMap;
};

}  // namespace quorvel::hooks
