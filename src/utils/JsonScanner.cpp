#include "utils/JsonScanner.h"

namespace quorvel::utils {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

JsonScanner::Result JsonScanner::scan(const Visitor& visit) {
  m_at = m_text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  m_result = Result::VALID;
  m_path.clear();
  skipSpace();
  // Each turn reads one value: a scalar, or the start of a container, whose first value follows
  // at once.
  bool opened = false;
  while (value(visit, opened) && (opened || next())) {
  }
  return m_result;
}

bool JsonScanner::value(const Visitor& visit, bool& opened) {
  opened = false;
  if (m_at >= m_text.size()) return fail(Result::MALFORMED);
  const size_t start = m_at;
  const char c = m_text[m_at];
  Kind kind = Kind::NUMBER;
  m_string.clear();
  switch (c) {
    case '{': kind = Kind::OBJECT; break;
    case '[': kind = Kind::ARRAY; break;
    case '"':
      kind = Kind::STRING;
      if (!string(m_string)) return false;
      break;
    case 't':
    case 'f':
      kind = Kind::BOOLEAN;
      if (!literal(c == 't' ? "true" : "false")) return false;
      break;
    case 'n':
      kind = Kind::NUL;
      if (!literal("null")) return false;
      break;
    default:
      if (c != '-' && !isDigit(c)) return fail(Result::MALFORMED);
      if (!number()) return false;
  }
  if (!visit(m_path, kind, m_string)) {
    m_at = start;
    return fail(Result::REFUSED);
  }
  if (kind != Kind::OBJECT && kind != Kind::ARRAY) return true;

  if (m_path.size() >= m_maxDepth) return fail(Result::TOO_DEEP);
  const char end = kind == Kind::OBJECT ? '}' : ']';
  m_path.push_back({kind == Kind::OBJECT, {}});
  ++m_at;
  skipSpace();
  if (m_at < m_text.size() && m_text[m_at] == end) {
    ++m_at;
    m_path.pop_back();
    return true;
  }
  opened = true;
  return kind == Kind::ARRAY || key();
}

bool JsonScanner::next() {
  for (;;) {
    skipSpace();
    if (m_path.empty()) return m_at == m_text.size() ? false : fail(Result::MALFORMED);
    if (m_at >= m_text.size()) return fail(Result::MALFORMED);
    const Step& inside = m_path.back();
    const char c = m_text[m_at];
    if (c == ',') {
      ++m_at;
      skipSpace();
      return !inside.inObject || key();
    }
    if (c != (inside.inObject ? '}' : ']')) return fail(Result::MALFORMED);
    ++m_at;
    m_path.pop_back();
  }
}

bool JsonScanner::key() {
  if (!string(m_path.back().key)) return false;
  skipSpace();
  if (m_at >= m_text.size() || m_text[m_at] != ':') return fail(Result::MALFORMED);
  ++m_at;
  skipSpace();
  return true;
}

bool JsonScanner::string(std::string& out) {
  out.clear();
  if (m_at >= m_text.size() || m_text[m_at] != '"') return fail(Result::MALFORMED);
  ++m_at;
  for (;;) {
    const size_t run = m_at;
    while (m_at < m_text.size() && m_text[m_at] != '"' && m_text[m_at] != '\\' &&
           static_cast<unsigned char>(m_text[m_at]) >= 0x20) {
      ++m_at;
    }
    out.append(m_text, run, m_at - run);
    if (m_at >= m_text.size()) return fail(Result::MALFORMED);
    if (m_text[m_at] == '"') {
      ++m_at;
      return true;
    }
    if (m_text[m_at] != '\\' || !escape(out)) return fail(Result::MALFORMED);
  }
}

bool JsonScanner::escape(std::string& out) {
  if (++m_at >= m_text.size()) return false;
  const char c = m_text[m_at++];
  switch (c) {
    case '"':
    case '\\':
    case '/': out += c; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return false;
  }
  unsigned code = 0;
  if (!hex4(code) || (code >= 0xDC00 && code <= 0xDFFF)) return false;
  if (code >= 0xD800 && code <= 0xDBFF) {
    // Only the pair of a high and a low surrogate stands for a character.
    unsigned low = 0;
    if (m_text.substr(m_at, 2) != "\\u") return false;
    m_at += 2;
    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  appendUtf8(out, code);
  return true;
}

bool JsonScanner::hex4(unsigned& code) {
  if (m_text.size() - m_at < 4) return false;
  for (int i = 0; i < 4; ++i) {
    const char c = m_text[m_at++];
    const int digit = isDigit(c)               ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
    if (digit < 0) return false;
    code = code * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

bool JsonScanner::number() {
  const auto digits = [this] {
    const size_t first = m_at;
    while (m_at < m_text.size() && isDigit(m_text[m_at])) ++m_at;
    return m_at > first;
  };
  const auto at = [this](char c) { return m_at < m_text.size() && m_text[m_at] == c; };
  if (at('-')) ++m_at;
  if (at('0')) {
    ++m_at;
  } else if (!digits()) {
    return fail(Result::MALFORMED);
  }
  if (at('.')) {
    ++m_at;
    if (!digits()) return fail(Result::MALFORMED);
  }
  if (at('e') || at('E')) {
    ++m_at;
    if (at('+') || at('-')) ++m_at;
    if (!digits()) return fail(Result::MALFORMED);
  }
  return true;
}

bool JsonScanner::literal(std::string_view word) {
  if (m_text.substr(m_at, word.size()) != word) return fail(Result::MALFORMED);
  m_at += word.size();
  return true;
}

void JsonScanner::skipSpace() {
  while (m_at < m_text.size()) {
    const char c = m_text[m_at];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++m_at;
  }
}

}  // namespace quorvel::utils
