#include "utils/RegEx.h"

#include "log/Log.h"

namespace quorvel::utils {
namespace {

// Address space only: the pages that a match does not reach are never touched.
constexpr size_t kJitStackStart = size_t{64} << 10;
constexpr size_t kJitStackLimit = size_t{64} << 20;

constexpr uint32_t kBudgetedSteps = 10'000;

}  // namespace

std::unique_ptr<RegEx> RegEx::create(const std::string& pattern, const Dialect& dialect) {
  std::unique_ptr<RegEx> regex(new RegEx(pattern, dialect));
  regex->compile();
  return regex;
}

std::unique_ptr<RegEx> RegEx::createScreened(const std::string& pattern) {
  auto regex = create(pattern);
  static_assert(kDefaultDialect.onlyCrEndsLines);
  if (regex->m_code) regex->m_screen = Screen::create(pattern.c_str(), '\r');
  return regex;
}

bool RegEx::compile() {
  m_context.reset(pcre2_compile_context_create(nullptr));
  if (m_context && m_dialect.onlyCrEndsLines) pcre2_set_newline(m_context.get(), PCRE2_NEWLINE_CR);

  int error = 0;
  PCRE2_SIZE offset = 0;
  m_code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(m_pattern.c_str()), PCRE2_ZERO_TERMINATED,
                             0, &error, &offset, m_context.get()));
  if (!m_code) {
    char message[256] = {};
    pcre2_get_error_message(error, reinterpret_cast<PCRE2_UCHAR*>(message), sizeof message);
    YUX_ERROR(m_dialect.compileError) << offset << ": " << message;
    return false;
  }
  // Where this fails, pcre2_match() interprets the pattern.
  pcre2_jit_compile(m_code.get(), PCRE2_JIT_COMPLETE);
  return true;
}

bool RegEx::match(std::string_view subject, std::string& matched) const {
  if (!m_code) return false;
  Screen::Span span{};
  const int result =
      m_screen ? searchScreened(subject, span) : search(subject, 0, Effort::FULL, span);
  if (result == PCRE2_ERROR_NOMATCH) {
    YUX_DEBUG(m_dialect.noMatch);
    return false;
  }
  if (result < 0) {
    YUX_ERROR(m_dialect.matchError) << result;
    return false;
  }
  matched = subject.substr(span.start, span.end - span.start);
  YUX_DEBUG(m_dialect.match) << matched;
  return true;
}

// Even from the right start, a subject can send PCRE2 down countless dead ends before the way that
// matches. So it gets a budget of steps and stack, and when that is spent the screen's span stands.
int RegEx::searchScreened(std::string_view subject, Screen::Span& span) const {
  const auto found = m_screen->find(subject);
  if (!found) return PCRE2_ERROR_NOMATCH;
  span = *found;
  const int result = search(subject, found->start, Effort::BUDGETED, span);
  return result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_JIT_STACKLIMIT ? 1 : result;
}

// The JIT must never cost a match. It starts on the thread's own stack, which nearly always
// suffices; then it gets one that grows; and when that runs out too, the interpreter takes over.
int RegEx::search(std::string_view subject, size_t from, Effort effort, Screen::Span& span) const {
  const Owned<pcre2_match_data, pcre2_match_data_free> data(
      pcre2_match_data_create_from_pattern(m_code.get(), nullptr));
  const Owned<pcre2_match_context, pcre2_match_context_free> context(
      pcre2_match_context_create(nullptr));
  if (!data || !context) return PCRE2_ERROR_NOMEMORY;
  if (effort == Effort::BUDGETED) pcre2_set_match_limit(context.get(), kBudgetedSteps);

  const auto run = [&](uint32_t options) {
    const int result = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), from, options, data.get(), context.get());
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
    if (result >= 0) span = {offsets[0], offsets[1]};
    return result;
  };
  int result = run(0);
  if (result != PCRE2_ERROR_JIT_STACKLIMIT || effort == Effort::BUDGETED) return result;

  const Owned<pcre2_jit_stack, pcre2_jit_stack_free> stack(
      pcre2_jit_stack_create(kJitStackStart, kJitStackLimit, nullptr));
  if (stack) {
    pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    result = run(0);
  }
  return result == PCRE2_ERROR_JIT_STACKLIMIT ? run(PCRE2_NO_JIT) : result;
}

}  // namespace quorvel::utils
