#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Base64 as in RFC 4648. Encoders pad with "=". Decoders never fail: they stop at the first
/// character outside the alphabet, padding included, and give what came before it.
namespace jose::b64 {

using Bytes = std::vector<unsigned char>;

inline constexpr std::string_view base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const unsigned char* bytes, size_t size);
std::string encode(const std::string& text);
inline std::string encode(const Bytes& bytes) { return encode(bytes.data(), bytes.size()); }
inline std::string encode(const Bytes* bytes) { return encode(*bytes); }

std::string encode_uri(const unsigned char* bytes, size_t size);
std::string encode_uri(const std::string& text);
inline std::string encode_uri(const Bytes& bytes) { return encode_uri(bytes.data(), bytes.size()); }
inline std::string encode_uri(const Bytes* bytes) { return encode_uri(*bytes); }

std::string decode(const std::string& text);
Bytes decode(const char* text, size_t size);

/// Takes the URL-safe alphabet as well as the standard one.
std::string decode_uri(const std::string& text);
Bytes decode_uri(const char* text, size_t size);

/// From the standard alphabet to the URL-safe one, and back, in place.
void uri_enc(char* text, size_t size);
void uri_dec(char* text, size_t size);

}  // namespace jose::b64
