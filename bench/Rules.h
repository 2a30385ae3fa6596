#pragma once

#include <sstream>

#include "support/Basics.h"

namespace bench {

/// A section of `rules` rules, rule `i` of the shape `shapes[i % shapes.size()]`: "action
/// pattern_type pattern", with "#" in the pattern standing for `i`.
inline Json::Value usualSection(int rules, const quorvel::test::Strings& shapes) {
  Json::Value section = quorvel::test::json(R"({"default_result": "block", "matches": [{}]})");
  for (int i = 0; i < rules; ++i) {
    std::istringstream shape(shapes[static_cast<size_t>(i) % shapes.size()]);
    std::string action, patternType, pattern;
    shape >> action >> patternType >> pattern;
    Json::Value match;
    match["id"] = std::to_string(i);
    match["action"] = action;
    match["pattern_type"] = patternType;
    match["pattern"] = pattern.replace(pattern.find('#'), 1, std::to_string(i));
    section["matches"][0]["match"].append(match);
  }
  return section;
}

/// `rules` rules in each of the file and host sections, of the shapes that users write. None of
/// them matches an open of /tmp/upload-1234.json or a connection to good.test.
inline Json::Value usualPolicy(int rules) {
  Json::Value policy;
  policy["file"] =
      usualSection(rules, {"deny wildcard /tmp/app#/*/cache-*.json", "deny wildcard /tmp/*.key#",
                           "deny text /tmp/exact/#.txt", "deny wildcard /tmp/d*/sub#/*",
                           "allow whitelist /srv/data#/*"});
  policy["host"] = usualSection(
      rules, {"deny wildcard *.ads#.example.com", "deny text bad#.test", "deny wildcard tracker#.*",
              "deny wildcard *good#.test", "allow whitelist *.cdn#.test"});
  return policy;
}

}  // namespace bench
