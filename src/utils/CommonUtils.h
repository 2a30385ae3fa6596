#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::utils {

/// Small operations on texts, times and files.
class CommonUtils {
 public:
  static std::string pathSeparator() { return "/"; }
  static bool endsWith(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
  }
  /// Removes one `c` at most.
  static std::string removeTrailingChar(std::string text, char c);
  /// Empty fields are kept, except for a last one.
  static std::vector<std::string> split(std::string_view text, char delimiter);
  /// Every field, so one more than there are delimiters.
  static std::vector<std::string_view> fields(std::string_view text, char delimiter);
  static std::string join(const std::vector<std::string>& parts, std::string_view separator);
  /// What follows the last "/", or all of a path without one.
  static std::string baseName(std::string_view path);
  static std::string toLower(std::string text);
  static const char* orEmpty(const char* text) { return text ? text : ""; }
  /// `text` without any occurrence of `secret`, for bodies in which a peer may echo our request.
  static std::string redact(std::string text, std::string_view secret);

  /// `time` in UTC, as "2020-02-29T23:59:59Z".
  static std::string formatUtc(std::time_t time);
  static std::string errorText(int error);
  /// Nothing when the file cannot be opened.
  static std::optional<std::string> readFile(const std::string& path);
};

/// Tells whether a text is an IPv4 or IPv6 address.
class IpaddrValidator {
 public:
  explicit IpaddrValidator(std::string address) : m_address(std::move(address)) {}
  bool validate() const;

 private:
  std::string m_address;
};

}  // namespace quorvel::utils
