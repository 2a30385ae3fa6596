#include "policy/document/LocalPolicy.h"

#include <algorithm>
#include <cctype>

#include "log/Log.h"
#include "policy/document/Settings.h"
#include "utils/CommonUtils.h"
#include "utils/EnvironmentCache.h"
#include "utils/JsonHelper.h"

namespace quorvel::policy {
namespace {

using utils::JsonHelper;

struct Word {
  const char* text = "";
  unsigned code = 2207;
};

/// A kind's rule id, and its type word for an entry whose type is absent, "input" or "output".
struct Kind {
  const char* name;
  Word id, absent, input, output;
};

constexpr Word kRequest{"request", 2210};
constexpr Word kResponse{"response", 2211};
constexpr Kind kKinds[] = {
    {"process", {"FilterProcesses", 2228}, {"launch", 2209}, {}, {}},
    {"io", {"FilterInput", 2232}, {}, {"input", 2212}, {"output", 2213}},
    {"api", {"FilterApis", 2231}, {}, kRequest, kResponse},
    {"file", {"FilterFiles", 2227}, {"open", 2208}, {}, {}},
    {"host", {"FilterHosts", 2229}, {}, kRequest, kResponse},
    {"ip", {"FilterIPs", 2230}, {}, kRequest, kResponse},
};

const Kind* findKind(const std::string& name) {
  for (const auto& kind : kKinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

}  // namespace

std::string LocalPolicy::read() const {
  const std::string handler = utils::EnvironmentCache::getEnv("_HANDLER", false);
  if (handler.empty()) {
    YUX_ERROR(1300);
    return {};
  }
  const std::string path = m_directory + "quorvel_yux_policy_" + handler + ".json";
  YUX_DEBUG(2201) << path;
  return utils::CommonUtils::readFile(path).value_or("");
}

Json::Value LocalPolicy::parse(const std::string& text) {
  YUX_DEBUG(2200) << text;
  const Json::Value local = JsonHelper::parseJson(text);
  if (local.isNull()) {
    YUX_DEBUG(2202);
    return {};
  }
  Json::Value translated = translateLocalPolicy(local);
  if (translated.isNull()) {
    YUX_ERROR(13002);
  } else {
    YUX_DEBUG(2203) << translated.toStyledString();
  }
  return translated;
}

Json::Value LocalPolicy::translateLocalPolicy(const Json::Value& local) {
  Json::Value translated;
  for (const auto& kind : kKinds) {
    Json::Value entries = updateFeatures(local, kind.name);
    if (!entries.isNull()) translated[kind.name] = std::move(entries);
  }
  if (!ExecMode::create(local)->m_allowExecution) translated["exec"] = "block";
  YUX_DEBUG(translated.isNull() ? 2204 : 2205);
  return translated;
}

Json::Value LocalPolicy::updateFeatures(const Json::Value& local, const std::string& kind) {
  YUX_DEBUG(2206) << "feature: " << kind;
  const Json::Value& entries = JsonHelper::member(local, kind);
  if (!entries.isArray()) return {};

  Json::Value translated(Json::arrayValue);
  for (const auto& entry : entries) {
    const std::string type = updateType(entry, kind);
    if (type.empty() || updateMatch(entry).isNull() || updateResult(entry).isNull()) return {};
    Json::Value& added = translated.append(Json::objectValue);
    added["type"] = type;
    added["id"] = updateId(kind);
  }
  return translated;
}

std::string LocalPolicy::updateType(const Json::Value& entry, const std::string& kind) {
  const Json::Value& type = JsonHelper::member(entry, "type");
  Word word;
  if (const Kind* known = findKind(kind)) {
    // An explicit null is present, and not a string.
    if (!entry.isObject() || !entry.isMember("type")) word = known->absent;
    if (type == "input") word = known->input;
    if (type == "output") word = known->output;
  }
  YUX_DEBUG(word.code) << "feature: " << kind;
  return word.text;
}

Json::Value LocalPolicy::updateMatch(const Json::Value& entry) {
  YUX_DEBUG(2214);
  const Json::Value& match = JsonHelper::member(entry, "match");
  Json::Value translated;
  if (!match.isObject()) {
    YUX_DEBUG(2216);
  } else if (!validatePatterns(match["pattern"])) {
    YUX_DEBUG(2217);
  } else if (!validateMatchType(match["type"])) {
    YUX_DEBUG(2218);
  } else {
    YUX_DEBUG(2215);
    translated["type"] = match["type"];
    translated["data"]["pattern"] = match["pattern"];
  }
  return translated;
}

Json::Value LocalPolicy::updateResult(const Json::Value& entry) {
  YUX_DEBUG(2226);
  return JsonHelper::member(entry, "result");
}

std::string LocalPolicy::updateId(const std::string& kind) {
  if (const Kind* known = findKind(kind)) {
    YUX_DEBUG(known->id.code);
    return known->id.text;
  }
  std::string name = kind;
  if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  YUX_DEBUG(2233) << "feature: " << kind << ", id: Filter" << name;
  return "Filter" + name;
}

bool LocalPolicy::validatePatterns(const Json::Value& patterns) {
  if (!patterns.isArray()) {
    YUX_DEBUG(2219);
    return false;
  }
  const bool valid = std::all_of(patterns.begin(), patterns.end(),
                                 [](const Json::Value& pattern) { return pattern.isString(); });
  YUX_DEBUG(valid ? 2221 : 2220);
  return valid;
}

bool LocalPolicy::validateMatchType(const Json::Value& type) {
  if (!type.isString()) YUX_DEBUG(2222);
  return type == "injection" || type == "whitelist" || type == "blacklist";
}

}  // namespace quorvel::policy
