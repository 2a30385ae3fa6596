#pragma once

#include <span>

#include "patcher/Function.h"

namespace quorvel::hooks {

/// Installs callbacks in the main process, by rewriting the slots through which the runtime's
/// libraries call libc. Nothing is ever put back.
class HookHelper {
 public:
  /// One pass over the records, from any thread; false when any of them failed. With `force`, the
  /// address found in a slot replaces one that was saved before.
  static bool hook(std::span<Function> records, bool force);

 private:
  enum Outcome { REWRITTEN, NO_SLOT, FAILED };

  static Outcome hook(Function& record, bool force, unsigned long long generation);
};

}  // namespace quorvel::hooks
