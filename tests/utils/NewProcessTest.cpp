#include <gmock/gmock.h>

#include "support/Basics.h"
#include "utils/EnvironmentVariablesManipulator.h"
#include "utils/SubProcessArgsHandler.h"

namespace quorvel::test {
namespace {

using Manipulator = utils::EnvironmentVariablesManipulator;
using namespace testing;

Strings textsOf(char** pointers) {
  Strings texts;
  while (*pointers) texts.emplace_back(*pointers++);
  return texts;
}

TEST(LiveEnvironment, GainsAnElementOnce) {
  const struct {
    const char* before;
    const char* element;
    const char* after;
  } cases[] = {
      {nullptr, "/opt/libosyux.so", "/opt/libosyux.so"},
      {"/a.so", "/opt/libosyux.so", "/a.so /opt/libosyux.so"},
      {"/opt/libosyux.so.1", "/opt/libosyux.so", "/opt/libosyux.so.1 /opt/libosyux.so"},
      {"/opt/a=b/libosyux.so", "/opt/a=b/libosyux.so", "/opt/a=b/libosyux.so"},
      {"/opt/libosyux.so /a=b.so", "/opt/libosyux.so", "/opt/libosyux.so /a=b.so"},
  };
  for (const auto& row : cases) {
    if (row.before) setenv("LD_PRELOAD", row.before, 1);
    Manipulator::setElementInVariable("LD_PRELOAD", row.element, ' ');
    Manipulator::setElementInVariable("LD_PRELOAD", row.element, ' ');
    EXPECT_STREQ(getenv("LD_PRELOAD"), row.after);
  }
}

TEST(LiveEnvironment, YieldsTheWholePathOfTheLibrary) {
  const std::string value = "/a.so  /opt/a=b/libosyux.so.1";
  EXPECT_EQ(Manipulator::getElementOfValue(value, "libosyux", ' ', true), "/opt/a=b/libosyux.so.1");
  EXPECT_EQ(Manipulator::getElementOfValue(value, "libosyux", ' ', false), "");
  EXPECT_EQ(Manipulator::getElement("LD_PRELOAD=" + value, "/a.so", ' ', false), "/a.so");
}

TEST(EnvironmentCopy, MatchesWholeNames) {
  Strings entries = {"LD_PRELOAD_X=/x.so", "AWS_REGION_NAME=north", "KEPT=1", "REPLACED=1"};
  Manipulator copy(utils::toPointerArray(entries).data());
  copy.addElementToVariable("LD_PRELOAD", "/a=b.so", ' ');
  copy.addElementToVariable("LD_PRELOAD", "/c.so", ' ');
  copy.addElementToVariable("LD_PRELOAD", "/a=b.so", ' ');
  copy.addVariable("AWS_REGION", "eu-west-1", true);
  copy.addVariable("KEPT", "2", false);
  copy.addVariable("REPLACED", "2", true);
  EXPECT_THAT(textsOf(copy.getEvnironmentVariables()),
              ElementsAre("LD_PRELOAD_X=/x.so", "AWS_REGION_NAME=north", "KEPT=1", "REPLACED=2",
                          "LD_PRELOAD=/a=b.so /c.so", "AWS_REGION=eu-west-1"));
  EXPECT_THAT(textsOf(Manipulator(nullptr).getEvnironmentVariables()), IsEmpty());
}

TEST(CallStack, FollowsTheLastTextWritten) {
  Manipulator::setVariable("PROCESSES_CALL_STACK", "main:1", true);
  EXPECT_EQ(Manipulator::getProcessesCallStack(), "main:1");
  Manipulator::setElementInVariable("PROCESSES_CALL_STACK", "sh:2", ';');
  Manipulator::setVariableIfNotEqual("OTHER", "x");
  EXPECT_EQ(Manipulator::getProcessesCallStack(), "main:1;sh:2");
  Manipulator(environ).addElementToVariable("PROCESSES_CALL_STACK", "id:3", ';');
  EXPECT_EQ(Manipulator::getProcessesCallStack(), "main:1;sh:2;id:3");
  Manipulator::updateProcessesCallStack(std::string(2000, 'x'));
  EXPECT_EQ(Manipulator::getProcessesCallStack(), std::string(1023, 'x'));
}

TEST(CallStack, TooLongKeepsTheMainProcessAndTheNewestWholeElements) {
  const auto element = [](char name, int pid) {
    return std::string(300, name) + ":" + std::to_string(pid);
  };
  const std::string a = element('a', 2), b = element('b', 3), c = element('c', 4),
                    d = element('d', 5);
  const std::string fits = "main:1;" + std::string(1010, 'p') + ":7;q:8";
  const struct {
    std::string chain, kept;
  } cases[] = {
      {"main:1;" + a + ";" + b + ";" + c + ";" + d, "main:1;" + b + ";" + c + ";" + d},
      {fits, fits},
      {fits + ";r:9", "main:1;q:8;r:9"},
      {"main:1;" + a + ";" + std::string(1100, 'n') + ":6", "main:1;" + std::string(1016, 'n')},
  };
  for (const auto& [chain, kept] : cases) {
    Manipulator::updateProcessesCallStack(chain);
    EXPECT_EQ(Manipulator::getProcessesCallStack(), kept) << chain.size();
  }
}

Strings rewritten(Strings command) {
  utils::SubProcessArgsHandler handler(static_cast<int>(command.size()),
                                       utils::toPointerArray(command).data());
  Strings result = textsOf(handler.getArgv());
  EXPECT_EQ(handler.getArgc(), result.size());
  return result;
}

TEST(JavaArguments, GainTheAgentsArchive) {
  const std::string agent = ":/opt/java/lib/java_agent-1.0.jar";
  const std::string here = kScratchDir.string() + agent;
  EXPECT_THAT(rewritten({"java"}), ElementsAre("java", "-cp", here));
  EXPECT_THAT(rewritten({"java", "-classpath", "a"}),
              ElementsAre("java", "-cp", here, "-classpath", "a"));
  EXPECT_THAT(rewritten({"java", "-cp", "lib/*", "Main", "-cp", "b"}),
              ElementsAre("java", "-cp", "lib/*" + agent, "Main", "-cp", "b"));
  EXPECT_THAT(rewritten({"java", "-cp"}), ElementsAre("java", "-cp"));

  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove("../gone");
  EXPECT_THAT(rewritten({"java", "Main"}), ElementsAre("java", "Main"));
}

}  // namespace
}  // namespace quorvel::test
