#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "utils/Immortal.h"

namespace quorvel::policy {

/// Gathers the data of one API call that arrives in pieces. The open calls are process-wide; any
/// thread may bring a piece, and the chunks lock guards the list and all buffers.
class DataCollator {
 public:
  /// As many bytes as are gathered before they are checked.
  static constexpr size_t m_maxChunkSize = 10240;

  /// Opens a call and returns its id.
  static int create(const std::string& apiType, const std::string& service,
                    const std::string& action, const std::string& resource);
  /// Null for an id that is not open. remove() also closes the call.
  static std::shared_ptr<DataCollator> find(int id);
  static std::shared_ptr<DataCollator> remove(int id);

  /// Adds a piece. Gives out all that has gathered once it is enough, and nothing until then.
  std::string collate(const std::string& chunk);
  /// Gives out the rest for the last check. Nothing when that is empty and pieces have been given
  /// out before; a call that has had none checked is checked on its empty data, since the rules
  /// that name its action must still meet it.
  std::optional<std::string> complete();

  const std::string m_apiType, m_service, m_action, m_resource;

 private:
  DataCollator(std::string apiType, std::string service, std::string action, std::string resource);
  /// The caller holds the lock.
  std::string getChunk(size_t atLeast);

  static int m_id;
  static utils::Immortal<std::unordered_map<int, std::shared_ptr<DataCollator>>> m_collators;

  std::string m_buffer;
  /// Whether data has been given out for a check. Under the lock, like the buffer.
  bool m_gaveOut = false;
};

}  // namespace quorvel::policy
