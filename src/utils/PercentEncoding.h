#pragma once

#include <string>
#include <string_view>

namespace quorvel::utils {

/// Undoes the percent-encoding of URLs and form data, byte for byte as libcurl's
/// curl_easy_unescape() does, but without libcurl: what the detector judges must not depend on
/// whether the HTTP client could be loaded. Each "%" that two hexadecimal digits follow (ASCII
/// only, of either case) becomes the byte that they spell, "%00" a NUL; every other byte stays,
/// a "%" without two digits behind it and "+" included: unlike the URL parser's decoding, it
/// refuses no text. One pass; the result is never longer than `text`. Any thread.
std::string lenientPercentDecode(std::string_view text);

/// The same, but only for the escapes of the characters that RFC 3986 calls unreserved (letters,
/// digits and "-._~"), which mean the same whether escaped or not. "%2F" stays as it is, since a
/// server that decodes it finds a path in it. Any thread.
std::string decodeUnreserved(std::string_view text);

}  // namespace quorvel::utils
