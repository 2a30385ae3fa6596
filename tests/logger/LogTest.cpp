#include "log/Log.h"

#include <gmock/gmock.h>

#include "support/FakeEngine.h"
#include "support/Process.h"
#include "utils/EnvironmentVariablesManipulator.h"

namespace quorvel::test {
namespace {

using logger::Log;
using utils::EnvironmentVariablesManipulator;
using namespace std::string_literals;
using namespace testing;

HELPER_PROGRAM(logAtEveryLevel) {
  const FakeEngine engine;
  YUX_TRACE(1);
  YUX_DEBUG(2);
  YUX_INFO(4);
  YUX_WARNING(5);
  YUX_ERROR(6);
  Log::printErrorCodes();
}

TEST(Log, TakesItsLevelFromTheEnvironmentAtLoad) {
  const std::pair<const char*, Strings> cases[] = {
      {"TRACE", {"QuorvelTrc", "QuorvelDbg", "QuorvelInf", "QuorvelWrn", "QuorvelErr"}},
      {"DEBUG", {"QuorvelDbg", "QuorvelInf", "QuorvelWrn", "QuorvelErr"}},
      {"PROFILE", {"QuorvelInf", "QuorvelWrn", "QuorvelErr"}},
      {"debug", {"QuorvelInf", "QuorvelWrn", "QuorvelErr"}},
      {"WARNING", {"QuorvelWrn", "QuorvelErr"}},
      {"ERROR", {"QuorvelErr"}},
      {"", {"QuorvelErrMin"}},
      {"NONE", {}},
  };
  for (const auto& [word, expected] : cases) {
    const Outcome outcome = run(helper("logAtEveryLevel"), {{"QUORVEL_YUX_LOG_LEVEL", word}});
    EXPECT_EQ(outcome.status, 0) << outcome;
    Strings tags;
    for (const auto& line : logLines(outcome.out)) {
      if (line["code"].isArray() || line["code"].asInt() <= 6)
        tags.push_back(line["level"].asString());
    }
    EXPECT_EQ(tags, expected) << word;
  }
}

TEST(Log, WritesOneCompactLine) {
  EnvironmentVariablesManipulator::updateProcessesCallStack("main:1");
  std::string log = logOf(Level::INFO, [] {
    YUX_INFO(0);
    YUX_INFO(1) << "\n";
    YUX_INFO(2) << "say \"a\\b\"\n/é" << ' ' << -1 << ' ' << 0.5;
  });
  const std::string key = R"("timestamp":")";
  for (size_t at = 0; (at = log.find(key, at)) != log.npos;) {
    at += key.size();
    EXPECT_THAT(log.substr(at, 20), MatchesRegex("20..-..-..T..:..:..Z"));
    log.replace(at, 20, "T");
  }
  const std::string start =
      R"({"quorvelLog":{"level":"QuorvelInf","processCallStackInfo":"main:1",)";
  EXPECT_THAT(linesOf(log),
              ElementsAre(start + R"("code":0,"timestamp":"T"}})",
                          start + R"("code":1,"timestamp":"T","info":""}})",
                          start + R"("code":2,"timestamp":"T","info":"say \"a\\b\"/é -1 0.5"}})"));
}

TEST(Log, StaysJsonWhateverTheTextOrTheProcessName) {
  const std::string name = "x\",\"forged\":\"\\\n\t:7";
  const std::string text = "tab\t return\r escape\x1b nul\0."s;
  EnvironmentVariablesManipulator::updateProcessesCallStack(name);
  for (const Level level : {Level::ERROR, Level::SUMMARY}) {
    const std::string log = logOf(level, [&] {
      YUX_ERROR(1) << text;
      Log::printErrorCodes();
    });
    const Strings lines = linesOf(log);
    ASSERT_THAT(lines, SizeIs(1));
    // The parser would let raw control bytes pass.
    EXPECT_TRUE(std::ranges::none_of(lines[0], [](unsigned char c) { return c < ' '; }));
    const Json::Value line = logLines(log).at(0);
    EXPECT_EQ(line["processCallStackInfo"], name);
    EXPECT_EQ(line["info"].asString(), level == Level::ERROR ? text : "");
  }
}

TEST(Log, ReplacesEachSequenceThatIsNotUtf8) {
  const std::string r = R"(\ufffd)";
  const std::pair<std::string, std::string> cases[] = {
      {"%\xFF", "%" + r},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "café € 😀 \U0010FFFF"},
      {"\xE2\x82z", r + "z"},
      {"\xF0\x9F\x98", r},
      {"\xC3\xC3\xA9", r + "é"},
      {"\x80\xBF", r + r},
      {"\xC0\xAF", r + r},
      {"\xE0\x80\xAF", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"\xF1\x80\x80\xE1\x80\xC2", r + r + r},
  };
  EnvironmentVariablesManipulator::updateProcessesCallStack("main:1;/tmp/\xFE\xFF:2");
  const std::string log = logOf(Level::INFO, [&] {
    for (const auto& [text, info] : cases) YUX_INFO(3) << text;
  });
  const Strings lines = linesOf(log);
  ASSERT_THAT(lines, SizeIs(std::size(cases)));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], HasSubstr(R"("processCallStackInfo":"main:1;/tmp/)" + r + r + R"(:2")"));
    EXPECT_THAT(lines[i], EndsWith(R"("info":")" + cases[i].second + R"("}})")) << "row " << i;
  }
}

TEST(Log, SummarisesManyCodesInLinesThatEachFitARecord) {
  for (const size_t callStack : {6, 7000}) {
    EnvironmentVariablesManipulator::updateProcessesCallStack(std::string(callStack, 'm'));
    const std::string log = logOf(Level::SUMMARY, [] {
      for (unsigned i = 0; i < 5000; ++i) YUX_ERROR(4'294'967'295U - i);
      Log::printErrorCodes();
    });
    // The rest of the codes were never kept.
    Codes kept;
    for (unsigned i = 0; i < 4096; ++i) kept.push_back(4'294'967'295U - i);
    const Strings lines = linesOf(log);
    EXPECT_THAT(lines, SizeIs(Gt(1)));
    for (const auto& line : lines) EXPECT_LE(line.size() + 1, 8092U);
    EXPECT_EQ(logCodes(log), kept) << callStack;
  }
}

TEST(Log, SummarisesErrorCodesOnce) {
  const std::string log = logOf(Level::SUMMARY, [] {
    YUX_ERROR(7) << "not shown";
    YUX_WARNING(8);
    YUX_ERROR(0);
    YUX_ERROR(7);
    Log::printErrorCodes();
    Log::printErrorCodes();
  });
  EXPECT_EQ(log, R"({"quorvelLog":{"level":"QuorvelErrMin","processCallStackInfo":"",)"
                 R"("code":[7, 0, 7]}})"
                 "\n\n");
}

TEST(Log, EvaluatesNothingBelowTheLevel) {
  setLogLevel(Level::INFO);
  int evaluated = 0;
  YUX_DEBUG(1) << ++evaluated;
  EXPECT_EQ(evaluated, 0);
  YUX_INFO(1) << ++evaluated;
  EXPECT_EQ(evaluated, 1);
}

}  // namespace
}  // namespace quorvel::test
