// Input, line by line: two flags ("c" folds case, "p" reads paths) and a pattern kind ("w" for
// wildcards, else texts), then patterns, one a line, and last the text to match. The index must
// find just the patterns that their own matchers find.

#include <memory>
#include <vector>

#include "Fuzzer.h"
#include "policy/document/Matchers.h"
#include "policy/document/PatternIndex.h"

void quorvel::fuzz::run(const std::string& input) {
  using policy::PatternIndex;
  std::string_view rest = input;
  const std::string flags = takeField(rest, '\n');
  const bool ignoreCase = flags.find('c') != std::string::npos;
  const bool pathFlag = flags.find('p') != std::string::npos;
  const bool wildcards = flags.find('w') != std::string::npos;

  std::vector<std::string> lines;
  while (!rest.empty()) lines.push_back(takeField(rest, '\n'));
  if (lines.empty()) return;
  const std::string text = lines.back();
  lines.pop_back();

  PatternIndex index(ignoreCase, pathFlag);
  std::vector<PatternIndex::Tag> expected;
  for (PatternIndex::Tag tag = 0; tag < lines.size(); ++tag) {
    index.add(tag, wildcards, {lines[tag]});
    const auto matcher = policy::MatcherFactory::createMatcher(wildcards ? "wildcard" : "text",
                                                               {lines[tag]}, ignoreCase, pathFlag);
    if (matcher->match(text)) expected.push_back(tag);
  }
  index.build();
  std::vector<PatternIndex::Tag> found;
  index.match(text, found);
  expect(found == expected, "the index finds what the matchers find");
}
