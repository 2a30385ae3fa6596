#include "policy/document/HttpMatcher.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "utils/CommonUtils.h"
#include "utils/PercentEncoding.h"
#include "utils/Spellings.h"

namespace quorvel::policy {
namespace {

using utils::CommonUtils;
using utils::UrlReading;

constexpr auto npos = std::string_view::npos;
/// Parts of a request's input end with it, so that fnmatch() takes each where it lies.
constexpr char kSeparator = '\0';
/// A request's input begins with the lengths of its parts but the last, so that each of the
/// section's rules finds them without a search.
constexpr size_t kHeaderSize = 5 * sizeof(uint32_t);

void writeLength(std::string& text, size_t index, size_t length) {
  const auto value = static_cast<uint32_t>(length);
  std::memcpy(text.data() + index * sizeof value, &value, sizeof value);
}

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

/// One part of a pattern, and what settles most comparisons without fnmatch().
struct HttpMatcher::Part {
  std::string text;
  bool glob = false;
  /// "*", which meets everything.
  bool any = false;
  /// How much of the text every text that a wildcard meets begins with. A length, not a view:
  /// the text moves with its pattern.
  size_t prefix = 0;

  Part& operator=(std::string value) {
    text = std::move(value);
    glob = isGlob(text);
    any = text == "*";
    prefix = std::min(text.find_first_of("*?[\\"), text.size());
    return *this;
  }
  bool empty() const { return text.empty(); }
};

struct HttpMatcher::Pattern {
  /// "*" alone.
  bool everything = false;
  Part method;
  /// Without "://", the URL is compared as a whole.
  bool whole = false;
  Part url;
  Part scheme, host, port, path;
  /// The port is the default one of a scheme without wildcards, compared for equality.
  bool defaultPort = false;
};

/// Views into the input, each followed by a NUL.
struct HttpMatcher::Request {
  std::string_view scheme, host, port, path, url, method;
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
      pattern.url = std::string(url);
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
      std::string number = port.find_first_not_of("0123456789") != npos ? std::string(port)
                           : digits == npos                             ? "0"
                                            : std::string(port.substr(digits));
      if (number == UrlReading::defaultPort(pattern.scheme.text) || port.empty()) number.clear();
      pattern.port = std::move(number);
    }
    // A request that meets a plain scheme has that scheme's default port, known here once.
    if (pattern.port.empty() && !pattern.scheme.glob) {
      pattern.port = std::string(UrlReading::defaultPort(pattern.scheme.text));
      pattern.defaultPort = true;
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
  // Reserved before the header is written, so that the text is allocated once.
  std::string text;
  text.reserve(kHeaderSize + 2 * (target.scheme.size() + target.host.size() + target.path.size()) +
               32 + method.size());
  text.resize(kHeaderSize);
  const std::string_view parts[] = {target.scheme, target.host, target.effectivePort(),
                                    target.path};
  for (size_t i = 0; i < std::size(parts); ++i) {
    text.append(parts[i]) += kSeparator;
    writeLength(text, i, parts[i].size());
  }
  const size_t start = text.size();
  target.appendTo(text);
  writeLength(text, std::size(parts), text.size() - start);
  text += kSeparator;
  for (const char c : method) text += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

bool HttpMatcher::compare(const Part& pattern, std::string_view text) const {
  if (m_literal || !pattern.glob) return pattern.text == text;
  if (pattern.any) return true;
  return text.starts_with(std::string_view(pattern.text).substr(0, pattern.prefix)) &&
         fnmatch(pattern.text.c_str(), text.data(), 0) == 0;
}

bool HttpMatcher::matches(const Pattern& pattern, const Request& request) const {
  if (pattern.everything) return true;
  if (!compare(pattern.method, request.method)) return false;
  if (pattern.whole) return compare(pattern.url, request.url);
  if (!compare(pattern.host, request.host) || !compare(pattern.scheme, request.scheme)) {
    return false;
  }
  const bool portMatches = pattern.defaultPort ? pattern.port.text == request.port
                           : pattern.port.empty()
                               ? request.port == UrlReading::defaultPort(request.scheme)
                               : compare(pattern.port, request.port);
  if (!portMatches) return false;
  if (!pattern.path.empty()) return compare(pattern.path, request.path);
  return !m_literal || request.path.empty() || request.path == "/";
}

bool HttpMatcher::match(const std::string& text) const {
  if (text.size() < kHeaderSize) return false;
  // Each rule of the section asks, so the parts are taken in turn straight into the request:
  // the braces below call next() in order, and nothing is cleared first.
  size_t index = 0;
  size_t start = kHeaderSize;
  bool intact = true;
  const auto next = [&] {
    uint32_t length = 0;
    std::memcpy(&length, text.data() + index++ * sizeof length, sizeof length);
    if (!intact || start + length >= text.size()) {
      intact = false;
      return std::string_view();
    }
    const std::string_view part(text.data() + start, length);
    start += length + 1;
    return part;
  };
  const auto method = [&] {
    return intact ? std::string_view(text).substr(start) : std::string_view();
  };
  const Request request{next(), next(), next(), next(), next(), method()};
  if (!intact) return false;
  return std::any_of(m_parsed.begin(), m_parsed.end(),
                     [&](const Pattern& pattern) { return matches(pattern, request); });
}

}  // namespace quorvel::policy
