#include "policy/detector/MacroMatcher.h"

#include <cstring>
#include <utility>

#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "policy/detector/Expressions.h"
#include "policy/detector/Libinjection.h"
#include "policy/detector/SqlCheck.h"
#include "utils/HtmlEntities.h"
#include "utils/Lock.h"
#include "utils/PercentEncoding.h"

namespace quorvel::policy {
namespace {

using utils::RegEx;

void compileOnce(const RegEx*& regex, std::string_view expression, unsigned code) {
  if (regex) return;
  YUX_DEBUG(code);
  regex = RegEx::createScreened(std::string(expression)).release();
}

/// `missingCode` is logged when there is no expression, unless it is 0.
bool search(const RegEx* regex, std::string_view text, std::string& matched, unsigned entryCode,
            unsigned missingCode) {
  YUX_DEBUG(entryCode) << "input: " << text;
  if (!regex && missingCode != 0) YUX_DEBUG(missingCode);
  return regex && regex->match(text, matched);
}

}  // namespace

constinit const RegEx *MacroMatcher::m_regexLFI = nullptr, *MacroMatcher::m_regexXXE = nullptr,
                      *MacroMatcher::m_regexCSVI = nullptr, *MacroMatcher::m_regexNOSQLI = nullptr,
                      *MacroMatcher::m_regexCMDI = nullptr, *MacroMatcher::m_regexCODEI = nullptr;

std::unique_ptr<MacroMatcher> MacroMatcher::create() {
  const utils::Lock lock(utils::LockId::DETECTOR);
  createLFIRegex();
  createCMDIRegex();
  createCODEIRegex();
  createXXERegex();
  createCSVIRegex();
  createNOSQLIRegex();
  return std::unique_ptr<MacroMatcher>(new MacroMatcher);
}

void MacroMatcher::createLFIRegex() { compileOnce(m_regexLFI, expressions::kLfi, 2401); }
void MacroMatcher::createXXERegex() { compileOnce(m_regexXXE, expressions::kXxe, 2412); }
void MacroMatcher::createCSVIRegex() { compileOnce(m_regexCSVI, expressions::kCsvi, 2416); }
void MacroMatcher::createNOSQLIRegex() { compileOnce(m_regexNOSQLI, expressions::kNosqli, 2414); }
void MacroMatcher::createCMDIRegex() { compileOnce(m_regexCMDI, expressions::kCmdi, 2410); }

void MacroMatcher::createCODEIRegex() {
  switch (m_regexCODEI ? unsigned{types::UNKNOWN} : logger::EnginePin().runtime()) {
    case types::PYTHON27:
    case types::PYTHON36: compileOnce(m_regexCODEI, expressions::kPythonCode, 2402); break;
    case types::JAVA8:
    case types::JAVA11: compileOnce(m_regexCODEI, expressions::kJavaCode, 2403); break;
    case types::NODEJS: compileOnce(m_regexCODEI, expressions::kNodeCode, 2404); break;
    default: YUX_DEBUG(2405);
  }
}

std::string MacroMatcher::match(const std::string& input, std::string& matched,
                                std::string& fingerprint) const {
  static constexpr struct : Excuser {
    Excuse excuse(const std::string&, const std::string&, const std::string&) const override {
      return Excuse::NONE;
    }
  } kNoExcuse;
  return match(input, matched, fingerprint, kNoExcuse);
}

std::string MacroMatcher::match(const std::string& input, std::string& matched,
                                std::string& fingerprint, const Excuser& excuser) const {
  // The detectors were written for C strings, and a "%00" must not hide what follows it. So each
  // piece between NUL bytes is judged on its own, but the SQL step's bound is the whole input's.
  const std::string decoded = decodeInput(input);
  SqlCheck::Allowance allowance = SqlCheck::Allowance::forInput(decoded.size());
  for (size_t start = 0; start <= decoded.size(); start = decoded.find_first_not_of('\0', start)) {
    const std::string_view piece = &decoded[start];
    // A fingerprint belongs to the piece that the SQL step read.
    fingerprint.clear();
    for (size_t next = 0;;) {
      const auto name = detect(piece, next, matched, fingerprint, allowance);
      if (name.empty()) break;
      std::string event = getSecEvent(name);
      switch (excuser.excuse(event, matched, fingerprint)) {
        case Excuse::NONE: return event;
        case Excuse::INPUT: return {};
        case Excuse::HIT: matched.clear(); break;
      }
    }
    start += piece.size();
  }
  return {};
}

std::string_view MacroMatcher::detect(std::string_view text, size_t& from, std::string& matched,
                                      std::string& fingerprint, SqlCheck::Allowance& allowance) {
  // The text, what an expression matched, the SQL fingerprint and the SQL step's allowance.
  using Run = bool (*)(std::string_view, std::string&, std::string&, SqlCheck::Allowance&);
  static constexpr std::pair<std::string_view, Run> kDetectors[] = {
      {m_localFileInclusion,
       [](auto piece, auto& found, auto&, auto&) { return matchLFI(piece, found); }},
      {m_xmlExternalEntity,
       [](auto piece, auto& found, auto&, auto&) { return matchXXE(piece, found); }},
      {m_csvInjection,
       [](auto piece, auto& found, auto&, auto&) { return matchCSVI(piece, found); }},
      {m_noSqlInjection,
       [](auto piece, auto& found, auto&, auto&) { return matchNOSQLI(piece, found); }},
      {m_crossSiteScripting, [](auto piece, auto&, auto&, auto&) { return matchXSS(piece); }},
      {m_sqlInjection,
       [](auto piece, auto&, auto& sql, auto& left) { return matchSQLI(piece, sql, left); }},
      {m_commandInjection,
       [](auto piece, auto& found, auto&, auto&) { return matchCMDI(piece, found); }},
      {m_codeInjection,
       [](auto piece, auto& found, auto&, auto&) { return matchCODEI(piece, found); }},
  };
  while (from < std::size(kDetectors)) {
    const auto& [name, run] = kDetectors[from++];
    if (run(text, matched, fingerprint, allowance)) return name;
  }
  return {};
}

bool MacroMatcher::matchLFI(std::string_view text, std::string& matched) {
  return search(m_regexLFI, text, matched, 2406, 2418);
}

bool MacroMatcher::matchXXE(std::string_view text, std::string& matched) {
  return search(m_regexXXE, text, matched, 2413, 2419);
}

bool MacroMatcher::matchCSVI(std::string_view text, std::string& matched) {
  return search(m_regexCSVI, text, matched, 2417, 0);
}

bool MacroMatcher::matchNOSQLI(std::string_view text, std::string& matched) {
  return search(m_regexNOSQLI, text, matched, 2415, 2420);
}

bool MacroMatcher::matchCMDI(std::string_view text, std::string& matched) {
  return search(m_regexCMDI, text, matched, 2411, 2424);
}

bool MacroMatcher::matchCODEI(std::string_view text, std::string& matched) {
  return search(m_regexCODEI, text, matched, 2409, 2423);
}

bool MacroMatcher::matchXSS(std::string_view text) {
  YUX_DEBUG(2407) << "input: " << text;
  // The flag 0 judges the text as the body of a page, not as the inside of an attribute.
  return libinjection_is_xss(text.data(), text.size(), 0) != 0;
}

bool MacroMatcher::matchSQLI(std::string_view text, std::string& fingerprint,
                             SqlCheck::Allowance& allowance) {
  YUX_DEBUG(2408) << "input: " << text;
  auto verdict = SqlCheck::run(text, allowance);
  fingerprint = std::move(verdict.fingerprint);
  return verdict.hit;
}

std::string MacroMatcher::decodeInput(const std::string& input) {
  std::string text = input;
  for (char& c : text) c = c == '+' ? ' ' : c;
  return htmlDecode(urlDecode(text));
}

// Our own rather than libcurl's, which may be missing or not yet loaded, and which curlpp would
// cut at the first decoded NUL.
std::string MacroMatcher::urlDecode(const std::string& text) {
  return utils::lenientPercentDecode(text);
}

std::string MacroMatcher::htmlDecode(const std::string& text) {
  std::string decoded(text.size() + 1, '\0');
  size_t size = 0;
  for (size_t start = 0; start <= text.size(); start += std::strlen(&text[start]) + 1) {
    size += decode_html_entities_utf8(&decoded[size], &text[start]) + 1;
  }
  decoded.resize(size - 1);
  return decoded;
}

std::string MacroMatcher::getSecEvent(std::string_view name) {
  return std::string(m_secEventPrefix).append(name);
}

void MacroMatcher::setMacroType(const std::string& event) {
  constexpr struct {
    std::string_view name;
    unsigned type;
    void (*compile)();
  } kTypes[] = {
      {m_localFileInclusion, 1, createLFIRegex},
      {m_crossSiteScripting, 2, nullptr},
      {m_sqlInjection, 3, nullptr},
      {m_codeInjection, 4, createCODEIRegex},
      {m_commandInjection, 5, createCMDIRegex},
      {m_xmlExternalEntity, 6, createXXERegex},
      {m_noSqlInjection, 7, createNOSQLIRegex},
      {m_csvInjection, 8, createCSVIRegex},
  };
  for (const auto& [name, type, compile] : kTypes) {
    if (event != getSecEvent(name)) continue;
    m_macroType = type;
    const utils::Lock lock(utils::LockId::DETECTOR);
    if (compile) compile();
    return;
  }
  YUX_ERROR(1500) << "macro: " << m_macroType;
}

}  // namespace quorvel::policy
