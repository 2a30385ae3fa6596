#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// The frame of a fuzzer, which includes this once and defines run().

namespace quorvel::fuzz {

void run(const std::string& input);

/// Ends the process, so that libFuzzer keeps the input, unless `claim` holds.
inline void expect(bool holds, const char* claim) {
  if (holds) return;
  std::fprintf(stderr, "expected: %s\n", claim);
  std::abort();
}

/// Takes what stands before the first `separator`, or all, off the front of `rest`.
inline std::string takeField(std::string_view& rest, char separator) {
  std::string field(rest.substr(0, rest.find(separator)));
  rest.remove_prefix(std::min(field.size() + 1, rest.size()));
  return field;
}

}  // namespace quorvel::fuzz

// NOLINTBEGIN(misc-definitions-in-headers)
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The queue and the slot files have fixed names, which a protected function may be using.
  quorvel::fuzz::expect(access("/srv/queues", F_OK) == 0, "to be run under scripts/isolate");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::fuzz::run(std::string(data, data + size));
  return 0;
}
// NOLINTEND(misc-definitions-in-headers)
