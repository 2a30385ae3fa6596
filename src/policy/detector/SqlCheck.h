#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::policy {

/// libinjection's search for SQL injection, with a bound on the one part of its work that grows
/// faster than the text. Where a keyword is glued to what follows by a dot or a backtick, its
/// tokenizer cuts the keyword off and then reads the rest of the word again, so a long run of such
/// words costs time in the square of its length. Everything else that it does costs a bounded
/// amount for each token, however long the text and however far its tokens keep folding.
///
/// So the cuts are counted. Each is charged a reading of the longest word that the text holds, and
/// all of them together may cost kRescans readings of the whole text. Past that, every further
/// word is read whole, and the text counts as SQL injection with the fingerprint kOverBudget: an
/// attack cannot hide behind the bound.
///
/// Keeps nothing between calls; any number of threads may check at once.
class SqlCheck {
 public:
  /// Far more than harmless text needs; scripts/sqli-corpus measures that.
  static constexpr unsigned kRescans = 16;
  /// Longer than any fingerprint that libinjection makes.
  static constexpr std::string_view kOverBudget = "Xbudget";

  struct Verdict {
    bool hit = false;
    /// libinjection's on a hit, or kOverBudget; empty otherwise.
    std::string fingerprint;
    /// Keyword cuts that the search made, at most those allowed.
    size_t cuts = 0;
  };

  /// The keyword cuts that `text` may cost: at least kRescans, many more where its words are short.
  static size_t allowedCuts(std::string_view text);

  static Verdict run(std::string_view text);
  /// With another number of cuts allowed, only for measuring.
  static Verdict run(std::string_view text, size_t allowedCuts);
};

}  // namespace quorvel::policy
