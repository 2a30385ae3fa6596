#pragma once

#include <memory>
#include <span>
#include <vector>

#include "patcher/Function.h"

namespace quorvel::hooks {

/// The interception records of a process. Owned by the engine, which builds them once.
class HookedFunctions {
 public:
  enum Kind : unsigned { FILE = 1, PROCESS = 2, HOST = 4, ALL = FILE | PROCESS | HOST };

  static std::unique_ptr<HookedFunctions> create(unsigned runtime);
  ~HookedFunctions();

  void createFunctions(unsigned kinds, bool isMainProcess);
  void clearFunctions() { m_functions.clear(); }
  std::span<Function> functions() { return m_functions; }

 private:
  explicit HookedFunctions(unsigned runtime) : m_runtime(runtime) {}

  std::vector<Function> m_functions;
  unsigned m_runtime;
};

}  // namespace quorvel::hooks
