#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::utils {

/// Reads JSON text once, front to back, without building a tree: for text from a service, which
/// has to be judged before anything costly is done with it. The cost is linear in the text, and
/// the memory one string and the path to it. The caller sees each value as it begins and may
/// refuse it, which ends the scan there; a refused array is never read.
///
/// Strict JSON: no comments, nothing but white space after the value. One scanner serves one
/// text on one thread.
class JsonScanner {
 public:
  enum class Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };
  enum class Result { VALID, MALFORMED, TOO_DEEP, REFUSED };

  /// One container on the way to a value: the name of the member read now, or an array.
  struct Step {
    bool inObject;
    std::string key;
  };
  using Path = std::span<const Step>;
  /// `text` is the decoded string of a STRING, empty for any other kind; the visitor may move it
  /// away. Returns false to refuse the value.
  using Visitor = std::function<bool(Path path, Kind kind, std::string& text)>;

  /// At most `maxDepth` containers, one in another. `text` must outlive the scanner.
  JsonScanner(std::string_view text, size_t maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

  Result scan(const Visitor& visit);
  /// Where the scan stopped: the byte that was malformed, too deep or refused.
  size_t offset() const { return m_at; }

 private:
  /// Reads one value, or opens its container and reads up to its first value (`opened`).
  /// False when the scan is over.
  bool value(const Visitor& visit, bool& opened);
  /// After a value: a comma, or the ends of the containers that it closes. False when the scan is
  /// over, also when the text has ended as it should.
  bool next();
  bool key();
  bool string(std::string& out);
  bool escape(std::string& out);
  bool hex4(unsigned& code);
  bool number();
  bool literal(std::string_view word);
  void skipSpace();
  bool fail(Result result) {
    m_result = result;
    return false;
  }

  std::string_view m_text;
  size_t m_maxDepth;
  size_t m_at = 0;
  Result m_result = Result::VALID;
  std::vector<Step> m_path;
  std::string m_string;
};

}  // namespace quorvel::utils
