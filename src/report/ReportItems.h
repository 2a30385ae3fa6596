#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report/BaseReport.h"
#include "utils/JsonHelper.h"

// The nine kinds of item. What each writes, and when two are equal, is in their ItemSchema.

namespace quorvel::logger {

template <typename Self, ItemKind Kind>
class Item : public BaseReport {
 public:
  static constexpr ItemKind kKind = Kind;

  /// Decodes an item of a child process.
  static std::unique_ptr<Self> create(const Json::Value& root, const Json::Value& item) {
    return std::make_unique<Self>(root, item);
  }

  Item(const Json::Value& root, const Json::Value& item) : BaseReport(Kind, root, item) {}
  Item(const ReportInfo& info, const std::string& ruleId, const std::string& type,
       std::initializer_list<Json::Value> values)
      : BaseReport(Kind, info, ruleId, type, values) {}

 protected:
  using Text = const std::string&;

  static std::unique_ptr<Self> make(const ReportInfo& info, Text ruleId, Text type,
                                    std::initializer_list<Json::Value> values) {
    return std::make_unique<Self>(info, ruleId, type, values);
  }
};

class APIReport final : public Item<APIReport, ItemKind::API> {
 public:
  using Item::create, Item::Item;
  /// Of the data, only its size is reported.
  static auto create(const ReportInfo& info, Text ruleId, Text type, Text apiType, Text data,
                     Text service, Text action, Text resource, uint64_t responseSize) {
    return make(info, ruleId, type,
                {apiType, data.size(), service, action, resource, responseSize});
  }
};

class FileReport final : public Item<FileReport, ItemKind::FILE> {
 public:
  using Item::create, Item::Item;
  static auto create(const ReportInfo& info, Text ruleId, Text type, Text filename, Text mode) {
    return make(info, ruleId, type, {filename, mode});
  }
};

class HostReport final : public Item<HostReport, ItemKind::HOST> {
 public:
  using Item::create, Item::Item;
  static auto create(const ReportInfo& info, Text ruleId, Text type, Text hostname, Text ip,
                     Text port) {
    return make(info, ruleId, type, {hostname, ip, port});
  }
};

class HTTPReport final : public Item<HTTPReport, ItemKind::HTTP> {
 public:
  using Item::create, Item::Item;
  static auto create(const ReportInfo& info, Text ruleId, Text type, Text httpType, Text data,
                     Text method, Text url, Text port) {
    return make(info, ruleId, type, {httpType, data, method, url, port});
  }
};

class IOReport final : public Item<IOReport, ItemKind::IO> {
 public:
  using Item::create, Item::Item;
  static auto create(const ReportInfo& info, Text type, Text injType, Text match, Text patternId) {
    return make(info, "", type, {injType, match, patternId});
  }
};

class IPReport final : public Item<IPReport, ItemKind::IP> {
 public:
  using Item::create, Item::Item;
  static auto create(const ReportInfo& info, Text ruleId, Text type, Text ip, Text port) {
    return make(info, ruleId, type, {ip, port});
  }
};

class ProcessReport final : public Item<ProcessReport, ItemKind::PROCESS> {
 public:
  using Item::create, Item::Item;
  static auto create(const ReportInfo& info, Text ruleId, Text type, Text processCommand,
                     const std::vector<std::string>& processArgs) {
    return make(info, ruleId, type, {processCommand, utils::JsonHelper::toArray(processArgs)});
  }
};

/// Tells the service how the search for the function's policy ended. A report holds one.
class PolicyReport final : public Item<PolicyReport, ItemKind::POLICY> {
 public:
  using Item::create, Item::Item;
  static auto create(const ReportInfo& info, Text uuid, int64_t status) {
    return make(info, "", "init", {uuid, status});
  }

  bool populateItems(Json::Value& report, types::REPORTING_MODE mode) const override;
};

/// Milliseconds by timing name, and none of the members that the other kinds share.
class ProfilerReport final : public Item<ProfilerReport, ItemKind::PROFILER> {
 public:
  using Times = std::map<std::string, double>;
  using Item::Item;
  static std::unique_ptr<ProfilerReport> create(const ReportInfo& info, const Times& times);
  static std::unique_ptr<ProfilerReport> create(const Json::Value& root, const Json::Value& item);

  bool populateItems(Json::Value& report, types::REPORTING_MODE mode) const override;
};

}  // namespace quorvel::logger
