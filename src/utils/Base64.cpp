#include "utils/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace jose::b64 {
namespace {

constexpr uint8_t kNotInAlphabet = 0xFF;

using Alphabet = std::array<uint8_t, 256>;

constexpr Alphabet kValues = [] {
  Alphabet values{};
  values.fill(kNotInAlphabet);
  uint8_t next = 0;
  for (const char c : base64_chars) values[static_cast<uint8_t>(c)] = next++;
  return values;
}();

/// Both alphabets at once, which is what mapping the URL-safe one onto the standard one gives.
constexpr Alphabet kUriValues = [] {
  Alphabet values = kValues;
  values['-'] = values['+'];
  values['_'] = values['/'];
  return values;
}();

// A policy envelope passes through here in every process that starts, so the bytes are written
// in place rather than appended one at a time.
std::string decodeWith(const Alphabet& alphabet, std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 2, '\0');
  size_t size = 0;
  uint32_t pending = 0;
  unsigned bits = 0;
  for (const char c : text) {
    const uint8_t value = alphabet[static_cast<uint8_t>(c)];
    if (value == kNotInAlphabet) break;
    pending = pending << 6 | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[size++] = static_cast<char>(pending >> bits);
    }
  }
  bytes.resize(size);
  return bytes;
}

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

std::string decode(const std::string& text) { return decodeWith(kValues, text); }

Bytes decode(const char* text, size_t size) { return toBytes(decodeWith(kValues, {text, size})); }

std::string decode_uri(const std::string& text) { return decodeWith(kUriValues, text); }

Bytes decode_uri(const char* text, size_t size) {
  return toBytes(decodeWith(kUriValues, {text, size}));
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
