#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "utils/Immortal.h"

namespace quorvel::policy {

/// The files, processes and addresses that a language runtime touches by itself, and whose events
/// are never reported. Filled before the engine has any policy, and only read afterwards.
class IgnoreList {
 public:
  /// Wildcard patterns by runtime.
  using Lists = std::unordered_map<unsigned, std::vector<std::string>>;

  static utils::Immortal<Lists> m_files, m_processes, m_hosts, m_ips;

  static void init();
  /// Whether `value` is on the list of the engine's runtime.
  static bool isIgnored(const Lists& lists, const std::string& value, bool pathFlag);
  static void readNameServers(std::vector<std::string>& addresses);

 private:
  static void initFiles();
  static void initProcesses();
  static void initHosts() {}
  static void initIps();
};

}  // namespace quorvel::policy
