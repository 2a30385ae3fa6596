#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::utils {

/// One place that a request for a URL may go to, in the spelling in which rules are written.
struct UrlTarget {
  /// In lower case; empty for a URL without one.
  std::string scheme;
  /// As Spellings::host() gives it; empty for a URL without an authority.
  std::string host;
  /// Digits without leading zeros; empty for the scheme's default port or none.
  std::string port;
  /// As normalPath() gives it.
  std::string path;

  bool operator==(const UrlTarget&) const = default;
  /// The port that a client connects to: the given one or the scheme's default.
  std::string_view effectivePort() const;
  /// "scheme://host:port/path", with an IPv6 host in brackets and no default port; what lacks an
  /// authority is written without "//", and without a scheme its path alone.
  std::string text() const;
  void appendTo(std::string& text) const;
};

/// Reads a URL as the clients that are handed it do, and keeps every place they may reach with it.
/// Browsers and Node.js read as the WHATWG URL standard says: tabs and newlines dropped, "\" as
/// "/" in the special schemes, any number of slashes before the host, the host percent-decoded and
/// mapped by IDNA. Python, Java and libcurl read as RFC 3986 says, which can find another host or
/// port in the same text ("http://a.test\@b.test/"). Servers may fold repeated slashes of a path.
/// Each distinct reading is a target, and the caller judges them all: the strictest verdict
/// stands. A URL that the standard refuses, or with a port that is not all digits or out of
/// range, is refused with a reason. A value class; reentrant, and throws nothing but bad_alloc.
class UrlReading {
 public:
  explicit UrlReading(std::string_view url);
  /// The same reading without the shortcut for plain URLs, which must give the same targets.
  static UrlReading generally(std::string_view url);

  /// The one target of a URL that every client reads alike: a special scheme other than "file",
  /// "//", an ASCII name that is no address, an optional port in range, and a path without
  /// escapes, backslashes, repeated slashes, dot segments or a final "/". Nothing for any other
  /// URL, which needs the whole reading. Most requests are such, and this costs one scan.
  static std::optional<UrlTarget> plainTarget(std::string_view url);

  /// Distinct, the standard's reading first. Empty when refused.
  const std::vector<UrlTarget>& targets() const { return m_targets; }
  bool refused() const { return !m_refusal.empty(); }
  /// Why the URL was refused, for a log line; empty when it was read.
  const std::string& refusal() const { return m_refusal; }

  /// "80" for http and ws, "443" for https and wss, "21" for ftp; empty for any other scheme.
  static std::string_view defaultPort(std::string_view scheme);
  /// A path as a server resolves it: escaped unreserved characters decoded, "." and ".." segments
  /// removed (RFC 3986, 5.2.4), and without one final "/" unless that is all of it. Case and other
  /// escapes stay as they are.
  static std::string normalPath(std::string_view path);

 private:
  struct Authority;
  struct General {};

  UrlReading(std::string_view url, General);

  void read(std::string_view given);
  /// Adds the targets of one reading, with the path as given and with its slashes folded.
  void add(const std::string& scheme, const Authority& authority, std::string_view path);
  void refuse(std::string reason);

  std::vector<UrlTarget> m_targets;
  std::string m_refusal;
};

}  // namespace quorvel::utils
