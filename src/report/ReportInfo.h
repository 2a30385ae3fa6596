#pragma once

#include <string>

namespace quorvel::logger {

/// The identity of an invocation, which every report and item carries.
struct ReportInfo {
  std::string functionId;
  std::string functionName;
  std::string sourceIp;
  std::string requestId;
};

}  // namespace quorvel::logger
