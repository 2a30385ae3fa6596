#pragma once

#include <string>
#include <string_view>

namespace quorvel::policy {

/// libinjection's search for SQL injection, with bounds on its work. Where a keyword is glued to
/// what follows by a dot or a backtick, its tokenizer cuts the keyword off and then reads the rest
/// of the word again, so a long run of such words costs time in the square of its length. And
/// where tokens keep folding, as a long run of brackets after a few words does, it looks up the
/// same words again for every token. Past either budget in one text, every further word is read
/// whole and looked up no more, and the text counts as SQL injection with the fingerprint
/// kOverBudget: an attack cannot hide behind the bounds.
///
/// Keeps nothing between calls; any number of threads may check at once.
class SqlCheck {
 public:
  struct Budget {
    /// Keyword cuts. Each costs a reading of the rest of its word.
    unsigned splits;
    /// Lookups of words, cuts included. Each is a search of the keyword table.
    unsigned lookups;
  };
  /// Far more than harmless text needs; scripts/sqli-corpus measures that.
  static constexpr Budget kBudget = {16, 16384};
  /// Longer than any fingerprint that libinjection makes, so that no allow rule for one of those
  /// excuses it.
  static constexpr std::string_view kOverBudget = "Xbudget";

  struct Verdict {
    bool hit = false;
    /// libinjection's on a hit, or kOverBudget; empty otherwise.
    std::string fingerprint;
    /// What the search spent, at most the budget.
    Budget spent = {0, 0};
  };

  /// Another `budget` is only for measuring.
  static Verdict run(std::string_view text, Budget budget = kBudget);
};

}  // namespace quorvel::policy
