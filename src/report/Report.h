#pragma once

#include <json/value.h>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/BaseReport.h"

namespace quorvel::logger {

/// One document for the reporting service, and the way by which items get to the worker.
/// send() may be called from any thread; the rest needs the report to itself (for the
/// invocation's aggregate, MessageHandler sees to that). How a report leaves (send(),
/// sendEmptyReport(), print()) is written beside the worker, in logger/ReportSending.cpp.
class Report {
 public:
  using ItemList = std::vector<std::shared_ptr<BaseReport>>;

  /// `invocationCounter` marks the report that stands for the invocation itself.
  Report(ReportInfo info, types::REPORTING_MODE mode, bool invocationCounter);
  virtual ~Report() = default;

  /// Hands `item` to the transport. False when the reporting window is closed to it or there is
  /// no transport; a record that the queue refuses still counts as sent.
  bool send(std::unique_ptr<BaseReport> item) const;
  /// Queues the report with which an invocation starts.
  static bool sendEmptyReport(std::unique_ptr<Report> report);

  /// Merges `item` into `list`, one of this report's, or appends it.
  bool add(ItemList& list, std::unique_ptr<BaseReport> item);
  ItemList& items(ItemKind kind) { return m_lists[static_cast<size_t>(kind)]; }
  void setInnerReport(std::unique_ptr<Report> inner) { m_inner = std::move(inner); }

  /// Posts the report, or prints it when the post fails. False when there was nothing to say.
  bool print();

  const ReportInfo& reportInfo() const { return m_info; }
  void setReportInfo(const ReportInfo& info) { m_info = info; }

 private:
  bool prepareForPrinting();
  bool populateItems(const Report& source);
  void populateReport();
  void populateReportInfo(Json::Value& object) const;
  Json::Value getRoot();
  static std::string getReport(const Json::Value& document);

  ReportInfo m_info;
  types::REPORTING_MODE m_mode;
  bool m_invocationCounter;
  Json::Value m_root{Json::objectValue};
  std::array<ItemList, kItemKindCount> m_lists;
  /// The listed items by hash. A linear search would slow the worker until the queue overflows.
  std::unordered_multimap<size_t, BaseReport*> m_index;
  std::unique_ptr<Report> m_inner;
};

}  // namespace quorvel::logger
