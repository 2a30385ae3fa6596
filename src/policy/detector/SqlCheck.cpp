#include "policy/detector/SqlCheck.h"

#include <type_traits>

#include "policy/detector/Libinjection.h"

namespace quorvel::policy {
namespace {

// libinjection's kinds of lookup and the answers that are no keyword.
constexpr int kLookupWord = 1;
constexpr int kLookupFingerprint = 4;
constexpr char kNothing = '\0';
constexpr char kBareword = 'n';
// Any answer but kNothing to a fingerprint lookup makes it a find.
constexpr char kFound = 'X';

/// One search. The state comes first, so the pointer that libinjection hands to the lookup is the
/// search's own.
struct Search {
  libinjection_sqli_state state{};
  SqlCheck::Budget budget{};
  SqlCheck::Budget spent{};
  bool exhausted = false;
  /// Of the fingerprint lookup that made the find.
  std::string_view fingerprint;
};
static_assert(std::is_standard_layout_v<Search>);

char lookup(libinjection_sqli_state* state, int lookupType, const char* word, size_t length) {
  Search& search = *reinterpret_cast<Search*>(state);
  if (lookupType == kLookupFingerprint) {
    // A find ends the search at once, with nothing more read.
    if (search.exhausted) return kFound;
    const char answer = libinjection_sqli_lookup_word(state, lookupType, word, length);
    if (answer != kNothing) search.fingerprint = std::string_view(word, length);
    return answer;
  }
  // Once exhausted, no word is a keyword: the tokenizer takes each word whole and reads no further.
  if (search.exhausted || search.spent.lookups == search.budget.lookups) {
    search.exhausted = true;
    return kNothing;
  }
  ++search.spent.lookups;
  const char answer = libinjection_sqli_lookup_word(state, lookupType, word, length);
  // The tokenizer asks about the front of a word with its own copy of the word, which goes on
  // behind `length` with the dot or backtick that it would cut at. That copy is at most 32 bytes
  // with its NUL, so the byte is there to read.
  const bool cut = lookupType == kLookupWord && (word[length] == '.' || word[length] == '`');
  if (!cut || answer == kNothing || answer == kBareword) return answer;
  if (search.spent.splits == search.budget.splits) {
    search.exhausted = true;
    return kNothing;
  }
  ++search.spent.splits;
  return answer;
}

}  // namespace

SqlCheck::Verdict SqlCheck::run(std::string_view text, Budget budget) {
  Search search;
  search.budget = budget;
  libinjection_sqli_init(&search.state, text.data(), text.size(), 0);
  libinjection_sqli_callback(&search.state, lookup, nullptr);
  Verdict verdict;
  // The find that exhaustion answers still passes libinjection's own list of fingerprints that it
  // lets through; a text that spent the budget must not get out that way either.
  verdict.hit = libinjection_is_sqli(&search.state) != 0 || search.exhausted;
  if (verdict.hit) verdict.fingerprint = search.exhausted ? kOverBudget : search.fingerprint;
  verdict.spent = search.spent;
  return verdict;
}

}  // namespace quorvel::policy
