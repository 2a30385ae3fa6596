#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/document/Matchers.h"
#include "utils/UrlReading.h"

namespace quorvel::policy {

/// Matches one target of an HTTP request against "METHOD|url" patterns, part by part: the method
/// in any case, then the scheme, the host, the port and the path each against the same part of
/// the pattern, so that no wildcard runs from one part into the next ("*.shop.test" never meets
/// "evil.test/.shop.test"). A pattern's URL is read as a request's is, so both are in one
/// spelling. A pattern that names no port means the scheme's default one; one that names no path
/// meets every path (a text pattern only the root). A pattern whose URL has no "://" is compared
/// with the whole URL, and the wildcard "*" alone meets every request. Made once per rule;
/// immutable, so any thread may ask.
class HttpMatcher final : public BaseMatcher {
 public:
  /// `literal` for text patterns, which are compared part by part for equality.
  static std::unique_ptr<HttpMatcher> create(const std::vector<std::string>& patterns,
                                             bool literal);
  /// The text that match() takes for a request with `method` that goes to `target`.
  static std::string input(std::string_view method, const utils::UrlTarget& target);
  ~HttpMatcher() override;

  bool match(const std::string& text) const override;

 private:
  struct Part;
  struct Pattern;
  struct Request;

  HttpMatcher(const std::vector<std::string>& patterns, bool literal);
  bool compare(const Part& pattern, std::string_view text) const;
  bool matches(const Pattern& pattern, const Request& request) const;

  std::vector<Pattern> m_parsed;
  bool m_literal;
};

}  // namespace quorvel::policy
