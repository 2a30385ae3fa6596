#pragma once

#include <string>
#include <string_view>

/// The character classes and normal forms that Url's parser and builder share.
namespace url_syntax {

enum CharClass : unsigned {
  PLAIN = 0x01,  ///< Unreserved characters and sub-delimiters.
  AT = 0x02,
  COLON = 0x04,
  SLASH = 0x08,
  QUESTION = 0x10,
  PERCENT = 0x20,

  USER_INFO = PLAIN | COLON,
  PATH = PLAIN | AT | COLON | SLASH,
  QUERY = PATH | QUESTION,  ///< The fragment too.
};

inline constexpr size_t kMaxLength = 8000;

bool consistsOf(std::string_view text, unsigned classes);
bool isScheme(std::string_view text);
bool isPort(std::string_view text);

// These two look at the length and the characters only.
bool looksLikeIpv4(std::string_view text);
bool looksLikeIpv6(std::string_view text);

bool isIpv4(const std::string& text);
bool isIpv6(const std::string& text);

/// Throws Url::parse_error at a "%" without two hexadecimal digits.
std::string percentDecode(std::string_view text, bool plusIsBlank = false);
std::string percentEncode(std::string_view text, unsigned keptClasses);
/// For keys and values of a query: a blank becomes "+", and `reserved` is always encoded.
std::string plusEncode(std::string_view text, std::string_view reserved);

/// Resolves "." and ".." and drops empty segments.
std::string normalizePath(std::string_view path);
/// The form of RFC 5952. Throws Url::parse_error for a malformed address.
std::string normalizeIpv6(const std::string& text);

}  // namespace url_syntax
