#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// A URI as in RFC 3986, split into validated, decoded and normalised components.
/// A value class that belongs to one thread.
class Url {
 public:
  struct parse_error : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
  };
  struct build_error : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  struct KeyVal {
    std::string key;
    std::string val;
    bool operator==(const KeyVal&) const = default;
  };

  Url() { clear(); }
  /// Throws parse_error when `text` is not a URI.
  explicit Url(std::string text) : m_url(std::move(text)) { lazy_parse(); }

  Url& clear();
  void assign(const Url& other) { assign(Url(other)); }
  void assign(Url&& other);

  const std::string& scheme() const { return m_parts.scheme; }
  const std::string& user_info() const { return m_parts.userInfo; }
  const std::string& host() const { return m_parts.host; }
  /// -1 without a host, 0 for a name, 4, 6, or the version of an IPvFuture literal.
  int8_t ip_version() const { return m_parts.ipVersion; }
  const std::string& port() const { return m_parts.port; }
  const std::string& path() const { return m_parts.path; }
  const std::vector<KeyVal>& query() const { return m_parts.query; }
  const std::string& fragment() const { return m_parts.fragment; }
  /// The text composed from the components. Throws build_error when they make no URI.
  const std::string& str() const;

  // The setters throw parse_error for a value that they refuse.
  Url& scheme(const std::string& value);
  Url& user_info(const std::string& value);
  Url& host(const std::string& value, unsigned char ipVersion = 0);
  Url& port(const std::string& value);
  Url& path(const std::string& value);
  Url& fragment(const std::string& value);

  /// Leaves the components as they were when it throws.
  void parse_url() const;
  void lazy_parse() const {
    if (!m_parsed) parse_url();
  }
  void build_url() const;
  /// Prints the components for debugging.
  std::ostream& output(std::ostream& out) const;

 private:
  struct Parts {
    std::string scheme, userInfo, host, port, path;
    std::vector<KeyVal> query;
    std::string fragment;
    int8_t ipVersion = -1;
  };

  void parseAuthority(std::string_view authority, Parts& parts) const;
  void parseQuery(std::string_view query, Parts& parts) const;
  std::string buildAuthority() const;
  std::string buildQuery() const;
  Url& set(std::string& component, std::string value);

  mutable Parts m_parts;
  mutable std::string m_url;
  mutable bool m_parsed = false;
  mutable bool m_built = false;
};
