#include "policy/engine/SettingsHandlers.h"

#include "log/Log.h"

namespace quorvel::policy {

// Both comparisons are unsigned on purpose: any other negative setting never takes effect, and a
// clock that was set back starts a new window.

ReportingHandler::Answer ReportingHandler::shouldReport(unsigned long count) const {
  const int maximum = m_settings.m_maxInvocationsToReport;
  if (maximum == Reporting::m_invalidMaxValue) return NO_LIMIT;
  const bool within = count <= static_cast<unsigned long>(maximum);
  YUX_DEBUG(within ? 3801 : 3800) << count;
  return within ? YES : NO;
}

ReportingHandler::Answer ReportingHandler::shouldResetReportData(long start) const {
  const int window = m_settings.m_maxInvocationsTimeWindowSec;
  if (window == Reporting::m_invalidMaxValue) return NO_LIMIT;
  const bool passed =
      static_cast<unsigned long>(std::time(nullptr) - start) > static_cast<unsigned long>(window);
  YUX_DEBUG(passed ? 3802 : 3803);
  return passed ? YES : NO;
}

bool UpdateHandler::shouldUpdate() const {
  const bool due = std::difftime(std::time(nullptr), m_settings.m_created) >= m_settings.m_freq;
  YUX_DEBUG(due ? 1600 : 1601) << m_settings.m_freq;
  return due;
}

}  // namespace quorvel::policy
