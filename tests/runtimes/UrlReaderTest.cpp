/*
 * Checks the URL reading against the URL parser of Node.js, over every combination of a table of
 * URL pieces. The test builds the URLs, hands them all to one Node.js process as a JSON array, and
 * gets back one JSON line for each, in the same order. It then walks URLs and lines in step, and
 * wants the server that Node.js names among the targets of the reading. URLs that either side
 * turns down are passed over, so a final count keeps the comparison from running empty.
 */
#include <gmock/gmock.h>

#include "runtimes/Runtimes.h"
#include "support/Process.h"
#include "utils/Spellings.h"
#include "utils/UrlReading.h"

namespace quorvel::test {
namespace {

using utils::Spellings;
using utils::UrlReading;

/// Every URL that one piece of each list makes, in order.
std::vector<std::string> generatedUrls() {
  // The lists stand in the order of a URL, and their lengths multiply: 5 * 7 * 5 * 26 * 11 * 8 =
  // 400,400 URLs. Two hosts are split into two literals because a hex escape takes in every hex
  // digit after it, and the "c" of "cher" is one.
  const std::vector<std::vector<std::string>> pieces = {
      {"http:", "HTTPS:", "ws:", "ftp:", "file:"},
      {"//", "/", "", "\\\\", "///", "/\\", "\t//"},
      {"", "u@", "u:p@", "a@b@", "x\\@"},
      {"shop.test",
       "SHOP.Test.",
       "sh\top.test",
       "%73hop.test",
       "\xef\xbd\x93hop.test",
       "shop\xe3\x80\x82test",
       "sh\xc2\xadop.test",
       "sh\xe2\x80\x8bop.test",
       "%EF%BD%93hop.test",
       "b\xc3\xbc"
       "cher.test",
       "B\xc3\x9c"
       "CHER.test",
       "xn--bcher-kva.test",
       "2130706433",
       "0x7f.1",
       "0177.0.0.1",
       "127.0.0.1.",
       "127.0.0.1",
       "[::ffff:127.0.0.1]",
       "[0:0::1]",
       "256.0.0.1",
       "1.2.3.4.5",
       "a b",
       "ab--c.test",
       "a%2fb",
       "%zz",
       ""},
      {"", ":", ":80", ":080", ":443", ":8080", ":+80", ": 80", ":65536", ":0", ":8_0"},
      {"", "/a", "\\a", "/./a/../b", "#x/y:9", "?q@r:9", "\\@evil.test:9/a", "//a"},
  };
  // One empty URL is the seed: with no head to extend, the product would stay empty.
  std::vector<std::string> urls = {""};
  for (const auto& list : pieces) {
    std::vector<std::string> longer;
    for (const auto& head : urls) {
      for (const auto& piece : list) longer.push_back(head + piece);
    }
    urls = std::move(longer);
  }
  return urls;
}

// Takes the last match, so the answer is the newest only while runtimes() lists older ones first.
// The pointer stays valid because the vector is static.
const Runtime* newestNode() {
  static const std::vector<Runtime> all = runtimes();
  const Runtime* newest = nullptr;
  for (const auto& runtime : all) {
    if (runtime.language == Runtime::NODE && std::string_view(runtime.name) != "NodeInstalled") {
      newest = &runtime;
    }
  }
  return newest;
}

// Node.js reads URLs as browsers do. Where it finds a server, the reading judges that server too,
// or refuses the URL.
TEST(UrlReader, JudgesTheServerThatNodeReaches) {
  const Runtime* node = newestNode();
  ASSERT_NE(node, nullptr) << "no Node.js runtime: run scripts/fetch-node";
  const auto urls = generatedUrls();
  Json::Value given(Json::arrayValue);
  for (const auto& url : urls) given.append(url);

  // One line for each URL: the host and the port that a request would go to, or nothing.
  const char* const script = R"(
    const urls = JSON.parse(require('fs').readFileSync(0, 'utf8'));
    const { URL } = require('url');
    const defaults = { 'http:': '80', 'https:': '443', 'ws:': '80', 'wss:': '443', 'ftp:': '21' };
    for (const text of urls) {
      let found = null;
      try {
        const url = new URL(text);
        found = [url.protocol, url.hostname, url.port || defaults[url.protocol] || ''];
      } catch (e) {}
      console.log(JSON.stringify(found || []));
    })";
  // The URLs go through standard input, since an argument could not hold so many.
  const Outcome outcome = run({kBuildDir / node->location, "-e", script}, {}, toText(given));
  ASSERT_EQ(outcome.status, 0) << outcome;
  std::istringstream lines(outcome.out);

  size_t compared = 0;
  for (const auto& url : urls) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << url;
    const Json::Value found = json(line);
    const UrlReading reading(url);
    if (found.empty() || reading.refused() || found[1].asString().empty()) continue;
    const std::string scheme = found[0].asString().substr(0, found[0].asString().size() - 1);
    std::string host = found[1].asString();
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    const std::string name = Spellings::host(host);
    // Node.js leaves out a scheme's default port, and the script puts it back: http with ":080"
    // arrives here as "80".
    const std::string port = found[2].asString();
    const auto& targets = reading.targets();
    ++compared;
    EXPECT_TRUE(std::any_of(targets.begin(), targets.end(),
                            [&](const auto& target) {
                              return target.scheme == scheme && target.host == name &&
                                     target.effectivePort() == port;
                            }))
        << url << " reaches " << line << ", judged as " << targets.front().text();
  }
  // Most of the table names a server that Node.js reaches.
  EXPECT_GT(compared, urls.size() / 4);
}

}  // namespace
}  // namespace quorvel::test
