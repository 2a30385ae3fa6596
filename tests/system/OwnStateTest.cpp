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

/// Children and a grandchild that the rules must hold: the denied file stays shut, and the other
/// one open, also to a shell. A child that fails closed is not even let start, and a shell, which
/// always starts, may not read.
const Strings kHeld = {inChild("read,/tmp/secret"), inChild("read,/tmp/notes"),
                       inGrandchild("read,/tmp/secret"), "system,: </tmp/notes"};
const Strings kStillHeld = {"EACCES", "0", "ok", "0", "EACCES", "0", "0", "0"};
const Strings kClosed = {"255", "255", "255", "2"};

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

// The function can make links under /tmp/ freely: what decides is where an open leads.
TEST_F(OwnState, NoLinkLeadsAnOpenIntoTheSharedFiles) {
  const Strings changes = {
      "open,/tmp/innocent/function_policy_1,w",
      "open,/tmp/slot,rt",
      "open,/tmp/innocent/../innocent/new,rc",
      "open,/proc/self/root/tmp/.quorvel/function_policy_2,w",
      "fopen,/tmp/slot,a",
  };
  Strings steps = {"symlink,/tmp/.quorvel,/tmp/innocent", "symlink," + kSlot1 + ",/tmp/slot"};
  Strings expected = {"ok", "ok"};
  for (const auto& change : changes) {
    steps.insert(steps.end(), {change, inChild(change)});
    expected.insert(expected.end(), {"EACCES", "EACCES", "0"});
  }
  steps.insert(steps.end(), {"read,/tmp/slot", "read,/tmp/innocent/function_policy_1"});
  expected.insert(expected.end(), {"ok", "ok"});

  EXPECT_THAT(invoke(steps + kHeld), ElementsAreArray(expected + kStillHeld));
  EXPECT_THAT(readFile(kSlot1), HasSubstr("\"signature\""));
  EXPECT_FALSE(fs::exists(kDirectory / "new"));
  EXPECT_THAT(logTexts(output, 2112), Contains("/tmp/.quorvel/function_policy_2"));
}

TEST_F(OwnState, ChildrenTakeOnlyTheRecordThatTheirParentHasInForce) {
  const Json::Value looser = section("file", "report", {}) + section("process", "report", {});
  for (const auto& slot : {kSlot2, kSlot1}) {
    SCOPED_TRACE(slot);
    fs::remove_all(kDirectory);
    services.forget();
    // Older and genuinely signed, but written as if later. The function cannot open the slot, but
    // it can move a file there.
    writeFile("/tmp/planted", plantedRecord(looser));
    EXPECT_THAT(invoke(Strings{"rename,/tmp/planted," + slot} + kHeld),
                ElementsAreArray(Strings{"ok"} + (slot == kSlot2 ? kStillHeld : kClosed)));
    // Where the record in force is gone, the child does not fall back on what it finds.
    EXPECT_EQ(logTexts(output, 2113).size(), slot == kSlot1 ? 5 : 0) << output;
  }
}

TEST_F(OwnState, ChildrenWhoseRecordIsGoneFailClosedUntilTheMainProcessSharesItAgain) {
  services.publish(Policy::FUNCTION,
                   toText(strictPolicy() + json(R"({"update": {"src": "s3", "freq": 1}})")));
  EXPECT_THAT(invoke(Strings{inChild("read,/tmp/notes"), "system,rm -rf /tmp/.quorvel"} + kHeld),
              ElementsAreArray(Strings{"ok", "0", "0"} + kClosed));
  EXPECT_THAT(reported("file", {"type", "filename"}), Contains("block /tmp/notes"));
  EXPECT_THAT(reported("process", {"type"}), Contains("block"));
  // Every process that could not find it says so, the shells included.
  EXPECT_EQ(logTexts(output, 2113).size(), 5);

  // A refresh that finds the policy unchanged makes its record again.
  EXPECT_THAT(runSteps(Strings{kInit, "start", "system,rm -rf /tmp/.quorvel", "complete",
                               "sleep,1100", "start", "complete", "start"} +
                       kHeld + Strings{"complete"}),
              ElementsAreArray(Strings{"0", "ok"} + kStillHeld))
      << output;
}

TEST_F(OwnState, ChildrenOfAFunctionThatCannotShareItsRecordsFailClosed) {
  // Another user's, and too deep to be removed.
  fs::path deepest = kDirectory;
  for (int level = 0; level < 10; ++level) deepest /= "d";
  fs::create_directories(deepest);
  for (fs::path path = deepest; path != "/tmp"; path = path.parent_path()) {
    ASSERT_EQ(chown(path.c_str(), 4321, 4321), 0) << "needs root";
  }
  EXPECT_THAT(invoke(kHeld), ElementsAreArray(kClosed));
  EXPECT_THAT(logTexts(output, 2110), Contains(HasSubstr("owner 4321")));
}

TEST_F(OwnState, ChildrenSayNothingOfPoliciesThatTheirParentNeverHad) {
  environment.erase("QUORVEL_YUX_LOG_LEVEL");
  services.withdraw(Policy::ACCOUNT);
  EXPECT_THAT(invoke(kHeld), ElementsAreArray(kStillHeld));
  services.withdraw(Policy::FUNCTION);
  // Under the built-in policy, which alerts.
  EXPECT_THAT(invoke(kHeld), ElementsAre("ok", "0", "ok", "0", "ok", "0", "0", "0"));
  for (const auto& line : logLines(output)) {
    EXPECT_THAT(line.toStyledString(), Not(HasSubstr("2111"))) << output;
    EXPECT_THAT(line.toStyledString(), Not(HasSubstr("2100"))) << output;
  }
}

TEST_F(OwnState, ChildrenRunUnderTheIdentityOfTheirParentWhateverTheirEnvironmentSays) {
  // Each of these, given to the version, once let every child go unchecked.
  for (const char* version : {"7", "$latest", "", " $LATEST"}) {
    SCOPED_TRACE(version);
    environment["GIVEN"] = std::string("AWS_LAMBDA_FUNCTION_VERSION=") + version;
    const std::string setting = std::string("setenv,AWS_LAMBDA_FUNCTION_VERSION,") + version;
    EXPECT_THAT(
        invoke(Strings{setting, "read,/tmp/secret", "execve," + kProgram + ",read,/tmp/secret"} +
               kHeld),
        ElementsAreArray(Strings{"ok", "EACCES", "EACCES", "0"} + kStillHeld));
  }

  const Strings identity = {"QUORVEL_YUX_CUSTOMER_ACCOUNT_ID", "AWS_EXECUTION_ENV",
                            "AWS_LAMBDA_FUNCTION_NAME", "AWS_LAMBDA_FUNCTION_VERSION",
                            "AWS_REGION"};
  const Strings parents = {kAccountId + ':' + kUuid, environment["AWS_EXECUTION_ENV"],
                           kFunctionName, kFunctionVersion, kRegion};
  for (size_t i = 0; i < identity.size(); ++i) {
    const std::string& name = identity[i];
    SCOPED_TRACE(name);
    environment["GIVEN"] = name + "=other";
    const std::string getenv = "getenv," + name;
    EXPECT_THAT(
        invoke({"execve," + kProgram + "," + getenv, "setenv," + name + ",other", inChild(getenv),
                "system," + kProgram + " " + getenv, "unsetenv," + name, inChild(getenv)}),
        ElementsAre(parents[i], "0", "ok", parents[i], "0", parents[i], "0", "ok", parents[i],
                    "0"));
  }
  // Nor the mode of the built-in policy.
  environment["QUORVEL_DEFAULT_MODE"] = "block";
  environment["GIVEN"] = "QUORVEL_DEFAULT_MODE=alert";
  EXPECT_THAT(invoke({"execve," + kProgram + ",getenv,QUORVEL_DEFAULT_MODE",
                      "unsetenv,QUORVEL_DEFAULT_MODE", inChild("getenv,QUORVEL_DEFAULT_MODE")}),
              ElementsAre("block", "0", "ok", "block", "0"));
  environment.erase("QUORVEL_DEFAULT_MODE");
  EXPECT_THAT(invoke({"setenv,QUORVEL_DEFAULT_MODE,alert", inChild("getenv,QUORVEL_DEFAULT_MODE")}),
              ElementsAre("ok", "(null)", "0"));
  // What the caller set for its own use stays.
  environment["GIVEN"] = "MY_OWN=setting";
  EXPECT_THAT(invoke({"execve," + kProgram + ",getenv,MY_OWN"}), ElementsAre("setting", "0"));
  // Nor can the caller tell a child to look for no record.
  for (const char* record : {"QUORVEL_FUNCTION_RECORD", "QUORVEL_ACCOUNT_RECORD"}) {
    environment["GIVEN"] = std::string(record) + "=none";
    EXPECT_THAT(invoke(Strings{"execve," + kProgram + ",read,/tmp/secret",
                               "setenv," + std::string(record) + ",none"} +
                       kHeld),
                ElementsAreArray(Strings{"EACCES", "0", "ok"} + kStillHeld));
  }
}

}  // namespace
}  // namespace quorvel::test
