// Usage: osyux_enforce RULES
//
// Puts a document of RULES rules of the usual shapes, half of them files and half hosts, in force
// a few times over, and prints the median time in milliseconds, the heap bytes per rule that the
// document holds, and the nanoseconds that finding the file rules for an open takes: by the
// section's index, and by asking each rule's own matcher in turn.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Rules.h"
#include "policy/document/Document.h"

namespace {

using quorvel::policy::Document;
using Clock = std::chrono::steady_clock;

template <typename Work>
double nanosecondsPerRound(Work work) {
  constexpr int kRounds = 20000;
  const auto start = Clock::now();
  for (int round = 0; round < kRounds; ++round) work();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRounds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int rules = std::stoi(argv[1]);
  const Json::Value root = bench::usualPolicy(rules / 2);
  std::vector<double> milliseconds;
  size_t bytes = 0;
  std::unique_ptr<Document> document;
  for (int round = 0; round < 7; ++round) {
    document.reset();
    const size_t before = mallinfo2().uordblks;
    const auto start = Clock::now();
    document = Document::create(root, nullptr, "bench");
    document->publishDefaults();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    bytes = mallinfo2().uordblks - before;
  }
  std::nth_element(milliseconds.begin(), milliseconds.begin() + 3, milliseconds.end());

  const std::string path = "/tmp/upload-1234.json";
  const auto& section = document->section(Document::FILE);
  std::vector<quorvel::policy::SectionIndex::Position> found;
  const double indexed = nanosecondsPerRound([&] {
    found.clear();
    section.match(path, found);
  });
  size_t matched = 0;
  const double oneByOne = nanosecondsPerRound([&] {
    for (const auto& rule : document->policies(Document::FILE)) {
      const auto& match = *rule->m_match;
      const auto* matcher = match.matcher([&] {
        return quorvel::policy::MatcherFactory::createMatcher(match.m_patternType, match.m_patterns,
                                                              false, true);
      });
      matched += matcher && matcher->match(path) ? 1 : 0;
    }
  });
  if (!found.empty() || matched != 0) return 1;
  std::printf("%f %f %f %f\n", milliseconds[3], static_cast<double>(bytes) / rules, indexed,
              oneByOne);
}
