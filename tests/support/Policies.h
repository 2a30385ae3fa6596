#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "policy/document/Document.h"
#include "support/Basics.h"

namespace quorvel::test {

inline const std::string kFunction = "arn:aws:lambda:eu-west-1:1:function:checkout:1";

/// One entry of a section's "matches", with one match object.
struct Entry {
  /// Sets "result" or "type" on the entry, or anything else on its match object.
  Entry with(const std::string& key, const Json::Value& value) const {
    Entry copy = *this;
    (key == "result" || key == "type" ? copy.json : copy.json["match"][0])[key] = value;
    return copy;
  }

  Json::Value json{Json::objectValue};
};

inline Entry rule(const char* action, const char* id, const char* patternType,
                  const char* pattern) {
  return Entry()
      .with("action", action)
      .with("id", id)
      .with("pattern_type", patternType)
      .with("pattern", pattern);
}

inline Entry deny(const char* id, const char* patternType, const char* pattern) {
  return rule("deny", id, patternType, pattern);
}

inline Entry allow(const char* id, const char* patternType, const char* pattern) {
  return rule("allow", id, patternType, pattern);
}

/// A policy of one section. Add two to get a policy of both.
inline Json::Value section(const char* name, const char* defaultResult,
                           const std::vector<Entry>& entries) {
  Json::Value policy;
  policy[name]["default_result"] = defaultResult;
  for (const auto& entry : entries) policy[name]["matches"].append(entry.json);
  return policy;
}

inline Json::Value operator+(Json::Value policy, const Json::Value& other) {
  for (const auto& name : other.getMemberNames()) policy[name] = other[name];
  return policy;
}

/// Parses a policy and puts it in force. With `function`, it is the account's.
inline policy::Document::Base enforce(const Json::Value& root,
                                      const policy::Document::Base& function = nullptr) {
  policy::Document::Base document = policy::Document::create(root, function, kFunction);
  document->publishDefaults();
  return document;
}

/// The bytes of a record in a file that the main process shares with its children.
inline std::string sharedRecord(const std::string& text, uint64_t time) {
  std::string bytes;
  for (const uint64_t number : {uint64_t{0xA2B4C6D8}, uint64_t{text.size()}, time}) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(number >> (8 * i));
  }
  return bytes + text + std::string("\0\n\n\n\n\n\n\n", 8);
}

}  // namespace quorvel::test
