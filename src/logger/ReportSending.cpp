#include "report/Report.h"

#include <utility>

#include "facts/EngineFacts.h"
#include "logger/LoggerThread.h"
#include "net/HTTPEndpoint.h"
#include "report/HandleRegistry.h"
#include "report/RecordFitting.h"

// How a report and its items leave the process: onto the worker's queue, or posted. This part of
// Report stands above the worker, which merges the items that come out of the queue into reports.

namespace quorvel::logger {
namespace {

void queueObject(LoggerThread& transport, HandleRegistry::Object object, unsigned type,
                 unsigned timeoutMs = LoggerThread::kSendTimeoutMs) {
  const uint64_t handle = HandleRegistry::add(std::move(object), type);
  if (!transport.writeToQueue(MessageUtils::objectRecord(type, handle), timeoutMs)) {
    HandleRegistry::discard(handle);
  }
}

}  // namespace

bool Report::send(std::unique_ptr<BaseReport> item) const {
  const EnginePin engine;
  if (!item->shouldReport() || !engine.hasTransport()) return false;

  // The item that explains why a process has ended must not be the one that gets dropped.
  const unsigned timeoutMs = item->isBlock() && engine->haltsOnBlock()
                                 ? LoggerThread::kHaltTimeoutMs
                                 : LoggerThread::kSendTimeoutMs;
  if (engine->isMainProcess()) {
    const unsigned type = item->objType();
    queueObject(*engine->transport(), std::move(item), type, timeoutMs);
    return true;
  }
  Json::Value record;
  if (!item->populateItems(record, m_mode)) return false;
  populateReportInfo(record);
  engine->transport()->writeToQueue(
      MessageUtils::textRecord(item->strType(), fitIntoRecord(record, item->schema())), timeoutMs);
  return true;
}

bool Report::sendEmptyReport(std::unique_ptr<Report> report) {
  const EnginePin engine;
  if (!engine.hasTransport() || !engine->shouldReport()) return false;
  queueObject(*engine->transport(), std::move(report), EMPTY_REPORT);
  return true;
}

bool Report::print() {
  const EnginePin engine;
  if (!engine.hasTransport() || !prepareForPrinting()) return false;
  const std::string text = getReport(getRoot());
  const auto endpoint =
      net::HTTPEndpoint::create(engine->reportEndpoint(), m_info.functionId, false);
  if (!endpoint || !endpoint->post(text)) {
    LoggerThread::printSync(text, types::isPython(engine->runtime()));
  }
  return true;
}

}  // namespace quorvel::logger
