#include <sys/mount.h>
#include <sys/resource.h>

#include "Function.h"

namespace quorvel::test {
namespace {

using namespace testing;

using Faults = FunctionTest;

TEST_F(Faults, OfTheReportingServicePutTheReportsOnStandardOutput) {
  const Fault faults[] = {{.action = Fault::HANG},
                          {.action = Fault::RESET},
                          {.action = Fault::GARBAGE},
                          {.status = 503}};
  publish(guarding("block"));
  initialise();
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.action);
    services.inject(Service::REPORTING, fault);
    startInvocation();
    EXPECT_TRUE(opens("/tmp/data"));
    flush();
    EXPECT_FALSE(opens("/tmp/secret"));
    // While the worker may still be stuck in its post.
    HandleBeforeComplete();

    const std::string text = printed();
    EXPECT_THAT(messagesIn(text), ElementsAre(kSecretBlocked));
    EXPECT_EQ(countOf(printedReports(text), "file", "block"), 1);
    EXPECT_EQ(countOf(printedReports(text), "file", "report"), 1);
    services.clearFaults();
    // What hung is answered after all, and must not be taken for the next invocation's.
    if (fault.action == Fault::HANG) services.waitForReports(2);
    expectAProtectedInvocation();
  }
}

TEST_F(Faults, OfRedirectsAwayFromTheReportingServicePutTheReportsOnStandardOutput) {
  const Services elsewhere;
  const std::string otherHost = "http://localhost:" + std::to_string(services.port());
  const Fault faults[] = {
      // Both answer a GET with 200, and would have the report taken for delivered.
      {.status = 302, .headers = {{"Location", otherHost + "/page"}}},
      {.status = 303, .headers = {{"Location", "/page"}}},
      {.status = 307, .headers = {{"Location", elsewhere.reportEndpoint()}}},
      {.status = 308, .headers = {{"Location", "/reports"}}},
      // Neither followed nor an answer, whatever their body says.
      {.status = 300},
      {.status = 305, .body = "{}"},
      {.status = 399, .body = "ok", .headers = {{"Location", "/reports"}}},
  };
  publish(guarding("block"));
  // Each error on a line of its own, as it happens: the worker may still be posting when the
  // invocation's codes are printed.
  initialise(R"({"QUORVEL_YUX_LOG_LEVEL": "ERROR"})");
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.status);
    services.clearFaults();
    services.forget();
    services.inject(Service::REPORTING, fault);
    startInvocation();
    EXPECT_TRUE(opens("/tmp/data"));
    flush();
    EXPECT_FALSE(opens("/tmp/secret"));
    HandleBeforeComplete();

    const std::string text = printed();
    EXPECT_EQ(countOf(printedReports(text), "file", "block"), 1);
    EXPECT_EQ(countOf(printedReports(text), "file", "report"), 1);
    EXPECT_THAT(errorCodes(text), Contains(2705));
    EXPECT_THAT(services.reports(), IsEmpty());
    EXPECT_THAT(services.requests(Service::OTHER), IsEmpty());
    EXPECT_EQ(readFile(elsewhere.directory() / "requests.jsonl"), "");
  }
  services.clearFaults();
  expectAProtectedInvocation();
}

/// Leaves the worker in a post that hangs, and the queue full behind it.
void blockUntilTheQueueIsFull() {
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(opens("/tmp/secret"));
}

TEST_F(Faults, ThatFillTheQueueLetNoBlockThrough) {
  start(guarding("block"));
  services.inject(Service::REPORTING, {.action = Fault::HANG});
  blockUntilTheQueueIsFull();
  EXPECT_GT(refusedRecords(output.text()), 0);
  EXPECT_TRUE(doesOrdinaryWork());
  services.clearFaults();
  endInvocation();
  expectAProtectedInvocation();
}

TEST_F(Faults, ThatLeaveNoQueueLetNoBlockThrough) {
  const rlimit nothing{};
  ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &nothing), 0);
  start(guarding("block"));
  EXPECT_TRUE(doesOrdinaryWork());
  EXPECT_FALSE(opens("/tmp/secret"));
  HandleBeforeComplete();
  TerminateZERIV();

  const std::string text = output.text();
  EXPECT_THAT(text, HasSubstr("Queue has not opened, using cout instead\n" + kSecretBlocked));
  EXPECT_THAT(text, HasSubstr("ERROR: sem_timedwait failed with errno: "));
  EXPECT_THAT(errorCodes(text), Contains(1901));
  EXPECT_THAT(services.reports(), IsEmpty());
}

HELPER_PROGRAM(fillTheQueue) {
  initialise();
  startInvocation("of the killed process");
  blockUntilTheQueueIsFull();
  logger::LoggerThread::printSync("full", false);
  pause();
}

TEST_F(Faults, OfAKilledPredecessorDoNotCarryOver) {
  publish(guarding("block"));
  services.inject(Service::REPORTING, {.action = Fault::HANG});
  Process predecessor(helper("fillTheQueue"));
  ASSERT_TRUE(predecessor.waitFor("full\n"));
  ASSERT_GT(refusedRecords(predecessor.kill().out), 0);
  ASSERT_THAT(readFile(kQueueFile), ContainsRegex("QSIZE:[1-9]"));
  services.clearFaults();
  services.waitForReports(1);

  initialise();
  expectAProtectedInvocation();
}

TEST_F(Faults, OfTheTemporaryDirectoryLeaveThePolicyInForce) {
  const std::pair<unsigned long, unsigned> cases[] = {{0, 2107}, {MS_RDONLY, 2110}};
  for (const auto& [flags, code] : cases) {
    SCOPED_TRACE(code);
    publish(guarding("block") + refreshedEvery(0), std::to_string(code));
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", flags, "size=4k"), 0);
    if (flags == 0) writeFile("/tmp/filler", std::string(4096, 'x'));
    initialise();
    startInvocation();
    endInvocation();
    EXPECT_THAT(errorCodes(printed()), IsSupersetOf({code, 2104U}));
    expectAProtectedInvocation();
    TerminateZERIV();
    ASSERT_EQ(umount("/tmp"), 0);
  }
}

HELPER_PROGRAM(reportForEver) {
  initialise();
  const Busy threads(2, [] { opens("/tmp/" + std::string(3000, 'x')); });
  if (threads.waitForRounds(20)) logger::LoggerThread::printSync("reporting", false);
  pause();
}

TEST_F(Faults, OfAChildThatIsKilledWhileReportingStayItsOwn) {
  start(guarding("block"));
  for (int round = 0; round < 5; ++round) {
    Process child(helper("reportForEver"), {{"LD_PRELOAD", ""}});
    ASSERT_TRUE(child.waitFor("reporting"));
  }
  endInvocation();
  EXPECT_THAT(errorCodes(printed()), IsEmpty());
  EXPECT_THAT(services.items("file"), SizeIs(1));
  expectAProtectedInvocation();
}

}  // namespace
}  // namespace quorvel::test
