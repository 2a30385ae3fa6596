#include <sys/stat.h>

#include "system/Deployment.h"

namespace quorvel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

/// The places from which a libc call can reach a callback.
class EveryWayIn : public Deployment, public testing::WithParamInterface<std::string> {
 protected:
  Strings perform(const Strings& actions) {
    if (GetParam() == "program") return invoke(actions);
    if (GetParam() == "preloaded") {
      environment["LD_PRELOAD"] = kLibrary;
      return invoke(actions);
    }
    if (GetParam() != "child") return invoke(actions, {useNativeLibrary(GetParam())});

    std::string command = "system," + kProgram;
    for (const auto& action : actions) command.append(" '").append(action).append("'");
    Strings outcomes = invoke({command});
    EXPECT_EQ(outcomes.back(), "0");
    outcomes.pop_back();
    return outcomes;
  }

  void expect(const std::vector<std::pair<std::string, std::string>>& cases) {
    Strings actions;
    for (const auto& row : cases) actions.push_back(row.first);
    const Strings outcomes = perform(actions);
    ASSERT_EQ(outcomes.size(), cases.size()) << output;
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(outcomes[i], cases[i].second) << actions[i];
  }
};

INSTANTIATE_TEST_SUITE_P(, EveryWayIn,
                         testing::Values("program", "preloaded", "lazy", "now", "noplt", "child"),
                         [](const auto& row) { return row.param; });

mode_t modeOf(const char* path) {
  return static_cast<mode_t>(std::filesystem::status(path).permissions());
}

TEST_P(EveryWayIn, RefusesWhatIsForbiddenEveryTimeAndLeavesTheRestToLibc) {
  umask(0);
  expect({
      {"read,/tmp/notes", "ok"},           {"read,/tmp/secret", "EACCES"},
      {"read,/tmp/secret", "EACCES"},      {"read64,/tmp/notes", "ok"},
      {"read64,/tmp/secret", "EACCES"},    {"fopen,/tmp/notes,r", "ok"},
      {"fopen,/tmp/secret,w", "EACCES"},   {"fopen64,/tmp/notes,r", "ok"},
      {"fopen64,/tmp/secret,r", "EACCES"}, {"read,/tmp/absent", "ENOENT"},
      {"read,/etc/hosts", "ok"},           {"create,/tmp/new", "ok"},
      {"create64,/tmp/new64", "ok"},       {"chmod,/tmp/notes,600", "ok"},
      {"chmod,/tmp/notes,610", "EACCES"},  {"chmod,//tmp/./notes,755", "EACCES"},
      {"chmod,/var/tmp,1777", "ok"},       {"host,good.test", "ok"},
      {"host,evil.test", "EACCES"},        {"host,evil.test", "EACCES"},
      {"address,127.0.0.65", "ok"},        {"address,127.0.0.66", "EACCES"},
  });
  EXPECT_EQ(modeOf("/tmp/new"), 0640);
  EXPECT_EQ(modeOf("/tmp/new64"), 0604);
  EXPECT_EQ(modeOf("/tmp/notes"), 0600);
  EXPECT_THAT(reported("file", {"type", "filename"}), Contains("block /tmp/secret").Times(5));
  EXPECT_THAT(reported("host", {"ruleId", "hostname", "ip", "port"}),
              ElementsAre("evil evil.test 127.0.0.3 9", "evil evil.test 127.0.0.3 9"));
  EXPECT_THAT(output,
              HasSubstr("[QUORVEL_ERROR] Quorvel has blocked an unauthorized network access "
                        "to 127.0.0.66. Please see security event on Quorvel Dashboard"));
}

TEST_P(EveryWayIn, AnswersNullArgumentsAsLibcDoes) {
  const Strings plain = runSteps({"nulls"});
  ASSERT_THAT(plain, Contains("EFAULT").Times(6));
  environment["QUORVEL_YUX_LOG_LEVEL"] = "TRACE";
  EXPECT_EQ(perform({"nulls"}), plain);
}

TEST_P(EveryWayIn, KeepsTheQueueOpenWhenEverythingIsClosed) {
  EXPECT_THAT(perform({"closeall", "read,/tmp/secret"}), ElementsAre("EACCES"));
  EXPECT_THAT(reported("file", {"ruleId"}), ElementsAre("secret"));
  EXPECT_THAT(output, HasSubstr("blocked an unauthorized access to /tmp/secret"));
}

TEST_F(Deployment, PathsAreJudgedInTheirNormalForm) {
  std::filesystem::create_directory("/tmp/up");
  EXPECT_THAT(invoke({"read,/tmp//secret", "read,/tmp/./secret", "read,/tmp/up/../secret",
                      "read,//tmp/secret", "read,/etc/../tmp/secret", "read,/../tmp/secret"}),
              testing::Each("EACCES"));
  EXPECT_THAT(reported("file", {"filename"}), Contains("/tmp/secret").Times(6));

  services.forget();
  invoke({"read,/tmp/../etc/hosts", "read,/tmp", "read,/var/tmp/x", "read,../../tmp/notes",
          "fopen,/tmp/notes,r+", "fopen,/tmp/notes,rb"});
  // "/tmp" is no link, so the first of them leads out of it. From the scratch directory the
  // relative path reaches /tmp/notes, and its item counts the read by fopen() too.
  EXPECT_THAT(reported("file", {"filename", "mode", "count"}),
              ElementsAre("/tmp/notes read 2", "/tmp/notes write 1"));
}

// A final "/" or "/." names the directory before it, so the folder itself is not judged either.
TEST_F(Deployment, DirectoriesAreJudgedWithoutAFinalSlash) {
  std::filesystem::create_directories("/tmp/d/sub");
  std::filesystem::create_directory("/tmp/up");
  const Strings spellings = {"/tmp/d",    "/tmp/d/",       "/tmp/d/.",    "/tmp/d//",
                             "/tmp/d/./", "/tmp/up/../d/", "//tmp/d///.", "/tmp/d/sub/.."};
  const auto reads = [](const Strings& paths) {
    Strings actions;
    for (const auto& path : paths) actions.push_back("read," + path);
    return actions;
  };
  const auto judged = [this](const Entry& rule, const Strings& actions) {
    services.forget();
    services.publish(Policy::FUNCTION,
                     toText(section("file", "block", {rule, Entry().with("result", "report")})));
    return invoke(actions);
  };

  for (const Entry& rule : {deny("d", "text", "/tmp/d"), deny("d", "wildcard", "/tmp/*"),
                            deny("d", "wildcard", "/tmp/[!u]*")}) {
    SCOPED_TRACE(toText(rule.json));
    EXPECT_THAT(judged(rule, reads(spellings)), testing::Each("EACCES"));
    EXPECT_THAT(reported("file", {"filename"}), testing::Each("/tmp/d"));
    EXPECT_THAT(reported("file", {"filename"}), testing::SizeIs(spellings.size()));
  }
  const Entry deeper = deny("deeper", "wildcard", "/tmp/*/*");
  EXPECT_THAT(judged(deeper, reads(spellings)), testing::Each("ok"));
  EXPECT_THAT(judged(deeper, reads({"/tmp/d/sub/", "/tmp/d/sub/.", "/tmp/d//sub//"})),
              testing::Each("EACCES"));
  EXPECT_THAT(reported("file", {"filename"}), testing::Each("/tmp/d/sub"));

  // Nor is the folder itself, in any spelling: "/tmp" never was.
  EXPECT_THAT(judged(deny("all", "wildcard", "/tmp/*"),
                     reads({"/tmp", "/tmp/", "/tmp/.", "/tmp//", "/tmp/d/..", "/tmp/./", "/"})),
              testing::Each("ok"));
  EXPECT_THAT(services.items("file"), IsEmpty());
}

TEST_F(Deployment, PeersAreJudgedByTheirOwnFamily) {
  services.publish(Policy::FUNCTION,
                   toText(strictPolicy() + section("ip", "block", {deny("all", "wildcard", "*")})));
  EXPECT_THAT(invoke({"address,/aaaaaaa", "address,127.0.0.1,8", "address,fd00::66",
                      "address,fd00::66,24", "address,::ffff:127.0.0.66", "host,six.evil.test"}),
              ElementsAre("ENOENT", "EINVAL", "EACCES", "EACCES", "EACCES", "EACCES"));
  EXPECT_THAT(reported("ip", {"ip", "port"}),
              ElementsAre("fd00::66 9", "fd00::66 9", "127.0.0.66 9"));
  EXPECT_THAT(reported("host", {"hostname", "ip"}), ElementsAre("six.evil.test ::1"));
}

TEST_F(Deployment, ALibraryLoadedLaterIsPatchedWhenTheNextInvocationStarts) {
  const std::string load = useNativeLibrary("lazy");
  EXPECT_THAT(runSteps({kInit, "start", load, "read,/tmp/secret", "start", "read,/tmp/secret"}),
              ElementsAre("ok", "EACCES"));
}

/// Puts a stand-in of a runtime's library at `path`, and returns the step that loads it. A bare
/// name is found through LD_LIBRARY_PATH, and under that name the library is patched.
std::string standIn(Environment& environment, const std::filesystem::path& path) {
  const std::filesystem::path file = path.has_parent_path() ? path : kScratchDir / "jvm" / path;
  writeFile(file, readFile(kProgramsDir / "lazy/System.Native.so"));
  environment["LD_LIBRARY_PATH"] = file.parent_path();
  return "native," + path.string();
}

// On Java 8, socket() is called from the JVM, connect() from the network library, which the
// JVM loads when it is first needed.
TEST_F(Deployment, ALibraryLoadedLaterIsPatchedAtTheNextSocket) {
  environment["AWS_EXECUTION_ENV"] = "AWS_Lambda_java8";
  const std::string jvm = standIn(environment, "libjvm.so");
  const std::string net = standIn(environment, "libnet.so");
  EXPECT_THAT(runSteps({jvm, kInit, "start", net, "host,evil.test", jvm, "address,127.0.0.65", net,
                        "host,evil.test"}),
              ElementsAre("ok", "ok", "EACCES"));
}

TEST_F(Deployment, SocketReinstallsTheHooksExceptOnNodeAndGetaddrinfoOnDotNet) {
  // 724 opens a pass over the hooks, 601 an invocation; 309 is getaddrinfo(), 307 socket().
  const struct {
    const char* runtime;
    std::string library;
    Codes codes;
  } cases[] = {
      {"AWS_Lambda_nodejs12.x", "", {724, 601, 309, 307}},
      {"AWS_Lambda_python3.8",
       "/var/lang/lib/python3.8/lib-dynload/_socket.cpython-38-x86_64-linux-gnu.so",
       {724, 601, 309, 307, 724}},
      // Here the start of an invocation re-installs them too.
      {"AWS_Lambda_java11", "libnet.so", {724, 601, 724, 309, 307, 724}},
      {"AWS_Lambda_dotnetcore3.1",
       "/var/lang/bin/shared/Microsoft.NETCore.App/3.1.0/System.Native.so",
       {724, 601, 724, 309, 724, 307, 724}},
  };
  environment["QUORVEL_YUX_LOG_LEVEL"] = "DEBUG";
  for (const auto& row : cases) {
    environment["AWS_EXECUTION_ENV"] = row.runtime;
    Strings steps = {kInit, "start", "host,good.test", "complete"};
    if (!row.library.empty()) steps.insert(steps.begin(), standIn(environment, row.library));
    EXPECT_THAT(runSteps(steps), ElementsAre("ok")) << row.runtime;
    Codes codes = logCodes(output);
    std::erase_if(codes, [](unsigned code) {
      return code != 724 && code != 601 && code != 307 && code != 309;
    });
    EXPECT_EQ(codes, row.codes) << row.runtime;
  }
}

TEST_F(Deployment, TheNativeLibraryIsFoundOutsideItsUsualPlace) {
  const std::string load = useNativeLibrary("now", "/var/jail/opt/dotnet");
  // A root of its own keeps the walk short, and clear of the copies in the build directory.
  std::filesystem::create_directory_symlink("..", "/var/jail/opt/loop");
  const char* script = R"(
    cd /var/jail && mkdir -p proc dev sys/trap tmp usr/lib etc srv/scratch/lib
    cp opt/dotnet/System.Native.so sys/trap && cp -L /srv/scratch/lib/* srv/scratch/lib
    cp "$0" function && touch tmp/secret && cp -RP /usr/lib64 usr && ln -s usr/lib usr/lib64 .
    mkdir usr/lib/x86_64-linux-gnu && mount --rbind /usr/lib/x86_64-linux-gnu usr/lib/x86_64-linux-gnu
    exec /usr/sbin/chroot . /function "$@")";
  const Outcome outcome = run({"sh", "-ec", script, kProgram, "native,/opt/dotnet/System.Native.so",
                               kInit, "start", "read,/tmp/secret"},
                              environment);
  // There is no /proc in there either, so the page's protection came from the library's file.
  EXPECT_THAT(outcome.out, HasSubstr("= EACCES")) << outcome;
}

TEST_F(Deployment, PatchedSlotsOutliveTheEngineAndServeTheNextOne) {
  EXPECT_THAT(runSteps({useNativeLibrary("lazy"), kInit, "start", "read,/tmp/secret", "terminate",
                        "read,/tmp/secret", "host,evil.test", kInit, "start", "read,/tmp/secret",
                        "read,/tmp/notes", "terminate", "unload", "unload", "read,/tmp/secret"}),
              ElementsAre("EACCES", "ok", "ok", "EACCES", "ok", "ok"));
  EXPECT_FALSE(std::filesystem::exists(kQueueFile));
}

TEST_F(Deployment, AProgramInPlainCGoesThroughEveryFilter) {
  services.publish(
      Policy::FUNCTION,
      toText(section("io", "block", {}) +
             section("api", "block",
                     {deny("keep", "text", "s3:deletebucket").with("type", "request")}) +
             section("http", "block",
                     {deny("admin", "wildcard", "GET|*/admin").with("type", "request")})));
  EXPECT_THAT(runSteps({kInit, "start", "filters", "complete", "terminate"}),
              ElementsAre("blocked", "blocked", "blocked", "allowed", "blocked", "allowed"));
  EXPECT_THAT(reported("io", {"injType"}), ElementsAre("sec_event_lfi"));
  EXPECT_THAT(reported("api", {"ruleId", "dataSize"}), ElementsAre("keep 2", "keep 26"));
  EXPECT_THAT(reported("http", {"url"}), ElementsAre("http://shop.test/admin"));
  EXPECT_THAT(errorCodes(output), IsEmpty());
}

TEST(Library, ExportsItsInterfaceAndNothingElse) {
  Strings expected = {
      "__libc_start_main", "open",  "open64", "fopen", "fopen64", "chmod",  "socket", "connect",
      "getaddrinfo",       "popen", "system", "execv", "execvp",  "execve", "close"};
  for (const auto& line : linesOf(outputOf({"grep", "-oP", R"(^(void|bool|int|unsigned) \K\w+)",
                                            kSourceDir / "include/os_yux.h"}))) {
    expected.push_back(line);
  }
  for (const std::string method :
       {"initializeZERIV", "handleBeforeStart", "handleBeforeComplete", "hasCodeInjection",
        "handleIOFilter", "handleAPIFilter", "handleHTTPFilter", "isFunctionVersionAllowed"}) {
    expected.push_back("Java_io_quorvel_interfaces_NativeInterface_" + method);
  }
  EXPECT_THAT(
      linesOf(outputOf({"nm", "-D", "--defined-only", "-j", kBuildDir / "lib/libosyux.so"})),
      testing::UnorderedElementsAreArray(expected));
}

}  // namespace
}  // namespace quorvel::test
