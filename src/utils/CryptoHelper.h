#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::crypto {

/// An owned array of bytes. Never copied, as it may hold key material.
class ByteBuffer {
 public:
  explicit ByteBuffer(size_t size) : m_bytes(size) {}
  explicit ByteBuffer(const std::string& text) : m_bytes(text.begin(), text.end()) {}
  ByteBuffer(const unsigned char* bytes, size_t size) : m_bytes(bytes, bytes + size) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  void release() { reserve(0); }
  /// Replaces the content with `size` zero bytes.
  void reserve(size_t size) { m_bytes = std::vector<unsigned char>(size); }
  std::string hexEncoded() const;

  unsigned char* data() { return m_bytes.data(); }
  const unsigned char* data() const { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }

 private:
  std::vector<unsigned char> m_bytes;
};

/// SHA-256 and HMAC-SHA-256, on the library's private copy of libcrypto.
class CryptoHelper {
 public:
  /// Comes before any use of libcrypto; later calls cost nothing.
  static void initialise();

  /// The message comes first, the key second.
  static std::unique_ptr<ByteBuffer> sha256HMAC(const ByteBuffer& data, const ByteBuffer& key);
  static std::unique_ptr<ByteBuffer> sha256Hash(const std::string& text);
  /// The digest in lower-case hexadecimal.
  static std::string sha256HashString(const std::string& text);
};

}  // namespace quorvel::crypto
