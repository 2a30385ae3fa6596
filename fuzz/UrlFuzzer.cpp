// Input: a URL.

#include <sstream>

#include "Fuzzer.h"
#include "utils/Spellings.h"
#include "utils/Url.h"

void quorvel::fuzz::run(const std::string& input) try {
  // Rules and requests are compared in this spelling, which only ever leaves out or folds.
  expect(utils::Spellings::url(input).size() <= input.size(), "a URL does not grow");
  expect(utils::Spellings::host(input).size() <= input.size(), "a name does not grow");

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
