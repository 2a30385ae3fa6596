// Usage: osyux_enforce RULES
//
// Puts a document of RULES rules of the usual shapes, half of them files and half hosts, in force
// a few times over, and prints the median time in milliseconds and the heap bytes per rule that
// the document holds.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Rules.h"
#include "policy/document/Document.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int rules = std::stoi(argv[1]);
  const Json::Value root = bench::usualPolicy(rules / 2);
  std::vector<double> milliseconds;
  size_t bytes = 0;
  for (int round = 0; round < 7; ++round) {
    const size_t before = mallinfo2().uordblks;
    const auto start = std::chrono::steady_clock::now();
    const auto document = quorvel::policy::Document::create(root, nullptr, "bench");
    document->publishDefaults();
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    bytes = mallinfo2().uordblks - before;
  }
  std::nth_element(milliseconds.begin(), milliseconds.begin() + 3, milliseconds.end());
  std::printf("%f %f\n", milliseconds[3], static_cast<double>(bytes) / rules);
}
