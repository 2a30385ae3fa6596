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
/// So each cut is charged the bytes that it makes the tokenizer read again: the rest of its word,
/// from the dot or backtick on. All charges together may come to kRescans readings of the whole
/// text. Past that, every further word is read whole, and the text counts as SQL injection with the
/// fingerprint kOverBudget: an attack cannot hide behind the bound. A text shorter than kUnbounded
/// is never stopped: even the worst of them, read without a bound, costs no more than a few times
/// 64 KiB of harmless JSON.
///
/// Keeps nothing between calls; any number of threads may check at once.
class SqlCheck {
 public:
  /// Many times what harmless text needs; scripts/sqli-corpus measures that.
  static constexpr unsigned kRescans = 16;
  /// Texts shorter than this may reread as much as they like.
  static constexpr size_t kUnbounded = 1024;
  /// Longer than any fingerprint that libinjection makes.
  static constexpr std::string_view kOverBudget = "Xbudget";

  struct Verdict {
    bool hit = false;
    /// libinjection's on a hit, or kOverBudget; empty otherwise.
    std::string fingerprint;
    /// Keyword cuts that the search made, and the bytes charged for them, within the allowance.
    size_t cuts = 0;
    size_t reread = 0;
  };

  /// The bytes that the cuts in `text` may make the tokenizer read again.
  static size_t allowance(std::string_view text);

  static Verdict run(std::string_view text);
  /// With another allowance, only for measuring.
  static Verdict run(std::string_view text, size_t allowance);
};

}  // namespace quorvel::policy
