/*
 * Holds the data and shared behaviour of reportable items, driven by one schema table. An item is
 * built from fresh values or from a child's JSON record, and its schema says which members it has
 * and how they are read. equals() and hash() use the same identifying fields, so that repeats can
 * be merged, and populateItems() writes the item into the list of its category.
 */
#include "report/BaseReport.h"

#include <algorithm>

#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/JsonHelper.h"

namespace quorvel::logger {
namespace {

using utils::JsonHelper;
using Field = ItemSchema::Field;

// The flag says whether a field tells items apart: two API items that differ only in dataSize are
// equal, but a different responseSize keeps them separate.
constexpr Field kApi[] = {{"apiType", true},  {"dataSize", false, Field::UNSIGNED},
                          {"service", true},  {"action", true},
                          {"resource", true}, {"responseSize", true, Field::UNSIGNED}};
constexpr Field kFile[] = {{"filename", true}, {"mode", true}};
constexpr Field kHost[] = {{"hostname", true}, {"ip", false}, {"port", false}};
constexpr Field kIo[] = {{"injType", false}, {"match", false}, {"patternId", false}};
constexpr Field kIp[] = {{"ip", true}, {"port", true}};
constexpr Field kPolicy[] = {{"uuid", false}, {"info", false, Field::SIGNED}};
constexpr Field kProcess[] = {{"processCommand", true}, {"processArgs", false, Field::LIST}};
constexpr Field kHttp[] = {
    {"httpType", true}, {"data", true}, {"method", true}, {"url", true}, {"port", true}};

// Indexed by the value of ItemKind, so the rows must keep the enum's order: HTTP is 8 and takes
// the ninth row.
constexpr ItemSchema kSchemas[kItemKindCount] = {
    {"api", API_OBJ, API_STR, kApi},
    {"file", FILE_OBJ, FILE_STR, kFile},
    {"host", HOST_OBJ, HOST_STR, kHost},
    {"io", IO_OBJ, IO_STR, kIo},
    {"ip", IP_OBJ, IP_STR, kIp},
    {"init", POLICY_OBJ, POLICY_STR, kPolicy},
    {"process", PROCESS_OBJ, PROCESS_STR, kProcess},
    {"profile", PROFILER_OBJ, PROFILER_STR, {}},
    {"http", HTTP_OBJ, HTTP_STR, kHttp},
};

Json::Value decode(const Json::Value& item, const Field& field) {
  switch (field.type) {
    case Field::UNSIGNED: return JsonHelper::asUInt(item, field.name);
    case Field::SIGNED: return JsonHelper::asInt(item, field.name);
    case Field::LIST: return JsonHelper::toArray(JsonHelper::asList(item, field.name));
    default: return JsonHelper::asString(item, field.name);
  }
}

}  // namespace

const ItemSchema& ItemSchema::of(ItemKind kind) { return kSchemas[static_cast<size_t>(kind)]; }

BaseReport::BaseReport(ItemKind kind, ReportInfo info, std::string ruleId, std::string type,
                       std::initializer_list<Json::Value> values)
    : m_kind(kind),
      m_info(std::move(info)),
      m_ruleId(std::move(ruleId)),
      m_type(std::move(type)),
      m_ts(Log::getTimestamp()),
      m_processCallStackInfo(utils::EnvironmentVariablesManipulator::getProcessesCallStack()) {
  // Values are paired with fields by position alone, so there must be no more values than fields.
  // StaticString keeps the pointer to the name without copying it, which works because the names
  // are literals.
  auto field = schema().fields.begin();
  for (const auto& value : values) m_members[Json::StaticString(field++->name)] = value;
}

BaseReport::BaseReport(ItemKind kind, const Json::Value& root, const Json::Value& item)
    : m_kind(kind) {
  m_info.requestId = JsonHelper::asString(root, "requestId");
  m_info.sourceIp = JsonHelper::asString(root, "sourceIp");
  m_info.functionName = JsonHelper::asString(root, "functionName");
  m_info.functionId = JsonHelper::asString(root, "functionId");
  m_ruleId = JsonHelper::asString(item, "ruleId");
  m_type = JsonHelper::asString(item, "type");
  // The child's own timestamp is kept, so the item shows when the fact arose and not when it was
  // rebuilt.
  m_ts = JsonHelper::asString(item, "ts");
  m_processCallStackInfo = JsonHelper::asString(item, "processCallStackInfo");
  for (const auto& field : schema().fields) m_members[field.name] = decode(item, field);
}

bool BaseReport::shouldReport() const {
  if (reportImmediately()) return true;
  const EnginePin engine;
  // Without an engine a plain "report" item is held back; other types have already passed above.
  return engine && engine->shouldReport();
}

bool BaseReport::populateItems(Json::Value& report, types::REPORTING_MODE mode) const {
  if (!shouldReport()) return false;
  // Works on a copy, so the item's own members stay as equals() and hash() need them.
  Json::Value item = m_members;
  item["processCallStackInfo"] = m_processCallStackInfo;
  if (!m_ruleId.empty()) item["ruleId"] = m_ruleId;
  item["type"] = m_type;
  if (mode == types::REPORTING_MODE::DETAIL) item["ts"] = m_ts;
  if (mode == types::REPORTING_MODE::DEFAULT) item["count"] = m_count;
  appendReport(report, std::move(item));
  return true;
}

void BaseReport::appendReport(Json::Value& report, Json::Value item) const {
  Json::Value& list = report[schema().category];
  // The first item of a category finds a null member here, which becomes an array before the
  // append.
  if (!list.isArray()) list = Json::arrayValue;
  list.append(std::move(item));
}

// Rule id, timestamp and request are not compared. Kinds without identifying fields, such as IO,
// are equal as soon as their types match.
bool BaseReport::equals(const BaseReport& other) const {
  const auto fields = schema().fields;
  return m_kind == other.m_kind && m_type == other.m_type &&
         std::all_of(fields.begin(), fields.end(), [&](const Field& field) {
           return !field.identifies || m_members[field.name] == other.m_members[field.name];
         });
}

// The type is left out, so an alert and a block on the same file share a hash and equals()
// separates them. An IO item hashes to its kind, 3. A LIST field must not be made identifying,
// because asString() fails on an array.
size_t BaseReport::hash() const {
  auto hash = static_cast<size_t>(m_kind);
  for (const auto& field : schema().fields) {
    if (field.identifies)
      hash = 31 * hash + std::hash<std::string>()(m_members[field.name].asString());
  }
  return hash;
}

}  // namespace quorvel::logger
