/*
 * Runs one expression through the Screen, through the screened RegEx and through PCRE2's C API,
 * and compares the spans that they find. The constructor prepares all three; compare() then judges
 * one subject at a time. It uses the screen and the compiled code unchecked, so callers must ask
 * hasScreen() first.
 */
#pragma once

#include <string>
#include <string_view>

#include "policy/detector/Expressions.h"
#include "utils/RegEx.h"

namespace quorvel::test {

inline constexpr std::string_view kDetectorExpressions[] = {
    policy::expressions::kLfi,      policy::expressions::kXxe,     policy::expressions::kCsvi,
    policy::expressions::kNosqli,   policy::expressions::kCmdi,    policy::expressions::kPythonCode,
    policy::expressions::kNodeCode, policy::expressions::kJavaCode};

/// A pattern in PCRE2's interpreter and nothing else: what a screen has to agree with. The fuzzer
/// uses it too.
class PlainPattern {
 public:
  // The tests use these values as indices into four counters, so another value needs larger arrays
  // there.
  enum Verdict { BOTH_MATCH, NEITHER_MATCHES, PCRE2_GAVE_UP, DISAGREE };

  explicit PlainPattern(std::string_view pattern)
      : m_screen(utils::Screen::create(pattern, '\r')),
        m_screened(utils::RegEx::createScreened(std::string(pattern))) {
    const utils::Owned<pcre2_compile_context, pcre2_compile_context_free> context(
        pcre2_compile_context_create(nullptr));
    // Must be the same character as the '\r' given to the screen, or a dot would stop at different
    // places in the two.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_CR);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // A pattern that does not compile leaves m_code null, which hasScreen() reports.
    m_code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                               &error, &offset, context.get()));
    // Far below the default, to get through the hopeless subjects quickly.
    pcre2_set_match_limit(m_limits.get(), 200'000);
  }

  bool hasScreen() const { return m_code && m_screen; }

  /// Holds both the screen's own span and the screened RegEx against PCRE2.
  Verdict compare(std::string_view subject) const {
    const int result = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), 0, 0, m_data.get(), m_limits.get());
    const auto span = m_screen->find(subject);
    std::string matched;
    // These two checks come before PCRE2's result is read, so that the screen and the RegEx must
    // agree even where PCRE2 gives up.
    if (m_screened->match(subject, matched) != span.has_value()) return DISAGREE;
    if (span && matched != subject.substr(span->start, span->end - span->start)) return DISAGREE;

    if (result == PCRE2_ERROR_NOMATCH) return span ? DISAGREE : NEITHER_MATCHES;
    if (result < 0) return PCRE2_GAVE_UP;
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(m_data.get());
    return span && span->start == offsets[0] && span->end == offsets[1] ? BOTH_MATCH : DISAGREE;
  }

 private:
  std::unique_ptr<utils::Screen> m_screen;
  std::unique_ptr<utils::RegEx> m_screened;
  utils::Owned<pcre2_code, pcre2_code_free> m_code;
  // One pair holds the whole match. If a pattern has groups that do not fit, pcre2_match() returns
  // 0, which compare() counts as a match. The block is written on every call, so one object must
  // not be used by two threads at once.
  utils::Owned<pcre2_match_data, pcre2_match_data_free> m_data{pcre2_match_data_create(1, nullptr)};
  utils::Owned<pcre2_match_context, pcre2_match_context_free> m_limits{
      pcre2_match_context_create(nullptr)};
};

}  // namespace quorvel::test
