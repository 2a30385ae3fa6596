#include "report/MessageHandler.h"

#include "utils/Lock.h"

namespace quorvel::logger {

using types::REPORTING_MODE;
using utils::Lock;
using utils::LockId;

utils::Immortal<std::shared_ptr<Report>> MessageHandler::m_reportCache;

std::unique_ptr<MessageHandler> MessageHandler::create(const ReportInfo& info,
                                                       REPORTING_MODE mode) {
  std::unique_ptr<MessageHandler> handler(new MessageHandler(info, mode));
  const Lock lock(LockId::REPORT_CACHE);
  handler->createReport();
  return handler;
}

void MessageHandler::createReport() const {
  if (m_mode != REPORTING_MODE::INLINE && !*m_reportCache) {
    *m_reportCache = std::make_shared<Report>(m_info, m_mode, true);
  }
}

void MessageHandler::handleMessage(BaseMessage& message) const {
  if (message.type() == EMPTY_REPORT && m_mode == REPORTING_MODE::INLINE) {
    static_cast<EmptyMessage&>(message).report().print();
  } else if (!merge(message)) {
    Report alone(message.reportInfo(), m_mode, false);
    message.moveReport(alone);
    alone.print();
  }
}

bool MessageHandler::merge(BaseMessage& message) const {
  if (message.item() && message.item()->reportImmediately()) return false;
  const Lock lock(LockId::REPORT_CACHE);
  // The invocation may have ended, and taken the aggregate along, since this handler was made.
  createReport();
  if (*m_reportCache) message.moveReport(**m_reportCache);
  return *m_reportCache != nullptr;
}

void MessageHandler::printReport() const {
  const auto aggregate = takeReport();
  if (!aggregate) return;
  // It may have been started by a check between two invocations, or by a child's item.
  aggregate->setReportInfo(m_info);
  aggregate->print();
}

std::shared_ptr<Report> MessageHandler::report() {
  const Lock lock(LockId::REPORT_CACHE);
  return *m_reportCache;
}

std::shared_ptr<Report> MessageHandler::takeReport() {
  const Lock lock(LockId::REPORT_CACHE);
  return std::move(*m_reportCache);
}

void MessageHandler::resetReport(const std::string& /*functionId*/) { takeReport(); }

}  // namespace quorvel::logger
