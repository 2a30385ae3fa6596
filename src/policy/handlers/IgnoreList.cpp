/*
 * Fills lists of wildcard patterns per runtime and tests a value against the list of the engine's
 * current runtime. init() has to run before isIgnored() can find a match. File and process
 * patterns are fixed, while the address lists come from the system's resolver configuration.
 */
#include "policy/handlers/IgnoreList.h"

#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "policy/document/Matchers.h"
#include "utils/CommonUtils.h"

namespace quorvel::policy {

using utils::CommonUtils;

utils::Immortal<IgnoreList::Lists> IgnoreList::m_files, IgnoreList::m_processes,
    IgnoreList::m_hosts, IgnoreList::m_ips;

void IgnoreList::init() {
  initFiles();
  initProcesses();
  initHosts();
  initIps();
}

void IgnoreList::initFiles() {
  for (const auto runtime : {types::CSHARP21, types::CSHARP31}) {
    (*m_files)[runtime] = {"/tmp/CASESENSITIVETEST*", "/tmp/clr-debug-pipe*"};
  }
  for (const auto runtime : {types::JAVA8, types::JAVA11})
    (*m_files)[runtime] = {"/tmp/hsperfdata*"};
}

void IgnoreList::initProcesses() {
  for (const auto runtime : {types::PYTHON38, types::PYTHON37, types::PYTHON36, types::PYTHON27}) {
    (*m_processes)[runtime] = {"uname"};
  }
}

void IgnoreList::initIps() {
  std::vector<std::string> nameServers;
  readNameServers(nameServers);
  // Relies on the enum's order: a runtime outside PYTHON38 up to UNKNOWN gets no address list.
  for (unsigned runtime = types::PYTHON38; runtime < types::UNKNOWN; ++runtime) {
    (*m_ips)[runtime] = nameServers;
  }
}

void IgnoreList::readNameServers(std::vector<std::string>& addresses) {
  YUX_DEBUG(3301);
  const std::string configuration = CommonUtils::readFile("/etc/resolv.conf").value_or("");
  for (const auto& line : CommonUtils::split(configuration, '\n')) {
    if (!line.starts_with("nameserver")) continue;
    // In "nameserver x" the last space is at 10, so substr(11) gives "x". Without a space, npos +
    // 1 wraps to 0 and the whole line goes to validation.
    const std::string address = line.substr(line.rfind(' ') + 1);
    if (utils::IpaddrValidator(address).validate()) {
      YUX_DEBUG(3302);
      addresses.push_back(address);
    } else {
      YUX_ERROR(2400) << address;
    }
  }
  // An unreadable file reads as empty text and also ends here, so the list is never left empty.
  if (addresses.empty()) {
    YUX_WARNING(300);
    addresses.emplace_back("169.254.78.1");
  }
}

bool IgnoreList::isIgnored(const Lists& lists, const std::string& value, bool pathFlag) {
  const auto list = lists.find(logger::EnginePin().runtime());
  // A runtime without a list ignores nothing.
  if (list == lists.end()) return false;
  YUX_DEBUG(3300) << value;
  return WildcardMatcher::create(list->second, false, pathFlag)->match(value);
}

}  // namespace quorvel::policy
