#include "utils/JsonScanner.h"

#include <gmock/gmock.h>

namespace quorvel::test {
namespace {

using utils::JsonScanner;
using enum JsonScanner::Result;
using namespace std::string_literals;
using namespace testing;

/// Every value that the scanner shows, as "path kind text", with "[]" for an element.
struct Recorder {
  std::vector<std::string> seen;
  JsonScanner::Visitor visitor() {
    return [this](JsonScanner::Path path, JsonScanner::Kind kind, std::string& text) {
      std::string line;
      for (const auto& step : path) line += step.inObject ? "/" + step.key : "/[]";
      seen.push_back(line + ' ' + std::to_string(static_cast<int>(kind)) + ' ' + text);
      return true;
    };
  }
};

JsonScanner::Result scan(std::string_view text, size_t depth = 64) {
  return JsonScanner(text, depth).scan([](auto&&...) { return true; });
}

TEST(JsonScanner, ShowsEachValueWithItsPathAndDecodedText) {
  Recorder recorder;
  const std::string text =
      "\xEF\xBB\xBF {\"a\\u0062\": [1, \"x\\u00e9\\ud83d\\ude00\\n\\/\", {\"c\": null}, []],"
      " \"d\" : -0.5e+3, \"\": true}\r\n";
  ASSERT_EQ(JsonScanner(text, 3).scan(recorder.visitor()), VALID);
  EXPECT_THAT(recorder.seen,
              ElementsAre(" 5 ", "/ab 4 ", "/ab/[] 2 ", "/ab/[] 3 x\xC3\xA9\xF0\x9F\x98\x80\n/",
                          "/ab/[] 5 ", "/ab/[]/c 0 ", "/ab/[] 4 ", "/d 2 ", "/ 1 "));
}

TEST(JsonScanner, TakesOnlyStrictJson) {
  const struct {
    std::string text;
    JsonScanner::Result result;
  } cases[] = {
      {"0", VALID},
      {"\"\"", VALID},
      {"[[], {}]", VALID},
      {"1E5", VALID},
      {"", MALFORMED},
      {"  ", MALFORMED},
      {"01", MALFORMED},
      {"1.", MALFORMED},
      {"-", MALFORMED},
      {".5", MALFORMED},
      {"1e", MALFORMED},
      {"+1", MALFORMED},
      {"[1,]", MALFORMED},
      {"[1 2]", MALFORMED},
      {"{\"a\" 1}", MALFORMED},
      {"{\"a\":}", MALFORMED},
      {"{1: 2}", MALFORMED},
      {"{\"a\": 1,}", MALFORMED},
      {"[1}", MALFORMED},
      {"{\"a\": 1]", MALFORMED},
      {"[", MALFORMED},
      {"{", MALFORMED},
      {"\"abc", MALFORMED},
      {"\"a\\\"", MALFORMED},
      {"\"\t\"", MALFORMED},
      {"\"\\x\"", MALFORMED},
      {"\"\\u12\"", MALFORMED},
      {"\"\\ud800\"", MALFORMED},
      {"\"\\udc00\"", MALFORMED},
      {"\"\\ud800\\u0041\"", MALFORMED},
      {"tru", MALFORMED},
      {"nul", MALFORMED},
      {"True", MALFORMED},
      {"NaN", MALFORMED},
      {"{} {}", MALFORMED},
      {"[] x", MALFORMED},
      {"// c\n1", MALFORMED},
      {"1 /* c */", MALFORMED},
      {"\"a\0b\""s, MALFORMED},
      {"[1]\0"s, MALFORMED},
      {"'a'", MALFORMED},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(scan(row.text), row.result) << row.text;
  }
}

TEST(JsonScanner, StopsAtTheValueThatIsRefusedOrTooDeep) {
  // The rest of a refused array is never read, so what follows it does not matter.
  const std::string bulk = "[1" + std::string(1 << 20, ',') + "not JSON";
  size_t calls = 0;
  const std::string text = R"({"a": "b", "c": )" + bulk;
  JsonScanner refusing(text, 64);
  EXPECT_EQ(refusing.scan([&](JsonScanner::Path path, JsonScanner::Kind kind, std::string&) {
    ++calls;
    return path.empty() || kind != JsonScanner::Kind::ARRAY;
  }),
            REFUSED);
  EXPECT_EQ(refusing.offset(), 16);
  EXPECT_EQ(calls, 3);

  for (const size_t depth : {1, 2, 100000}) {
    SCOPED_TRACE(depth);
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_EQ(scan(nested, depth), VALID);
    JsonScanner tooDeep(nested, depth - 1);
    EXPECT_EQ(tooDeep.scan([](auto&&...) { return true; }), TOO_DEEP);
    EXPECT_EQ(tooDeep.offset(), depth - 1);
  }
  EXPECT_EQ(scan("5", 0), VALID);
  EXPECT_EQ(scan("{\"a\": {}}", 1), TOO_DEEP);
}

}  // namespace
}  // namespace quorvel::test
