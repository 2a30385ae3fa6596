/*
 * Drives a PolicyManager end to end: signed policies go to simulated services, a manager in the
 * test process downloads them, and helper programs run as child processes print which policies
 * they find. The fixture holds the services, the manager and the choice of source, and the tests
 * mostly publish something or inject a fault, refresh, and compare policy names. Those names come
 * as a pair, the function policy first and the account policy second. State outlives a manager in
 * two places, the records under /tmp/.quorvel and the section defaults of Document, so some tests
 * drop the manager or remove files themselves.
 */
#include "acquisition/PolicyManager.h"

#include <gmock/gmock.h>

#include <thread>

#include "acquisition/S3Helper.h"
#include "acquisition/SharedPolicy.h"
#include "support/FakeEngine.h"
#include "support/Policies.h"
#include "support/Services.h"

namespace quorvel::test {
namespace {

using policy::Document;
using policy::PolicyManager;
using Mode = types::REPORTING_MODE;
using namespace testing;
using enum Policy;

/// A policy that can be told from others by its one file rule, even when it has lost its version.
std::string policyNamed(const std::string& name, const std::string& result = "block") {
  // The name goes in twice, as the version and as the id of the rule, so a test can check the
  // rules in force and the reported version separately. It is pasted in without escaping, so it
  // must not contain quotes or backslashes.
  return R"({"policyVersion": ")" + name + R"(", "file": {"default_result": ")" + result +
         R"(", "matches": [{"match": [{"id": ")" + name + R"(", "pattern_type": "text"}]}]}})";
}

// Reads the rules and not version(), because a refresh can leave rules in force under a fallback
// version. Any document without file rules reads as "built-in", even one that was downloaded.
std::string nameOf(const Document& document) {
  const auto& rules = document.policies(Document::FILE);
  return rules.empty() ? "built-in" : rules[0]->m_match->m_id;
}

// Joins a correctly signed policy with the signature of another envelope, so the form stays intact
// and the signature no longer belongs to the payload. The forged policy asks for "alert", so
// taking it over would show in filesAreBlocked() as well as in the name.
std::string tampered(const std::string& envelope) {
  Json::Value forged = json(sign(policyNamed("forged", "alert")));
  forged["signature"] = json(envelope)["signature"];
  return toText(forged);
}

// The default result belongs to the Document class and not to one document, so this shows what was
// last applied in this process, whichever manager did it.
bool filesAreBlocked() { return Document::isDefaultResultBlock(Document::FILE); }

/// Prints the names of the two policies that a child finds.
HELPER_PROGRAM(child) {
  // The main process passes true here and in the downloads, a child passes false. A child then
  // relies on the shared records and sends no request, which AChildMakesNoRequest checks.
  const auto manager = PolicyManager::create(arguments.at(0), false);
  manager->downloadFunctionPolicy(false);
  manager->downloadAccountPolicy(false);
  const auto documents = manager->documents();
  std::cout << nameOf(*documents->m_functionPolicy) << ' ' << nameOf(*documents->m_accountPolicy);
}

/// The same, followed by the codes of the errors that it logged.
HELPER_PROGRAM(childWithErrors) {
  std::string names;
  // The names are kept outside the capture and printed after it, ahead of the codes, so callers
  // can match the names as a prefix and look for codes behind them.
  const auto log = logOf(Level::ERROR, [&] {
    const auto manager = PolicyManager::create(arguments.at(0), false);
    manager->downloadFunctionPolicy(false);
    manager->downloadAccountPolicy(false);
    const auto documents = manager->documents();
    names = nameOf(*documents->m_functionPolicy) + ' ' + nameOf(*documents->m_accountPolicy);
  });
  std::cout << names;
  for (const unsigned code : errorCodes(log)) std::cout << ' ' << code;
}

/// The main process of a function, which gets its policies from `source`.
class ManagerTest : public Test {
 protected:
  explicit ManagerTest(Service from) : source(from) {
    setEnvironment(source == Service::S3 ? services.awsEnvironment()
                                         : Services::azureEnvironment());
  }
  // The body of a destructor runs before the members are destroyed, so this cleanup happens while
  // the manager and the services still exist.
  ~ManagerTest() override { aws::S3Helper::cleanup(); }

  std::string endpoint() const { return source == Service::S3 ? "" : services.policyEndpoint(); }

  // Creates the manager at the first call and then keeps it, so later calls show what it remembers
  // between downloads. After manager.reset() the next call starts with a new one. The function
  // policy is fetched before the account policy, and some tests count on that order.
  void refresh() {
    if (!manager) manager = PolicyManager::create(endpoint(), true);
    manager->downloadFunctionPolicy(true);
    manager->downloadAccountPolicy(true);
  }
  // These accessors need an earlier refresh(), since the manager is null until then. They look up
  // the documents anew at each call; do not hold the reference across a refresh(), which may
  // replace them.
  const Document& function() const { return *manager->documents()->m_functionPolicy; }
  const Document& account() const { return *manager->documents()->m_accountPolicy; }
  std::string inForce() const { return nameOf(function()) + ' ' + nameOf(account()); }

  // Needs no manager in this process, because the helper creates its own; it can therefore run
  // before the first refresh().
  std::string inAChild(const char* program = "child") const {
    const Outcome outcome = run(helper(program, {endpoint()}));
    EXPECT_EQ(outcome.status, 0) << outcome;
    return outcome.out;
  }

  const Service source;
  Services services;
  // Declared after the services so that it is destroyed before them.
  std::unique_ptr<PolicyManager> manager;
};

struct FromS3 : ManagerTest {
  FromS3() : ManagerTest(Service::S3) {}
};

struct FromEitherSource : ManagerTest, WithParamInterface<Service> {
  // GetParam() is static in GoogleTest and set before the fixture is built, so it can be used here
  // although the WithParamInterface base is constructed after ManagerTest.
  FromEitherSource() : ManagerTest(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(, FromEitherSource, Values(Service::S3, Service::SIGNED_URL),
                         [](const auto& which) {
                           // The names follow the order of Values: index 0 gives S3, index 1
                           // PolicyService. A third value would repeat the second name, and
                           // GoogleTest refuses duplicates.
                           return which.index == 0 ? "S3" : "PolicyService";
                         });

// The persistent policy is published throughout and must not show while the function has its own.
// Several rounds make sure that a child finds the newest record and not one left from an earlier
// round.
TEST_P(FromEitherSource, PoliciesReachTheMainProcessAndItsChildren) {
  EXPECT_EQ(inAChild(), "built-in built-in");
  services.publish(PERSISTENT, policyNamed("persistent"));
  for (const std::string round : {"1", "2", "3"}) {
    services.publish(FUNCTION, policyNamed("f" + round));
    services.publish(ACCOUNT, policyNamed("a" + round));
    EXPECT_THAT(errorCodes(logOf(Level::ERROR, [&] { refresh(); })), IsEmpty());
    EXPECT_EQ(inForce(), "f" + round + " a" + round);
    EXPECT_EQ(function().version(), "f" + round);
    EXPECT_EQ(inAChild(), inForce());
  }
}

TEST_P(FromEitherSource, AChildMakesNoRequest) {
  services.publish(FUNCTION, policyNamed("f"));
  // The main process never refreshes here, so nothing was shared; a child that asked the services
  // itself would report "f".
  EXPECT_EQ(inAChild(), "built-in built-in");
  EXPECT_EQ(readFile(services.directory() / "requests.jsonl"), "");
}

TEST_P(FromEitherSource, ThePersistentPolicyStandsInForAMissingOne) {
  services.publish(PERSISTENT, policyNamed("persistent"));
  const CapturedOutput output;
  const FakeEngine engine({.reportEndpoint = services.reportEndpoint()});
  refresh();
  // The persistent policy replaces the function's only; the account policy stays built-in.
  EXPECT_EQ(inForce(), "persistent built-in");
  EXPECT_EQ(inAChild(), "persistent built-in");

  manager->sendPolicyReport({.functionId = "id"}, false);
  manager->sendPolicyReport({.functionId = "id"}, true);
  engine.flush();
  // Two reports are sent, yet exactly one item may arrive under "init".
  const auto items = services.items("init");
  ASSERT_THAT(items, SizeIs(1));
  EXPECT_EQ(items[0]["info"], 404);
  EXPECT_EQ(items[0]["uuid"], source == Service::S3 ? kUuid : "");

  services.publish(FUNCTION, policyNamed("own"));
  refresh();
  EXPECT_EQ(inForce(), "own built-in");
  // The manager must now take the persistent policy as it stands, "again", and neither keep "own"
  // nor return to the "persistent" it saw before.
  services.withdraw(FUNCTION);
  services.publish(PERSISTENT, policyNamed("again"));
  refresh();
  EXPECT_EQ(inForce(), "again built-in");
}

TEST_P(FromEitherSource, AnUnchangedFunctionPolicyIsNotDisplacedByThePersistentOne) {
  services.publish(FUNCTION, policyNamed("own"));
  services.publish(PERSISTENT, policyNamed("persistent"));
  refresh();
  // Only S3 is asked conditionally.
  if (source != Service::S3) services.inject(source, {.status = 304, .path = "function"});
  // ElementsAre demands exactly two requests for each refresh, so asking for the persistent policy
  // after the 304 would fail the test. forget() drops the earlier requests, which would otherwise
  // be counted too.
  for (int i = 0; i < 2; ++i) {
    services.forget();
    refresh();
    EXPECT_EQ(inForce(), "own built-in");
    EXPECT_THAT(
        services.requests(source),
        ElementsAre(Field(&Request::status, 304), Field(&Request::target, HasSubstr("account"))));
  }

  EXPECT_EQ(function().version(), "own");
}

/// The version that marks a document made from the last accepted text, in want of a better one.
std::string fallbackVersion(Service source) {
  // sha256sum prints the digest followed by a file name; 256 bits are 64 hexadecimal digits, so
  // substr keeps the digest alone.
  const std::string digest = outputOf({"sha256sum"}, kAccountId + ':' + kUuid).substr(0, 64);
  return source == Service::S3 ? digest + ":0.0" : "0.0";
}

TEST_P(FromEitherSource, AnswersOfNotModifiedKeepTheVersionOfWhatTheyConfirm) {
  const auto answeredNotModified = [&] {
    services.clearFaults();
    // S3 is asked conditionally, and answers so by itself.
    if (source != Service::S3) services.inject(source, {.status = 304});
  };
  const auto expectVersions = [&](const std::string& function, const std::string& account) {
    // The second pass shows that a version once confirmed is not used up by the first 304.
    for (int i = 0; i < 2; ++i) {
      refresh();
      // The parameters hide the member functions of the same names, hence the explicit this.
      EXPECT_EQ(this->function().version(), function);
      EXPECT_EQ(this->account().version(), account);
    }
  };
  services.publish(FUNCTION, policyNamed("own"));
  services.publish(ACCOUNT, policyNamed("acct"));
  refresh();
  answeredNotModified();
  expectVersions("own", "acct");
  EXPECT_EQ(inForce(), "own acct");

  // So does an engine made again, whose manager finds the texts that its predecessor accepted.
  manager.reset();
  expectVersions("own", "acct");

  // A refresh that fails leaves the rules in force, but confirms nothing; the next 304 does.
  services.clearFaults();
  services.inject(source, {.status = 500});
  refresh();
  EXPECT_EQ(function().version(), fallbackVersion(source));
  EXPECT_EQ(account().version(), fallbackVersion(source));
  answeredNotModified();
  expectVersions("own", "acct");

  // A 304 after a policy was refused confirms the refused one, not the one in force.
  services.clearFaults();
  const std::string refused = tampered(sign(policyNamed("own")));
  services.publishRaw(FUNCTION, refused);
  services.publishRaw(ACCOUNT, refused);
  refresh();
  answeredNotModified();
  expectVersions(fallbackVersion(source), fallbackVersion(source));
  EXPECT_EQ(inForce(), "own acct");

  // The persistent policy keeps its version as the function's does.
  services.clearFaults();
  services.withdraw(FUNCTION);
  services.publish(PERSISTENT, policyNamed("persistent"));
  refresh();
  EXPECT_EQ(inForce(), "persistent acct");
  if (source != Service::S3) services.inject(source, {.status = 304, .path = "persistent"});
  // The account still serves the refused envelope from above, so nothing confirms "acct" and its
  // version stays the fallback, while its rules remain in force.
  expectVersions("persistent", fallbackVersion(source));

  // A signed envelope without payload says what a 304 says.
  services.clearFaults();
  services.publishRaw(PERSISTENT, sign(""));
  refresh();
  EXPECT_EQ(inForce(), "persistent acct");
  EXPECT_EQ(function().version(), "persistent");
}

TEST_P(FromEitherSource, ADisplacedPolicyComesBackAlthoughItHasNotChanged) {
  services.publish(FUNCTION, policyNamed("own"));
  services.publish(PERSISTENT, policyNamed("persistent"));
  for (int round = 0; round < 2; ++round) {
    refresh();
    EXPECT_EQ(inForce(), "own built-in");
    // The single fault is spent on the first request of the refresh, the function's, so the
    // persistent policy can still be fetched and takes over. In the next round "own" is the same
    // text as before and must be applied again all the same.
    services.inject(source, {.status = 500, .times = 1});
    refresh();
    EXPECT_EQ(inForce(), "persistent built-in");
  }
}

TEST_P(FromEitherSource, TheLastAcceptedPoliciesOutlastWhateverArrives) {
  const std::string accepted = sign(policyNamed("f"));
  services.publishRaw(FUNCTION, accepted);
  services.publish(ACCOUNT, policyNamed("a"));
  refresh();
  const auto expectNoChange = [&] {
    refresh();
    EXPECT_EQ(inForce(), "f a");
    // Several of the refused policies ask for "alert", so this would catch one whose section
    // default was applied although its rules were not.
    EXPECT_TRUE(filesAreBlocked());
  };

  // The two-byte case states its length because the text starts with a zero byte; without it the
  // string would be empty and merely repeat the last case.
  const Strings envelopes = {tampered(accepted),
                             signFor("another-function", policyNamed("foreign", "alert")),
                             sign(""),
                             sign("not JSON"),
                             sign(std::string(5000, '[')),
                             policyNamed("unsigned", "alert"),
                             accepted.substr(0, accepted.size() / 2),
                             std::string("\0\xff", 2),
                             ""};
  for (const auto& envelope : envelopes) {
    // The loop variable has to remain a reference: its distance from the start of the array is the
    // index shown on failure.
    SCOPED_TRACE("envelope " + std::to_string(&envelope - envelopes.data()));
    // All three kinds get the same envelope, so no intact persistent policy can step in and hide
    // the result.
    for (const Policy kind : {FUNCTION, PERSISTENT, ACCOUNT}) services.publishRaw(kind, envelope);
    expectNoChange();
  }

  const Fault faults[] = {{.status = 304},
                          {.status = 404},
                          {.status = 500},
                          {.action = Fault::RESET},
                          {.action = Fault::GARBAGE},
                          {.status = 403}};
  for (const auto& fault : faults) {
    SCOPED_TRACE("fault " + std::to_string(&fault - faults));
    services.clearFaults();
    services.forget();
    services.inject(source, fault);
    expectNoChange();
    // Proves that the refresh did ask and met the fault; otherwise unchanged names would say
    // nothing.
    EXPECT_THAT(services.requests(source), Not(IsEmpty()));
  }
  services.stop();
  expectNoChange();
  EXPECT_EQ(inAChild(), "f a");
}

/// A JSON array of `element` over and over, `bytes` long or a little less.
std::string arrayOf(const std::string& element, size_t bytes) {
  std::string text = "[" + element;
  // The 2 in the loop condition stands for the comma and the closing bracket, so the result never
  // exceeds `bytes` once the first element fits. With "1" and 6 bytes, "[1" grows to "[1,1";
  // another step would need 4 + 1 + 2 = 7, so the result is "[1,1]", 5 bytes.
  text.reserve(bytes);
  while (text.size() + element.size() + 2 <= bytes) text.append(",").append(element);
  return text + "]";
}

TEST_P(FromEitherSource, EveryRefusedAnswerHasItsCode) {
  services.publish(ACCOUNT, policyNamed("a"));
  services.publish(PERSISTENT, policyNamed("persistent"));
  // Nothing was asked for conditionally yet, so a 304 cannot mean anything.
  services.inject(source, {.status = 304, .path = "function", .times = 1});
  EXPECT_EQ(errorCodes(logOf(Level::ERROR, [&] { refresh(); })), Codes{1204});
  EXPECT_EQ(inForce(), "persistent a");

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Each row pairs a body for the function policy with the exact error codes of one refresh. The
  // account and persistent policies stay intact, so the codes come from that body alone and the
  // names never change. Signed payloads nested too deeply give a single code, while the large or
  // malformed envelopes give two.
  const struct {
    std::string body;
    Codes errors;
  } cases[] = {
      {arrayOf("1", 5 << 20), {1201, 1700}},
      {arrayOf("1", 30 << 20), {1201, 1700}},
      {arrayOf("{}", 30 << 20), {1201, 1700}},
      {R"({"protected": "e30", "payload": )" + arrayOf("1", 1 << 20) + "}", {1201, 1700}},
      {R"({"protected": "e30", "extra": "x"})", {1201, 1700}},
      {R"({"payload": "e30", "payload": "e30"})", {1201, 1700}},
      {R"({"payload": "e30", )" + std::string(1 << 20, ' '), {1200, 1700}},
      {"", {1203}},
      {sign(deep), {1202}},
      {sign(R"({"policyVersion": "deep", "x": )" + deep + "}"), {1202}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.body.substr(0, 40));
    services.publishRaw(FUNCTION, row.body);
    EXPECT_EQ(errorCodes(logOf(Level::ERROR, [&] { refresh(); })), row.errors);
    EXPECT_EQ(inForce(), "persistent a");
  }

  // Once a policy came, a 304 stands for it.
  services.publish(FUNCTION, policyNamed("f"));
  refresh();
  services.inject(source, {.status = 304, .path = "function"});
  EXPECT_THAT(errorCodes(logOf(Level::ERROR, [&] { refresh(); })), IsEmpty());
  EXPECT_EQ(nameOf(function()), "f");
}

TEST_P(FromEitherSource, TheLastAcceptedPoliciesOutlastATimeOut) {
  services.publish(FUNCTION, policyNamed("f"));
  refresh();
  services.publish(FUNCTION, policyNamed("too-late"));
  // The hanging answers must be used up by the first refresh so that the second one gets through
  // to "too-late". S3 needs two of them for that, the other source one.
  services.inject(source, {.action = Fault::HANG, .times = source == Service::S3 ? 2 : 1});
  refresh();
  EXPECT_EQ(inForce(), "f built-in");
  refresh();
  EXPECT_EQ(inForce(), "too-late built-in");
}

TEST_P(FromEitherSource, NoSecretReachesTheLog) {
  services.publish(FUNCTION, policyNamed("f"));
  const std::string signedUrl = services.url("/signed/account?sig=0123");
  const auto credentials = services.awsEnvironment();
  Strings secrets = {credentials.at("AWS_ACCESS_KEY_ID"), credentials.at("AWS_SECRET_ACCESS_KEY"),
                     credentials.at("AWS_SESSION_TOKEN"), "sig="};

  const auto log = logOf(Level::TRACE, [&] {
    refresh();
    services.inject(Service::S3, {.status = 400, .body = secrets[0] + ' ' + secrets[2]});
    services.expireSignedUrls();
    // The URL comes back in three shapes, within an object, bare, and in text that breaks off,
    // each for one request, so the log is checked for differently formed answers.
    for (const auto& answer :
         {R"({"Url": ")" + signedUrl + R"("})", signedUrl, "[\"" + signedUrl}) {
      services.inject(Service::POLICY_URLS, {.body = answer, .times = 1});
    }
    refresh();
    refresh();
  });

  for (const Service service : {Service::S3, Service::POLICY_URLS}) {
    for (const auto& request : services.requests(service)) {
      const std::string authorization = request.header("Authorization").value();
      // In AWS Signature Version 4 the header ends with the signature, 64 hexadecimal digits.
      // Signatures are known only once the requests were sent, so they are collected from the
      // recorded ones. A header shorter than 64 characters would make substr throw.
      secrets.push_back(authorization.substr(authorization.size() - 64));
    }
  }
  // A log that lacks these statements would contain no secrets either, so their codes must be
  // present before the search below means anything.
  const Codes statementsAtRisk =
      source == Service::S3 ? Codes{102, 103, 104} : Codes{4302, 4608, 4609};
  EXPECT_THAT(logCodes(log), IsSupersetOf(statementsAtRisk));
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), log.npos) << secret;
}

TEST_F(FromS3, APolicyForAnotherFunctionChangesNotEvenASectionDefault) {
  // Shows first that an envelope from signFor is accepted when the name fits, so the later refusal
  // must come from the other name.
  services.publishRaw(FUNCTION, signFor(kFunctionName, policyNamed("ours")));
  refresh();
  EXPECT_EQ(inForce(), "ours built-in");

  // The policy in force does not mention the host section, so nothing would put its default back.
  const std::string softener = R"({"policyVersion": "x", "host": {"default_result": "alert"}})";
  Document::setDefaultResult(Document::HOST, types::BLOCK);
  services.publishRaw(FUNCTION, signFor("another-function", softener));
  manager->downloadFunctionPolicy(true);
  EXPECT_EQ(inForce(), "ours built-in");
  EXPECT_TRUE(Document::isDefaultResultBlock(Document::HOST));
}

TEST_F(FromS3, APolicyWithTheDefaultVersionIsNotAccepted) {
  refresh();
  // Nothing is published yet, so this is the version of the built-in policy, now given to a
  // properly signed one. Its refusal must leave no trace: no section default changed and no shared
  // directory made.
  services.publish(FUNCTION, policyNamed(function().version()));
  refresh();
  EXPECT_EQ(inForce(), "built-in built-in");
  EXPECT_FALSE(filesAreBlocked());
  EXPECT_FALSE(std::filesystem::exists("/tmp/.quorvel"));
}

TEST_F(FromS3, AChildChecksWhatItFindsInTheSlots) {
  services.publish(ACCOUNT, policyNamed("a"));
  refresh();
  for (const auto& planted :
       {tampered(sign("{}")), signFor("another-function", policyNamed("x"))}) {
    // Clears what the previous pass planted, so the child meets one planted text at a time. A file
    // that does not exist is no error for remove().
    std::filesystem::remove("/tmp/.quorvel/function_policy_1");
    ASSERT_EQ(shared_policy::SharedPolicy(types::FUNCTION_POLICY).storePolicy(planted), 0);
    EXPECT_EQ(inAChild(), "built-in a");
  }
}

TEST_P(FromEitherSource, AChildFallsBackToTheRecordThatVerifies) {
  services.publish(ACCOUNT, policyNamed("a"));
  const Strings planted = {tampered(sign(policyNamed("x"))),
                           policyNamed("unsigned", "alert"),
                           arrayOf("1", 1 << 20),
                           signFor("another-function", policyNamed("foreign", "alert")),
                           sign("not JSON"),
                           "junk"};
  for (const auto& text : planted) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string newer = "newer" + std::to_string(&text - planted.data());
    // Two refreshes fill both records with genuine policies. The first store() then replaces
    // "older", and the child falls back to the newer one; the second replaces that too, and only
    // the built-in policy is left. The account has its own records and stays "a".
    services.publish(FUNCTION, policyNamed("older"));
    refresh();
    services.publish(FUNCTION, policyNamed(newer));
    refresh();
    // Each store overwrites the older record, so the newer genuine one is left to fall back to.
    const auto store = [&] {
      shared_policy::SharedPolicy(types::FUNCTION_POLICY).storePolicy(text);
    };
    store();
    EXPECT_THAT(inAChild("childWithErrors"), StartsWith(newer + " a"));
    store();
    const std::string child = inAChild("childWithErrors");
    EXPECT_THAT(child, StartsWith("built-in a"));
    EXPECT_THAT(child, HasSubstr(" 2111"));
  }
}

TEST_P(FromEitherSource, AChildStaysUnderThePolicyWhateverWasPlantedBeforeIt) {
  namespace fs = std::filesystem;
  const fs::path directory = "/tmp/.quorvel";
  const fs::path elsewhere = kScratchDir / "elsewhere";
  const std::string record = sharedRecord(tampered(sign(policyNamed("x"))), ~0ULL);
  writeFile(elsewhere / "function_policy_1", record);
  const auto plantDirectory = [&](mode_t mode, uid_t owner) {
    writeFile(directory / "function_policy_1", record);
    // An ASSERT here leaves only the lambda, not the test, which goes on with the failure
    // recorded.
    ASSERT_EQ(chown(directory.c_str(), owner, owner), 0) << "needs root";
    ASSERT_EQ(chown((directory / "function_policy_1").c_str(), owner, owner), 0);
    // Permissions are set explicitly because chmod, unlike the creation of a file, is not subject
    // to the umask.
    ASSERT_EQ(chmod(directory.c_str(), mode), 0);
    ASSERT_EQ(chmod((directory / "function_policy_1").c_str(), 0666), 0);
  };
  // The first two plants differ in what is wrong with the directory: one belongs to the current
  // user but is writable by everyone, the other has ordinary permissions but a foreign owner. The
  // rest put a symbolic link, a plain file or a FIFO in its place.
  const std::function<void()> plants[] = {
      [&] { plantDirectory(0777, geteuid()); },
      [&] { plantDirectory(0755, 4321); },
      [&] { fs::create_directory_symlink(elsewhere, directory); },
      [&] { writeFile(directory, record); },
      [&] { ASSERT_EQ(mkfifo(directory.c_str(), 0666), 0); },
  };
  services.publish(ACCOUNT, policyNamed("a"));
  for (const auto& plant : plants) {
    const std::string name = "f" + std::to_string(&plant - plants);
    SCOPED_TRACE(name);
    // remove_all deletes a symbolic link itself and does not follow it, so the record in
    // `elsewhere` survives for the last check.
    fs::remove_all(directory);
    plant();
    services.publish(FUNCTION, policyNamed(name));
    refresh();
    // The account record was removed with the directory and "a" is not published again, so the
    // refresh has to store an unchanged policy anew for the child to find it.
    EXPECT_EQ(inAChild(), name + " a");
  }
  // Nothing may have been written through the symbolic link.
  EXPECT_EQ(readFile(elsewhere / "function_policy_1"), record);
}

TEST_F(FromS3, TheDefaultModeSwapsOnlyTheBuiltInPolicy) {
  Codes logged;
  const auto blockingSections = [&](const char* mode) {
    setenv("QUORVEL_DEFAULT_MODE", mode, 1);
    manager.reset();
    logged =
        logCodes(logOf(Level::DEBUG, [&] { manager = PolicyManager::create(endpoint(), true); }));
    refresh();
    int count = 0;
    for (unsigned list = 0; list < Document::LIST_COUNT; ++list) {
      count += Document::isDefaultResultBlock(list);
    }
    return count;
  };
  // The mode is case-sensitive: "BLOCK" changes nothing, while "block" makes seven sections block
  // and logs 4512.
  EXPECT_EQ(blockingSections("BLOCK"), 0);
  EXPECT_THAT(logged, AllOf(Contains(4506), Not(Contains(4512))));
  EXPECT_EQ(account().reporting()->m_maxInvocationsToReport, 100);
  EXPECT_EQ(account().reporting()->m_maxInvocationsTimeWindowSec, 1800);
  EXPECT_EQ(blockingSections("block"), 7);
  EXPECT_THAT(logged, Contains(4512));

  services.publish(FUNCTION, policyNamed("own", "alert"));
  refresh();
  EXPECT_FALSE(filesAreBlocked());
  // Once a policy was accepted, a manager created again leaves the built-in policy alone.
  blockingSections("block");
  EXPECT_THAT(logged, Not(Contains(4512)));
  EXPECT_FALSE(filesAreBlocked());
}

TEST_F(FromS3, TheFirstReportingModeThatIsNamedStays) {
  const auto withMode = [](const std::string& word) {
    return R"({"policyVersion": "v", "reporting": {"aggregationType": ")" + word + R"("}})";
  };
  refresh();
  EXPECT_EQ(manager->reportingMode(), Mode::DEFAULT);
  services.publish(ACCOUNT, withMode("inline"));
  services.publish(FUNCTION, withMode("detail"));
  // The function policy is fetched first, so its "detail" is set before the account's "inline"
  // arrives. DEFAULT from the refresh above does not count as named, or DETAIL could not replace
  // it.
  refresh();
  EXPECT_EQ(manager->reportingMode(), Mode::DETAIL);
  services.publish(FUNCTION, withMode("inline"));
  refresh();
  EXPECT_EQ(manager->reportingMode(), Mode::DETAIL);
}

TEST_F(FromS3, DocumentsAreReplacedUnderTheirReaders) {
  services.publish(FUNCTION, policyNamed("f"));
  refresh();
  // The first refresh() has already created the manager, and later ones only replace its
  // documents, so the pointer itself is not written while the thread reads it. The jthread
  // requests the stop and joins at the end of the test, before the fixture is destroyed.
  const std::jthread reader([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      EXPECT_EQ(nameOf(*manager->documents()->m_functionPolicy), "f");
      EXPECT_FALSE(manager->shouldPrintReport());
    }
  });
  for (int i = 0; i < 10; ++i) refresh();
}

}  // namespace
}  // namespace quorvel::test
