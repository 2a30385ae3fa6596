#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::policy {

/// Tells whether a text matches one of a list of patterns. Does not change once made, so any
/// number of threads may ask at once.
class BaseMatcher {
 public:
  virtual ~BaseMatcher() = default;
  virtual bool match(const std::string& text) const = 0;

  /// `text` as it is compared: in lower case when case is ignored.
  std::string stringToMatch(const std::string& text) const;

 protected:
  BaseMatcher(std::vector<std::string> patterns, bool ignoreCase);

  /// Each passed through stringToMatch() already.
  std::vector<std::string> m_patterns;
  bool m_ignoreCase;
};

class TextMatcher final : public BaseMatcher {
 public:
  static std::unique_ptr<TextMatcher> create(const std::vector<std::string>& patterns,
                                             bool ignoreCase);
  bool match(const std::string& text) const override;

 private:
  using BaseMatcher::BaseMatcher;
};

/// Patterns as fnmatch() reads them. With the path flag, no wildcard matches a "/".
class WildcardMatcher final : public BaseMatcher {
 public:
  static std::unique_ptr<WildcardMatcher> create(const std::vector<std::string>& patterns,
                                                 bool ignoreCase, bool pathFlag);
  bool match(const std::string& text) const override;

 private:
  /// Literal text that every match of a pattern must have. Looking for it is much cheaper than
  /// fnmatch(), and settles nearly every rule that does not fire.
  struct Landmarks {
    explicit Landmarks(std::string_view pattern);
    bool occurIn(std::string_view text) const;

    std::string prefix, infix, suffix;
  };

  WildcardMatcher(const std::vector<std::string>& patterns, bool ignoreCase, bool pathFlag);
  bool matchFolded(const char* text) const;

  bool m_pathFlag;
  std::vector<Landmarks> m_landmarks;
};

class MatcherFactory {
 public:
  static constexpr std::string_view m_textTypeName = "text";
  static constexpr std::string_view m_whitelistTypeName = "whitelist";
  static constexpr std::string_view m_wildcardTypeName = "wildcard";

  /// Null for any other pattern type.
  static std::unique_ptr<BaseMatcher> createMatcher(const std::string& patternType,
                                                    const std::vector<std::string>& patterns,
                                                    bool ignoreCase, bool pathFlag);
};

}  // namespace quorvel::policy
