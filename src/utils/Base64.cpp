#include "utils/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace jose::b64 {
namespace {

constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr auto kValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(kNotInAlphabet);
  uint8_t next = 0;
  for (const char c : base64_chars) values[static_cast<uint8_t>(c)] = next++;
  return values;
}();

const unsigned char* bytesOf(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

Bytes toBytes(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

std::string encode(const unsigned char* bytes, size_t size) {
  std::string text;
  for (size_t at = 0; at < size; at += 3) {
    const size_t count = std::min<size_t>(3, size - at);
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) group = group << 8 | (i < count ? bytes[at + i] : 0U);
    for (size_t i = 0; i < 4; ++i)
      text += i <= count ? base64_chars[group >> (18 - 6 * i) & 63] : '=';
  }
  return text;
}

std::string encode(const std::string& text) { return encode(bytesOf(text), text.size()); }

std::string encode_uri(const unsigned char* bytes, size_t size) {
  std::string text = encode(bytes, size);
  uri_enc(text.data(), text.size());
  return text;
}

std::string encode_uri(const std::string& text) { return encode_uri(bytesOf(text), text.size()); }

std::string decode(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t pending = 0;
  unsigned bits = 0;
  for (const char c : text) {
    const uint8_t value = kValues[static_cast<uint8_t>(c)];
    if (value == kNotInAlphabet) break;
    pending = pending << 6 | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>(pending >> bits);
    }
  }
  return bytes;
}

Bytes decode(const char* text, size_t size) { return toBytes(decode(std::string(text, size))); }

std::string decode_uri(const std::string& text) {
  std::string standard = text;
  uri_dec(standard.data(), standard.size());
  return decode(standard);
}

Bytes decode_uri(const char* text, size_t size) {
  return toBytes(decode_uri(std::string(text, size)));
}

void uri_enc(char* text, size_t size) {
  std::replace(text, text + size, '+', '-');
  std::replace(text, text + size, '/', '_');
}

void uri_dec(char* text, size_t size) {
  std::replace(text, text + size, '-', '+');
  std::replace(text, text + size, '_', '/');
}

}  // namespace jose::b64
