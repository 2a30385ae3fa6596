#include "utils/JsonHelper.h"

#include <gmock/gmock.h>

#include "support/FakeEngine.h"

namespace quorvel::test {
namespace {

using utils::JsonHelper;
using namespace testing;

TEST(JsonHelper, GivesNeutralValuesForOtherTypes) {
  const struct {
    const char* object;
    bool asBool = false;
    int asInt = -1;
    unsigned asUInt = 0;
    const char* asString = "";
    Strings asList;
  } cases[] = {
      {.object = R"({"k": true})", .asBool = true},
      {.object = R"({"k": 3.0})", .asInt = 3, .asUInt = 3},
      {.object = R"({"k": -5})", .asInt = -5},
      {.object = R"({"k": 4294967295})", .asUInt = 4294967295},
      {.object = R"({"k": "3"})", .asString = "3"},
      {.object = R"({"k": ["a", 1, null, ["c"], "b"]})", .asList = {"a", "b"}},
      {R"({"k": 4294967296})"},
      {R"({"k": 3.5})"},
      {R"({"k": 1e300})"},
      {R"({"k": {"k": "x"}})"},
      {R"({"other": 1})"},
      {R"(["k"])"},
      {"7"},
      {"null"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.object);
    const Json::Value object = JsonHelper::parseJson(row.object);
    EXPECT_EQ(JsonHelper::asBool(object, "k"), row.asBool);
    EXPECT_EQ(JsonHelper::asInt(object, "k"), row.asInt);
    EXPECT_EQ(JsonHelper::asUInt(object, "k"), row.asUInt);
    EXPECT_EQ(JsonHelper::asString(object, "k"), row.asString);
    EXPECT_EQ(JsonHelper::asList(object, "k"), row.asList);
  }
  EXPECT_THAT(JsonHelper::asObjectList(json(R"({"k": [1, {"a": 2}, []]})"), "k"),
              ElementsAre(json(R"({"a": 2})")));
}

TEST(JsonHelper, ToleratesCommentsDuplicatesAndTrailingText) {
  for (const char* text : {"// note\n{\"a\": 1}", R"({"a": 0, "a": 1})", R"({"a": 1} and more)"}) {
    EXPECT_EQ(JsonHelper::parseJson(text), json(R"({"a": 1})")) << text;
  }
}

TEST(JsonHelper, ParsesMalformedTextToNull) {
  const Strings texts = {"",
                         "{",
                         "{'a': 1}",
                         "[NaN]",
                         R"(["\ud800"])",
                         "\xff",
                         std::string(1001, '[') + std::string(1001, ']'),
                         std::string(1 << 20, '[')};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto log =
        logOf(Level::DEBUG, [&] { EXPECT_TRUE(JsonHelper::parseJson(text).isNull()); });
    EXPECT_EQ(logCodes(log), Codes{1806});
  }
}

}  // namespace
}  // namespace quorvel::test
