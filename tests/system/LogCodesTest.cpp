#include <set>

#include "system/Deployment.h"

namespace quorvel::test {
namespace {

Codes operator+(Codes first, const Codes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The statements of the engine and of the steps that the agent and the runtime take. The rest
// (downloads, documents, hook records, the environment) is left to their own tests.
const Codes kStartUp = {781, 781, 781, 3501, 3500, 781, 780, 1001, 1002, 1003, 724, 502, 725, 600};
const Codes kStart = {613, 601, 0, 1601, 1601, 764};
const Codes kComplete = {613, 602, 755, 763, 702};
const Codes kTerminate = {610, 782, 783, 700};

TEST_F(Deployment, EachRoadLogsItsCodesInOrder) {
  const std::string startChild = "execv," + kProgram + ",getenv,AWS_REGION";
  const struct {
    const char* road;
    Strings steps;
    Codes main;
    Codes child;
  } cases[] = {
      {"start-up", {kInit, "terminate"}, kStartUp + Codes{610, 782, 700}},
      {"an invocation",
       {kInit, "start", "read,/tmp/notes", "complete", "terminate"},
       kStartUp + kStart + Codes{613, 719} + kComplete + kTerminate},
      {"a block",
       {kInit, "start", "read,/tmp/secret", "complete", "terminate"},
       kStartUp + kStart + Codes{613, 719, 761, 763, 766} + kComplete + kTerminate},
      // The fork's own copy logs only what is left out here, at a moment of its choosing.
      {"a child's start",
       {kInit, "start", startChild, "complete", "terminate"},
       kStartUp + kStart + Codes{408, 409, 724, 502, 725} + kComplete + kTerminate,
       {781, 781, 3500, 781, 780, 1001, 1002, 1003, 724, 725, 0, 600, 613, 715, 610, 782, 755, 702,
        700}},
  };
  std::set<unsigned> named;
  for (const auto& row : cases) {
    named.insert(row.main.begin(), row.main.end());
    named.insert(row.child.begin(), row.child.end());
  }

  environment["QUORVEL_YUX_LOG_LEVEL"] = "DEBUG";
  for (const auto& row : cases) {
    SCOPED_TRACE(row.road);
    runSteps(row.steps);
    Codes main, child;
    for (const auto& line : logLines(output)) {
      const unsigned code = line["code"].asUInt();
      if (!named.contains(code)) continue;
      // A child's call stack goes on from the main process's.
      (line["processCallStackInfo"].asString().find(';') == std::string::npos ? main : child)
          .push_back(code);
    }
    EXPECT_EQ(main, row.main);
    EXPECT_EQ(child, row.child);
  }
}

}  // namespace
}  // namespace quorvel::test
