#include "report/Report.h"

#include <utility>

#include "BuildSettings.h"
#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "utils/JsonHelper.h"

namespace quorvel::logger {

using types::REPORTING_MODE;

Report::Report(ReportInfo info, REPORTING_MODE mode, bool invocationCounter)
    : m_info(std::move(info)), m_mode(mode), m_invocationCounter(invocationCounter) {}

bool Report::add(ItemList& list, std::unique_ptr<BaseReport> item) {
  if (!item->shouldReport()) return false;
  if (m_mode == REPORTING_MODE::DETAIL) {
    list.push_back(std::move(item));
    return true;
  }

  const size_t hash = item->hash();
  for (auto [entry, end] = m_index.equal_range(hash); entry != end; ++entry) {
    if (entry->second->equals(*item)) {
      entry->second->countAgain();
      return true;
    }
  }
  list.push_back(std::move(item));
  m_index.emplace(hash, list.back().get());
  return true;
}

bool Report::prepareForPrinting() {
  if (!populateItems(*this)) {
    if (!m_inner && m_mode != REPORTING_MODE::INLINE) return false;
    if (!(m_inner && populateItems(*m_inner)) && !EnginePin()->shouldPrintReport()) return false;
  }
  populateReport();
  return true;
}

bool Report::populateItems(const Report& source) {
  bool written = false;
  for (const auto& list : source.m_lists) {
    for (const auto& item : list) written |= item->populateItems(m_root, m_mode);
  }
  return written;
}

void Report::populateReport() {
  populateReportInfo(m_root);
  m_root["transmitTs"] = Log::getTimestamp();
  m_root["yuxVersion"] = policy::YUX_VERSION;
  m_root["reportVersion"] = "2.0";
  if (m_invocationCounter) m_root["invocationCounter"] = true;
  if (const auto version = EnginePin()->policyVersion(); !version.empty()) {
    m_root["policyVersion"] = version;
  }
}

void Report::populateReportInfo(Json::Value& object) const {
  object["functionId"] = m_info.functionId;
  object["functionName"] = m_info.functionName;
  object["sourceIp"] = m_info.sourceIp;
  object["requestId"] = m_info.requestId;
}

Json::Value Report::getRoot() {
  Json::Value document;
  document["quorvelReport"] = std::exchange(m_root, Json::objectValue);
  return document;
}

std::string Report::getReport(const Json::Value& document) {
  return utils::JsonHelper::toCompactString(document);
}

}  // namespace quorvel::logger
