#pragma once

#include <json/value.h>

#include <span>
#include <string>

#include "report/MessageUtils.h"
#include "report/ReportInfo.h"
#include "utils/Types.h"

namespace quorvel::logger {

/// In the order in which a report keeps its lists.
enum class ItemKind { API, FILE, HOST, IO, IP, POLICY, PROCESS, PROFILER, HTTP };
inline constexpr size_t kItemKindCount = 9;

/// All that tells one kind of item from another.
struct ItemSchema {
  struct Field {
    enum Type { TEXT, UNSIGNED, SIGNED, LIST };
    const char* name;
    /// Whether two items that differ in it are different facts.
    bool identifies;
    Type type = TEXT;
  };

  static const ItemSchema& of(ItemKind kind);

  /// The member of a report under which the items stand.
  const char* category;
  MESSAGE_TYPE objType;
  MESSAGE_TYPE strType;
  std::span<const Field> fields;
};

/// One reportable fact. It belongs to its creator until Report::send(), and then to the worker
/// and the report that the worker puts it in.
class BaseReport {
 public:
  virtual ~BaseReport() = default;
  BaseReport(const BaseReport&) = delete;
  BaseReport& operator=(const BaseReport&) = delete;

  /// Writes the item into `report`, unless the reporting window forbids it.
  virtual bool populateItems(Json::Value& report, types::REPORTING_MODE mode) const;
  /// Whether `other` is the same fact, for merging.
  bool equals(const BaseReport& other) const;
  /// The same for items that are equal.
  size_t hash() const;

  bool shouldReport() const;
  /// Only plain "report" items wait for the end of the invocation.
  bool reportImmediately() const { return m_type != "report"; }
  bool isBlock() const { return m_type == "block"; }
  void countAgain() { ++m_count; }

  ItemKind kind() const { return m_kind; }
  const ItemSchema& schema() const { return ItemSchema::of(m_kind); }
  unsigned objType() const { return schema().objType; }
  unsigned strType() const { return schema().strType; }
  const ReportInfo& reportInfo() const { return m_info; }

 protected:
  /// `values` go with the schema's fields, in their order.
  BaseReport(ItemKind kind, ReportInfo info, std::string ruleId, std::string type,
             std::initializer_list<Json::Value> values);
  /// Rebuilds what a child process sent: `root` is its record, `item` the item's object in it.
  BaseReport(ItemKind kind, const Json::Value& root, const Json::Value& item);

  void appendReport(Json::Value& report, Json::Value item) const;

  /// The kind's own members, as they are reported.
  Json::Value m_members{Json::objectValue};

 private:
  ItemKind m_kind;
  ReportInfo m_info;
  std::string m_ruleId;
  std::string m_type;
  std::string m_ts;
  std::string m_processCallStackInfo;
  unsigned m_count = 1;
};

}  // namespace quorvel::logger
