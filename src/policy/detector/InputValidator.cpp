#include "policy/detector/InputValidator.h"

#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "logger/Profiler.h"
#include "policy/detector/Expressions.h"
#include "policy/detector/Libinjection.h"
#include "policy/detector/MacroMatcher.h"
#include "policy/detector/SqlCheck.h"
#include "utils/RegEx.h"

namespace quorvel::utils {
namespace {

namespace expressions = policy::expressions::validator;
using policy::MacroMatcher;
using profiler::Profiler;
using Self = InputValidator;

/// In the order in which validate() tries the names. The debug codes mark that the name is being
/// tried, that the test found something, and that it did not.
constexpr struct {
  std::string_view name;
  Self::INJECTION_TYPE type;
  bool (*run)(const std::string& text, std::string& matched);
  unsigned tried, found, clean;
} kTests[] = {
    {Self::m_localFileInclusion, Self::LFI, Self::hasLFI, 2000, 2001, 2002},
    {Self::m_crossSiteScripting, Self::XSS, Self::hasXSS, 2003, 2004, 2005},
    {Self::m_sqlInjection, Self::SQLI, Self::hasSQLI, 2006, 2007, 2008},
    {Self::m_commandInjection, Self::CMDI, Self::hasCMDI, 2020, 2021, 2022},
    {Self::m_codeInjection, Self::CODEI, Self::hasCODEI, 2009, 2010, 2011},
};

std::string beforeNul(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

Self::INJECTION_TYPE Self::validate(const std::string& input, const std::string& test,
                                    std::string& matched) {
  const std::string text = decodeInput(input);
  for (const auto& known : kTests) {
    YUX_DEBUG(known.tried);
    if (test != known.name) continue;
    const bool found = known.run(text, matched);
    YUX_DEBUG(found ? known.found : known.clean) << text;
    return found ? known.type : NONE;
  }
  if (hasRegex(text, test, matched)) {
    YUX_DEBUG(2012) << test << ", " << text;
    return CUSTOM_REGEX;
  }
  YUX_DEBUG(2013) << text;
  return NONE;
}

std::string Self::toString(INJECTION_TYPE type) {
  for (const auto& known : kTests) {
    if (type == known.type) return std::string(known.name);
  }
  if (type == CUSTOM_REGEX) return std::string(m_customRegex);
  YUX_DEBUG(2014) << type;
  return {};
}

bool Self::hasLFI(const std::string& text, std::string& matched) {
  const Profiler scope("", "InputValidator::hasLFI");
  return findRegex(text, expressions::kLfi, matched);
}

bool Self::hasXSS(const std::string& text, std::string& /*matched*/) {
  const Profiler scope("", "InputValidator::hasXSS");
  return libinjection_is_xss(text.c_str(), text.size(), 0) != 0;
}

bool Self::hasSQLI(const std::string& text, std::string& /*matched*/) {
  const Profiler scope("", "InputValidator::hasSQLI");
  return policy::SqlCheck::run(text).hit;
}

bool Self::hasCMDI(const std::string& text, std::string& matched) {
  const Profiler scope("", "InputValidator::hasCMDI");
  return findRegex(text, expressions::kCmdi, matched);
}

bool Self::hasCODEI(const std::string& text, std::string& matched) {
  const Profiler scope("", "InputValidator::hasCODEI");
  const unsigned runtime = logger::EnginePin().runtime();
  if (runtime == types::PYTHON27 || runtime == types::PYTHON36) {
    return findRegex(text, expressions::kPythonCode, matched);
  }
  if (types::isJava(runtime)) return findRegex(text, expressions::kJavaCode, matched);
  if (runtime == types::NODEJS) return findRegex(text, expressions::kNodeCode, matched);
  YUX_DEBUG(2015) << runtime;
  return true;
}

bool Self::hasRegex(const std::string& text, const std::string& pattern, std::string& matched) {
  const Profiler scope("", "InputValidator::hasRegex");
  return findRegex(text, pattern, matched);
}

bool Self::findRegexPcre2(const std::string& text, std::string_view pattern, std::string& matched) {
  YUX_DEBUG(2017) << text.size();
  return RegEx::create(std::string(pattern), {false, 1100, 1101, 2018, 2019})->match(text, matched);
}

std::string Self::decodeInput(const std::string& input) {
  return beforeNul(MacroMatcher::decodeInput(input));
}

std::string Self::urlDecode(const std::string& text) {
  return beforeNul(MacroMatcher::urlDecode(text));
}

std::string Self::htmlDecode(const std::string& text) {
  return beforeNul(MacroMatcher::htmlDecode(text));
}

}  // namespace quorvel::utils
