#include "policy/document/HttpMatcher.h"

#include <fnmatch.h>

#include <algorithm>

#include "utils/CommonUtils.h"
#include "utils/PercentEncoding.h"
#include "utils/Spellings.h"

namespace quorvel::policy {
namespace {

using utils::CommonUtils;
using utils::UrlReading;

constexpr auto npos = std::string_view::npos;
/// Parts of a request's input are separated by it. Only the method, which comes last, may hold
/// one: the reading drops newlines from a URL, and refuses a host that decodes to one.
constexpr char kSeparator = '\n';

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool isGlob(std::string_view text) { return text.find_first_of("*?[\\") != npos; }

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// A host pattern in the spelling of a request's host. Labels with wildcards are only folded; a
/// name without any is mapped whole, so that an address literal takes its canonical form.
std::string hostPattern(std::string_view written) {
  const std::string decoded = utils::lenientPercentDecode(written);
  std::string_view host = decoded;
  if (host.starts_with('[') && host.ends_with(']')) {
    return utils::Spellings::address(host).value_or(CommonUtils::toLower(std::string(host)));
  }
  if (!isGlob(host)) return utils::Spellings::host(host);
  std::string spelling;
  bool first = true;
  for (const auto label : CommonUtils::fields(host, '.')) {
    if (!first) spelling += '.';
    first = false;
    const bool international = !isGlob(label) && !isAscii(label);
    spelling += international ? utils::Spellings::mappedHost(label).value_or(std::string(label))
                              : CommonUtils::toLower(std::string(label));
  }
  return spelling;
}

}  // namespace

struct HttpMatcher::Pattern {
  /// "*" alone.
  bool everything = false;
  std::string method;
  /// Without "://", the URL is compared as a whole.
  bool whole = false;
  std::string url;
  std::string scheme, host, port, path;
};

struct HttpMatcher::Request {
  std::string scheme, host, port, path, url, method;
};

HttpMatcher::HttpMatcher(const std::vector<std::string>& patterns, bool literal)
    : BaseMatcher(patterns, false), m_literal(literal) {
  for (const std::string& written : m_patterns) {
    Pattern& pattern = m_parsed.emplace_back();
    if (written == "*" && !literal) {
      pattern.everything = true;
      continue;
    }
    const size_t bar = written.find('|');
    pattern.method = bar == npos ? "*" : upper(written.substr(0, bar));
    const std::string_view url = bar == npos ? written : std::string_view(written).substr(bar + 1);
    const size_t separator = url.find("://");
    if (separator == npos) {
      pattern.whole = true;
      pattern.url = url;
      continue;
    }
    pattern.scheme = CommonUtils::toLower(std::string(url.substr(0, separator)));
    std::string_view rest = url.substr(separator + 3);
    const size_t pathStart = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, pathStart);
    if (const size_t at = authority.rfind('@'); at != npos) authority.remove_prefix(at + 1);
    const size_t close = authority.starts_with('[') ? authority.find(']') : npos;
    const size_t colon = authority.find(':', close == npos ? 0 : close);
    pattern.host = hostPattern(authority.substr(0, colon));
    if (colon != npos) {
      const std::string_view port = authority.substr(colon + 1);
      const size_t digits = port.find_first_not_of('0');
      pattern.port = port.find_first_not_of("0123456789") != npos ? std::string(port)
                     : digits == npos                             ? "0"
                                      : std::string(port.substr(digits));
      if (pattern.port == UrlReading::defaultPort(pattern.scheme) || port.empty()) {
        pattern.port.clear();
      }
    }
    const std::string_view path = rest.substr(pathStart);
    if (!path.empty()) pattern.path = UrlReading::normalPath(path);
  }
}

HttpMatcher::~HttpMatcher() = default;

std::unique_ptr<HttpMatcher> HttpMatcher::create(const std::vector<std::string>& patterns,
                                                 bool literal) {
  return std::unique_ptr<HttpMatcher>(new HttpMatcher(patterns, literal));
}

std::string HttpMatcher::input(std::string_view method, const utils::UrlTarget& target) {
  std::string text;
  for (const std::string_view part :
       {std::string_view(target.scheme), std::string_view(target.host), target.effectivePort(),
        std::string_view(target.path)}) {
    text.append(part) += kSeparator;
  }
  return text.append(target.text()).append(1, kSeparator).append(upper(method));
}

bool HttpMatcher::compare(const std::string& pattern, const std::string& text) const {
  return m_literal ? pattern == text : fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

bool HttpMatcher::matches(const Pattern& pattern, const Request& request) const {
  if (pattern.everything) return true;
  if (!compare(pattern.method, request.method)) return false;
  if (pattern.whole) return compare(pattern.url, request.url);
  if (!compare(pattern.scheme, request.scheme) || !compare(pattern.host, request.host)) {
    return false;
  }
  const bool portMatches = pattern.port.empty()
                               ? request.port == UrlReading::defaultPort(request.scheme)
                               : compare(pattern.port, request.port);
  if (!portMatches) return false;
  if (!pattern.path.empty()) return compare(pattern.path, request.path);
  return !m_literal || request.path.empty() || request.path == "/";
}

bool HttpMatcher::match(const std::string& text) const {
  Request request;
  std::string_view rest = text;
  for (std::string* part :
       {&request.scheme, &request.host, &request.port, &request.path, &request.url}) {
    const size_t end = rest.find(kSeparator);
    if (end == npos) return false;
    part->assign(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  request.method = rest;
  return std::any_of(m_parsed.begin(), m_parsed.end(),
                     [&](const Pattern& pattern) { return matches(pattern, request); });
}

}  // namespace quorvel::policy
