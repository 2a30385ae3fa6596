#pragma once

#include <memory>
#include <string>

namespace quorvel::helpers {

/// Detects the function's language runtime, as a types::RUNTIME.
class ExecutionEnv {
 public:
  static std::unique_ptr<ExecutionEnv> create();

  /// What was detected at creation.
  unsigned runtime() const { return m_runtime; }

  unsigned getExectionEnv() const { return getAWSEnvType(); }
  unsigned getAWSEnvType() const;
  std::string getAWSEnv() const;

 private:
  unsigned m_runtime = 0;
};

}  // namespace quorvel::helpers
