#include "callbacks/HostNames.h"

#include <algorithm>

#include "utils/Lock.h"

namespace quorvel::hooks {

using utils::Lock;
using utils::LockId;

void HostNames::add(const std::string& address, const std::string& name) {
  const Lock lock(LockId::HOST_NAMES);
  auto found = m_index.find(address);
  if (found == m_index.end()) {
    if (m_recent.size() == kAddresses) {
      m_index.erase(m_recent.back().address);
      m_recent.pop_back();
    }
    m_recent.push_front({address, {}});
    found = m_index.emplace(m_recent.front().address, m_recent.begin()).first;
  } else {
    m_recent.splice(m_recent.begin(), m_recent, found->second);
  }

  auto& names = found->second->names;
  if (const auto known = std::find(names.begin(), names.end(), name); known != names.end()) {
    std::rotate(names.begin(), known, known + 1);
    return;
  }
  if (names.size() == kNamesPerAddress) names.pop_back();
  names.insert(names.begin(), name);
}

std::vector<std::string> HostNames::of(const std::string& address) const {
  const Lock lock(LockId::HOST_NAMES);
  const auto found = m_index.find(address);
  return found == m_index.end() ? std::vector<std::string>{} : found->second->names;
}

std::size_t HostNames::size() const {
  const Lock lock(LockId::HOST_NAMES);
  return m_recent.size();
}

}  // namespace quorvel::hooks
