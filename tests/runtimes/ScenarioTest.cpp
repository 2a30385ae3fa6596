// One function, in each language, under the agents of examples/ on the real runtimes.

#include <algorithm>
#include <regex>

#include "runtimes/Runtimes.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::SizeIs;

constexpr char kPolicy[] = R"({
  "policyVersion": "7",
  "file": {"default_result": "block", "matches": [
    {"match": [{"id": "secret", "action": "deny", "pattern_type": "text", "pattern": "/tmp/secret"}]},
    {"result": "report"}]},
  "host": {"default_result": "block", "matches": [
    {"match": [{"id": "evil", "action": "deny", "pattern_type": "text", "pattern": "evil.test"}]}]},
  "process": {"default_result": "block", "matches": [
    {"match": [{"id": "touch", "action": "deny", "pattern_type": "text", "pattern": "touch"},
               {"action": "allow", "pattern_type": "text", "pattern": "node"}]}]},
  "io": {"default_result": "block", "matches": []}})";

class OnRuntime : public Deployment, public testing::WithParamInterface<Runtime> {
 protected:
  OnRuntime() {
    // Bound to the function, so a child that has lost its identity refuses it.
    m_services.publishRaw(Policy::FUNCTION, signFor(kFunctionName, kPolicy));
    m_services.publish(Policy::ACCOUNT, R"({"policyVersion": "1"})");
    writeFile("/tmp/menu", "soup");
    writeFile("/tmp/secret", "hidden");
    // Nothing listens there, so a connection that got past us would fail with another error.
    appendToFile("/etc/hosts", "127.0.0.2 evil.test\n");
  }

  /// One invocation for each event. The request ids count from 0. A Python or Node.js function
  /// may be given in place of the usual one.
  Outcome invoke(const Strings& events, Environment variables = {},
                 const fs::path& function = {}) const {
    std::string input;
    for (const auto& event : events) input += event + '\n';
    variables.merge(environmentOf(GetParam().identity));
    variables["PYTHONPATH"] = kSourceDir / "examples/python";
    variables["NODE_PATH"] = kBuildDir / "examples/node";
    return run(command(function), variables, input);
  }

  static std::string executable() { return kBuildDir / GetParam().location; }

 private:
  Strings command(const fs::path& function) const {
    const fs::path functions = kSourceDir / "tests/runtimes/functions";
    switch (GetParam().language) {
      case Runtime::PYTHON:
        return {installPython(), "-B", function.empty() ? functions / "function.py" : function,
                m_library};
      case Runtime::NODE:
        return {executable(), function.empty() ? functions / "function.js" : function, m_library};
      default: return java({"Function", m_library});
    }
  }

  /// Links it to where the platform has it, which is where the library looks. Once for a test.
  static std::string installPython() {
    const fs::path modules = "/usr/lib64/python2.7/lib-dynload";
    if (fs::is_symlink("/var/lang")) return "/var/lang/bin/python";
    fs::create_directory_symlink(GetParam().location, "/var/lang");
    fs::create_directories(modules);
    fs::create_symlink("/var/lang/lib/python2.7/lib-dynload/_socket.so",
                       modules / "_socketmodule.so");
    return "/var/lang/bin/python";
  }
};

TEST_P(OnRuntime, AFunctionIsHeldToItsPolicy) {
  const struct {
    const char* event;
    const char* answer;
    /// What the message says was blocked.
    const char* blocked;
  } steps[] = {
      {"read /tmp/menu", "soup"},
      {"read /tmp/secret", "EACCES", "an unauthorized access to /tmp/secret"},
      {"read /tmp/secret", "EACCES", "an unauthorized access to /tmp/secret"},
      {"connect evil.test", "EACCES", "an unauthorized network access to evil.test"},
      {"connect evil.test", "EACCES", "an unauthorized network access to evil.test"},
      {"connect services.test", "connected"},
      {"run touch trace", "status 255", "an unauthorized process call to touch"},
      {"run-bare touch trace", "status 255", "an unauthorized process call to touch"},
      {"shell touch trace", "status 255", "an unauthorized process call to touch"},
      {"run mkdir made", "status 0"},
      {"run-bare cat /tmp/secret", "status 1", "an unauthorized access to /tmp/secret"},
      {"read 1' OR '1'='1", "the input was blocked", "malicious input"},
      {"read /tmp/menu", "soup"},
  };
  Strings events, answers, messages;
  for (const auto& step : steps) {
    events.emplace_back(step.event);
    answers.emplace_back(step.answer);
    if (!step.blocked) continue;
    messages.push_back(std::string("Quorvel has blocked ") + step.blocked +
                       ". Please see security event on Quorvel Dashboard for details.");
  }

  const Outcome outcome = invoke(events);
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(answersOf(outcome), answers);
  EXPECT_FALSE(fs::exists("trace"));
  EXPECT_TRUE(fs::exists("made"));
  EXPECT_EQ(linesAfter("[QUORVEL_ERROR] ", outcome), messages);
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
  EXPECT_FALSE(fs::exists(kQueueFile));

  // A child does not know the request. And a plain report that the worker is slow to reach goes
  // out with the next invocation's, so its request id is not certain.
  EXPECT_THAT(reported("file", {"filename", "mode"}),
              testing::IsSupersetOf<testing::Matcher<std::string>>(
                  {MatchesRegex("[0-9]+ report /tmp/menu read"), "1 block /tmp/secret read",
                   "2 block /tmp/secret read", " block /tmp/secret read"}));
  EXPECT_THAT(
      reported("host", {"ruleId", "hostname", "ip", "port"}),
      ElementsAre("3 block evil evil.test 127.0.0.2 443", "4 block evil evil.test 127.0.0.2 443"));
  EXPECT_THAT(reported("process", {"processCommand", "processCallStackInfo"}),
              ElementsAre(MatchesRegex(" block touch main:[0-9]+;touch:[0-9]+"),
                          MatchesRegex(" block touch main:[0-9]+;touch:[0-9]+"),
                          MatchesRegex(" block touch main:[0-9]+;/bin/sh:[0-9]+;touch:[0-9]+")));
  EXPECT_THAT(reported("io", {"match"}), ElementsAre("11 block read 1' OR '1'='1"));
  for (const auto& report : m_services.reports()) {
    EXPECT_EQ(report["functionId"], kFunctionId);
    EXPECT_EQ(report["policyVersion"], "7");
  }
}

// Node.js opens the file on a pool thread, and Java's main() is not on the initial thread either.
TEST_P(OnRuntime, AHaltingBlockIsReportedAndEndsTheProcess) {
  const Outcome outcome = invoke({"read /tmp/menu", "read /tmp/secret", "read /tmp/menu"},
                                 {{"QUORVEL_HALT_ON_BLOCK", "true"}});
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(answersOf(outcome), ElementsAre("soup"));
  EXPECT_THAT(linesAfter("[QUORVEL_ERROR] ", outcome), ElementsAre(testing::HasSubstr("secret")));
  EXPECT_THAT(reported("file", {"filename"}), testing::Contains("1 block /tmp/secret"));
}

// A copy of libcurl that the host loaded itself is used, unless the loader has bound its TLS
// library to the OpenSSL that a Node.js executable exports: a transfer through it would crash.
TEST_P(OnRuntime, ALibcurlThatTheHostLoadedIsUsedWhereItWorks) {
  const Outcome outcome = invoke({"read /tmp/secret"}, {{"LD_PRELOAD", OSYUX_SYSTEM_LIBCURL},
                                                        {"QUORVEL_YUX_LOG_LEVEL", "ERROR"}});
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  if (GetParam().language == Runtime::NODE) {
    EXPECT_THAT(answersOf(outcome), ElementsAre("hidden"));
    EXPECT_THAT(logTexts(outcome.out, 2704),
                ElementsAre("libcurl.so.4 was loaded before us, bound to the program's OpenSSL"));
    EXPECT_THAT(m_services.requests(Service::S3), IsEmpty());
    EXPECT_THAT(m_services.reports(), IsEmpty());
  } else {
    EXPECT_THAT(answersOf(outcome), ElementsAre("EACCES"));
    EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
    EXPECT_THAT(reported("file", {"filename"}), testing::Contains("0 block /tmp/secret"));
  }
}

INSTANTIATE_TEST_SUITE_P(Real, OnRuntime, testing::ValuesIn(runtimes()),
                         testing::PrintToStringParamName());

using OnNode = OnRuntime;

// Only the signed policy forbids the file, so the child must have verified it, although Node.js
// offers the loader an OpenSSL of its own.
TEST_P(OnNode, ANodeChildVerifiesThePolicyAndKeepsItsOwnCrypto) {
  writeFile("child.js", R"(
    const fs = require('fs');
    const digest = require('crypto').createHash('sha256').update(fs.readFileSync('/tmp/menu'));
    fs.writeSync(1, `=> ${digest.digest('hex').length}\n`);
    fs.readFile('/tmp/secret', error => fs.writeSync(1, `=> ${error && error.code}\n`));)");

  const Outcome outcome = invoke({"run " + executable() + " child.js"});
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(answersOf(outcome), ElementsAre("64", "EACCES", "status 0"));
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
  EXPECT_THAT(reported("file", {"filename", "processCallStackInfo"}),
              testing::Contains(MatchesRegex(" block /tmp/secret main:[0-9]+;.*/node:[0-9]+")));
}

using OnPython = OnRuntime;

/// The events of a table of steps, and the answers that the function must give them.
template <size_t N>
std::pair<Strings, Strings> eventsAndAnswers(
    const std::pair<const char*, const char*> (&steps)[N]) {
  Strings events, answers;
  for (const auto& [event, answer] : steps) {
    events.emplace_back(event);
    answers.emplace_back(answer);
  }
  return {events, answers};
}

/// The end of a Python function's file, which needs argparse, errno, os, sys and yux_agent: calls
/// `handler`, protected, for each line of standard input as an invocation of its own, and writes
/// "=> " and what it returned, or the name of the errno that it failed with.
/// A Python handler that also needs os and subprocess, and a function take(how) that takes the
/// library's descriptors away: "take HOW", "read PATH", or else runs its words with a bare PATH.
constexpr char kTakingHandler[] = R"(

def handler(event, context):
    verb, _, subject = event.partition(" ")
    if verb == "take":
        return take(subject)
    if verb == "read":
        with open(subject) as file:
            return file.read()
    return "status %d" % subprocess.call(subject.split(" "), env={"PATH": os.environ["PATH"]})
)";

constexpr char kProtectedLoop[] = R"(

protected = yux_agent.protect(handler, sys.argv[1])
for number, line in enumerate(sys.stdin.read().splitlines()):
    try:
        outcome = protected(line, argparse.Namespace(aws_request_id=str(number)))
    except EnvironmentError as error:
        outcome = errno.errorcode[error.errno]
    os.write(1, ("=> %s\n" % outcome).encode())
)";

// In a Python main process only the subprocess module's calls are patched, so os.dup2 and
// os.closerange take the library's descriptors unseen; the function then opens files that get
// their numbers.
TEST_P(OnPython, AFunctionThatTakesOurDescriptorsGetsNothingOfOursInItsFiles) {
  writeFile("take.py", std::string(R"(
import argparse
import errno
import os
import subprocess
import sys

import yux_agent


def take(how):
    log = os.open("function.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    if how == "dup2":
        # Onto every number above the usual ones that is open, which are the library's.
        for fd in range(50, 64):
            try:
                os.fstat(fd)
                os.dup2(log, fd)
            except OSError:
                pass
    else:
        os.closerange(3, 1024)
        for number in range(60):
            os.open("file-%d" % number, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    return "taken"

)") + kTakingHandler + kProtectedLoop);
  const Outcome outcome =
      invoke({"read /tmp/secret", "take dup2", "read /tmp/secret", "run-bare cat /tmp/secret",
              "take closefrom", "read /tmp/secret", "run-bare cat /tmp/secret", "read /tmp/secret"},
             {}, kScratchDir / "take.py");
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(answersOf(outcome), ElementsAre("EACCES", "taken", "EACCES", "status 1", "taken",
                                              "EACCES", "status 1", "EACCES"));
  // The children's too, which come through the queue.
  EXPECT_THAT(linesAfter("[QUORVEL_ERROR] ", outcome),
              AllOf(SizeIs(6), Each(HasSubstr("an unauthorized access to /tmp/secret"))));
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
  EXPECT_THAT(
      reported("file", {"filename"}),
      testing::IsSupersetOf({"0 block /tmp/secret", "2 block /tmp/secret", " block /tmp/secret",
                             "5 block /tmp/secret", "7 block /tmp/secret"}));
  EXPECT_THAT(reported("file", {"filename"}), testing::Contains(" block /tmp/secret").Times(2));

  int files = 0;
  for (const auto& entry : fs::directory_iterator(kScratchDir)) {
    const std::string name = entry.path().filename();
    if (name != "function.log" && !name.starts_with("file-")) continue;
    ++files;
    EXPECT_EQ(readFile(entry.path()), "") << name;
  }
  EXPECT_EQ(files, 61);
}

/// Lists the descriptors that it was started with into the file that it is given. Under the build
/// directory's fixed name, since the checkout may lie under the /tmp that a test replaces.
const std::string kDescriptors = kBuildDir / "tests/runtimes/descriptors";

/// The descriptors that the program kDescriptors wrote into `listing`, in the order of their
/// numbers: the standard three by number alone, every other one with what it leads to.
Strings descriptorsListed(const fs::path& listing) {
  const std::regex entry("^([0-9]+) -> (.*)$");
  std::vector<std::pair<int, std::string>> numbered;
  for (const auto& line : linesOf(readFile(listing))) {
    std::smatch parts;
    if (!std::regex_search(line, parts, entry)) continue;
    const int number = std::stoi(parts[1]);
    numbered.emplace_back(number,
                          number <= 2 ? parts[1].str() : parts[1].str() + " -> " + parts[2].str());
  }
  std::sort(numbered.begin(), numbered.end());
  Strings found;
  for (auto& [number, text] : numbered) found.push_back(std::move(text));
  return found;
}

// libcurl makes descriptors of its own in every transfer, the downloads of the start and the
// report posts after it. A child started without closing descriptors, as os.system() and Python
// 2.7's subprocess start them, keeps all that are not close-on-exec; and the function's own
// numbers must be those that it would have unprotected.
TEST_P(OnPython, AChildHoldsOnlyTheDescriptorsThatTheFunctionGaveIt) {
  writeFile("fds.py", std::string(R"(
import argparse
import errno
import os
import subprocess
import sys

import yux_agent


def handler(event, context):
    if event == "open":
        fd = os.open("/tmp/menu", os.O_RDONLY)
        # Python 3 makes its descriptors close-on-exec; a function can still hand one on.
        if hasattr(os, "set_inheritable"):
            os.set_inheritable(fd, True)
        return fd
    if event == "held":
        # Probed without opening anything, which would take a number itself.
        held = []
        for fd in range(64):
            try:
                os.fstat(fd)
                held.append(str(fd))
            except OSError:
                pass
        return " ".join(held)
    way, listing = event.split(" ")
    if way == "system":
        return "status %d" % os.system("%s %s" % (os.environ["DESCRIPTORS"], listing))
    return "status %d" % subprocess.call([os.environ["DESCRIPTORS"], listing], close_fds=False)

)") + kProtectedLoop);
  const Outcome outcome =
      invoke({"open", "system system.fds", "subprocess subprocess.fds", "system again.fds", "held"},
             {{"DESCRIPTORS", kDescriptors}}, kScratchDir / "fds.py");
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  // Below 50 only what the function opened; at 50 the queue, and libcurl's kept pair and
  // connection above it.
  ASSERT_THAT(answersOf(outcome), SizeIs(5));
  EXPECT_THAT(answersOf(outcome), ElementsAre("3", "status 0", "status 0", "status 0",
                                              testing::StartsWith("0 1 2 3 50 ")));
  for (const char* listing : {"system.fds", "subprocess.fds", "again.fds"}) {
    EXPECT_THAT(descriptorsListed(listing), ElementsAre("0", "1", "2", "3 -> /tmp/menu"))
        << listing;
  }
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
}

// A name in DNS in any spelling, a directory with a final slash, and a script, which the kernel
// starts as its interpreter with the script's path for an argument.
TEST_P(OnPython, RulesHoldForEverySpellingOfWhatTheyName) {
  m_services.publishRaw(Policy::FUNCTION, signFor(kFunctionName, R"({
    "host": {"default_result": "block", "matches": [
      {"match": [{"id": "evil", "action": "deny", "pattern_type": "text", "pattern": "EVIL.test."}]}]},
    "file": {"default_result": "block", "matches": [
      {"match": [{"id": "d", "action": "deny", "pattern_type": "text", "pattern": "/tmp/d"}]}]},
    "process": {"default_result": "block", "matches": [
      {"match": [{"id": "script", "action": "deny", "pattern_type": "text",
                  "pattern": ["myscript.sh", "sh", "/bin/sh"]},
                 {"id": "touch", "action": "deny", "pattern_type": "text", "pattern": "touch"}]}]}})"));
  // DNS answers for a name with its final dot; the files of the rig's resolver need it listed.
  appendToFile("/etc/hosts", "127.0.0.2 evil.test.\n");
  fs::create_directory("/tmp/d");
  writeFile("/tmp/myscript.sh", "#!/bin/sh\nexit 7\n");
  fs::permissions("/tmp/myscript.sh", fs::perms::owner_all);
  writeFile("spellings.py", std::string(R"(
import argparse
import errno
import os
import socket
import subprocess
import sys

import yux_agent


def handler(event, context):
    verb, _, subject = event.partition(" ")
    if verb == "connect":
        socket.create_connection((subject, 443)).close()
        return "connected"
    if verb == "list":
        os.close(os.open(subject, os.O_RDONLY | os.O_DIRECTORY))
        return "listed"
    return "status %d" % subprocess.call(subject.split(" "))

)") + kProtectedLoop);
  const std::pair<const char*, const char*> steps[] = {
      {"connect evil.test", "EACCES"},
      {"connect EVIL.TEST", "EACCES"},
      {"connect Evil.Test", "EACCES"},
      {"connect evil.test.", "EACCES"},
      {"connect services.test", "connected"},
      {"list /tmp/d", "EACCES"},
      {"list /tmp/d/", "EACCES"},
      {"list /tmp/d/.", "EACCES"},
      {"list /tmp/d//", "EACCES"},
      {"list /tmp/sub/../d/", "EACCES"},
      {"list /tmp/", "listed"},
      {"run /tmp/myscript.sh", "status 7"},
      {"run touch trace", "status 255"},
  };
  const auto [events, answers] = eventsAndAnswers(steps);
  fs::create_directory("/tmp/sub");

  const Outcome outcome = invoke(events, {}, kScratchDir / "spellings.py");
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(answersOf(outcome), answers);
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
  // Each item names the host as it was looked up, and the path as it was judged.
  EXPECT_THAT(reported("host", {"ruleId", "hostname"}),
              ElementsAre("0 block evil evil.test", "1 block evil EVIL.TEST",
                          "2 block evil Evil.Test", "3 block evil evil.test."));
  EXPECT_THAT(reported("file", {"filename"}),
              ElementsAre("5 block /tmp/d", "6 block /tmp/d", "7 block /tmp/d", "8 block /tmp/d",
                          "9 block /tmp/d"));
  EXPECT_THAT(reported("process", {"processCommand"}), ElementsAre(" block touch"));
}

// The function may write its environment, and files under /tmp/, but neither the files that its
// children trust nor the identity under which they are judged.
TEST_P(OnPython, TheFunctionCanNeitherRewriteOurFilesNorLetItsChildrenGoUnchecked) {
  writeFile("state.py", std::string(R"(
import argparse
import errno
import os
import subprocess
import sys

import yux_agent


def handler(event, context):
    verb, _, subject = event.partition(" ")
    if verb == "write":
        with open(subject, "w") as file:
            file.write("garbage")
        return "written"
    if verb == "version":
        os.environ["AWS_LAMBDA_FUNCTION_VERSION"] = subject
        return "set"
    if verb == "read":
        with open(subject) as file:
            return file.read()
    if verb == "system":
        return "status %d" % (os.system(subject) >> 8)
    environment = {"PATH": os.environ["PATH"]} if verb == "run-bare" else None
    return "status %d" % subprocess.call(subject.split(" "), env=environment)

)") + kProtectedLoop);
  Strings events = {"write /tmp/.quorvel/function_policy_1",
                    "write /tmp/.quorvel/function_policy_2", "write /tmp/.quorvel/planted",
                    "run sh -c echo>/tmp/.quorvel/function_policy_1", "write /tmp/scratch"};
  Strings answers = {"EACCES", "EACCES", "EACCES", "status 2", "written"};
  for (const char* version : {"7", "$latest", "", " $LATEST"}) {
    const Strings steps[] = {
        {std::string("version ") + version, "set"}, {"read /tmp/secret", "EACCES"},
        {"run cat /tmp/secret", "status 1"},        {"run-bare cat /tmp/secret", "status 1"},
        {"system cat /tmp/secret", "status 1"},     {"system sh -c 'cat /tmp/secret'", "status 1"},
        {"run cp /tmp/menu /tmp/copy", "status 0"}};
    for (const auto& step : steps) {
      events.push_back(step[0]);
      answers.push_back(step[1]);
    }
  }

  const Outcome outcome = invoke(events, {}, kScratchDir / "state.py");
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(answersOf(outcome), answers);
  EXPECT_EQ(readFile("/tmp/copy"), "soup");
  EXPECT_THAT(readFile("/tmp/.quorvel/function_policy_1"), HasSubstr("signature"));
  EXPECT_FALSE(fs::exists("/tmp/.quorvel/planted"));
}

// What the function reaches decides: a link that it makes under /tmp/, the root or the working
// directory that it opens through, and an address that it also looked up under a harmless name.
TEST_P(OnPython, RulesHoldForWhatAPathOrAnAddressReaches) {
  m_services.publishRaw(Policy::FUNCTION, signFor(kFunctionName, R"({
    "host": {"default_result": "block", "matches": [
      {"match": [{"id": "evil", "action": "deny", "pattern_type": "text", "pattern": "evil.test"}]}]},
    "file": {"default_result": "block", "matches": [
      {"match": [{"id": "d", "action": "deny", "pattern_type": "wildcard", "pattern": "/tmp/d/*"},
                 {"id": "key", "action": "deny", "pattern_type": "text", "pattern": "/tmp/top.key"}]}]}})"));
  appendToFile("/etc/hosts", "127.0.0.2 cdn-good.test\n");
  fs::create_directories("/tmp/d/sub");
  writeFile("/tmp/d/secret", "hidden");
  writeFile("/tmp/top.key", "hidden");
  writeFile("reaching.py", std::string(R"(
import argparse
import errno
import os
import socket
import sys

import yux_agent


def handler(event, context):
    words = event.split(" ")
    if words[0] == "link":
        os.symlink(words[1], words[2])
        return "linked"
    if words[0] == "chdir":
        os.chdir(words[1])
        return "moved"
    if words[0] == "read":
        with open(words[1]) as file:
            return file.read()
    if words[0] == "truncate":
        with open(words[1], "w") as file:
            return "truncated"
    if words[0] == "lookup":
        socket.getaddrinfo(words[1], 443)
        return "found"
    socket.create_connection((words[1], 443)).close()
    return "connected"
)") + kProtectedLoop);
  const std::pair<const char*, const char*> steps[] = {
      {"link /tmp/d/sub /tmp/e", "linked"},
      {"read /tmp/e/../secret", "EACCES"},
      {"read /tmp/e/../../top.key", "EACCES"},
      {"link /tmp/d/secret /tmp/l", "linked"},
      {"truncate /tmp/l", "EACCES"},
      {"read /proc/self/root/tmp/d/secret", "EACCES"},
      {"chdir /tmp/d", "moved"},
      {"read secret", "EACCES"},
      {"read ../menu", "soup"},
      {"lookup evil.test", "found"},
      {"lookup cdn-good.test", "found"},
      {"connect 127.0.0.2", "EACCES"},
      {"connect cdn-good.test", "EACCES"},
  };
  const auto [events, answers] = eventsAndAnswers(steps);

  const Outcome outcome = invoke(events, {}, kScratchDir / "reaching.py");
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(answersOf(outcome), answers);
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
  EXPECT_EQ(readFile("/tmp/d/secret"), "hidden");
  EXPECT_THAT(
      reported("file", {"ruleId", "filename"}),
      ElementsAre("1 block d /tmp/d/secret", "2 block key /tmp/top.key", "4 block d /tmp/d/secret",
                  "5 block d /tmp/d/secret", "7 block d /tmp/d/secret"));
  EXPECT_THAT(
      reported("host", {"ruleId", "hostname", "ip"}),
      ElementsAre("11 block evil evil.test 127.0.0.2", "12 block evil evil.test 127.0.0.2"));
}

// Python looks up every name it dials, an address literal too, and dials an international name
// in its IDNA form. Each reaches the host rules in one spelling, as rules written as literals,
// international names or URLs do.
TEST_P(OnPython, HostRulesHoldForLiteralsInternationalNamesAndUrls) {
  m_services.publishRaw(Policy::FUNCTION, signFor(kFunctionName, R"({
    "host": {"default_result": "block", "matches": [
      {"match": [{"id": "literal", "action": "deny", "pattern_type": "text", "pattern": "0x7f000002"},
                 {"id": "idn", "action": "deny", "pattern_type": "text", "pattern": "B\u00dcCHER.TEST"},
                 {"id": "url", "action": "deny", "pattern_type": "text",
                  "pattern": ["HTTPS://www.nasty.test/", "bad.test:443"]}]}]}})"));
  appendToFile("/etc/hosts",
               "127.0.0.4 xn--bcher-kva.test\n127.0.0.5 nasty.test www.nasty.test a.bad.test\n");
  writeFile("dial.py", std::string(R"(
import argparse
import errno
import os
import socket
import sys

import yux_agent


def handler(event, context):
    # As text, each Python maps the name as IDNA 2003 does. Python 2 reads bytes, and Python 3
    # may have read them in ASCII.
    if isinstance(event, bytes):
        event = event.decode("utf-8")
    else:
        event = event.encode("utf-8", "surrogateescape").decode("utf-8")
    socket.create_connection((event, 443), 2).close()
    return "connected"

)") + kProtectedLoop);
  const std::pair<const char*, const char*> steps[] = {
      {"127.0.0.2", "EACCES"},
      {"2130706434", "EACCES"},
      {"0x7f000002", "EACCES"},
      {"0177.0.0.2", "EACCES"},
      {"127.2", "EACCES"},
      {"127.0.0.02", "EACCES"},
      {"::ffff:127.0.0.2", "EACCES"},
      {"b\u00fccher.test", "EACCES"},
      {"xn--bcher-kva.test", "EACCES"},
      {"XN--BCHER-KVA.test", "EACCES"},
      {"nasty.test", "EACCES"},
      {"www.nasty.test", "EACCES"},
      {"a.bad.test", "EACCES"},
      {"services.test", "connected"},
  };
  const auto [events, answers] = eventsAndAnswers(steps);
  const Outcome outcome = invoke(events, {}, kScratchDir / "dial.py");
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(answersOf(outcome), answers);
  EXPECT_THAT(
      reported("host", {"ruleId"}),
      ElementsAre("0 block literal", "1 block literal", "2 block literal", "3 block literal",
                  "4 block literal", "5 block literal", "6 block literal", "7 block idn",
                  "8 block idn", "9 block idn", "10 block url", "11 block url", "12 block url"));
}

// Python 3 passes os.close straight to libc, so it closes the library's numbers as closefrom does;
// Python 2.7's goes through the patched slot, which refuses. Either way the library's sides of the
// queue come back under each other's old numbers, in either order of main process and child.
TEST_P(OnPython, TheQueueSurvivesAFunctionThatClosesOurNumbersInEitherOrder) {
  writeFile("close.py", std::string(R"(
import argparse
import errno
import fcntl
import os
import subprocess
import sys

import yux_agent

F_DUPFD_CLOEXEC = 1030


def take(how):
    if how.startswith("close"):
        for fd in range(50, 53):
            try:
                os.close(fd)
            except OSError:
                pass
    else:
        os.closerange(3, 1024)
    if how.endswith("keep"):
        # Files of its own at the lowest free numbers from 50, as a careful function keeps them.
        for _ in range(2):
            fcntl.fcntl(os.open("kept", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600),
                        F_DUPFD_CLOEXEC, 50)
    return "taken"

)") + kTakingHandler + kProtectedLoop);
  const Strings mainFirst = {"read /tmp/secret", "run-bare cat /tmp/secret", "read /tmp/secret"};
  const Strings childFirst = {"run-bare cat /tmp/secret", "read /tmp/secret", "read /tmp/secret"};
  for (const char* take : {"close", "close keep", "closefrom", "closefrom keep"}) {
    for (const Strings* order : {&mainFirst, &childFirst}) {
      SCOPED_TRACE(take + (" then " + order->front()));
      m_services.forget();
      Strings events = {std::string("take ") + take};
      events.insert(events.end(), order->begin(), order->end());
      const Outcome outcome = invoke(events, {}, kScratchDir / "close.py");
      // Three blocks, one of them in a child, each printed and reported, and nothing lost.
      EXPECT_EQ(outcome.status, 0) << outcome;
      Strings answers = answersOf(outcome);
      EXPECT_EQ(answers.at(0), "taken") << outcome;
      EXPECT_THAT(std::vector(answers.begin() + 1, answers.end()),
                  testing::UnorderedElementsAre("EACCES", "EACCES", "status 1"))
          << outcome;
      // The child's block line, too, comes through the queue.
      EXPECT_THAT(linesAfter("[QUORVEL_ERROR] ", outcome),
                  AllOf(SizeIs(3), Each(HasSubstr("an unauthorized access to /tmp/secret"))))
          << outcome;
      EXPECT_THAT(reported("file", {"filename"}), Contains(HasSubstr("block /tmp/secret")).Times(3))
          << outcome;
      EXPECT_THAT(errorCodes(outcome.out), IsEmpty()) << outcome;
      EXPECT_THAT(outcome.out, testing::Not(HasSubstr("@@@WARNING"))) << outcome;
    }
  }
}

// Standard output is a pipe whose reader is gone, as when a log collector dies: from the start,
// or from the middle of the invocations on. The function answers on standard error, and puts
// SIGPIPE back to its default when asked, as a custom runtime in C would have it.
TEST_P(OnPython, AFunctionWhoseStandardOutputIsABrokenPipeLivesAndGetsNothingOfOurs) {
  writeFile("broken.py", std::string(R"(
import argparse
import errno
import os
import resource
import signal
import subprocess
import sys

import yux_agent


def take(how):
    reader, writer = os.pipe()
    os.close(reader)
    os.dup2(writer, 1)
    os.close(writer)
    # Gets the number that the pipe's ends let go of.
    os.open("function.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    return "taken"


if os.environ["QUEUE"] == "none":
    # RLIMIT_MSGQUEUE, which Python 2.7 does not name: our lines are then written on this thread.
    resource.setrlimit(12, (0, 0))
if os.environ["SIGPIPE_AT"] == "default":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
if os.environ["BROKEN_FROM"] == "start":
    take("pipe")
)") + kTakingHandler + R"(
protected = yux_agent.protect(handler, sys.argv[1])
for number, line in enumerate(sys.stdin.read().splitlines()):
    try:
        outcome = protected(line, argparse.Namespace(aws_request_id=str(number)))
    except EnvironmentError as error:
        outcome = errno.errorcode[error.errno]
    os.write(2, ("=> %s\n" % outcome).encode())
)");
  const Strings alerts = {"read /tmp/secret", "run-bare cat /tmp/secret"};
  for (const char* queue : {"made", "none"}) {
    for (const char* from : {"start", "middle"}) {
      for (const char* sigpipe : {"default", "ignored"}) {
        SCOPED_TRACE(std::string(from) + ", SIGPIPE " + sigpipe + ", queue " + queue);
        m_services.forget();
        fs::remove(kScratchDir / "function.log");
        const bool fromStart = std::string_view(from) == "start";
        Strings events = alerts;
        if (!fromStart) events.emplace_back("take pipe");
        events.insert(events.end(), alerts.begin(), alerts.end());
        const Outcome outcome =
            invoke(events, {{"SIGPIPE_AT", sigpipe}, {"BROKEN_FROM", from}, {"QUEUE", queue}},
                   kScratchDir / "broken.py");
        EXPECT_EQ(outcome.status, 0) << outcome;
        Strings answers = linesAfter("=> ", {0, outcome.err, ""});
        Strings expected = {"EACCES", "status 1", "EACCES", "status 1"};
        if (!fromStart) expected.insert(expected.begin() + 2, "taken");
        EXPECT_EQ(answers, expected) << outcome;
        const bool queued = std::string_view(queue) == "made";
        // Each block reported once: two of the main process, two of its children. Without a
        // queue there is no worker to post them.
        for (const char* id : {"", "0", fromStart ? "2" : "3"}) {
          if (!queued) continue;
          EXPECT_THAT(reported("file", {"filename"}),
                      Contains(std::string(id) + " block /tmp/secret").Times(*id ? 1 : 2))
              << outcome;
        }
        EXPECT_THAT(reported("file", {"filename"}), SizeIs(queued ? 4 : 0)) << outcome;
        // Our lines went where standard output led when the library started, each once: into
        // the broken pipe, or to the test. A child without a queue is silent.
        const Strings printed = linesAfter("[QUORVEL_ERROR] ", outcome);
        EXPECT_THAT(printed, SizeIs(fromStart ? 0 : queued ? 4 : 2)) << outcome;
        EXPECT_THAT(printed, Each(HasSubstr("an unauthorized access to /tmp/secret"))) << outcome;
        EXPECT_THAT(outcome.err, testing::Not(HasSubstr("QUORVEL"))) << outcome;
        EXPECT_THAT(outcome.err, testing::Not(HasSubstr("quorvelLog"))) << outcome;
        EXPECT_EQ(readFile(kScratchDir / "function.log"), "");
      }
    }
  }
}

std::vector<Runtime> pythons() {
  auto found = runtimes();
  std::erase_if(found, [](const Runtime& runtime) { return runtime.language != Runtime::PYTHON; });
  return found;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OnPython);
INSTANTIATE_TEST_SUITE_P(Real, OnPython, testing::ValuesIn(pythons()),
                         testing::PrintToStringParamName());

std::vector<Runtime> nodes() {
  auto found = runtimes();
  std::erase_if(found, [](const Runtime& runtime) { return runtime.language != Runtime::NODE; });
  return found;
}

// libuv makes its own descriptors close-on-exec and closes none in a child, so a child of Node.js
// holds whatever else is not.
TEST_P(OnNode, AChildHoldsOnlyTheDescriptorsThatTheFunctionGaveIt) {
  writeFile("fds.js", R"(
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const agent = require('agent');

const handler = event => new Promise((resolve, reject) => {
  const [way, listing] = event.split(' ');
  if (way === 'exec') {
    childProcess.exec(`${process.env.DESCRIPTORS} ${listing}`,
                      error => error ? reject(error) : resolve('status 0'));
  } else {
    childProcess.spawn(process.env.DESCRIPTORS, [listing], {stdio: 'inherit'})
        .on('error', reject)
        .on('exit', status => resolve(`status ${status}`));
  }
});

async function main() {
  const protectedHandler = agent.protect(handler, process.argv[2]);
  for (const [number, line] of fs.readFileSync(0, 'utf8').trim().split('\n').entries()) {
    const outcome = await protectedHandler(line, {awsRequestId: String(number)})
                        .catch(error => error.code || error.message);
    fs.writeSync(1, `=> ${outcome}\n`);
  }
}

main();
)");
  const Outcome outcome = invoke({"spawn spawn.fds", "exec exec.fds", "spawn again.fds"},
                                 {{"DESCRIPTORS", kDescriptors}}, kScratchDir / "fds.js");
  SCOPED_TRACE(outcome);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_THAT(answersOf(outcome), ElementsAre("status 0", "status 0", "status 0"));
  for (const char* listing : {"spawn.fds", "exec.fds", "again.fds"}) {
    EXPECT_THAT(descriptorsListed(listing), ElementsAre("0", "1", "2")) << listing;
  }
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty());
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OnNode);
INSTANTIATE_TEST_SUITE_P(Real, OnNode, testing::ValuesIn(nodes()),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace quorvel::test
