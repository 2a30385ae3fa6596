#include "system/Deployment.h"

namespace quorvel::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

using BrokenPipe = Deployment;

TEST_F(BrokenPipe, KillsABareHostThatWritesButNeverOneThatOurLinesGoTo) {
  const Strings lines = {"read,/tmp/secret", "read,/tmp/notes", "read,/tmp/notes"};
  const struct {
    const char* name;
    /// Put before the program.
    Strings wrapper;
    Strings steps;
    const char* logLevel;
    bool slowService;
    int status;
  } cases[] = {
      // The fixture does what it says: the host's own write is the end of it.
      {"bare", {}, {"brokenpipe", "print", "signals"}, nullptr, false, 128 + SIGPIPE},
      // Without a queue every line is written on the host's thread, "Queue has not opened" first.
      {"no queue",
       {"prlimit", "--msgqueue=0"},
       Strings{"brokenpipe", kInit, "start"} + lines + Strings{"complete", "signals"},
       "INFO",
       false,
       0},
      // The worker hangs in a post: the flush of the host's thread times out, and with the queue
      // full so do its sends.
      {"slow service",
       {},
       Strings{"brokenpipe", kInit, "start"} + lines + lines + lines + lines +
           Strings{"complete", "signals"},
       "INFO",
       true,
       0},
      {"slow service, summary",
       {},
       Strings{"brokenpipe", kInit, "start"} + lines + Strings{"complete", "signals"},
       nullptr,
       true,
       0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    services.forget();
    services.clearFaults();
    if (row.slowService) services.inject(Service::REPORTING, {.action = Fault::HANG});
    Environment settings = environment;
    if (row.logLevel) settings["QUORVEL_YUX_LOG_LEVEL"] = row.logLevel;
    const Outcome outcome = run(row.wrapper + Strings{kProgram} + row.steps, settings);
    services.clearFaults();
    EXPECT_EQ(outcome.status, row.status) << outcome;
    Strings outcomes;
    for (const auto& line : linesOf(outcome.out)) {
      if (line.starts_with("= ")) outcomes.push_back(line.substr(2));
    }
    ASSERT_FALSE(outcomes.empty()) << outcome;
    EXPECT_EQ(outcomes.front(), "ok") << outcome;
    // Nothing of ours reached the outcomes, which are the host's own descriptor.
    EXPECT_THAT(outcome.out, Not(HasSubstr("quorvelLog"))) << outcome;
    if (row.status == 0) {
      // The signal that our writes raised was taken, and the thread's mask is as it was.
      EXPECT_EQ(outcomes.back(), "pending 0, blocked 0") << outcome;
    }
  }
}

}  // namespace
}  // namespace quorvel::test
