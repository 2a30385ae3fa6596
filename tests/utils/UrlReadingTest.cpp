#include "utils/UrlReading.h"

#include <gmock/gmock.h>

#include "utils/Spellings.h"

namespace quorvel::test {
namespace {

using namespace std::literals;
using testing::ElementsAreArray;
using utils::Spellings;
using utils::UrlReading;

std::vector<std::string> targetsOf(std::string_view url) {
  std::vector<std::string> texts;
  const UrlReading reading(url);
  for (const auto& target : reading.targets()) texts.push_back(target.text());
  return texts;
}

TEST(UrlReading, FindsTheHostAndPortThatClientsReach) {
  const struct {
    std::vector<std::string_view> given;
    std::vector<std::string> targets;
  } cases[] = {
      {{"https://shop.test/a", "HTTPS://User:Pw@Shop.TEST.:443/a?Q=1#F", "https://u@a@shop.test/a",
        "  https://shop.test/a\x01", "https://shop.test:/a", "https://shop.test:0443/a"},
       {"https://shop.test/a"}},
      // Tabs and newlines anywhere, "\" as "/", and any number of slashes before the host.
      {{"http://sh\top.test/a", "http://shop.test\n/a", "ht\r\ntp://shop.test/a",
        "http:shop.test/a", "http:/shop.test/a", "http:///shop.test/a", "http:\\\\shop.test\\a",
        "http:\\shop.test/a"},
       {"http://shop.test/a"}},
      // International names, percent-escaped or not.
      {{"http://\xef\xbd\x93\xef\xbd\x88\xef\xbd\x8f\xef\xbd\x90.test/a",
        "http://shop\xe3\x80\x82test/a", "http://sh\xc2\xadop.test/a",
        "http://sh\xe2\x80\x8bop.test/a", "http://%EF%BD%93hop.test/a", "http://%73hop.test/a",
        "http://SH%C2%ADOP.test/a"},
       {"http://shop.test/a"}},
      {{"http://b\xc3\xbc"
        "cher.test/",
        "http://B\xc3\x9c"
        "CHER.TEST/",
        "http://xn--bcher-kva.test/"},
       {"http://xn--bcher-kva.test/"}},
      // Addresses in every form.
      {{"http://2130706433/a", "http://0x7f000001/a", "http://127.1/a", "http://0177.0.0.1/a",
        "http://127.0.0.1./a", "http://0x7F.0.0.01/a", "http://[::ffff:127.0.0.1]/a",
        "http://[::FFFF:7f00:1]/a"},
       {"http://127.0.0.1/a"}},
      {{"http://[0:0:0:0:0:0:0:1]/a", "http://[::1]:80/a"}, {"http://[::1]/a"}},
      // Where the two readings part, both targets are judged.
      {{"http://shop.test\\@evil.test/a"}, {"http://shop.test/@evil.test/a", "http://evil.test/a"}},
      // libcurl takes one slash or three before the host, as the standard does.
      {{"http:/a\\@evil.test/x", "http:///a\\@evil.test/x"},
       {"http://a/@evil.test/x", "http://evil.test/x"}},
      {{"http://evil.test\\x:81/a"}, {"http://evil.test/x:81/a", "http://evil.test\\x:81/a"}},
      // Paths as servers resolve them, and with repeated slashes folded.
      {{"http://shop.test/./a", "http://shop.test/x/../a", "http://shop.test/a#frag",
        "http://shop.test/%61", "http://shop.test/a/.", "http://shop.test/%2e/a",
        "http://shop.test/.%2E/a"},
       {"http://shop.test/a"}},
      {{"http://shop.test//a"}, {"http://shop.test//a", "http://shop.test/a"}},
      {{"http://shop.test/x//../a"}, {"http://shop.test/x/a", "http://shop.test/a"}},
      {{"http://shop.test/a//"}, {"http://shop.test/a/", "http://shop.test/a"}},
      {{"http://shop.test/A/%2F/%7e"}, {"http://shop.test/A/%2F/~"}},
      {{"http://shop.test"}, {"http://shop.test/"}},
      // Ports without leading zeros, and none for the default.
      {{"http://shop.test:8080/a", "http://shop.test:08080/a"}, {"http://shop.test:8080/a"}},
      {{"https://shop.test:80/a"}, {"https://shop.test:80/a"}},
      {{"ws://shop.test:80/a"}, {"ws://shop.test/a"}},
      // What has no authority, or another scheme.
      {{"/orders"}, {"/orders"}},
      {{"foo://Shop.Test/a\\b"}, {"foo://shop.test/a\\b"}},
      {{"mailto:a@shop.test"}, {"mailto:a@shop.test"}},
      {{"file:///etc/hosts", "FILE:///etc/./hosts"}, {"file:/etc/hosts"}},
      {{"foo:///a\\b"}, {"foo:/a\\b"}},
  };
  for (const auto& row : cases) {
    for (const auto url : row.given) {
      EXPECT_THAT(targetsOf(url), ElementsAreArray(row.targets)) << url;
      EXPECT_FALSE(UrlReading(url).refused()) << url;
    }
  }
}

TEST(UrlReading, RefusesWhatNoClientReadsAsOneServer) {
  for (const std::string_view url : {"http://shop.test:+80/a",
                                     "http://shop.test: 80/a",
                                     "http://shop.test:8_0/a",
                                     "http://shop.test:65536/a",
                                     "http://shop.test:99999999999999999999/a",
                                     "http://shop.test:0x50/",
                                     "http://evil.test\\x:+81/a",
                                     "http://256.0.0.1/",
                                     "http://1.2.3.4.5/",
                                     "http://0x1g.2/",
                                     "http://a b.test/",
                                     "http://a%20b.test/",
                                     "http://bad%00host/",
                                     "http://bad%2fhost/",
                                     "http://a^b.test/",
                                     "http:///",
                                     "https://",
                                     "http://[::1/",
                                     "http://[::1]x/",
                                     "http://[1::2::3]/",
                                     "http://ab--\xc3\xbc.test/",
                                     "http://\xff.test/",
                                     "https://ut\\@.//%.E",
                                     "https://uxa.\\@.///%%w%.E",
                                     "http://[::f%3149:1:1]/",
                                     "http://[::1%25eth0]/"}) {
    const UrlReading reading(url);
    EXPECT_TRUE(reading.refused()) << url;
    EXPECT_THAT(reading.targets(), testing::IsEmpty()) << url;
  }
  EXPECT_EQ(UrlReading("http://shop.test:+80/").refusal(), "the port '+80' is not a number");
}

// The shortcut is taken only where the whole reading finds the same one target.
TEST(UrlReading, ReadsPlainUrlsAsTheWholeReadingDoes) {
  for (const std::string_view url : {"https://shop.test/orders/1234",
                                     "http://shop.test",
                                     "HTTPS://Shop.TEST/Orders",
                                     "https://shop.test./a",
                                     "https://shop.test:443/a",
                                     "https://shop.test:0443/a",
                                     "https://shop.test:8443/a",
                                     "http://shop.test:00080/a",
                                     "http://shop.test:0/a",
                                     "http://shop.test:65535/a",
                                     "http://shop.test:443/a",
                                     "https://shop.test:80/a",
                                     "ws://shop.test/a",
                                     "wss://shop.test:443/a",
                                     "ftp://files.test:21/a",
                                     "https://a-b_c.x--y.test/a",
                                     "https://shop.test?q",
                                     "https://shop.test#f",
                                     "https://shop.test:8443?q",
                                     "https://shop.test/a?q=1&r=%2F..//x@y#f/../",
                                     "https://1.2.3.a/",
                                     "https://a1/",
                                     "https://xn--bcher-kva.test/",
                                     "https://shop.test/a@b/c:d;e,f",
                                     "https://shop.test/a.b/c.",
                                     "https://shop.test/A/B"}) {
    const auto plain = UrlReading::plainTarget(url);
    ASSERT_TRUE(plain) << url;
    EXPECT_THAT(UrlReading::generally(url).targets(), ElementsAreArray({*plain})) << url;
    EXPECT_THAT(UrlReading(url).targets(), ElementsAreArray({*plain})) << url;
  }
  // Each of these needs the whole reading: something to drop, decode, resolve, fold or refuse,
  // or a second reading.
  for (const std::string_view url : {"https://shop.test/a/",
                                     "https://shop.test/./a",
                                     "https://shop.test/a/..",
                                     "https://shop.test/.a",
                                     "https://shop.test//a",
                                     "https://shop.test/a//b",
                                     "https://shop.test/%61",
                                     "https://shop.test\\a",
                                     "https://shop.test/a\\b",
                                     "https://u@shop.test/",
                                     "https://shop.test/a b",
                                     "https://shop.test/a\tb",
                                     " https://shop.test/",
                                     "https://shop.test/\n",
                                     "https://shop.test/?\x7f",
                                     "https://1.2.3.4/",
                                     "https://0x7f/",
                                     "https://a.0x7f/",
                                     "https://a.1/",
                                     "https://[::1]/",
                                     "https://sh%6Fp.test/",
                                     "https://sh\xc3\xb6p.test/",
                                     "https://shop..test/",
                                     "https://.shop.test/",
                                     "https://shop.test../",
                                     "https://./",
                                     "https:///shop.test/",
                                     "https:/shop.test/",
                                     "https:shop.test/",
                                     "https://:443/",
                                     "https://shop.test:/a",
                                     "https://shop.test:65536/",
                                     "https://shop.test:123456/",
                                     "https://shop.test:4a/",
                                     "https://shop.test:+1/",
                                     "file://host/a",
                                     "httpx://shop.test/",
                                     "mailto://shop.test/",
                                     "shop.test/a"}) {
    EXPECT_FALSE(UrlReading::plainTarget(url)) << url;
  }
  EXPECT_FALSE(UrlReading::plainTarget("https://shop.test/a\0b"sv));
}

TEST(Spellings, GiveOneNameForEveryWayOfWritingIt) {
  const struct {
    std::vector<std::string_view> given;
    std::string_view host;
  } cases[] = {
      {{"WWW.Shop.Test.", "www.shop.test", "www.SHOP.test"}, "www.shop.test"},
      {{"b\xc3\xbc"
        "cher.test",
        "B\xc3\x9c"
        "CHER.TEST.",
        "xn--bcher-kva.test", "XN--BCHER-KVA.test"},
       "xn--bcher-kva.test"},
      {{"2130706434", "0x7f000002", "0177.0.0.2", "127.2", "127.0.0.02", "127.0.0.2.",
        "::ffff:127.0.0.2", "[::ffff:127.0.0.2]", "0x7f.0x0.0.2"},
       "127.0.0.2"},
      {{"0:0:0:0:0:0:0:1", "[::1]", "::0:1"}, "::1"},
      {{"FD00:0::1"}, "fd00::1"},
      // Not addresses, and kept as names.
      {{"256.1.1.1"}, "256.1.1.1"},
      {{"1.2.3.4.5"}, "1.2.3.4.5"},
      {{"127.0.0.1 x"}, "127.0.0.1 x"},
      {{"shop.test.."}, "shop.test."},
      {{"."}, ""},
      // A name that IDNA refuses stays in lower case, as its rule does.
      {{"AB--\xc3\xbc.test"}, "ab--\xc3\xbc.test"},
  };
  for (const auto& row : cases) {
    for (const auto name : row.given) EXPECT_EQ(Spellings::host(name), row.host) << name;
  }
  EXPECT_EQ(Spellings::mappedHost("ab--\xc3\xbc.test"), std::nullopt);
  EXPECT_EQ(Spellings::mappedHost("a\0\xc3\xbc"sv), std::nullopt);
  EXPECT_EQ(Spellings::address("evil.test"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::test
