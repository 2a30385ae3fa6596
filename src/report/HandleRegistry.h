#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "report/Report.h"

namespace quorvel::logger {

/// Owns the main process's items and reports while their records are in the queue, so that a
/// record need carry neither their JSON nor their address. Any thread may call it.
class HandleRegistry {
 public:
  using Object = std::variant<std::unique_ptr<BaseReport>, std::unique_ptr<Report>>;

  /// Handles start at a random number: another process that writes to the queue cannot guess one.
  static uint64_t add(Object object, unsigned type);
  /// Gives the object out once, and only under the type that it was added with.
  static std::optional<Object> resolve(uint64_t handle, unsigned type);
  static void discard(uint64_t handle);
  static void clear();
};

}  // namespace quorvel::logger
