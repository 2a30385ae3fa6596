#include "report/ReportItems.h"

namespace quorvel::logger {

bool PolicyReport::populateItems(Json::Value& report, types::REPORTING_MODE mode) const {
  Json::Value alone;
  if (!BaseReport::populateItems(alone, mode)) return false;
  report[schema().category] = alone[schema().category];
  return true;
}

std::unique_ptr<ProfilerReport> ProfilerReport::create(const ReportInfo& info, const Times& times) {
  auto report = make(info, "", "profile", {});
  for (const auto& [name, milliseconds] : times) report->m_members[name] = milliseconds;
  return report;
}

std::unique_ptr<ProfilerReport> ProfilerReport::create(const Json::Value& root,
                                                       const Json::Value& item) {
  auto report = Item::create(root, item);
  if (!item.isObject()) return report;
  for (const auto& name : item.getMemberNames()) {
    if (!name.empty() && item[name].isNumeric()) report->m_members[name] = item[name].asDouble();
  }
  return report;
}

bool ProfilerReport::populateItems(Json::Value& report, types::REPORTING_MODE /*mode*/) const {
  if (!shouldReport()) return false;
  appendReport(report, m_members);
  return true;
}

}  // namespace quorvel::logger
