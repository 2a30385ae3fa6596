#pragma once

#include <atomic>
#include <ctime>

#include "log/Log.h"
#include "report/ReportInfo.h"

namespace quorvel::aws {

/// One invocation. The engine holds the latest, also once it has ended; a check shares it for as
/// long as it runs.
class LambdaContext {
 public:
  /// The process-wide reporting window: the invocations in it so far, and when it began.
  static inline std::atomic<unsigned long> m_invocationCount = 0;
  static inline std::atomic<long> m_reportStartTime = std::time(nullptr);

  /// Starts a new window with the invocation that is beginning.
  static void resetReportingData() {
    m_invocationCount = 1;
    m_reportStartTime = std::time(nullptr);
  }

  explicit LambdaContext(logger::ReportInfo info) : m_info(std::move(info)) {
    YUX_DEBUG(0);
    ++m_invocationCount;
  }
  ~LambdaContext() { YUX_DEBUG(1); }

  const logger::ReportInfo& reportInfo() const { return m_info; }
  /// Ends the invocation. True for the one caller that did.
  bool deactivate() { return m_active.exchange(false); }

 private:
  const logger::ReportInfo m_info;
  std::atomic<bool> m_active = true;
};

}  // namespace quorvel::aws
