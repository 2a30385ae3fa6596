#include "utils/UrlReading.h"

#include <algorithm>
#include <optional>

#include "utils/CommonUtils.h"
#include "utils/PercentEncoding.h"
#include "utils/Spellings.h"

namespace quorvel::utils {
namespace {

constexpr auto npos = std::string_view::npos;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Where the first of `delimiters` lies, or the end. Every request passes through here, and the
/// library's find_first_of() asks memchr() about each character in turn.
template <char... Delimiters>
size_t endOf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (((text[i] == Delimiters) || ...)) return i;
  }
  return text.size();
}

/// Leading and trailing controls and blanks gone, and every tab and newline: clients drop them.
/// Kept in `storage` only when something had to go.
std::string_view cleaned(std::string_view url, std::string& storage) {
  const auto isEdge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto isBreak = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  while (!url.empty() && isEdge(url.front())) url.remove_prefix(1);
  while (!url.empty() && isEdge(url.back())) url.remove_suffix(1);
  if (std::none_of(url.begin(), url.end(), isBreak)) return url;
  storage = url;
  std::erase_if(storage, isBreak);
  return storage;
}

/// The scheme in lower case, or nothing when the text does not begin with one and a ":".
std::optional<std::string> schemeOf(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == npos || colon == 0 || !isLetter(text[0])) return std::nullopt;
  for (const char c : text.substr(0, colon)) {
    if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return CommonUtils::toLower(std::string(text.substr(0, colon)));
}

bool isSpecial(std::string_view scheme) {
  return !UrlReading::defaultPort(scheme).empty() || scheme == "file";
}

/// What no host name may hold once it is decoded and mapped.
bool isForbiddenInHost(char c) {
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case 0x7f: return true;
    default: return static_cast<unsigned char>(c) <= 0x20;
  }
}

std::string withoutLeadingZeros(std::string_view digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == npos ? "0" : std::string(digits.substr(first));
}

/// Removes the dot segments of an absolute or relative path, as RFC 3986, 5.2.4 does.
std::string withoutDotSegments(std::string_view path) {
  const bool absolute = path.starts_with('/');
  if (absolute) path.remove_prefix(1);
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) result += '/';
    result.append(kept[i]);
  }
  return result;
}

std::string withoutFinalSlash(std::string path) {
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

std::string foldedSlashes(std::string path) {
  path.erase(
      std::unique(path.begin(), path.end(), [](char a, char b) { return a == '/' && b == '/'; }),
      path.end());
  return path;
}

}  // namespace

/// The host and port that one reading found, the host already in its one spelling.
struct UrlReading::Authority {
  std::string host;
  std::string port;
};

std::string_view UrlTarget::effectivePort() const {
  return port.empty() ? UrlReading::defaultPort(scheme) : std::string_view(port);
}

std::string UrlTarget::text() const {
  std::string text;
  appendTo(text);
  return text;
}

void UrlTarget::appendTo(std::string& text) const {
  if (!scheme.empty()) text.append(scheme) += ':';
  if (!host.empty()) {
    text += "//";
    const bool literal = host.find(':') != npos;
    if (literal) text += '[';
    text += host;
    if (literal) text += ']';
    if (!port.empty()) text.append(1, ':').append(port);
  }
  text.append(path);
}

std::string_view UrlReading::defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

std::string UrlReading::normalPath(std::string_view path) {
  // Most paths have nothing to resolve.
  if (path.find('%') == npos && path.find("/.") == npos && !path.starts_with('.') &&
      (path.size() < 2 || !path.ends_with('/'))) {
    return std::string(path);
  }
  return withoutFinalSlash(withoutDotSegments(decodeUnreserved(path)));
}

UrlReading::UrlReading(std::string_view url) {
  if (auto target = plainTarget(url)) {
    m_targets.push_back(std::move(*target));
    return;
  }
  read(url);
  if (refused()) m_targets.clear();
}

UrlReading::UrlReading(std::string_view url, General) {
  read(url);
  if (refused()) m_targets.clear();
}

UrlReading UrlReading::generally(std::string_view url) { return UrlReading(url, General{}); }

std::optional<UrlTarget> UrlReading::plainTarget(std::string_view url) {
  // Printable ASCII alone: nothing for a reader to drop, decode or map.
  const auto isPlain = [](char c) { return c > 0x20 && c < 0x7f && c != '\\'; };
  const size_t colon = endOf<':', '/', '?', '#'>(url);
  if (colon == url.size() || url[colon] != ':' || url.substr(colon + 1, 2) != "//") return {};
  char scheme[5];
  if (colon > sizeof scheme) return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    scheme[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view lowered(scheme, colon);
  const std::string_view defaults = defaultPort(lowered);
  if (defaults.empty()) return {};

  // The host: labels of letters, digits, "-" and "_", the last beginning with a letter, so that
  // no reader takes it for an address. One final dot is dropped, as resolvers do.
  std::string_view rest = url.substr(colon + 3);
  const size_t hostEnd = endOf<':', '/', '?', '#'>(rest);
  std::string_view host = rest.substr(0, hostEnd);
  if (host.ends_with('.')) host.remove_suffix(1);
  const size_t lastLabel = host.rfind('.') + 1;
  if (host.empty() || host.front() == '.' || lastLabel == host.size() ||
      !isLetter(host[lastLabel])) {
    return {};
  }
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const bool inLabel = isLetter(c) || isDigit(c) || c == '-' || c == '_';
    if (!inLabel && !(c == '.' && i + 1 < host.size() && host[i + 1] != '.')) return {};
  }
  rest.remove_prefix(hostEnd);

  std::string_view port;
  if (rest.starts_with(':')) {
    const size_t digits = endOf<'/', '?', '#'>(rest) - 1;
    port = rest.substr(1, digits);
    rest.remove_prefix(digits + 1);
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit)) {
      return {};
    }
    if (port.size() == 5 && port > "65535") return {};
    if (port == defaults) port = {};
  }

  const size_t pathEnd = endOf<'?', '#'>(rest);
  std::string_view path = rest.substr(0, pathEnd);
  if (path.empty()) path = "/";
  if (path.find("//") != npos || path.find("/.") != npos ||
      (path.size() > 1 && path.ends_with('/')) || path.find('%') != npos ||
      !std::all_of(path.begin(), path.end(), isPlain)) {
    return {};
  }
  // The query and fragment are no part of a target, but a reader would drop or turn what is not
  // printable in them too.
  const std::string_view tail = rest.substr(pathEnd);
  if (!std::all_of(tail.begin(), tail.end(), isPlain)) return {};

  UrlTarget target{std::string(lowered), std::string(host), std::string(port), std::string(path)};
  for (char& c : target.host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return target;
}

void UrlReading::refuse(std::string reason) {
  if (m_refusal.empty()) m_refusal = std::move(reason);
}

void UrlReading::read(std::string_view given) {
  std::string storage;
  const std::string_view text = cleaned(given, storage);
  // No client sends one, and the HTTP matcher ends the parts of a request with it.
  if (text.find('\0') != npos) return refuse("the URL holds a NUL");
  const std::optional<std::string> scheme = schemeOf(text);
  std::string_view rest = text;
  if (scheme) rest.remove_prefix(scheme->size() + 1);
  const bool special = scheme && isSpecial(*scheme);

  // The port as both readings must take it, and the port of the target.
  const auto portOf = [&](std::string_view digits, Authority& authority) {
    if (!std::all_of(digits.begin(), digits.end(), isDigit)) {
      return refuse("the port '" + std::string(digits) + "' is not a number");
    }
    if (digits.empty()) return;
    const std::string number = withoutLeadingZeros(digits);
    if (number.size() > 5 || std::stoul(number) > 65535) {
      return refuse("the port " + number + " is out of range");
    }
    if (number != defaultPort(scheme.value_or(""))) authority.port = number;
  };
  // Splits "user@host:port"; the host is what follows the last "@" for both readings.
  const auto split = [&](std::string_view written, bool strict) {
    Authority authority;
    if (const size_t at = written.rfind('@'); at != npos) written.remove_prefix(at + 1);
    std::string_view host = written;
    std::string_view port;
    if (written.starts_with('[')) {
      const size_t close = written.find(']');
      if (close == npos || (close + 1 < written.size() && written[close + 1] != ':')) {
        if (strict) refuse("the address literal is malformed");
        return authority;
      }
      host = written.substr(0, close + 1);
      if (close + 1 < written.size()) port = written.substr(close + 2);
    } else if (const size_t colon = written.find(':'); colon != npos) {
      host = written.substr(0, colon);
      port = written.substr(colon + 1);
    }
    portOf(port, authority);

    if (host.starts_with('[') && host.find('%') != npos) {
      // The standard decodes nothing within brackets, and libcurl reads what follows a "%" there
      // as a zone: no reading of ours could tell which address is reached.
      refuse("the address literal is malformed");
      return authority;
    }
    const std::string decoded =
        host.find('%') == npos ? std::string(host) : lenientPercentDecode(host);
    if (host.starts_with('[')) {
      const auto literal = Spellings::address(decoded);
      if (literal) authority.host = *literal;
      if (!literal && strict) refuse("the address literal is malformed");
      if (!literal) authority.host = CommonUtils::toLower(decoded);
      return authority;
    }
    if (!strict || !special) {
      // A reader that does not refuse such a host sends it as it is written.
      const bool control = std::any_of(decoded.begin(), decoded.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
      authority.host = Spellings::host(control ? std::string(host) : decoded);
      return authority;
    }
    auto mapped = Spellings::mappedHost(decoded);
    if (!mapped) {
      refuse("the host name cannot be mapped");
    } else if (mapped->empty() && *scheme != "file") {
      refuse("the URL names no host");
    } else if (std::any_of(mapped->begin(), mapped->end(), isForbiddenInHost)) {
      refuse("the host name holds a character that no name may hold");
    } else if (Spellings::endsInANumber(*mapped) && !Spellings::address(*mapped)) {
      refuse("the host ends in a number but is no address");
    } else {
      authority.host = std::move(*mapped);
    }
    return authority;
  };

  // The standard's reading. In a special scheme "\" is "/", and any number of slashes may
  // precede the host, none included; "file:" takes its host only after two.
  std::string standard;
  std::string_view view = rest;
  if (special && rest.find('\\') != npos) {
    standard = rest;
    std::replace(standard.begin(), standard.end(), '\\', '/');
    view = standard;
  }
  Authority authority;
  bool hasAuthority = view.starts_with("//");
  if (special && *scheme != "file") {
    hasAuthority = true;
    while (view.starts_with('/')) view.remove_prefix(1);
  } else if (hasAuthority) {
    view.remove_prefix(2);
  }
  if (hasAuthority) {
    const size_t end = endOf<'/', '?', '#'>(view);
    authority = split(view.substr(0, end), true);
    view.remove_prefix(end);
  }
  std::string_view path = view.substr(0, endOf<'?', '#'>(view));
  std::string standardPath(path);
  if (special && standardPath.empty()) standardPath = "/";
  if (special && !standardPath.starts_with('/')) standardPath.insert(0, "/");
  add(scheme.value_or(""), authority, standardPath);

  // The RFC's reading: an authority up to the first "/", "?" or "#", in which a backslash is a
  // character like any other. It follows "//"; libcurl takes one slash or three as well.
  std::string_view plain = rest;
  const bool anySlashes = special && *scheme != "file";
  if (!plain.starts_with(anySlashes ? "/" : "//")) return;
  // Exactly two slashes and no backslash: the same authority and path as the standard's.
  if (plain.size() > 2 && plain.substr(0, 3).find_last_of('/') == 1 &&
      (!special || text.find('\\') == npos)) {
    return;
  }
  plain.remove_prefix(anySlashes ? std::min(plain.find_first_not_of('/'), plain.size()) : 2);
  const size_t end = endOf<'/', '?', '#'>(plain);
  const Authority other = split(plain.substr(0, end), false);
  plain.remove_prefix(end);
  std::string_view otherPath = plain.substr(0, endOf<'?', '#'>(plain));
  if (special && otherPath.empty()) otherPath = "/";
  if (!other.host.empty()) {
    add(scheme.value_or(""), other, otherPath);
  } else if (special && end > 0) {
    // An authority whose host is no name at all, such as "." behind user information: libcurl
    // still connects by it, and no rule can name where that leads.
    refuse("the URL names no host");
  }
}

void UrlReading::add(const std::string& scheme, const Authority& authority, std::string_view path) {
  const auto keep = [&](std::string variant) {
    UrlTarget target{scheme, authority.host, authority.port, std::move(variant)};
    if (std::find(m_targets.begin(), m_targets.end(), target) == m_targets.end()) {
      m_targets.push_back(std::move(target));
    }
  };
  keep(normalPath(path));
  // A server that folds slashes does so before it resolves dot segments: "/x//../a" is "/a".
  if (path.find("//") != npos) {
    keep(withoutFinalSlash(withoutDotSegments(foldedSlashes(decodeUnreserved(path)))));
  }
}

}  // namespace quorvel::utils
