#include "policy/detector/SqlCheck.h"

#include <array>
#include <cstdint>
#include <cstring>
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

/// The bytes at which libinjection's tokenizer ends a word, NUL among them.
constexpr auto kEndsWord = [] {
  constexpr char kEnds[] = " []{}<>:\\?=@!#~+-*/&|^%(),';\t\n\v\f\r\"\240";
  std::array<bool, 256> ends{};
  for (const char c : kEnds) ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();

/// Answers to the latest lookups of words and operators. libinjection asks about the same few
/// pairs of words again for every token that it folds, and each question is a binary search of its
/// keyword table without regard to case; the answer depends on the bytes alone. Two answers are
/// kept for each hash, so that two words that share one do not keep pushing each other out. Part
/// of one search, on the thread that runs it.
class Memo {
 public:
  /// Where the answer to this question is, if it is known.
  const char* find(int type, const char* word, size_t length) {
    if (length > kLongest) return nullptr;
    Set& set = setOf(type, word, length);
    for (unsigned way = 0; way < 2; ++way) {
      const Slot& slot = set.ways[way];
      if (slot.type == type && slot.length == length && std::memcmp(slot.word, word, length) == 0) {
        set.older = !way;
        return &slot.answer;
      }
    }
    return nullptr;
  }

  void keep(int type, const char* word, size_t length, char answer) {
    if (length > kLongest) return;
    Set& set = setOf(type, word, length);
    Slot& slot = set.ways[set.older];
    set.older = !set.older;
    slot.type = static_cast<uint8_t>(type);
    slot.length = static_cast<uint8_t>(length);
    std::memcpy(slot.word, word, length);
    slot.answer = answer;
  }

 private:
  /// libinjection asks about no word that is longer.
  static constexpr size_t kLongest = 31;
  /// As many as the hash has values: 2 to the 5th.
  static constexpr size_t kSets = 32;

  struct Slot {
    /// 0, which is no kind of lookup, until the slot is filled; the rest is written only then.
    uint8_t type = 0;
    uint8_t length;
    char answer;
    char word[kLongest];
  };
  struct Set {
    Slot ways[2];
    /// The way to fill next.
    bool older = false;
  };

  Set& setOf(int type, const char* word, size_t length) {
    // Three bytes tell the few words of one search apart well enough, and cost no loop.
    const auto byte = [word](size_t at) {
      return static_cast<uint32_t>(static_cast<unsigned char>(word[at]));
    };
    uint32_t key = static_cast<uint32_t>(type) << 24 | static_cast<uint32_t>(length) << 16;
    if (length > 0) key |= (byte(0) ^ byte(length / 2) << 4) << 8 | byte(length - 1);
    // The top five bits of the product with 2 to the 32nd over the golden ratio.
    return m_sets[(key * 0x9E3779B1U) >> 27];
  }

  std::array<Set, kSets> m_sets;
};

/// The tokenizer's copy of a word that it asks about: the word's first bytes, at most this many,
/// and a NUL.
constexpr size_t kCopied = 31;

/// Where the word ends that the tokenizer is reading. It reads the text from the front to the back
/// and asks about each word only from the place where it begins, so the end of the latest word
/// that was measured answers every later question about the same word: each byte is measured at
/// most once for each time that the tokenizer reads the text. Part of one search.
class WordEnds {
 public:
  /// The place of the first byte at or behind `from` that ends a word, or the text's end.
  size_t endOf(std::string_view text, size_t from) {
    if (from >= m_start && from < m_end) return m_end;
    m_start = from;
    m_end = from;
    while (m_end < text.size() && !kEndsWord[static_cast<unsigned char>(text[m_end])]) ++m_end;
    return m_end;
  }

 private:
  /// The latest word measured, from a place in it to its end; empty at first.
  size_t m_start = 0;
  size_t m_end = 0;
};

/// One search. The state comes first, so the pointer that libinjection hands to the lookup is the
/// search's own. The state is left as it comes: libinjection_sqli_init fills what the library
/// reads of it.
struct Search {
  libinjection_sqli_state state;
  std::string_view text;
  /// What the input has left, spent by this piece and then by the next.
  size_t* left = nullptr;
  size_t cuts = 0;
  size_t reread = 0;
  bool exhausted = false;
  /// Of the fingerprint lookup that made the find.
  std::string_view fingerprint;
  Memo memo;
  WordEnds wordEnds;

  /// What cutting a keyword of `length` bytes off the word that `copy` begins makes the tokenizer
  /// read again: the rest of that word, from the dot or backtick on.
  size_t rereadOf(const char* copy, size_t length) {
    libinjection_sqli_state_front front;
    std::memcpy(&front, &state, sizeof front);
    const size_t at = front.position;
    const size_t copied = strnlen(copy, kCopied);
    // The tokenizer is at the word that it copied. Should the state not say so, no cut can read
    // more than the whole text again.
    if (front.text != text.data() || front.length != text.size() || at > text.size() ||
        text.size() - at < copied || std::memcmp(text.data() + at, copy, copied) != 0) {
      return text.size();
    }
    // A word shorter than the copy can be is in it whole.
    if (copied < kCopied) return copied - length;
    return wordEnds.endOf(text, at + copied) - at - length;
  }
};
static_assert(std::is_standard_layout_v<Search>);
static_assert(sizeof(libinjection_sqli_state_front) <= sizeof(libinjection_sqli_state));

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
  if (search.exhausted) return kNothing;
  char answer;
  if (const char* known = search.memo.find(lookupType, word, length)) {
    answer = *known;
  } else {
    answer = libinjection_sqli_lookup_word(state, lookupType, word, length);
    search.memo.keep(lookupType, word, length, answer);
  }
  // The tokenizer asks about the front of a word with its own copy of the word, which goes on
  // behind `length` with the dot or backtick that it would cut at. That copy is at most kCopied
  // bytes and a NUL, so the byte is there to read.
  const bool cut = lookupType == kLookupWord && (word[length] == '.' || word[length] == '`');
  if (!cut || answer == kNothing || answer == kBareword) return answer;
  const size_t charge = search.rereadOf(word, length);
  if (charge > *search.left) {
    search.exhausted = true;
    return kNothing;
  }
  *search.left -= charge;
  search.reread += charge;
  ++search.cuts;
  return answer;
}

SqlCheck::Verdict check(Search& search) {
  libinjection_sqli_init(&search.state, search.text.data(), search.text.size(), 0);
  libinjection_sqli_callback(&search.state, lookup, nullptr);
  SqlCheck::Verdict verdict;
  // The find that exhaustion answers still passes libinjection's own list of fingerprints that it
  // lets through; a text that spent the budget must not get out that way either.
  verdict.hit = libinjection_is_sqli(&search.state) != 0 || search.exhausted;
  if (verdict.hit) {
    verdict.fingerprint = search.exhausted ? SqlCheck::kOverBudget : search.fingerprint;
  }
  verdict.cuts = search.cuts;
  verdict.reread = search.reread;
  return verdict;
}

}  // namespace

SqlCheck::Allowance SqlCheck::Allowance::forInput(size_t size) {
  return Allowance(size < kUnbounded ? SIZE_MAX : kRescans * size);
}

SqlCheck::Verdict SqlCheck::run(std::string_view text) {
  Allowance allowance = Allowance::forInput(text.size());
  return run(text, allowance);
}

SqlCheck::Verdict SqlCheck::run(std::string_view piece, Allowance& allowance) {
  Search search;
  search.text = piece;
  search.left = &allowance.m_left;
  return check(search);
}

}  // namespace quorvel::policy
