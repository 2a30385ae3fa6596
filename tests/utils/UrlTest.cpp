#include "utils/Url.h"

#include <gmock/gmock.h>

#include <sstream>

namespace quorvel::test {
namespace {

using namespace testing;

TEST(Url, SplitsDecodesAndNormalises) {
  const Url url("HTTPS://me:pw@Example.COM:8443/a%20b/./c/../d?k=1=2&x+y=%2B;bare&#fr%61g");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.user_info(), "me:pw");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), "8443");
  EXPECT_EQ(url.path(), "/a b/d");
  EXPECT_EQ(url.query(), (std::vector<Url::KeyVal>{{"k", "1=2"}, {"x y", "+"}, {"bare", ""}, {}}));
  EXPECT_EQ(url.fragment(), "frag");
}

TEST(Url, FindsTheHost) {
  const struct {
    const char* text;
    const char* host;
    int ipVersion;
  } cases[] = {
      {"", "", -1},
      {"example.com/path", "", -1},
      {"example.com:80/path", "", -1},
      {"//example.com", "example.com", 0},
      {"http://good.com@evil.com:65535", "evil.com", 0},
      {"http://evil.com#@good.com", "evil.com", 0},
      {"http://evil.com?@good.com", "evil.com", 0},
      {"http://300.300.300.300:0", "300.300.300.300", 4},
      {"http://1.2.3", "1.2.3", 0},
      {"http://[0:0:0:0:0:0:0:1]:80", "::1", 6},
      {"http://[0:0:0:0:0:0:0:0]", "::", 6},
      {"http://[2001:0DB8:0:0:1:0:0:1]", "2001:db8::1:0:0:1", 6},
      {"http://[1:0:0:2:0:0:0:3]", "1:0:0:2::3", 6},
      {"http://[1::3:4:5:6:7:8]", "1:0:3:4:5:6:7:8", 6},
      {"http://[1::]junk/", "1::", 6},
      {"http://[::FFFF:1.2.3.4]", "::ffff:1.2.3.4", 6},
      {"http://[va.Some:where]", "Some:where", 10},
  };
  for (const auto& row : cases) {
    const Url url(row.text);
    EXPECT_EQ(url.host(), row.host) << row.text;
    EXPECT_EQ(url.ip_version(), row.ipVersion) << row.text;
  }
}

TEST(Url, ResolvesDotSegments) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"/a/.", "/a/"},    {"/a/b/..", "/a"},    {"/..", "/"},
      {"//a//", "/a/"}, {"/../../a", "/a"}, {"/a/%2e%2E/b", "/b"}};
  for (const auto& [path, normal] : cases) EXPECT_EQ(Url("http://h" + path).path(), normal) << path;
}

TEST(Url, NamesThePartThatIsInvalid) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(8001, ' '), "URI is longer than 8000 characters"},
      {"1x://h", "Scheme in '1x://h' is invalid"},
      {"//a%41@h", "User info in '//a%41@h' is invalid"},
      {"//[::1", "Missing ] in '//[::1'"},
      {"//h\xff", "Host address in '//h\xff' is invalid"},
      {"//[]", "Host address in '//[]' is invalid"},
      {"//[v12.x]", "Host address in '//[v12.x]' is invalid"},
      {"//h:", "Port '' in '//h:' is invalid"},
      {"//h:080", "Port '080' in '//h:080' is invalid"},
      {"//h:65536", "Port '65536' in '//h:65536' is invalid"},
      {"//h:4294967376", "Port '4294967376' in '//h:4294967376' is invalid"},
      {"//h/a b", "Path '/a b' in '//h/a b' is invalid"},
      {"?a b#c d", "Fragment 'c d' in '?a b#c d' is invalid"},
      {"?a b=c", "Query key 'a b' in '?a b=c' is invalid"},
      {"?a=b c", "Query value 'b c' in '?a=b c' is invalid"},
      {"/%zz", "Invalid percent encoding"},
      {"/%4", "Invalid percent encoding"},
      {"//[1::2::3]", "IPv6 [1::2::3] is invalid"},
      {"//[1:::2]", "IPv6 [1:::2] is invalid"},
      {"//[1:2:3:4:5:6:7]", "IPv6 [1:2:3:4:5:6:7] is invalid"},
      {"//[1:2:3:4:5:6:7:8:9]", "IPv6 [1:2:3:4:5:6:7:8:9] is invalid"},
  };
  for (const auto& row : cases) {
    EXPECT_THAT([&] { Url{row.first}; }, ThrowsMessage<Url::parse_error>(Eq(row.second)));
  }
  EXPECT_EQ(Url(std::string(8000, 'a')).path().size(), 8000);
}

TEST(Url, ParsesOrRefusesEveryTruncation) {
  int refused = 0;
  for (const std::string text : {"a://u:p@[1:2::3.4.5.6]:1/%41/..?k=%41&#%41", "//[v1.a]:1",
                                 "//[1:2:3:4:5:6:7::1.2.3.4]", "//[:1:2:3:4:5:6:7:8:]"}) {
    for (size_t cut = 0; cut < text.size(); ++cut) {
      for (const auto& variant :
           {text.substr(0, cut), text.substr(0, cut) + ']', text.substr(cut)}) {
        try {
          Url{variant};
        } catch (const Url::parse_error&) {
          ++refused;
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
}

TEST(Url, IsBuiltFromItsComponents) {
  Url url("http://old:443/?a+b=c%26d&k%3D");
  url.scheme("HTTPS").user_info("me@home").host("0:0:0:0:0:0:0:1").path("/x/../a b").fragment("f#");
  EXPECT_EQ(url.str(), "https://me%40home@[::1]/a%20b?a+b=c%26d&k%3D#f%23");

  EXPECT_THAT([&] { url.host("1.2.3.256"); },
              ThrowsMessage<Url::parse_error>(StrEq("Invalid IPv4 address '1.2.3.256'")));
  EXPECT_THAT([&] { url.port("x"); }, ThrowsMessage<Url::parse_error>(StrEq("Invalid port 'x'")));
  EXPECT_EQ(url.host(), "::1");
  EXPECT_THAT([&] { url.host("").str(); },
              ThrowsMessage<Url::build_error>(StrEq("User info defined, but host is empty")));

  std::ostringstream shown;
  Url("http://h:1/p?k=v").output(shown);
  EXPECT_EQ(shown.str(),
            "Url:{url(http://h:1/p?k=v) scheme(http) host(h) IPv(0) port(1) path(/p) "
            "query(<key(k) val(v)>)}");
}

}  // namespace
}  // namespace quorvel::test
