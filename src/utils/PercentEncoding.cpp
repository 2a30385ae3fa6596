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

}  // namespace

// Each input of the detector passes through here, so the bytes are written in place rather than
// appended one at a time.
std::string lenientPercentDecode(std::string_view text) {
  std::string decoded(text.size(), '\0');
  size_t size = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && text.size() - i > 2) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high != kNotADigit && low != kNotADigit) {
        decoded[size++] = static_cast<char>(high << 4 | low);
        i += 2;
        continue;
      }
    }
    decoded[size++] = text[i];
  }
  decoded.resize(size);
  return decoded;
}

}  // namespace quorvel::utils
