// Input: the data of an invocation.

#include <curl/curl.h>

#include <climits>
#include <vector>

#include "Fuzzer.h"
#include "policy/PlainPattern.h"
#include "policy/detector/MacroMatcher.h"
#include "support/FakeEngine.h"
#include "utils/Handles.h"

void quorvel::fuzz::run(const std::string& input) {
  using policy::MacroMatcher;
  using test::PlainPattern;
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
  expect(decoded.find(matched) != std::string::npos, "the match is part of the decoded text");
  expect(!event.empty() || matched.empty(), "no match without an event");

  // libcurl, reached through the library's forwarders, measures a text of length 0 itself.
  if (input.empty() || input.size() > INT_MAX) return;
  int size = -1;
  const utils::Owned<char, curl_free> unescaped(
      curl_easy_unescape(nullptr, input.data(), static_cast<int>(input.size()), &size));
  expect(unescaped != nullptr, "libcurl to compare with");
  expect(MacroMatcher::urlDecode(input) == std::string_view(unescaped.get(), size),
         "percent-decoding as libcurl's");
}
