// What an answer of the policy sources costs the memory of the function, above all one that is
// refused: each figure is the growth of the peak resident size of a fresh process while
// InitializeZERIV meets the answer, per byte of it.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "Bench.h"
#include "os_yux.h"
#include "support/Services.h"

namespace bench {
namespace {

using namespace quorvel::test;
namespace fs = std::filesystem;

/// The peak resident size so far, in bytes; with `reset`, the present size becomes the peak.
double peakResidentSize(bool reset = false) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) * 1024;
  }
  require(false, "reading the peak resident size");
  return 0;
}

/// A JSON array of `element`, over and over, `bytes` long or a little less.
std::string arrayOf(const std::string& element, size_t bytes) {
  std::string text = "[" + element;
  text.reserve(bytes);
  while (text.size() + element.size() + 2 <= bytes) text.append(",").append(element);
  return text + "]";
}

/// The policy service's answer of signed URLs, the account's `bytes` long.
std::string signedUrls(size_t bytes) {
  const std::string url = "https://storage.example/account?sig=" + std::string(bytes - 36, 'a');
  return R"({"Data": {"AccountPolicyUrl": ")" + url +
         R"(", "FunctionAppPolicyUrl": "https://storage.example/function"}})";
}

/// A signed function document of about `bytes`, most of them in texts that no rule reads.
std::string signedDocument(size_t bytes) {
  Json::Value policy = json(R"({"policyVersion": "large"})");
  const std::string note(10000, 'n');
  for (size_t size = 0; size < bytes; size += note.size() + 3) policy["notes"].append(note);
  return signFor(kFunctionName, toText(policy));
}

enum class Place { FUNCTION_DOCUMENT, SIGNED_URLS };

/// Of 2^20 bytes, as the sizes of the rows are meant.
constexpr double kMegabyte = 1 << 20;

struct Cost {
  double bytes;
  /// Of the peak resident size.
  double growth;
  double milliseconds;
};

// In a child forked for it, so that nothing of another measurement is in the heap. The body is
// made there and dropped before the start is taken; the services, another process, hold it in a
// file.
Cost costOf(Services& services, const std::function<std::string()>& makeBody, Place place) {
  int channel[2];
  require(pipe(channel) == 0, "a pipe");
  const pid_t child = fork();
  require(child >= 0, "a child");
  if (child == 0) {
    Cost cost{};
    {
      services.clearFaults();
      const fs::path directory = kScratchDir / "memory";
      fs::remove_all(directory);
      fs::create_directories(directory);
      fs::create_symlink(kBuildDir / "lib/libosyux.so", directory / "libosyux.so");
      setEnvironment(place == Place::SIGNED_URLS ? Services::azureEnvironment()
                                                 : services.awsEnvironment());
      services.writeConfiguration(directory, place == Place::SIGNED_URLS
                                                 ? Services::FROM_POLICY_SERVICE
                                                 : Services::FROM_S3);
      services.publish(Policy::ACCOUNT, R"({"policyVersion": "1"})");
      {
        const std::string body = makeBody();
        cost.bytes = static_cast<double>(body.size());
        if (place == Place::SIGNED_URLS) {
          services.inject(Service::POLICY_URLS, {.body = body});
        } else {
          services.publishRaw(Policy::FUNCTION, body);
        }
      }
      const std::string library = directory / "libosyux.so";
      const auto initialise = OSYUX_AT(library, InitializeZERIV);
      const auto terminate = OSYUX_AT(library, TerminateZERIV);

      const double start = peakResidentSize(true);
      const auto began = std::chrono::steady_clock::now();
      initialise(library.c_str(), "");
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - began;
      cost.growth = peakResidentSize() - start;
      cost.milliseconds = took.count();
      terminate();
    }
    require(write(channel[1], &cost, sizeof cost) == sizeof cost, "the figures");
    _exit(0);
  }
  close(channel[1]);
  Cost cost{};
  const bool read = ::read(channel[0], &cost, sizeof cost) == sizeof cost;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  require(read && WIFEXITED(status) && WEXITSTATUS(status) == 0, "measuring the memory");
  return cost;
}

}  // namespace

void measureMemory() {
  Services services;
  const size_t megabyte = size_t{1} << 20;
  const struct {
    const char* work;
    std::function<std::string()> body;
    Place place;
  } rows[] = {
      {"accepting a signed function document of 10 MB from S3",
       [=] { return signedDocument(10 * megabyte); }, Place::FUNCTION_DOCUMENT},
      {"refusing 5 MB of `[1,…]` as the function document from S3",
       [=] { return arrayOf("1", 5 * megabyte); }, Place::FUNCTION_DOCUMENT},
      {"refusing 30 MB of `[1,…]` as the function document from S3",
       [=] { return arrayOf("1", 30 * megabyte); }, Place::FUNCTION_DOCUMENT},
      {"refusing 30 MB of `[{},…]` as the function document from S3",
       [=] { return arrayOf("{}", 30 * megabyte); }, Place::FUNCTION_DOCUMENT},
      {"refusing 5 MB of `[1,…]` as the policy service's answer of signed URLs",
       [=] { return arrayOf("1", 5 * megabyte); }, Place::SIGNED_URLS},
      {"refusing a signed URL of 1 MB", [=] { return signedUrls(megabyte); }, Place::SIGNED_URLS},
      {"refusing a signed URL of 5 MB", [=] { return signedUrls(5 * megabyte); },
       Place::SIGNED_URLS},
      {"refusing a signed URL of 30 MB", [=] { return signedUrls(30 * megabyte); },
       Place::SIGNED_URLS},
  };
  // What initialising costs when the answer is three bytes, which the rows are set against.
  const auto tiny = [] { return std::string("[1]"); };
  const Cost reference[] = {costOf(services, tiny, Place::FUNCTION_DOCUMENT),
                            costOf(services, tiny, Place::SIGNED_URLS)};
  for (const auto& row : rows) {
    const Cost cost = costOf(services, row.body, row.place);
    const double above = cost.growth - reference[static_cast<int>(row.place)].growth;
    char figure[160];
    std::snprintf(figure, sizeof figure, "%.2f bytes a byte (%.1f MB for %.1f MB), %.0f ms",
                  above / cost.bytes, above / kMegabyte, cost.bytes / kMegabyte, cost.milliseconds);
    note(std::string("peak memory of initialising, ") + row.work, figure);
  }
  char figure[160];
  std::snprintf(figure, sizeof figure,
                "%.1f MB, %.0f ms from S3; %.1f MB, %.0f ms from the policy service",
                reference[0].growth / kMegabyte, reference[0].milliseconds,
                reference[1].growth / kMegabyte, reference[1].milliseconds);
  note("peak memory of initialising, refusing `[1]`, which the rows above are set against", figure);
}

}  // namespace bench
