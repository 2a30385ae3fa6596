#include "policy/document/RuleKinds.h"

#include <algorithm>

#include "log/Log.h"
#include "utils/CommonUtils.h"
#include "utils/JsonHelper.h"
#include "utils/Spellings.h"

namespace quorvel::policy {
namespace {

using utils::CommonUtils;
using utils::JsonHelper;

/// What the kinds differ in when their entries are expanded into rules.
struct Expansion {
  std::string_view defaultType;
  /// The debug code for a rule with a match object that turns out invalid.
  unsigned droppedCode;
  void (*rewrite)(Json::Value& match) = nullptr;
  /// A match object that goes in front of every entry, with the section's result.
  const Json::Value* builtIn = nullptr;
};

/// Null is an object without keys; any other type counts as absent.
bool isObjectOrNull(const Json::Value& value) { return value.isObject() || value.isNull(); }

Json::Value& slot(Json::Value& object, std::string_view key) { return object[std::string(key)]; }

/// The HTTP handler's matcher reads the rest as it reads a request.
std::string normalHttpPattern(const std::string& pattern) {
  return CommonUtils::removeTrailingChar(pattern, '/');
}

/// A host pattern written as a URL names the host alone: "HTTPS://www.evil.test:443/x" is
/// "www.evil.test". The user information goes too, as a client drops it.
std::string hostOfUrl(std::string host) {
  if (const size_t scheme = host.find("://"); scheme != std::string::npos) {
    host.erase(0, scheme + 3);
  }
  host.erase(std::min(host.find_first_of("/?#"), host.size()));
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (const size_t close = host.find(']'); host.starts_with('[') && close != std::string::npos) {
    host.erase(close + 1);
  } else if (const size_t colon = host.find(':');
             colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    // One colon is a port; more are an IPv6 address written without brackets.
    host.erase(colon);
  }
  return host;
}

bool isGlob(std::string_view pattern) {
  return pattern.find_first_of("*?[\\") != std::string::npos;
}

/// An address pattern without wildcards in the canonical form of the address that it names.
void canonicalAddresses(Json::Value& match) {
  auto patterns = JsonHelper::asStringOrList(match, Match::m_patternName);
  for (auto& pattern : patterns) {
    if (!isGlob(pattern)) pattern = utils::Spellings::address(pattern).value_or(pattern);
  }
  slot(match, Match::m_patternName) = JsonHelper::toArray(patterns);
}

template <typename Kind>
Rules<Kind> expand(const Json::Value& entries, const std::string& defaultResult,
                   const std::string& functionId, const Expansion& how) {
  Rules<Kind> rules;
  const auto addIfValid = [&](const auto&... parts) {
    auto rule = std::make_unique<Kind>(parts...);
    if (!rule->isValid(functionId)) return false;
    rules.push_back(std::move(rule));
    return true;
  };
  if (!entries.isArray()) return rules;

  for (const auto& entry : entries) {
    if (!isObjectOrNull(entry)) continue;
    std::string type = BasePolicy::getType(entry);
    if (type.empty()) type = how.defaultType;
    const Json::Value& matches = BasePolicy::getMatches(entry);
    const std::string result = BasePolicy::getResult(entry, defaultResult);

    if (how.builtIn) addIfValid(type, defaultResult, *how.builtIn);
    for (const auto& original : matches) {
      if (!isObjectOrNull(original)) continue;
      bool added = false;
      if (how.rewrite) {
        Json::Value match = original;
        how.rewrite(match);
        added = addIfValid(type, result, match);
      } else {
        added = addIfValid(type, result, original);
      }
      if (!added) YUX_DEBUG(how.droppedCode);
    }
    if (matches.isArray()) continue;
    if constexpr (std::is_same_v<Kind, IO>) {
      // It says no more than that inputs are inspected, so there is nothing to validate.
      rules.push_back(std::make_unique<IO>("", defaultResult));
    } else {
      addIfValid(type, result);
    }
  }
  return rules;
}

}  // namespace

Rules<API> API::create(const Json::Value& matches, const std::string& defaultResult,
                       const std::string& functionId) {
  return expand<API>(matches, defaultResult, functionId, {"", 803});
}

Rules<File> File::create(const Json::Value& matches, const std::string& defaultResult,
                         const std::string& functionId) {
  return expand<File>(matches, defaultResult, functionId, {m_defaultTypeName, 1102});
}

Rules<Host> Host::create(const Json::Value& matches, const std::string& defaultResult,
                         const std::string& functionId) {
  return expand<Host>(matches, defaultResult, functionId,
                      {m_defaultTypeName, 1202, ignoreSubDomains});
}

Rules<HTTP> HTTP::create(const Json::Value& matches, const std::string& defaultResult,
                         const std::string& functionId) {
  return expand<HTTP>(matches, defaultResult, functionId, {"", 4100, removeSlash});
}

Rules<IP> IP::create(const Json::Value& matches, const std::string& defaultResult,
                     const std::string& functionId) {
  return expand<IP>(matches, defaultResult, functionId,
                    {m_defaultTypeName, 2703, canonicalAddresses});
}

Rules<Process> Process::create(const Json::Value& matches, const std::string& defaultResult,
                               bool addBlacklist, const std::string& functionId) {
  const Json::Value blacklist = getBlacklist();
  return expand<Process>(matches, defaultResult, functionId,
                         {m_defaultTypeName, 1302, [](Json::Value& match) { processMatch(match); },
                          addBlacklist ? &blacklist : nullptr});
}

Rules<IO> IO::create(const Json::Value& matches, const std::string& defaultResult,
                     const std::string& functionId) {
  Rules<IO> rules = expand<IO>(matches, defaultResult, functionId, {"", 1409});
  if (matches.isArray() && matches.empty())
    rules.push_back(std::make_unique<IO>("", defaultResult));
  return rules;
}

Rules<IO> IO::create(const std::string& result, const std::string& functionId) {
  Rules<IO> rules;
  auto rule = std::make_unique<IO>(std::string(m_ioTypeInput), result, Json::Value());
  if (rule->isValid(functionId)) rules.push_back(std::move(rule));
  return rules;
}

Match::Texts IO::getBlockPatterns(const Json::Value& object) {
  return getIgnorePatterns(JsonHelper::member(object, m_blockName));
}

Match::Texts IO::getRegexPatterns(const Json::Value& object) {
  return getIgnorePatterns(JsonHelper::member(object, m_regexName));
}

Match::Texts IO::getIgnorePatterns(const Json::Value& array) {
  Match::Texts patterns;
  if (!array.isArray()) return patterns;
  for (const auto& element : array) {
    if (element.isString() && !element.asString().empty()) patterns.push_back(element.asString());
  }
  return patterns;
}

void Host::ignoreSubDomains(Json::Value& match) {
  std::set<std::string> patterns;
  const auto addHost = [&](const Json::Value& value) {
    if (value.isArray() || value.isObject()) return;
    std::string host = value.asString();
    ignoreDomain(host, patterns);
  };
  Json::Value& given = slot(match, Match::m_patternName);
  if (given.isString()) addHost(given);
  if (given.isArray()) std::for_each(given.begin(), given.end(), addHost);
  given = JsonHelper::toArray({patterns.begin(), patterns.end()});

  if (JsonHelper::asString(match, Match::m_patternTypeName) == Match::m_patternTextName) {
    slot(match, Match::m_patternTypeName) = std::string(Match::m_patternWildcardName);
  }
}

void Host::ignoreDomain(std::string& host, std::set<std::string>& patterns) {
  // In the one spelling in which the handler also gives the name that was looked up, and before
  // the prefixes are taken off: "WWW." is "www." to a resolver.
  host = hostOfUrl(CommonUtils::toLower(std::move(host)));
  stripSubDomain(host);
  host = utils::Spellings::host(host);
  patterns.insert(host);
  // An address has no subdomains.
  if (!host.starts_with('*') && !utils::Spellings::address(host)) patterns.insert("*." + host);
}

void Host::stripSubDomain(std::string& host) {
  for (const char* prefix : {"http://", "https://", "www."}) {
    if (host.starts_with(prefix)) strip(host, prefix);
  }
}

void Host::strip(std::string& host, const std::string& part) {
  if (const size_t at = host.find(part); at != std::string::npos) host.erase(at, part.size());
}

void HTTP::removeSlash(Json::Value& match) {
  if (const auto single = JsonHelper::asString(match, Match::m_patternName); !single.empty()) {
    slot(match, Match::m_patternName) = normalHttpPattern(single);
    return;
  }
  auto patterns = JsonHelper::asList(match, Match::m_patternName);
  for (auto& pattern : patterns) pattern = normalHttpPattern(pattern);
  slot(match, Match::m_patternName) = JsonHelper::toArray(patterns);
}

Json::Value Process::getBlacklist() {
  Json::Value match;
  slot(match, Match::m_idName) = "QuorvelBlacklist";
  slot(match, Match::m_actionName) = std::string(Match::m_actionDenyName);
  slot(match, Match::m_patternTypeName) = std::string(Match::m_patternTextName);
  slot(match, Match::m_creatorName) = "quorvel";
  slot(match, Match::m_patternName) =
      JsonHelper::toArray({ProcessBlacklist.begin(), ProcessBlacklist.end()});
  return match;
}

Json::Value Process::processMatch(Json::Value& match) {
  auto patterns = JsonHelper::asStringOrList(match, Match::m_patternName);
  for (auto& pattern : patterns) pattern = CommonUtils::baseName(pattern);
  slot(match, Match::m_patternName) = JsonHelper::toArray(patterns);
  return match;
}

}  // namespace quorvel::policy
