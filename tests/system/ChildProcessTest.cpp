#include <algorithm>
#include <sstream>

#include "callbacks/ProcessCallbacks.h"
#include "system/Deployment.h"

namespace quorvel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testing::UnorderedElementsAre;

using Children = Deployment;

/// The action that starts `program` with one argument in the given way.
std::string starting(const std::string& how, const std::string& program,
                     const std::string& argument) {
  const bool throughShell = how == "system" || how == "popen";
  return how + "," + program + (throughShell ? " '" + argument + "'" : "," + argument);
}

const Strings kWays = {"system", "popen", "execv", "execvp", "execve"};

TEST_F(Children, JudgeTheirOwnCommandLineHoweverTheyAreStarted) {
  const std::string native = useNativeLibrary("lazy");
  for (const auto& how : kWays) {
    SCOPED_TRACE(how);
    services.forget();
    const std::string directory = how == "execvp" ? "" : "/usr/bin/";
    EXPECT_THAT(
        invoke({starting(how, directory + "date", "+=ran"),
                starting(how, directory + "echo", "= ran"), starting(how, directory + "id", "-u")},
               {native}),
        ElementsAre("255", "ran", "0", "255"));
    EXPECT_THAT(reported("process", {"ruleId", "processCommand"}),
                ElementsAre("no-date date", "QuorvelBlacklist id"));
    EXPECT_EQ(services.items("process").at(0)["processArgs"], json(R"(["+=ran"])"));
    EXPECT_THAT(output,
                HasSubstr("blocked an unauthorized process call to " + directory + "date."));
  }
}

TEST_F(Children, NamedShOrBinShAreNeverJudged) {
  services.publish(Policy::FUNCTION,
                   toText(section("process", "block", {deny("no-sh", "text", "sh")})));
  writeFile("script", "echo '= ran'\n");
  EXPECT_THAT(invoke({"execv,/bin/sh,script", "execvp,sh,script", "system,echo '= ran'",
                      "execv,/usr/bin/sh,script"}),
              ElementsAre("ran", "0", "ran", "0", "ran", "0", "255"));
  EXPECT_THAT(reported("process", {"ruleId", "processCommand"}), ElementsAre("no-sh sh"));
  EXPECT_THAT(output, HasSubstr("blocked an unauthorized process call to /usr/bin/sh."));
}

TEST_F(Children, PassThePolicyOnAndReportIntoTheParentsReport) {
  for (const auto& how : kWays) {
    SCOPED_TRACE(how);
    services.forget();
    const auto grandchild = [&](const std::string& action) {
      return starting("execve", kProgram, starting(how, kProgram, action));
    };
    EXPECT_THAT(
        invoke({grandchild("read,/tmp/secret"), grandchild("read,/tmp/notes"), "read,/tmp/notes"}),
        ElementsAre("EACCES", "0", "0", "ok", "0", "0", "ok"));

    const auto reports = services.reports();
    ASSERT_EQ(reports.size(), 2);
    const std::string shell = how == "system" || how == "popen" ? "sh:[0-9]+;" : "";
    EXPECT_THAT(reports[0]["file"][0]["processCallStackInfo"].asString(),
                MatchesRegex("main:[0-9]+;.*/function:[0-9]+;" + shell + "[^;]*/function:[0-9]+"));
    EXPECT_EQ(reports[1]["requestId"], "request-1");
    EXPECT_EQ(reports[1]["file"][0]["count"], 2);
  }
}

/// The names in a call-stack text, each checked to be a whole element.
Strings namesInCallStack(const std::string& callStack) {
  Strings names;
  std::stringstream elements(callStack);
  for (std::string element; std::getline(elements, element, ';');) {
    EXPECT_THAT(element, MatchesRegex("[^:]+:[0-9]+")) << callStack;
    names.push_back(element.substr(0, element.rfind(':')));
  }
  return names;
}

TEST_F(Children, DeepInALongChainStillNameTheMainProcessAndThemselves) {
  // Names of 300 bytes: three elements fit beside the main process's, four do not.
  const std::string part(140, 'd');
  const std::filesystem::path directory =
      kScratchDir / part / std::string(300 - kScratchDir.string().size() - part.size() - 5, 'e');
  std::filesystem::create_directories(directory);
  Strings programs = {"main"};
  for (int depth = 1; depth <= 6; ++depth) {
    programs.push_back(directory / ("f" + std::to_string(depth)));
    std::filesystem::create_symlink(kProgram, programs.back());
  }
  environment["QUORVEL_YUX_LOG_LEVEL"] = "INFO";

  for (const std::string how : {"execv", "execve"}) {
    SCOPED_TRACE(how);
    services.forget();
    std::string action = "read,/tmp/secret";
    for (size_t depth = programs.size() - 1; depth > 0; --depth) {
      action = starting(how, programs[depth], action);
    }
    EXPECT_THAT(invoke({action}), ElementsAre("EACCES", "0", "0", "0", "0", "0", "0"));

    // Each process logs the start of the next one.
    size_t starts = 0;
    for (const auto& line : logLines(output)) {
      const std::string text = line["info"].asString();
      const size_t path = text.find(": ");
      if (!text.starts_with("ProcessCallbacks::exec") || path == std::string::npos) continue;
      const std::string callStack = line["processCallStackInfo"].asString();
      const auto started = std::find(programs.begin(), programs.end(), text.substr(path + 2));
      ASSERT_NE(started, programs.end()) << text;
      const size_t depth = static_cast<size_t>(started - programs.begin()) - 1;
      Strings expected = {"main"};
      expected.insert(expected.end(),
                      programs.begin() + static_cast<long>(std::max(depth, 3ul)) - 2, started);
      EXPECT_LE(callStack.size(), 1023);
      EXPECT_THAT(namesInCallStack(callStack), ElementsAreArray(expected)) << depth;
      ++starts;
    }
    // The environment that execve() is given does not pass the log level on.
    EXPECT_EQ(starts, how == "execv" ? 6 : 1);
    const std::string reported = services.items("file").at(0)["processCallStackInfo"].asString();
    EXPECT_THAT(namesInCallStack(reported),
                ElementsAre("main", programs[4], programs[5], programs[6]));
  }
}

TEST_F(Children, KeepTheEnvironmentThatTheirParentChose) {
  environment["GIVEN"] = "AWS_REGION=us-west-2";
  const auto variable = [&](const std::string& name) {
    return invoke({starting("execve", kProgram, "getenv," + name)}).at(0);
  };
  // The identity is the parent's, whatever the caller gave.
  EXPECT_EQ(variable("AWS_REGION"), kRegion);
  EXPECT_EQ(variable("AWS_REGION_NAME"), "mine");
  EXPECT_EQ(variable("AWS_LAMBDA_FUNCTION_NAME"), kFunctionName);
  EXPECT_EQ(variable("LD_PRELOAD"), kLibrary + ".ssl1.0.so");
  EXPECT_EQ(variable("AWS_SECRET_ACCESS_KEY"), "(null)");

  environment["GIVEN"] = "LD_PRELOAD=libm.so.6";
  EXPECT_THAT(
      invoke({starting("execve", kProgram, "getenv,LD_PRELOAD")}, {useNativeLibrary("now")}),
      ElementsAre("libm.so.6", "0"));
}

TEST_F(Children, ForkedUnseenStillEnforceAndReportAndLeaveTheParentsQueueAlone) {
  EXPECT_THAT(invoke({"fork,read,/tmp/secret", "fork,host,good.test", "fork,read,/tmp/notes",
                      "read,/tmp/notes"}),
              ElementsAre("EACCES", "0", "ok", "0", "ok", "0", "ok"));
  EXPECT_THAT(reported("file", {"type", "filename", "count"}),
              ElementsAre("block /tmp/secret 1", "report /tmp/notes 2"));
}

TEST_F(Children, ReadAFileHandedToThemAsStandardOutputWasWhileLinesAndReportsFlow) {
  environment["QUORVEL_YUX_LOG_LEVEL"] = "INFO";
  EXPECT_THAT(runSteps({kInit, "start", "aside,/tmp/handed", "read,/tmp/secret",
                        starting("execv", "/usr/bin/date", "+x"), "host,evil.test", "complete",
                        "start", "handover,/usr/bin/cat", "read,/tmp/secret", "complete"}),
              ElementsAre("ok", "EACCES", "255", "EACCES", "0", "EACCES"));
  EXPECT_EQ(readFile("/tmp/handed"), "input of the child\n");
  EXPECT_THAT(linesOf(output), Contains("input of the child").Times(1));
  EXPECT_THAT(output, HasSubstr("blocked an unauthorized access to /tmp/secret"));
  EXPECT_THAT(output, HasSubstr("blocked an unauthorized process call to /usr/bin/date"));
  EXPECT_THAT(output, HasSubstr("blocked an unauthorized network access to evil.test"));
  EXPECT_THAT(logTexts(output, 410), Contains(HasSubstr("/usr/bin/cat")));
  EXPECT_THAT(reported("file", {"type", "filename"}),
              UnorderedElementsAre("report /tmp/handed", "block /tmp/secret", "block /tmp/secret"));
  EXPECT_THAT(reported("process", {"processCommand"}), Contains("date"));
}

TEST_F(Children, StartedByVforkAreJudgedWithOrWithoutItsReplacement) {
  const std::string native = useNativeLibrary("now");
  for (const char* runtime : {"AWS_Lambda_dotnetcore2.1", "AWS_Lambda_dotnetcore3.1"}) {
    environment["AWS_EXECUTION_ENV"] = runtime;
    EXPECT_THAT(runSteps({native, kInit, "start", "vfork,/usr/bin/date", "vfork,/usr/bin/true",
                          "read,/tmp/secret", "terminate"}),
                ElementsAre("255", "0", "EACCES"));
  }
}

TEST_F(Children, EndWithStatusOneWhenBlocksHaltAndLongArgumentsHideNothing) {
  environment["QUORVEL_HALT_ON_BLOCK"] = "True";
  EXPECT_THAT(invoke({starting("execv", "/usr/bin/date", std::string(20'000, 'x'))}),
              ElementsAre("1"));
  EXPECT_THAT(services.items("process").at(0)["processArgs"][0].asString(),
              testing::EndsWith("x..."));
}

TEST_F(Children, NamedJavaGetTheAgentOnTheirClassPath) {
  services.publish(Policy::FUNCTION, "{}");
  std::filesystem::create_directory("bin");
  std::filesystem::create_symlink("/usr/bin/echo", "bin/java");
  environment["PATH"] = kScratchDir / "bin";
  invoke({"execvp,java,Main"});
  EXPECT_THAT(linesOf(output), Contains("-cp /srv/scratch:/opt/java/lib/java_agent-1.0.jar Main"));
}

TEST_F(Children, LogABacktraceWhenAskedTo) {
  environment["SET_SIGSEGV_HANDLER"] = "1";
  environment["QUORVEL_YUX_LOG_LEVEL"] = "ERROR";
  EXPECT_THAT(invoke({starting("execv", kProgram, "crash")}), ElementsAre("1"));
  EXPECT_THAT(logTexts(output, 2300), Contains(testing::StartsWith("function-0 ")));
  EXPECT_THAT(logTexts(output, 2300), Contains(testing::StartsWith("address-0 0x")));
}

class OrdinaryPrograms : public Deployment, public testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(, OrdinaryPrograms,
                         testing::Values("", "NONE", "INFO", "PROFILE", "TRACE"),
                         [](const auto& row) { return *row.param ? row.param : "default"; });

TEST_P(OrdinaryPrograms, WorkUnchangedWithTheLibraryPreloaded) {
  services.publish(Policy::FUNCTION,
                   toText(section("file", "block", {deny("s", "text", "/tmp/secret")})));
  writeFile("script", R"sh(
    set -e
    rm -rf /tmp/work && mkdir /tmp/work && cd /tmp/work
    exec 3>three 4>four && echo 3 >&3 && exec 3>&- 4>&-
    bash -c 'cat <(echo from bash) three | sort >sorted; echo "${PIPESTATUS[@]}"; cat sorted'
    tar czf all.tgz sorted three && tar tzf all.tgz && ls
    git init -q . && git add sorted && git write-tree
    curl -s -o /dev/null -w '%{http_code}\n' "$1"
    python3 -c 'import hashlib, subprocess; print(subprocess.check_output(["wc", "sorted"]), hashlib.sha1().hexdigest())'
    cat /tmp/secret 2>/dev/null || echo refused >/srv/scratch/verdict
  )sh");
  const std::string command = "system,sh script " + services.url("/page") + " >result 2>&1";
  ASSERT_THAT(runSteps({command}), ElementsAre("0")) << readFile("result");
  const std::string plain = readFile("result");

  environment["QUORVEL_YUX_LOG_LEVEL"] = GetParam();
  EXPECT_THAT(invoke({command}), ElementsAre("0"));
  EXPECT_EQ(readFile("result"), plain);
  EXPECT_EQ(readFile("verdict"), "refused\n");
}

// A shell takes every close-on-exec number of 10 or above for one that it saved itself, so a
// child must hold none of ours while its script runs.
TEST_F(Children, LeaveAShellEveryNumberThatItsScriptAsksFor) {
  services.publish(
      Policy::FUNCTION,
      toText(section("file", "block",
                     {deny("secret", "text", "/tmp/secret"), Entry().with("result", "report")})));
  const Strings numbers = {"10", "49", "50", "51", "52", "60", "63", "64", "254"};
  // Not 255, which bash keeps for the script that it reads.
  std::string script;
  for (const auto& n : numbers) {
    script += "exec " + n + ">/tmp/n" + n + "; echo w" + n + " >&" + n + "; exec " + n + ">&-\n";
  }
  // Held all at once too, beside the shell's own copies.
  script += "exec 50>/tmp/all 51>&50 52>&50; echo all >&52; cat /tmp/secret; echo w51 >&51\n";
  writeFile("script", script);
  EXPECT_THAT(invoke({"system,bash script"}), ElementsAre("0"));
  for (const auto& n : numbers) EXPECT_EQ(readFile("/tmp/n" + n), "w" + n + "\n") << output;
  EXPECT_EQ(readFile("/tmp/all"), "all\nw51\n") << output;
  // And the child's reports still arrive: one for each file, and the refused read.
  EXPECT_THAT(reported("file", {"ruleId"}), Contains("secret"));
  EXPECT_THAT(output, Not(HasSubstr("write error")));
}

TEST_F(Children, OfNoFunctionAreLeftAlone) {
  environment["LD_PRELOAD"] = kLibrary;
  environment["QUORVEL_YUX_LOG_LEVEL"] = "TRACE";
  EXPECT_THAT(runSteps({"read,/tmp/secret", "system,date >/dev/null"}), ElementsAre("ok", "0"));
  EXPECT_THAT(logLines(output), IsEmpty());
}

TEST(ShellCommands, AreTheFirstWordsBetweenDelimiters) {
  const struct {
    const char* program;
    Strings arguments, commands;
  } cases[] = {
      {"/usr/bin/sh", {"-c", "ls"}, {"/usr/bin/sh"}},
      {"sh", {"script", "ls"}, {}},
      {"sh", {"-c", "A=1 ls -l|wc&&  date;"}, {"ls", "wc", "date"}},
      {"/bin/sh", {"-c", R"(echo "a; \"b; c" 'd | e' ; id "open)"}, {"echo", "id"}},
  };
  for (const auto& [program, arguments, commands] : cases) {
    EXPECT_EQ(hooks::ProcessCallbacks::extractCommands(program, arguments), commands)
        << arguments[1];
  }
}

}  // namespace
}  // namespace quorvel::test
