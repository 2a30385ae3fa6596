#include "policy/detector/SqlCheck.h"

#include <algorithm>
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

/// Answers how far a word may reach that the tokenizer's copy only begins. The copy is the text's
/// own bytes, so the word is one of the places where they stand; each distinct copy is looked for
/// once, in up to kScans readings of the text in all, and every later one is answered with the
/// longest word that could hold a cut. Part of one search.
class LongWords {
 public:
  /// The most bytes that a word holds from a place where `copy` stands in it on.
  size_t farthest(std::string_view text, const char* copy) {
    for (const Known& known : m_known) {
      if (known.farthest != 0 && std::memcmp(known.copy, copy, kCopied) == 0) return known.farthest;
    }
    size_t farthest = m_scans < kScans ? (++m_scans, scan(text, copy)) : 0;
    if (farthest == 0) farthest = longestGlued(text);
    Known& known = m_known[m_next];
    m_next = (m_next + 1) % m_known.size();
    std::memcpy(known.copy, copy, kCopied);
    known.farthest = farthest;
    return farthest;
  }

 private:
  static constexpr unsigned kScans = 8;

  struct Known {
    char copy[kCopied];
    /// 0 while the entry is empty.
    size_t farthest = 0;
  };

  static size_t endOfWord(std::string_view text, size_t from) {
    while (from < text.size() && !kEndsWord[static_cast<unsigned char>(text[from])]) ++from;
    return from;
  }

  /// 0 when `copy` stands nowhere in the text.
  static size_t scan(std::string_view text, const char* copy) {
    size_t farthest = 0;
    for (size_t at = 0; at < text.size();) {
      const void* found = memmem(text.data() + at, text.size() - at, copy, kCopied);
      if (!found) break;
      const auto from = static_cast<size_t>(static_cast<const char*>(found) - text.data());
      // Further on in the same word, the copy could only reach less far.
      at = endOfWord(text, from + kCopied);
      farthest = std::max(farthest, at - from);
    }
    return farthest;
  }

  /// The longest word that is long enough to be copied in part and holds a dot or a backtick to
  /// cut at, or the whole text where there is none.
  size_t longestGlued(std::string_view text) {
    if (m_longestGlued != 0) return m_longestGlued;
    size_t longest = 0;
    size_t length = 0;
    bool glued = false;
    for (const char c : text) {
      if (kEndsWord[static_cast<unsigned char>(c)]) {
        length = 0;
        glued = false;
        continue;
      }
      ++length;
      glued = glued || c == '.' || c == '`';
      if (glued) longest = std::max(longest, length);
    }
    m_longestGlued = longest >= kCopied ? longest : text.size();
    return m_longestGlued;
  }

  std::array<Known, 4> m_known{};
  unsigned m_next = 0;
  unsigned m_scans = 0;
  /// 0 until measured.
  size_t m_longestGlued = 0;
};

/// One search. The state comes first, so the pointer that libinjection hands to the lookup is the
/// search's own. The state is left as it comes: libinjection_sqli_init fills what the library
/// reads of it.
struct Search {
  libinjection_sqli_state state;
  std::string_view text;
  size_t allowance = 0;
  size_t cuts = 0;
  size_t reread = 0;
  bool exhausted = false;
  /// Of the fingerprint lookup that made the find.
  std::string_view fingerprint;
  Memo memo;
  LongWords longWords;

  /// What cutting a keyword of `length` bytes off the word that `copy` begins makes the tokenizer
  /// read again: the rest of the word, from the dot or backtick on.
  size_t rereadOf(const char* copy, size_t length) {
    const size_t copied = strnlen(copy, kCopied);
    // A word shorter than the copy can be is in it whole.
    if (copied < kCopied) return copied - length;
    return longWords.farthest(text, copy) - length;
  }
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
  if (charge > search.allowance - search.reread) {
    search.exhausted = true;
    return kNothing;
  }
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

size_t SqlCheck::allowance(std::string_view text) {
  return text.size() < kUnbounded ? SIZE_MAX : kRescans * text.size();
}

SqlCheck::Verdict SqlCheck::run(std::string_view text) { return run(text, allowance(text)); }

SqlCheck::Verdict SqlCheck::run(std::string_view text, size_t allowance) {
  Search search;
  search.text = text;
  search.allowance = allowance;
  return check(search);
}

}  // namespace quorvel::policy
