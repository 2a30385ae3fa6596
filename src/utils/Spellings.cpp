#include "utils/Spellings.h"

#include <cctype>

#include "utils/CommonUtils.h"

namespace quorvel::utils {
namespace {

bool isScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

bool isUnreserved(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Only what decodes to a character that may stand in a name as it is: "%2F" stays, since a
/// client that decodes it sends a path.
std::string decodeUnreserved(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      const char c = static_cast<char>(high * 16 + low);
      if (high >= 0 && low >= 0 && isUnreserved(c)) {
        decoded += c;
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

/// Nothing for the default port, and a number without leading zeros for any other.
std::string portOf(std::string_view port, std::string_view scheme) {
  if (port.empty()) return {};
  for (const char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::string(port);
  }
  const size_t first = port.find_first_not_of('0');
  const std::string_view number = first == std::string_view::npos ? "0" : port.substr(first);
  return number == defaultPort(scheme) ? std::string() : std::string(number);
}

}  // namespace

std::string Spellings::host(std::string_view name) {
  std::string folded = CommonUtils::toLower(std::string(name));
  if (folded.ends_with('.')) folded.pop_back();
  return folded;
}

std::string Spellings::url(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !isScheme(url.substr(0, colon)) ||
      url.substr(colon + 1, 2) != "//") {
    return std::string(url);
  }
  const std::string scheme = CommonUtils::toLower(std::string(url.substr(0, colon)));
  const size_t start = colon + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  std::string_view authority = url.substr(start, end - start);
  // Clients take the host from after the last "@", and so does the check.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  const size_t close = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
  const size_t portColon = close != std::string_view::npos ? close + 1 : authority.find(':');
  if (portColon < authority.size() && authority[portColon] == ':') {
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }

  std::string normal = scheme + "://" + Spellings::host(decodeUnreserved(host));
  if (const std::string number = portOf(port, scheme); !number.empty()) {
    normal.append(":").append(number);
  }
  return normal.append(url.substr(end));
}

}  // namespace quorvel::utils
