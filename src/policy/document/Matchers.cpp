#include "policy/document/Matchers.h"

#include <fnmatch.h>

#include <algorithm>

#include "utils/CommonUtils.h"

namespace quorvel::policy {

BaseMatcher::BaseMatcher(std::vector<std::string> patterns, bool ignoreCase)
    : m_patterns(std::move(patterns)), m_ignoreCase(ignoreCase) {
  for (auto& pattern : m_patterns) pattern = stringToMatch(pattern);
}

std::string BaseMatcher::stringToMatch(const std::string& text) const {
  return m_ignoreCase ? utils::CommonUtils::toLower(text) : text;
}

std::unique_ptr<TextMatcher> TextMatcher::create(const std::vector<std::string>& patterns,
                                                 bool ignoreCase) {
  return std::unique_ptr<TextMatcher>(new TextMatcher(patterns, ignoreCase));
}

bool TextMatcher::match(const std::string& text) const {
  const auto listed = [this](const std::string& folded) {
    return std::find(m_patterns.begin(), m_patterns.end(), folded) != m_patterns.end();
  };
  return m_ignoreCase ? listed(stringToMatch(text)) : listed(text);
}

std::unique_ptr<WildcardMatcher> WildcardMatcher::create(const std::vector<std::string>& patterns,
                                                         bool ignoreCase, bool pathFlag) {
  return std::unique_ptr<WildcardMatcher>(new WildcardMatcher(patterns, ignoreCase, pathFlag));
}

WildcardMatcher::WildcardMatcher(const std::vector<std::string>& patterns, bool ignoreCase,
                                 bool pathFlag)
    : BaseMatcher(patterns, ignoreCase), m_pathFlag(pathFlag) {
  // As C strings, which is how fnmatch() sees them.
  for (const auto& pattern : m_patterns) m_landmarks.emplace_back(pattern.c_str());
}

bool WildcardMatcher::match(const std::string& text) const {
  return m_ignoreCase ? matchFolded(stringToMatch(text).c_str()) : matchFolded(text.c_str());
}

bool WildcardMatcher::matchFolded(const char* text) const {
  const std::string_view view = text;
  for (size_t i = 0; i < m_patterns.size(); ++i) {
    if (m_landmarks[i].occurIn(view) &&
        fnmatch(m_patterns[i].c_str(), text, m_pathFlag ? FNM_PATHNAME : 0) == 0) {
      return true;
    }
  }
  return false;
}

WildcardMatcher::Landmarks::Landmarks(std::string_view pattern) {
  // What follows a bracket or a backslash is left to fnmatch() to understand.
  const std::string_view plain = pattern.substr(0, pattern.find_first_of("[\\"));
  for (size_t start = 0; start <= plain.size();) {
    const size_t end = std::min(plain.find_first_of("*?", start), plain.size());
    const std::string_view run = plain.substr(start, end - start);
    if (start == 0) {
      prefix = run;
    } else if (end == pattern.size()) {
      suffix = run;
    } else if (run.size() > infix.size()) {
      infix = run;
    }
    start = end + 1;
  }
}

bool WildcardMatcher::Landmarks::occurIn(std::string_view text) const {
  return text.starts_with(prefix) && text.ends_with(suffix) &&
         text.find(infix, prefix.size()) != std::string_view::npos;
}

std::unique_ptr<BaseMatcher> MatcherFactory::createMatcher(const std::string& patternType,
                                                           const std::vector<std::string>& patterns,
                                                           bool ignoreCase, bool pathFlag) {
  if (patternType == m_wildcardTypeName || patternType == m_whitelistTypeName) {
    return WildcardMatcher::create(patterns, ignoreCase, pathFlag);
  }
  if (patternType == m_textTypeName) return TextMatcher::create(patterns, ignoreCase);
  return nullptr;
}

}  // namespace quorvel::policy
