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
/// So each cut is charged the bytes that it makes the tokenizer read again: the rest of its own
/// word, from the dot or backtick on. One input may be judged in several pieces, and all of them
/// spend one allowance together: kRescans readings of the whole input. Past that, every further
/// word is read whole, and the piece counts as SQL injection with the fingerprint kOverBudget: an
/// attack cannot hide behind the bound. An input shorter than kUnbounded is never stopped: even the
/// worst of them, read without a bound, costs no more than a few times 64 KiB of harmless JSON.
///
/// Keeps nothing between calls; any number of threads may check at once.
class SqlCheck {
 public:
  /// Many times what harmless text needs; scripts/sqli-corpus measures that.
  static constexpr unsigned kRescans = 16;
  /// Inputs shorter than this may reread as much as they like.
  static constexpr size_t kUnbounded = 1024;
  /// Longer than any fingerprint that libinjection makes.
  static constexpr std::string_view kOverBudget = "Xbudget";

  /// The bytes that the cuts of one input may still make the tokenizer read again, spent by every
  /// piece of it in turn. Belongs to the one check of that input, on its thread.
  class Allowance {
   public:
    /// For a whole input of `size` bytes, as the detectors see it after decoding.
    static Allowance forInput(size_t size);
    /// Exactly `bytes`, only for measuring.
    static Allowance of(size_t bytes) { return Allowance(bytes); }

    size_t left() const { return m_left; }

   private:
    friend class SqlCheck;
    explicit Allowance(size_t bytes) : m_left(bytes) {}

    size_t m_left;
  };

  struct Verdict {
    bool hit = false;
    /// libinjection's on a hit, or kOverBudget; empty otherwise.
    std::string fingerprint;
    /// Keyword cuts that the search made, and the bytes charged for them, within the allowance.
    size_t cuts = 0;
    size_t reread = 0;
  };

  /// A whole input of one piece.
  static Verdict run(std::string_view text);
  /// One piece of an input, which spends what the input has left.
  static Verdict run(std::string_view piece, Allowance& allowance);
};

}  // namespace quorvel::policy
