// Input: the two slot files of the function policy, with a form feed between them.

#include <filesystem>
#include <fstream>

#include "Fuzzer.h"
#include "acquisition/SharedPolicy.h"

void quorvel::fuzz::run(const std::string& input) {
  using shared_policy::SharedPolicy;
  const std::filesystem::path directory = "/tmp/.quorvel";
  const std::filesystem::path slots[] = {directory / "function_policy_1",
                                         directory / "function_policy_2"};
  std::filesystem::create_directory(directory);
  std::string_view rest = input;
  for (const auto& slot : slots) std::ofstream(slot) << takeField(rest, '\f');

  const auto load = [] {
    return std::string(SharedPolicy(types::FUNCTION_POLICY).getLatestPolicy());
  };
  expect(input.find(load()) != std::string::npos, "the text comes from one of the files");

  expect(SharedPolicy(types::FUNCTION_POLICY).storePolicy("stored") == 0, "storing succeeds");
  // A planted record may be dated in the future, and then it stays the latest.
  const std::string latest = load();
  expect(latest == "stored" || input.find(latest) != std::string::npos,
         "a reader finds a whole record");
}
