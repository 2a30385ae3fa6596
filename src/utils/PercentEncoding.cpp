#include "utils/PercentEncoding.h"

namespace quorvel::utils {
namespace {

constexpr int kNotADigit = -1;

constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return kNotADigit;
}

constexpr bool anyByte(char /*c*/) { return true; }

/// ASCII alone: a locale must not change what a URL means.
constexpr bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Each input of the detector passes through here, so the bytes are written in place rather than
// appended one at a time.
template <bool (*Decodes)(char)>
std::string decode(std::string_view text) {
  std::string decoded(text.size(), '\0');
  size_t size = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && text.size() - i > 2) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      const char byte = static_cast<char>(high << 4 | low);
      if (high != kNotADigit && low != kNotADigit && Decodes(byte)) {
        decoded[size++] = byte;
        i += 2;
        continue;
      }
    }
    decoded[size++] = text[i];
  }
  decoded.resize(size);
  return decoded;
}

}  // namespace

std::string lenientPercentDecode(std::string_view text) { return decode<anyByte>(text); }

std::string decodeUnreserved(std::string_view text) { return decode<isUnreserved>(text); }

}  // namespace quorvel::utils
