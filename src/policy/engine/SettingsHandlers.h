#pragma once

#include <memory>

#include "policy/document/Settings.h"

// Each applies one of a document's settings, for one question, and owns nothing.

namespace quorvel::policy {

class ReportingHandler {
 public:
  enum Answer : unsigned { YES, NO, NO_LIMIT };

  static std::unique_ptr<ReportingHandler> create(const Reporting& settings) {
    return std::make_unique<ReportingHandler>(settings);
  }
  explicit ReportingHandler(const Reporting& settings) : m_settings(settings) {}

  /// Whether the invocation with this number in its window sends plain reports.
  Answer shouldReport(unsigned long count) const;
  /// Whether the window that began at `start` has run out.
  Answer shouldResetReportData(long start) const;

 private:
  const Reporting& m_settings;
};

class UpdateHandler {
 public:
  explicit UpdateHandler(const Update& settings) : m_settings(settings) {}
  bool shouldUpdate() const;

 private:
  const Update& m_settings;
};

}  // namespace quorvel::policy
