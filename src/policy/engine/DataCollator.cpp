#include "policy/engine/DataCollator.h"

#include <climits>
#include <utility>

#include "utils/Lock.h"

namespace quorvel::policy {

using utils::Lock;
using utils::LockId;

constinit int DataCollator::m_id = 0;
utils::Immortal<std::unordered_map<int, std::shared_ptr<DataCollator>>> DataCollator::m_collators;

DataCollator::DataCollator(std::string apiType, std::string service, std::string action,
                           std::string resource)
    : m_apiType(std::move(apiType)),
      m_service(std::move(service)),
      m_action(std::move(action)),
      m_resource(std::move(resource)) {}

int DataCollator::create(const std::string& apiType, const std::string& service,
                         const std::string& action, const std::string& resource) {
  std::shared_ptr<DataCollator> collator(new DataCollator(apiType, service, action, resource));
  const Lock lock(LockId::CHUNKS);
  (*m_collators)[m_id] = std::move(collator);
  return std::exchange(m_id, m_id == INT_MAX ? 0 : m_id + 1);
}

std::shared_ptr<DataCollator> DataCollator::find(int id) {
  const Lock lock(LockId::CHUNKS);
  const auto entry = m_collators->find(id);
  return entry == m_collators->end() ? nullptr : entry->second;
}

std::shared_ptr<DataCollator> DataCollator::remove(int id) {
  const Lock lock(LockId::CHUNKS);
  const auto entry = m_collators->extract(id);
  return entry ? entry.mapped() : nullptr;
}

std::string DataCollator::collate(const std::string& chunk) {
  const Lock lock(LockId::CHUNKS);
  m_buffer += chunk;
  return getChunk(m_maxChunkSize);
}

std::optional<std::string> DataCollator::complete() {
  const Lock lock(LockId::CHUNKS);
  if (m_buffer.empty() && m_gaveOut) return std::nullopt;
  return getChunk(0);
}

std::string DataCollator::getChunk(size_t atLeast) {
  if (m_buffer.size() < atLeast) return "";
  m_gaveOut = true;
  return std::exchange(m_buffer, {});
}

}  // namespace quorvel::policy
