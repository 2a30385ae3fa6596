#pragma once

#include <string>
#include <string_view>

namespace quorvel::utils {

/// The detector's predecessor, which runs the one test that its caller names and compiles the
/// expression on every call. The engine does not use it.
class InputValidator {
 public:
  enum INJECTION_TYPE : unsigned { NONE, LFI, XSS, SQLI, CODEI, CMDI, CUSTOM_REGEX };

  static constexpr std::string_view m_localFileInclusion = "sec_event_lfi";
  static constexpr std::string_view m_crossSiteScripting = "sec_event_xss";
  static constexpr std::string_view m_sqlInjection = "sec_event_sqli";
  static constexpr std::string_view m_commandInjection = "sec_event_cmdi";
  static constexpr std::string_view m_codeInjection = "sec_event_codei";
  static constexpr std::string_view m_customRegex = "sec_event_custom_regex";

  /// A `test` that names none of the five tests is itself the expression to look for.
  static INJECTION_TYPE validate(const std::string& input, const std::string& test,
                                 std::string& matched);
  static std::string toString(INJECTION_TYPE type);

  static bool hasLFI(const std::string& text, std::string& matched);
  static bool hasXSS(const std::string& text, std::string& matched);
  static bool hasSQLI(const std::string& text, std::string& matched);
  static bool hasCMDI(const std::string& text, std::string& matched);
  /// True on a runtime for which there is no expression.
  static bool hasCODEI(const std::string& text, std::string& matched);
  static bool hasRegex(const std::string& text, const std::string& pattern, std::string& matched);

  static bool findRegex(const std::string& text, std::string_view pattern, std::string& matched) {
    return findRegexPcre2(text, pattern, matched);
  }
  static bool findRegexPcre2(const std::string& text, std::string_view pattern,
                             std::string& matched);

  // As the detector's, but each ends at the first NUL byte.
  static std::string decodeInput(const std::string& input);
  static std::string urlDecode(const std::string& text);
  static std::string htmlDecode(const std::string& text);
};

}  // namespace quorvel::utils
