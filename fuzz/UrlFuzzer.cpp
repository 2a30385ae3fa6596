// Input: a URL.

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "Fuzzer.h"
#include "utils/Spellings.h"
#include "utils/Url.h"
#include "utils/UrlReading.h"

namespace {

using quorvel::fuzz::expect;
using quorvel::utils::Spellings;
using quorvel::utils::UrlReading;

void parse(const std::string& input) try {
  const Url url(input);
  // Host rules compare the name as it comes out here.
  expect(url.ip_version() != 0 ||
             url.host().find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
         "a name is in lower case");
  expect(url.port().find_first_not_of("0123456789") == std::string::npos, "a port is a number");

  url.build_url();
  std::ostringstream description;
  url.output(description);
} catch (const Url::parse_error&) {
} catch (const Url::build_error&) {
  // These two are how a URL is refused. Any other exception is a finding.
}

/// A part of the URL as libcurl reads it, when it can.
std::optional<std::string> partOf(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, flags);
  const std::unique_ptr<char, decltype(&curl_free)> owned(text, curl_free);
  if (code != CURLUE_OK || !text) return std::nullopt;
  return text;
}

/// Whatever host and port libcurl would connect to, the reading judges too, or refuses the URL.
void compareWithLibcurl(const std::string& input, const UrlReading& reading) {
  if (reading.refused() || input.find('\0') != std::string::npos) return;
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK) return;
  const auto scheme = partOf(url.get(), CURLUPART_SCHEME);
  auto host = partOf(url.get(), CURLUPART_HOST);
  const auto port = partOf(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty() || !port) {
    return;
  }
  if (host->starts_with('[') && host->ends_with(']')) *host = host->substr(1, host->size() - 2);
  const std::string name = Spellings::host(*host);
  const auto& targets = reading.targets();
  expect(std::any_of(targets.begin(), targets.end(),
                     [&](const auto& target) {
                       return target.host == name && target.effectivePort() == *port;
                     }),
         "what libcurl reaches is judged");
}

}  // namespace

void quorvel::fuzz::run(const std::string& input) {
  parse(input);
  const UrlReading reading(input);
  expect(reading.refused() == reading.targets().empty(), "a URL is either refused or read");
  for (const auto& target : reading.targets()) {
    // The cache of hosts and the host rules look names up in this spelling.
    expect(target.host.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
           "a host is in lower case");
    expect(target.port.find_first_not_of("0123456789") == std::string::npos, "a port is a number");
    const std::string path = "/" + target.path + "/";
    expect(path.find("/./") == std::string::npos && path.find("/../") == std::string::npos,
           "a path has no dot segments");
  }
  compareWithLibcurl(input, reading);
  if (const auto plain = UrlReading::plainTarget(input)) {
    expect(UrlReading::generally(input).targets() == std::vector{*plain},
           "a plain URL has the one target of the whole reading");
  }
}
