// Input: the data of an invocation.

#include <curl/curl.h>

#include <climits>
#include <vector>

#include "Fuzzer.h"
#include "policy/PlainPattern.h"
#include "policy/detector/MacroMatcher.h"
#include "support/FakeEngine.h"
#include "utils/Handles.h"

// Checks one input for agreement between the detector's parts and outside references. The
// expressions' screens are held against PCRE2, then a plain match supplies the event and text that
// a second match, with every hit excused, must be consistent with. Percent-decoding is compared
// with libcurl's last, because the early return for empty or oversized input skips whatever
// follows it.
void quorvel::fuzz::run(const std::string& input) {
  using policy::MacroMatcher;
  using test::PlainPattern;
  // Static, so the engine and the patterns are built on the first input and reused for later ones.
  static const test::FakeEngine engine;
  static const std::vector<PlainPattern> patterns(std::begin(test::kDetectorExpressions),
                                                  std::end(test::kDetectorExpressions));

  for (const auto& pattern : patterns) {
    expect(pattern.hasScreen(), "every expression has a screen");
    expect(pattern.compare(input) != PlainPattern::DISAGREE, "the screen agrees with PCRE2");
  }

  std::string matched;
  std::string fingerprint;
  const std::string event = MacroMatcher::create()->match(input, matched, fingerprint);
  const std::string decoded = MacroMatcher::decodeInput(input);
  expect(decoded.size() <= input.size(), "decoding never lengthens");
  // An empty match is found at position 0, so this also holds when nothing matched.
  expect(decoded.find(matched) != std::string::npos, "the match is part of the decoded text");
  expect(!event.empty() || matched.empty(), "no match without an event");

  // Excusing every hit lets the input in, and the first hit excused is the one that counted above.
  struct EveryHit final : MacroMatcher::Excuser {
    explicit EveryHit(const std::string& decodedText) : text(decodedText) {}
    MacroMatcher::Excuse excuse(const std::string& hit, const std::string& hitMatched,
                                const std::string&) const override {
      events.push_back(hit);
      allInDecoded = allInDecoded && text.find(hitMatched) != std::string::npos;
      return MacroMatcher::Excuse::HIT;
    }
    // Refers to `decoded`, which is declared earlier and so outlives this object.
    const std::string& text;
    // Mutable because `excuse` is const yet has to record what it was asked.
    mutable std::vector<std::string> events;
    mutable bool allInDecoded = true;
  } everyHit(decoded);
  std::string excusedMatch;
  std::string excusedFingerprint;
  expect(MacroMatcher::create()->match(input, excusedMatch, excusedFingerprint, everyHit).empty(),
         "nothing counts where every hit is excused");
  expect(event.empty() == everyHit.events.empty(), "a hit to excuse wherever one counts");
  // `front()` needs a recorded hit, which the check above demands whenever `event` is set.
  expect(event.empty() || everyHit.events.front() == event, "the same first hit");
  expect(everyHit.allInDecoded, "every match is part of the decoded text");

  // libcurl, reached through the library's forwarders, measures a text of length 0 itself.
  if (input.empty() || input.size() > INT_MAX) return;
  int size = -1;
  const utils::Owned<char, curl_free> unescaped(
      curl_easy_unescape(nullptr, input.data(), static_cast<int>(input.size()), &size));
  expect(unescaped != nullptr, "libcurl to compare with");
  // The explicit size keeps decoded NUL bytes in the comparison: "a%00b" gives 3 bytes, not 1.
  expect(MacroMatcher::urlDecode(input) == std::string_view(unescaped.get(), size),
         "percent-decoding as libcurl's");
}
