#include "utils/Url.h"

#include <algorithm>
#include <cctype>

#include "utils/CommonUtils.h"
#include "utils/UrlSyntax.h"

using namespace url_syntax;
using quorvel::utils::CommonUtils;

namespace {

/// Removes and returns what precedes the first of `delimiters`, or all of `text`.
std::string_view takeUntil(std::string_view& text, std::string_view delimiters) {
  const auto head = text.substr(0, text.find_first_of(delimiters));
  text.remove_prefix(head.size());
  return head;
}

bool skip(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

void require(bool valid, const char* part, const std::string& url) {
  if (!valid) throw Url::parse_error(part + (" in '" + url) + "' is invalid");
}

void require(bool valid, const char* part, std::string_view value, const std::string& url) {
  if (!valid) require(false, std::string(part).append(" '").append(value).append("'").c_str(), url);
}

}  // namespace

Url& Url::clear() {
  m_parts = {};
  m_url.clear();
  m_parsed = m_built = true;
  return *this;
}

void Url::assign(Url&& other) {
  m_parsed = other.m_parsed;
  m_built = other.m_built;
  if (m_parsed) m_parts = std::move(other.m_parts);
  if (!m_parsed || m_built) m_url = std::move(other.m_url);
}

void Url::parse_url() const {
  if (m_url.size() > kMaxLength) throw parse_error("URI is longer than 8000 characters");
  Parts parts;
  std::string_view rest = m_url;

  if (const size_t end = rest.find_first_of(":/?#");
      end != std::string_view::npos && rest[end] == ':') {
    require(isScheme(rest.substr(0, end)), "Scheme", m_url);
    parts.scheme = CommonUtils::toLower(m_url.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (skip(rest, "//")) parseAuthority(takeUntil(rest, "/?#"), parts);

  const auto pathText = takeUntil(rest, "?#");
  require(consistsOf(pathText, PATH | PERCENT), "Path", pathText, m_url);
  const auto queryText = skip(rest, "?") ? takeUntil(rest, "#") : std::string_view();
  skip(rest, "#");
  require(consistsOf(rest, QUERY | PERCENT), "Fragment", rest, m_url);
  if (!queryText.empty()) parseQuery(queryText, parts);

  // The user info and the host admit no "%", so they have nothing to decode.
  if (parts.ipVersion == 0) parts.host = CommonUtils::toLower(parts.host);
  if (parts.ipVersion == 6) parts.host = normalizeIpv6(parts.host);
  parts.path = normalizePath(percentDecode(pathText));
  parts.fragment = percentDecode(rest);

  m_parts = std::move(parts);
  m_parsed = true;
  m_built = m_url.empty();
}

void Url::parseAuthority(std::string_view authority, Parts& parts) const {
  if (authority.find('@') != std::string_view::npos) {
    parts.userInfo = takeUntil(authority, "@");
    require(consistsOf(parts.userInfo, USER_INFO), "User info", m_url);
    skip(authority, "@");
  }

  if (skip(authority, "[")) {
    auto literal = takeUntil(authority, "]");
    if (!skip(authority, "]")) throw parse_error("Missing ] in '" + m_url + "'");
    if (skip(literal, "v")) {
      require(literal.size() >= 2 && std::isxdigit(static_cast<unsigned char>(literal[0])) &&
                  literal[1] == '.' && consistsOf(literal, USER_INFO),
              "Host address", m_url);
      parts.ipVersion = static_cast<int8_t>(std::stoi(std::string(1, literal[0]), nullptr, 16));
      literal.remove_prefix(2);
    } else {
      require(looksLikeIpv6(literal), "Host address", m_url);
      parts.ipVersion = 6;
    }
    parts.host = literal;
  } else {
    parts.host = takeUntil(authority, ":");
    require(consistsOf(parts.host, PLAIN), "Host address", m_url);
    parts.ipVersion = looksLikeIpv4(parts.host) ? 4 : 0;
  }

  if (skip(authority, ":")) {
    require(isPort(authority), "Port", authority, m_url);
    parts.port = authority;
  }
}

void Url::parseQuery(std::string_view query, Parts& parts) const {
  do {
    const auto key = takeUntil(query, "=;&");
    require(consistsOf(key, QUERY | PERCENT), "Query key", key, m_url);
    const auto value = skip(query, "=") ? takeUntil(query, ";&") : std::string_view();
    require(consistsOf(value, QUERY | PERCENT), "Query value", value, m_url);
    parts.query.push_back({percentDecode(key, true), percentDecode(value, true)});
  } while (skip(query, ";") || skip(query, "&"));
}
