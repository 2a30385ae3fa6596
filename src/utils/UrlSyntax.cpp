/*
 * Classifies, checks, encodes and normalizes the pieces of a URL, and keeps no state between
 * calls. classOf() puts a character into one class at most, and both consistsOf() and
 * percentEncode() test against it, so what the one accepts under a mask is what the other leaves
 * unescaped under it. The checks answer with a bool, while percentDecode() and normalizeIpv6()
 * throw Url::parse_error for malformed input.
 */
#include "utils/UrlSyntax.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "utils/CommonUtils.h"
#include "utils/Url.h"

namespace url_syntax {
namespace {

using quorvel::utils::CommonUtils;

constexpr auto npos = std::string_view::npos;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOneOf(char c, std::string_view set) { return set.find(c) != npos; }

unsigned classOf(char c) {
  switch (c) {
    case '@': return AT;
    case ':': return COLON;
    case '/': return SLASH;
    case '?': return QUESTION;
    case '%': return PERCENT;
    // Zero, as for controls, blanks, double quotes and bytes outside ASCII, is in no mask: such a
    // character fails consistsOf() and is escaped whatever the caller keeps.
    default: return isLetter(c) || isDigit(c) || isOneOf(c, "-._~!$&'()*+,;=") ? PLAIN : 0U;
  }
}

/// True when all of `text` is one number.
bool readNumber(std::string_view text, int base, unsigned& value) {
  // Empty text, a sign, a prefix such as 0x and a value too large for unsigned fail. So does "4g"
  // in base 16, where the parser stops before the end.
  const auto [end, error] = std::from_chars(text.begin(), text.end(), value, base);
  return error == std::errc() && end == text.end();
}

std::string hexGroups(const std::vector<unsigned>& groups, size_t from, size_t to) {
  std::vector<std::string> texts;
  for (size_t i = from; i < to; ++i) {
    // Four digits are enough because normalizeIpv6() reads at most four per field, so no group
    // exceeds ffff.
    char digits[4];
    texts.emplace_back(digits, std::to_chars(digits, std::end(digits), groups[i], 16).ptr);
  }
  return CommonUtils::join(texts, ":");
}

/// Writes the first of the longest runs of two or more zero groups as "::".
std::string compress(const std::vector<unsigned>& groups) {
  size_t bestEnd = 0;
  size_t bestLength = 0;
  for (size_t i = 0, length = 0; i < groups.size(); ++i) {
    length = groups[i] == 0 ? length + 1 : 0;
    // Strictly greater, so that the first of equal runs wins. In 1:0:0:2:0:0:0:3 the run of three
    // ends at 7, which gives "1:0:0:2", "::" and "3".
    if (length > bestLength) {
      bestLength = length;
      bestEnd = i + 1;
    }
  }
  if (bestLength < 2) return hexGroups(groups, 0, groups.size());
  return hexGroups(groups, 0, bestEnd - bestLength) +
         "::" + hexGroups(groups, bestEnd, groups.size());
}

}  // namespace

bool consistsOf(std::string_view text, unsigned classes) {
  return std::all_of(text.begin(), text.end(), [=](char c) { return (classOf(c) & classes) != 0; });
}

bool isScheme(std::string_view text) {
  return !text.empty() && isLetter(text[0]) && std::all_of(text.begin(), text.end(), [](char c) {
    return isLetter(c) || isDigit(c) || isOneOf(c, "+-.");
  });
}

bool isPort(std::string_view text) {
  unsigned port = 0;
  // readNumber() fails on empty text, so text[0] is read only where there is one. "0" passes and
  // "080" does not.
  return readNumber(text, 10, port) && port <= 65535 && (text[0] != '0' || text.size() == 1);
}

bool looksLikeIpv4(std::string_view text) {
  return text.size() >= 7 && text.size() <= 254 && text.find_first_not_of("0123456789.") == npos;
}

bool looksLikeIpv6(std::string_view text) {
  return text.size() >= 2 && text.size() <= 254 &&
         text.find_first_not_of("0123456789abcdefABCDEF:.") == npos;
}

bool isIpv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isIpv6(const std::string& text) {
  in6_addr address{};
  // 39 characters are eight groups of four digits with seven colons between them.
  return text.size() <= 39 && inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::string percentDecode(std::string_view text, bool plusIsBlank) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += plusIsBlank && text[i] == '+' ? ' ' : text[i];
      continue;
    }
    unsigned byte = 0;
    if (i + 2 >= text.size() || !readNumber(text.substr(i + 1, 2), 16, byte)) {
      throw Url::parse_error("Invalid percent encoding");
    }
    decoded += static_cast<char>(byte);
    i += 2;
  }
  return decoded;
}

std::string percentEncode(std::string_view text, unsigned keptClasses) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // A char may be signed, and a negative one would index outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    if (classOf(c) & keptClasses) {
      encoded += c;
    } else {
      encoded += {'%', kDigits[byte >> 4], kDigits[byte & 15]};
    }
  }
  return encoded;
}

std::string plusEncode(std::string_view text, std::string_view reserved) {
  std::string encoded;
  for (const char& c : text) {
    // "+" belongs to PLAIN and passes as it is unless `reserved` names it; percentDecode() with
    // plusIsBlank would then read it back as a blank.
    encoded += c == ' ' ? "+" : percentEncode({&c, 1}, isOneOf(c, reserved) ? 0U : QUERY);
  }
  return encoded;
}

std::string normalizePath(std::string_view path) {
  const auto segments = CommonUtils::fields(path, '/');
  std::vector<std::string> kept;
  for (const auto& segment : segments) {
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.emplace_back(segment);
    } else if (&segment == &segments.back()) {
      // Keeps the final slash: "/a/./b/../" becomes "/a/", while "/a/b/.." becomes "/a".
      kept.emplace_back();
    }
  }
  return std::string(path.starts_with('/') ? "/" : "").append(CommonUtils::join(kept, "/"));
}

std::string normalizeIpv6(const std::string& text) {
  // Stripping both colons below would leave nothing to split.
  if (text == "::") return text;
  const auto invalid = [&] { return Url::parse_error("IPv6 [" + text + "] is invalid"); };
  const size_t gap = text.find("::");
  if (!looksLikeIpv6(text) || gap != text.rfind("::")) throw invalid();

  std::string_view body = text;
  // With one colon of an outer gap removed, the gap is a single empty field wherever it stands:
  // "::1" splits into "" and "1".
  if (body.starts_with(':')) body.remove_prefix(1);
  if (body.ends_with(':')) body.remove_suffix(1);
  auto fields = CommonUtils::fields(body, ':');
  if (fields.size() > 8) throw invalid();

  std::string ipv4;
  if (fields.back().size() >= 6) {
    ipv4 = fields.back();
    fields.pop_back();
  }
  // An IPv4 tail takes the place of the last two groups.
  const size_t needed = ipv4.empty() ? 8 : 6;
  const size_t given = fields.size() - (gap == npos ? 0 : 1);
  if (given > needed || (gap == npos && given < needed)) throw invalid();

  std::vector<unsigned> groups;
  for (const auto field : fields) {
    if (field.empty()) {
      // The gap becomes the zero groups that are lacking: six for "1::2", where two of eight are
      // given.
      groups.resize(groups.size() + needed - given);
    } else if (!readNumber(field.substr(field.size() - std::min<size_t>(field.size(), 4)), 16,
                           groups.emplace_back())) {
      throw invalid();
    }
  }
  std::string canonical = compress(groups);
  // "::ffff" needs a colon before the IPv4 tail; a form that ends in "::" already has it.
  if (!ipv4.empty() && !canonical.ends_with(':')) canonical += ':';
  return canonical + ipv4;
}

}  // namespace url_syntax
