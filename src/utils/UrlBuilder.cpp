// Url's setters, and the way back from components to text.

#include <ostream>

#include "utils/CommonUtils.h"
#include "utils/Url.h"
#include "utils/UrlSyntax.h"

using namespace url_syntax;
using quorvel::utils::CommonUtils;

namespace {

void require(bool valid, const char* complaint, const std::string& value) {
  if (!valid) throw Url::parse_error(complaint + (" '" + value) + "'");
}

bool isDefaultPort(const std::string& scheme, const std::string& port) {
  return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

}  // namespace

Url& Url::set(std::string& component, std::string value) {
  if (component != value) {
    component = std::move(value);
    m_built = false;
  }
  return *this;
}

Url& Url::scheme(const std::string& value) {
  require(isScheme(value), "Invalid scheme", value);
  std::string lower = CommonUtils::toLower(value);
  if (lower != m_parts.scheme && isDefaultPort(lower, m_parts.port)) m_parts.port.clear();
  return set(m_parts.scheme, std::move(lower));
}

Url& Url::user_info(const std::string& value) {
  require(value.size() <= 256, "User info is longer than 256 characters", value);
  return set(m_parts.userInfo, value);
}

Url& Url::host(const std::string& value, unsigned char ipVersion) {
  require(value.size() <= 253, "Host is longer than 253 characters", value);
  std::string text = value;
  auto version = static_cast<int8_t>(ipVersion);
  if (value.empty()) {
    version = -1;
  } else if (looksLikeIpv4(value)) {
    require(isIpv4(value), "Invalid IPv4 address", value);
    version = 4;
  } else if (ipVersion != 0 && ipVersion != 4 && ipVersion != 6) {
    require(looksLikeIpv6(value), "Invalid IPvFuture address", value);
  } else if (!looksLikeIpv6(value)) {
    require(consistsOf(value, PLAIN), "Invalid host", value);
    text = CommonUtils::toLower(value);
    version = 0;
  } else {
    require(isIpv6(value), "Invalid IPv6 address", value);
    text = normalizeIpv6(value);
    version = 6;
  }
  if (version != m_parts.ipVersion) m_built = false;
  m_parts.ipVersion = version;
  return set(m_parts.host, std::move(text));
}

Url& Url::port(const std::string& value) {
  require(isPort(value), "Invalid port", value);
  return set(m_parts.port, isDefaultPort(m_parts.scheme, value) ? "" : value);
}

Url& Url::path(const std::string& value) {
  require(value.size() <= kMaxLength, "Path is longer than 8000 characters", value);
  return set(m_parts.path, normalizePath(value));
}

Url& Url::fragment(const std::string& value) {
  require(value.size() <= 256, "Fragment is longer than 256 characters", value);
  return set(m_parts.fragment, value);
}

const std::string& Url::str() const {
  if (!m_built) build_url();
  return m_url;
}

void Url::build_url() const {
  lazy_parse();
  std::string text = scheme().empty() ? "" : scheme() + ":";
  if (!host().empty()) {
    if (!path().empty() && path()[0] != '/') {
      throw build_error("Path must start with '/' when host is not empty");
    }
    text += buildAuthority();
  } else if (!user_info().empty()) {
    throw build_error("User info defined, but host is empty");
  } else if (!port().empty()) {
    throw build_error("Port defined, but host is empty");
  } else if (scheme().empty() && path().find(':') < path().find('/')) {
    throw build_error("The first segment of the relative path can't contain ':'");
  }
  text += percentEncode(path(), PATH) + buildQuery();
  if (!fragment().empty()) text.append("#").append(percentEncode(fragment(), QUERY));
  m_url = std::move(text);
  m_built = true;
}

std::string Url::buildAuthority() const {
  std::string text = "//";
  if (!user_info().empty()) text += percentEncode(user_info(), USER_INFO) + "@";
  if (ip_version() == 0 || ip_version() == 4) {
    text += host();
  } else {
    text += '[';
    if (ip_version() != 6) text += {'v', "0123456789abcdef"[ip_version() & 15], '.'};
    text += host() + "]";
  }
  if (!port().empty() && !isDefaultPort(scheme(), port())) text += ":" + port();
  return text;
}

std::string Url::buildQuery() const {
  std::string text;
  for (const auto& [key, val] : query()) {
    if (key.empty()) {
      throw build_error(text.empty() ? "First query entry has no key" : "A query entry has no key");
    }
    text += text.empty() ? '?' : '&';
    text += plusEncode(key, "+&;=");
    if (!val.empty()) text.append("=").append(plusEncode(val, "+&;"));
  }
  return text;
}

std::ostream& Url::output(std::ostream& out) const {
  const auto print = [&](const char* name, const std::string& value) {
    if (!value.empty()) out << ' ' << name << '(' << value << ')';
  };
  out << "Url:{url(" << str() << ')';
  print("scheme", scheme());
  print("user_info", user_info());
  if (!host().empty()) out << " host(" << host() << ") IPv(" << int{ip_version()} << ')';
  print("port", port());
  print("path", path());
  std::vector<std::string> entries;
  for (const auto& [key, val] : query()) {
    entries.push_back(std::string("<key(").append(key).append(") val(").append(val).append(")>"));
  }
  print("query", CommonUtils::join(entries, " "));
  if (!fragment().empty()) out << "fragment(" << fragment() << ") ";
  return out << '}';
}
