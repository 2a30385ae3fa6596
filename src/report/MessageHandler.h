#pragma once

#include <memory>
#include <string>

#include "report/Messages.h"
#include "utils/Immortal.h"

namespace quorvel::logger {

/// Decides which report a message goes into, and keeps the invocation's aggregate report.
/// A handler is made for one use. The aggregate is process-wide: the worker merges into it, and
/// the thread that ends the invocation posts it.
class MessageHandler {
 public:
  /// Starts an aggregate when there is none, except in inline mode.
  static std::unique_ptr<MessageHandler> create(const ReportInfo& info, types::REPORTING_MODE mode);

  /// Merges the message into the aggregate, or posts it in a report of its own.
  void handleMessage(BaseMessage& message) const;
  /// Posts the aggregate under this handler's identity, and ends it.
  void printReport() const;

  /// The aggregate, for sending items through; null when there is none.
  static std::shared_ptr<Report> report();
  static void resetReport(const std::string& functionId);

 private:
  MessageHandler(ReportInfo info, types::REPORTING_MODE mode)
      : m_info(std::move(info)), m_mode(mode) {}

  /// The caller holds the report cache lock.
  void createReport() const;
  bool merge(BaseMessage& message) const;
  static std::shared_ptr<Report> takeReport();

  static utils::Immortal<std::shared_ptr<Report>> m_reportCache;

  ReportInfo m_info;
  types::REPORTING_MODE m_mode;
};

}  // namespace quorvel::logger
