#include <sys/stat.h>
#include <unistd.h>

#include "system/Deployment.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

const fs::path kDirectory = "/tmp/.quorvel";
const std::string kSlot1 = kDirectory / "function_policy_1";
const std::string kSlot2 = kDirectory / "function_policy_2";

/// The step that runs `action` in a child of the function, and one in a grandchild through a shell.
std::string inChild(const std::string& action) { return "execv," + kProgram + "," + action; }
std::string inGrandchild(const std::string& action) {
  return "system," + kProgram + " execv," + kProgram + "," + action;
}

/// A child and a grandchild that the rules must hold: the denied file stays shut, and the other
/// one open. And the outcomes of a child and a grandchild that fail closed.
const Strings kHeld = {inChild("read,/tmp/secret"), inChild("read,/tmp/notes"),
                       inGrandchild("read,/tmp/secret")};
const Strings kStillHeld = {"EACCES", "0", "ok", "0", "EACCES", "0", "0"};
const Strings kClosed = {"EACCES", "0", "EACCES", "0", "EACCES", "0", "0"};

class OwnState : public Deployment {
 protected:
  OwnState() { environment["QUORVEL_YUX_LOG_LEVEL"] = "ERROR"; }

  /// A record of `policy`, signed for this function, that the main process never accepted,
  /// written later than anything that it writes.
  static std::string plantedRecord(const Json::Value& policy) {
    return sharedRecord(signFor(kFunctionName, toText(policy)), ~uint64_t{0} >> 1);
  }
};

TEST_F(OwnState, NeitherTheFunctionNorAChildMayChangeTheSharedFiles) {
  const Strings changes = {
      "open," + kSlot1 + ",w",
      "open," + kSlot2 + ",b",
      "open," + kSlot1 + ",rt",
      "open," + kSlot2 + ",ra",
      "open,/tmp/.quorvel/new,rc",
      "open,/tmp/.quorvel,wc",
      "open,/tmp//.quorvel/../.quorvel/./function_policy_1,w",
      "fopen," + kSlot1 + ",w",
      "fopen64," + kSlot2 + ",a",
      "fopen," + kSlot1 + ",r+",
      "create64,/tmp/.quorvel/new64",
  };
  const Strings reads = {"read," + kSlot1, "fopen," + kSlot2 + ",r", "open,/tmp/.quorvel,r"};
  Strings steps;
  Strings expected;
  for (const auto& change : changes) {
    steps.push_back(change);
    expected.push_back("EACCES");
    steps.push_back(inChild(change));
    expected.insert(expected.end(), {"EACCES", "0"});
  }
  for (const auto& read : reads) {
    steps.push_back(read);
    steps.push_back(inChild(read));
    expected.insert(expected.end(), {"ok", "ok", "0"});
  }
  // A shell's redirections, relative to a working directory under /tmp too.
  steps.insert(steps.end(), {"system,echo x >" + kSlot1, "system,cd /tmp && echo x >>.quorvel/y",
                             "chdir,/tmp/.quorvel", "open,function_policy_2,w",
                             "chdir," + kScratchDir.string()});
  expected.insert(expected.end(), {"2", "2", "ok", "EACCES", "ok"});

  EXPECT_THAT(invoke(steps + kHeld), ElementsAreArray(expected + kStillHeld));
  EXPECT_THAT(readFile(kSlot1), HasSubstr("\"signature\""));
  EXPECT_FALSE(fs::exists(kDirectory / "new"));
  EXPECT_FALSE(fs::exists(kDirectory / "y"));
  EXPECT_FALSE(fs::exists(kDirectory / "new64"));
  const Strings refused = logTexts(output, 2112);
  EXPECT_THAT(refused, Contains("/tmp/.quorvel/function_policy_1"));
  EXPECT_THAT(refused, Contains("/tmp/.quorvel/y"));
  EXPECT_THAT(refused, Contains("/tmp/.quorvel"));
  // No rule asked for it: it is not the policy's block.
  EXPECT_THAT(output, Not(HasSubstr("unauthorized access to /tmp/.quorvel")));
}

}  // namespace
}  // namespace quorvel::test
