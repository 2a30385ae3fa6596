#include "callbacks/HostCallbacks.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include "log/Log.h"
#include "logger/Profiler.h"
#include "policy/engine/Engine.h"
#include "utils/CommonUtils.h"
#include "utils/Shield.h"

namespace quorvel::hooks {
namespace {

using policy::EngineRef;
using profiler::Profiler;
using utils::shielded;

struct Peer {
  std::string ip;
  std::string port;
};

Peer makePeer(int family, const void* address, in_port_t port) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, address, text, sizeof text);
  return {text, std::to_string(ntohs(port))};
}

/// Nothing for other families, and for an address that the kernel will refuse as too short.
std::optional<Peer> peerOf(const sockaddr* address, socklen_t length) {
  if (!address || length < sizeof(sockaddr_in)) return std::nullopt;
  sockaddr_in v4{};
  std::memcpy(&v4, address, sizeof v4);
  if (v4.sin_family == AF_INET) return makePeer(AF_INET, &v4.sin_addr, v4.sin_port);

  // The kernel still takes the old form, which ends before the scope id.
  constexpr size_t kShortestV6 = offsetof(sockaddr_in6, sin6_scope_id);
  if (v4.sin_family != AF_INET6 || length < kShortestV6) return std::nullopt;
  sockaddr_in6 v6{};
  std::memcpy(&v6, address, kShortestV6);
  return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)
             ? makePeer(AF_INET, &v6.sin6_addr.s6_addr[12], v6.sin6_port)
             : makePeer(AF_INET6, &v6.sin6_addr, v6.sin6_port);
}

}  // namespace

utils::Immortal<HostNames> HostCallbacks::m_hostnameMap;

void HostCallbacks::addHooks(unsigned runtime, bool isMainProcess,
                             std::vector<Function>& records) const {
  const auto library = [&](CallbackType type) { return getLibrary(runtime, type, isMainProcess); };
  records.insert(records.end(), {record(library(SOCKET), originalSocket, socket),
                                 record(library(GENERAL), originalGetAddrInfo, getaddrinfo),
                                 record(library(GENERAL), originalConnect, connect)});
}

int HostCallbacks::socket(int domain, int type, int protocol) {
  shielded([&] {
    const EngineRef engine;
    if (!engine) return;
    const Profiler scope("Host", "socket");
    YUX_INFO(307) << "HostCallbacks::socket: " << domain << ", " << type << ", " << protocol;
    // The library that will call connect() may have been loaded just now. Node.js has only one.
    if (engine->runtime() != types::NODEJS) engine->restoreHooks();
  });
  return originalSocket(domain, type, protocol);
}

int HostCallbacks::getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                               addrinfo** result) {
  shielded([&] {
    if (EngineRef()) YUX_INFO(309) << "HostCallbacks::getaddrinfo: " << node;
  });
  const int status = originalGetAddrInfo(node, service, hints, result);
  shielded([&] {
    const EngineRef engine;
    if (!engine) return;
    const Profiler scope("Host", "getaddrinfo");
    YUX_DEBUG(310) << status;
    if (status == 0 && node) storeHostname(node, *result);
    if (types::isCSharp(engine->runtime())) engine->restoreHooks();
  });
  return status;
}

int HostCallbacks::connect(int socket, const sockaddr* address, socklen_t length) {
  const bool allowed = shielded(true, [&] {
    const auto peer = peerOf(address, length);
    const EngineRef engine;
    if (!peer || !engine) return true;
    const Profiler scope("Host", "connect");
    const auto hosts = getHostnames(peer->ip);
    YUX_INFO(308) << "HostCallbacks::connect: " << utils::CommonUtils::join(hosts, " ") << ", "
                  << peer->ip << ", " << peer->port;
    return engine->beforeHostConnect(hosts, peer->ip, peer->port);
  });
  if (allowed) return originalConnect(socket, address, length);
  showHostBlockedError();
  return -1;
}

void HostCallbacks::storeHostname(const std::string& host, const addrinfo* list) {
  YUX_DEBUG(311) << host;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    const auto peer = peerOf(entry->ai_addr, entry->ai_addrlen);
    if (!peer) continue;
    YUX_DEBUG(312) << host << ", " << peer->ip;
    m_hostnameMap->add(peer->ip, host);
  }
}

std::vector<std::string> HostCallbacks::getHostnames(const std::string& address) {
  auto hosts = m_hostnameMap->of(address);
  if (hosts.empty()) YUX_DEBUG(313) << address;
  for (const auto& host : hosts) YUX_DEBUG(314) << host << ", " << address;
  return hosts;
}

}  // namespace quorvel::hooks
