#include <fcntl.h>
#include <grp.h>
#include <mqueue.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <regex>
#include <thread>

#include "Invocation.h"
#include "logger/StandardOutput.h"
#include "report/HandleRegistry.h"

#if defined(__SANITIZE_THREAD__)
// The function of functionTakesOurNumbers takes the numbers of our descriptors while the worker
// looks at them, as a host may. That look is what tells the transport which came first.
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_suppressions() {
  return "race:quorvel::utils::identityOf\nrace:standardOutputTakenHelper\n";
}
#endif

namespace quorvel::test {
namespace {

using namespace logger;
using namespace std::string_literals;
using namespace testing;

constexpr char kQueueName[] = "/yux_reports_queue";

std::string bigEndian(uint64_t value, int size) {
  std::string bytes;
  while (size-- > 0) bytes += static_cast<char>(value >> (8 * size));
  return bytes;
}

std::string record(unsigned type, const std::string& payload = "") {
  return bigEndian(type, 4) + payload;
}

/// Writes to the queue as any process of the function could.
void enqueue(const std::string& bytes, unsigned priority = 30) {
  mq_attr attributes{.mq_maxmsg = 10, .mq_msgsize = 8096};
  const mqd_t queue = mq_open(kQueueName, O_WRONLY | O_CREAT, 0660, &attributes);
  EXPECT_EQ(mq_send(queue, bytes.data(), bytes.size(), priority), 0);
  mq_close(queue);
}

long queuedRecords() {
  const mqd_t queue = mq_open(kQueueName, O_RDONLY);
  mq_attr attributes{};
  EXPECT_EQ(mq_getattr(queue, &attributes), 0);
  mq_close(queue);
  return attributes.mq_curmsgs;
}

int descriptorsOf(const LoggerThread& transport) {
  int count = 0;
  for (int fd = -1; fd < 256; ++fd) count += transport.isQueueFd(fd);
  return count;
}

/// The transport's descriptors by what they are for; -1 for one that it does not have.
struct Ours {
  int read = -1;
  int write = -1;
  int output = -1;
};

Ours ourDescriptors(const LoggerThread& transport) {
  Ours ours;
  for (int fd = 0; fd < 256; ++fd) {
    mq_attr attributes{};
    if (!transport.isQueueFd(fd)) continue;
    if (mq_getattr(fd, &attributes) != 0) {
      ours.output = fd;
    } else {
      ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? ours.read : ours.write) = fd;
    }
  }
  return ours;
}

class Transport : public InvocationTest {
 protected:
  /// Keeps the worker inside a post until releaseWorker().
  void holdWorker() {
    services.inject(Service::REPORTING, {.action = Fault::HANG});
    sendFile("alert", "/tmp/held");
    services.waitForRequests(Service::REPORTING, 1);
  }
  void releaseWorker() { services.clearFaults(); }

  void expectWorkerAlive() {
    Log::printAsync("still here");
    EXPECT_TRUE(output.waitFor("still here"));
  }
};

HELPER_PROGRAM(childThatLogs) {
  setLogLevel(Level::WARNING);
  YUX_WARNING(1);
  const FakeEngine engine({.isMainProcess = false});
  YUX_WARNING(2);
}

TEST_F(Transport, PrintsTheLinesOfAChildInTheMainProcess) {
  const Outcome child = run(helper("childThatLogs"));
  engine->flush();
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(logCodes(output.text()), (Codes{1, 2}));
  EXPECT_TRUE(exists(kQueueFile));
}

TEST_F(Transport, OwnsItsQueueAndDescriptorsWhileItLives) {
  const mqd_t queue = mq_open(kQueueName, O_RDONLY);
  mq_attr attributes{};
  ASSERT_EQ(mq_getattr(queue, &attributes), 0);
  EXPECT_EQ(attributes.mq_maxmsg, 10);
  EXPECT_EQ(attributes.mq_msgsize, 8096);
  // Both ends of the queue, and the copy of standard output.
  EXPECT_EQ(descriptorsOf(*engine->transport()), 3);

  Log::printAsync("last words");
  engine.reset();
  EXPECT_THAT(output.text(), HasSubstr("last words\n"));
  EXPECT_FALSE(exists(kQueueFile));
}

/// Not the user of the test, whose processes may not remove what this one owns.
constexpr uid_t kStranger = 4321;
constexpr uid_t kAnotherUser = 4322;

/// A queue that someone else made. The descriptor is theirs to read from.
mqd_t leaveQueue(const mq_attr* sizes, mode_t mode, std::optional<uid_t> owner) {
  mq_attr attributes = sizes ? *sizes : mq_attr{};
  const mode_t mask = umask(0);
  mqd_t queue = -1;
  // A worker that looks where the name leads may make its own again before this one is made.
  while ((queue = mq_open(kQueueName, O_RDWR | O_CREAT | O_EXCL, mode,
                          sizes ? &attributes : nullptr)) < 0 &&
         errno == EEXIST) {
    mq_unlink(kQueueName);
  }
  umask(mask);
  EXPECT_GE(queue, 0);
  // Only a root can give a file away, and only where the other user exists (no user namespace).
  if (owner) {
    EXPECT_EQ(fchown(queue, *owner, *owner), 0) << "needs root: " << strerror(errno);
  }
  return queue;
}

TEST_F(Transport, MakesAgainAQueueThatIsNotItsOwn) {
  const mq_attr ours{.mq_maxmsg = 10, .mq_msgsize = 8096};
  const mq_attr small{.mq_maxmsg = 10, .mq_msgsize = 100};
  const mq_attr few{.mq_maxmsg = 3, .mq_msgsize = 8096};
  const struct {
    const mq_attr* left;  ///< Null: the system's default sizes.
    mode_t mode;
    std::optional<uid_t> owner;
    const char* found;  ///< What warning 1902 says it was found with; null: no warning.
  } cases[] = {
      {nullptr, 0660, {}, " records of "},
      {&small, 0660, {}, "with 10 records of 100 bytes, created again"},
      {&few, 0660, {}, "with 3 records of 8096 bytes, created again"},
      {&ours, 0666, {}, "with mode 0666, created again"},
      {&ours, 0604, {}, "with mode 0604, created again"},
      {&ours, 0660, kStranger, "with owner 4321, created again"},
      {&small, 0606, kStranger, "with 10 records of 100 bytes, owner 4321, mode 0606, created"},
      {&ours, 0660, {}, nullptr},
      {&ours, 0600, {}, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    engine.reset();
    services.forget();
    const mqd_t stranger = leaveQueue(row.left, row.mode, row.owner);
    ASSERT_GE(stranger, 0);
    const std::string leftBehind = record(LOG_MESSAGE, "left behind");
    ASSERT_EQ(mq_send(stranger, leftBehind.data(), leftBehind.size(), 30), 0);
    output.take();

    setLogLevel(Level::WARNING);
    engine.emplace(FakeEngine::Settings{.reportEndpoint = services.reportEndpoint()});
    Log::printAsync(std::string(200, 'x'));
    EXPECT_TRUE(sendFile("alert", "/tmp/a"));
    endInvocation();

    const std::string text = output.take();
    const bool madeAgain = row.found != nullptr;
    EXPECT_EQ(logCodes(text), madeAgain ? Codes{1902} : Codes{});
    if (madeAgain) {
      EXPECT_THAT(logTexts(text, 1902), ElementsAre(HasSubstr(row.found)));
    }
    EXPECT_EQ(text.find("left behind") == text.npos, madeAgain);
    EXPECT_THAT(linesOf(text), Contains(std::string(200, 'x')));
    EXPECT_THAT(services.items("file"), SizeIs(1));

    // The queue in use is ours alone; theirs, if it was made again, got nothing of ours.
    const mqd_t now = mq_open(kQueueName, O_RDONLY);
    mq_attr sizes{};
    ASSERT_EQ(mq_getattr(now, &sizes), 0);
    EXPECT_EQ(std::pair(sizes.mq_maxmsg, sizes.mq_msgsize),
              std::pair(ours.mq_maxmsg, ours.mq_msgsize));
    struct stat inUse {};
    struct stat theirs {};
    ASSERT_EQ(fstat(now, &inUse), 0);
    ASSERT_EQ(fstat(stranger, &theirs), 0);
    mq_close(now);
    EXPECT_EQ(inUse.st_uid, geteuid());
    EXPECT_EQ(inUse.st_mode & 07, 0U);
    EXPECT_EQ(inUse.st_ino != theirs.st_ino, madeAgain);
    if (madeAgain) {
      ASSERT_EQ(mq_getattr(stranger, &sizes), 0);
      EXPECT_EQ(sizes.mq_curmsgs, 1);
    }
    mq_close(stranger);
  }
}

std::pair<dev_t, ino_t> identityOf(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0) << fd;
  return {status.st_dev, status.st_ino};
}

TEST_F(Transport, PrintsWhereStandardOutputWentWhenItStarted) {
  const int copy = ourDescriptors(*engine->transport()).output;
  ASSERT_GE(copy, 50);
  EXPECT_EQ(fcntl(copy, F_GETFD), FD_CLOEXEC);
  EXPECT_EQ(identityOf(copy), identityOf(STDOUT_FILENO));

  const MemoryFile elsewhere;
  const int saved = dup(STDOUT_FILENO);
  dup2(elsewhere.fd(), STDOUT_FILENO);
  Log::printAsync("while elsewhere");
  engine->flush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(elsewhere.text(), "");
  EXPECT_EQ(output.take(), "while elsewhere\n");
}

/// Files that the function opens after it closed everything, enough for all our numbers.
constexpr int kFunctionFiles = 60;

/// A main process whose function takes the transport's numbers in the way that arguments[1]
/// names: dup2 of its own file onto one of them, or closing all from 3. It then opens files of
/// its own in the directory arguments[0], logs, and starts a child that logs. Further arguments
/// change that: with "queue goes" the queue goes too; with "no files" the function opens no files
/// after closing them all, so that our sides are opened again under each other's old numbers;
/// with "files at 50" it puts two files of its own at 50 and 51, as a function that keeps its
/// numbers out of the usual way does; with "child first" the child logs before the main process.
HELPER_PROGRAM(functionTakesOurNumbers) {
  const std::filesystem::path directory = arguments.at(0);
  const std::string& way = arguments.at(1);
  const auto has = [&](const char* option) {
    return std::ranges::find(arguments, option) != arguments.end();
  };
  const bool queueGoes = has("queue goes");
  setLogLevel(Level::ERROR);
  std::optional<FakeEngine> engine(std::in_place);
  const Ours before = ourDescriptors(*engine->transport());
  EXPECT_GE(std::min({before.read, before.write, before.output}), 50);
  if (queueGoes) {
    // And it cannot be made again.
    mq_unlink(kQueueName);
    const rlimit none{0, 0};
    EXPECT_EQ(setrlimit(RLIMIT_MSGQUEUE, &none), 0);
  }

  const auto openFile = [&](const std::string& name) {
    return open((directory / name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  };
  std::vector<int> files = {openFile("function.log")};
  if (way == "closefrom" || way == "close_range") {
    if (way == "closefrom") {
      closefrom(3);
    } else {
      close_range(3, ~0U, 0);
    }
    files = {openFile("function.log")};
  } else {
    const int taken = way == "read" ? before.read : way == "write" ? before.write : before.output;
    ASSERT_EQ(dup2(files[0], taken), taken);
    files.push_back(taken);
  }
  if (has("files at 50")) {
    // Put there whatever holds them: the worker may have opened its side again meanwhile.
    for (const int number : {50, 51}) {
      const int file = openFile("at-" + std::to_string(number));
      ASSERT_EQ(dup3(file, number, O_CLOEXEC), number);
      close(file);
      files.push_back(number);
    }
  }
  for (int i = 0; !has("no files") && i < kFunctionFiles; ++i) {
    files.push_back(openFile("file-" + std::to_string(i)));
  }

  const bool childFirst = has("child first");
  const auto runChild = [] { EXPECT_EQ(run(helper("childThatLogs")).status, 0); };
  if (childFirst) runChild();
  Log::printAsync("line 1");
  YUX_ERROR(7);
  Log::printAsync("line 2");
  // Long enough for a worker that had lost its queue and spun to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!childFirst) runChild();
  Log::printAsync("line 3");
  engine->flush();

  // Whatever was opened again lies above the host's numbers, and close refuses it.
  const Ours after = ourDescriptors(*engine->transport());
  for (const int fd : {after.read, after.write}) {
    if (queueGoes) continue;
    EXPECT_GE(fd, 50);
    EXPECT_TRUE(MessageQueue::mayBeOurs(fd)) << fd;
    EXPECT_THAT(files, Not(Contains(fd)));
  }
  EXPECT_THAT(files, Not(Contains(after.output)));
  engine.reset();
  // The function's files, ours once, were never closed under it.
  for (const int fd : files) EXPECT_NE(fcntl(fd, F_GETFD), -1) << fd;
}

TEST(TransportOnTakenNumbers, NeitherWritesIntoTheFunctionsFilesNorSpinsNorLosesLines) {
  // The files that the function opens: its log, 60 more unless "no files", and two at 50 and 51.
  constexpr size_t kAll = 1 + kFunctionFiles;
  constexpr size_t kAllAt50 = kAll + 2;
  const struct {
    Strings arguments;
    Matcher<Codes> errors;
    /// Lines of the child that reach the main process.
    Codes childCodes;
    size_t files;
  } cases[] = {
      {{"output"}, ElementsAre(7), {1, 2}, kAll},
      {{"read"}, ElementsAre(7), {1, 2}, kAll},
      {{"write"}, ElementsAre(7), {1, 2}, kAll},
      {{"closefrom"}, ElementsAre(7), {1, 2}, kAll},
      {{"close_range"}, ElementsAre(7), {1, 2}, kAll},
      // The write side comes back under the read side's old number, or the other way round: the
      // two are one file, and only their access modes tell them apart.
      {{"closefrom", "no files"}, ElementsAre(7), {1, 2}, 1},
      {{"closefrom", "no files", "child first"}, ElementsAre(7), {1, 2}, 1},
      {{"closefrom", "files at 50"}, ElementsAre(7), {1, 2}, kAllAt50},
      {{"closefrom", "files at 50", "child first"}, ElementsAre(7), {1, 2}, kAllAt50},
      {{"close_range", "files at 50", "child first"}, ElementsAre(7), {1, 2}, kAllAt50},
      // The queue's name is gone as well: one error from whichever side finds that first, and
      // lines printed directly from then on.
      {{"closefrom", "queue goes"}, AnyOf(ElementsAre(1900, 7), ElementsAre(1901, 7)), {}, kAll},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const auto directory = kScratchDir / std::to_string(&row - cases);
    std::filesystem::create_directory(directory);
    Strings arguments = {directory};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
    const Outcome outcome = run(helper("functionTakesOurNumbers", arguments));
    EXPECT_EQ(outcome.status, 0) << outcome;

    EXPECT_EQ(
        static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory), {})),
        row.files);
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      EXPECT_EQ(readFile(entry.path()), "") << entry.path();
    }
    const Strings lines = linesOf(outcome.out);
    Strings ours;
    std::ranges::copy_if(lines, std::back_inserter(ours),
                         [](const std::string& line) { return line.starts_with("line "); });
    EXPECT_EQ(ours, (Strings{"line 1", "line 2", "line 3"})) << outcome;
    EXPECT_THAT(errorCodes(outcome.out), row.errors) << outcome;
    Codes warnings;
    for (const auto& line : logLines(outcome.out)) {
      if (line["level"] == "QuorvelWrn") warnings.push_back(line["code"].asUInt());
    }
    EXPECT_EQ(warnings, row.childCodes) << outcome;
    EXPECT_THAT(outcome.out, Not(HasSubstr("@@@WARNING"))) << outcome;
  }
}

/// Four threads of a main process log `kLinesEach` lines each while a fifth takes the transport's
/// numbers once, in the way that arguments[0] names, in the midst of their sends.
constexpr int kLinesEach = 25;

HELPER_PROGRAM(numbersTakenDuringSends) {
  const std::string& way = arguments.at(0);
  setLogLevel(Level::NONE);
  const FakeEngine engine;
  const Ours ours = ourDescriptors(*engine.transport());
  // Not for closefrom, which would close it too.
  std::optional<MemoryFile> functions;
  if (way != "closefrom") functions.emplace();
  std::atomic<int> sent = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          // Waiting as long as it takes for room: only a taken number may lose a line here.
          const std::string line = "line " + std::to_string(t) + " " + std::to_string(i);
          engine.transport()->writeToQueue(MessageUtils::textRecord(LOG_MESSAGE, line), 30'000);
          ++sent;
        }
      });
    }
    // Once the sends are under way.
    while (sent < 10) std::this_thread::yield();
    if (way == "closefrom") {
      closefrom(3);
    } else {
      const int taken = way == "read" ? ours.read : ours.write;
      ASSERT_EQ(dup2(functions->fd(), taken), taken);
    }
  }
  engine.flush();
  if (functions) {
    EXPECT_EQ(functions->text(), "");
  }
}

TEST(TransportOnTakenNumbers, SendsAgainWhatFoundItsNumberTakenOnTheWay) {
  for (const char* way : {"closefrom", "read", "write"}) {
    SCOPED_TRACE(way);
    const Outcome outcome = run(helper("numbersTakenDuringSends", {way}));
    EXPECT_EQ(outcome.status, 0) << outcome;
    Strings lines = linesOf(outcome.out);
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("line "); });
    EXPECT_THAT(lines, SizeIs(4 * kLinesEach)) << outcome;
    std::ranges::sort(lines);
    EXPECT_EQ(std::ranges::unique(lines).size(), 0U) << outcome;
    EXPECT_THAT(outcome.out, Not(HasSubstr("@@@WARNING"))) << outcome;
  }
}

TEST_F(Transport, DropsARecordRatherThanWaitForRoom) {
  holdWorker();
  for (int i = 0; i < 10; ++i) Log::printAsync("fits");
  errno = EDOM;
  setLogLevel(Level::ERROR);
  YUX_ERROR(1);
  EXPECT_EQ(errno, EDOM);
  EXPECT_TRUE(sendFile("alert", "/tmp/dropped"));
  EXPECT_THAT(linesOf(output.take()),
              AllOf(SizeIs(2), Each("@@@WARNING Failed writing to Q. errno Connection timed out")));

  releaseWorker();
  engine->flush();
  EXPECT_EQ(linesOf(output.take()), Strings(10, "fits"));
  EXPECT_THAT(services.reports(), SizeIs(1));
}

TEST_F(Transport, QueuesRecordsAtOnePriorityAndSignalsBehindAllOfThem) {
  holdWorker();
  enqueue(record(LOG_MESSAGE, "29"), 29);
  Log::printAsync("ours");
  enqueue(record(LOG_MESSAGE, "31"), 31);
  releaseWorker();
  engine->flush();
  EXPECT_EQ(linesOf(output.take()), (Strings{"31", "ours", "29"}));

  // What is queued while a flush waits in the queue still comes before it, at any priority.
  holdWorker();
  auto flushed = std::async(std::launch::async, [&] { engine->flush(); });
  ASSERT_TRUE(eventually([] { return queuedRecords() == 1; }));
  Log::printAsync("after the flush");
  enqueue(record(LOG_MESSAGE, "lowest after the flush"), 1);
  releaseWorker();
  flushed.get();
  EXPECT_EQ(linesOf(output.take()), (Strings{"after the flush", "lowest after the flush"}));

  // So does what is queued behind the stop record; it would vanish with the queue otherwise.
  holdWorker();
  auto stopped = std::async(std::launch::async, [&] { engine->transport()->stopWorker(); });
  // The flush that comes first times out, and the stop record follows it.
  ASSERT_TRUE(eventually([] { return queuedRecords() == 2; }));
  enqueue(record(LOG_MESSAGE, "lowest after the stop"), 1);
  releaseWorker();
  stopped.get();
  EXPECT_THAT(linesOf(output.take()), Contains("lowest after the stop"));
}

TEST_F(Transport, CutsAnOverlongLine) {
  const std::string line(8996, 'x');
  Log::printAsync(line);
  engine->flush();
  EXPECT_THAT(linesOf(output.text()),
              ElementsAre("Message " + line + " length 9000 exceeds max size, trim message",
                          line.substr(0, 8092)));
}

TEST_F(Transport, FlushesForItsOwnRecordAfterAFlushThatTimedOut) {
  const std::string timedOut = "ERROR: sem_timedwait failed with errno: Connection timed out\n";
  holdWorker();
  engine->transport()->waitForQueueEmpty(100);
  EXPECT_EQ(output.take(), timedOut);
  releaseWorker();
  // Behind the abandoned flush, so that has been answered when this is printed.
  enqueue(record(LOG_MESSAGE, "drained"), 0);
  ASSERT_TRUE(output.waitFor("drained\n"));
  output.take();

  services.forget();
  holdWorker();
  engine->transport()->waitForQueueEmpty(100);
  EXPECT_EQ(output.take(), timedOut);
  releaseWorker();
  engine->flush();
  EXPECT_THAT(services.reports(), SizeIs(1));
  EXPECT_EQ(output.take(), "");
}

TEST_F(Transport, IgnoresSignalsThatOthersSendOrLeftBehind) {
  engine.reset();
  enqueue(record(STOP_SIGNAL), 0);
  enqueue(record(FLUSH_SIGNAL), 0);
  engine.emplace(FakeEngine::Settings{.reportEndpoint = services.reportEndpoint()});
  enqueue(record(STOP_SIGNAL));
  enqueue(record(LOG_MESSAGE, "drained"), 0);
  ASSERT_TRUE(output.waitFor("drained"));

  sendFile("alert", "/tmp/a");
  engine->flush();
  EXPECT_THAT(services.reports(), SizeIs(1));
}

TEST_F(Transport, SurvivesTheEndOfAForkedCopy) {
  engine->flush();
  EXPECT_EQ(runForked([&] {
              Log::printAsync("from the copy");
              engine->flush();
              engine.reset();
            }),
            0);
  engine->flush();
  EXPECT_EQ(output.take(), "from the copy\n");
  EXPECT_TRUE(exists(kQueueFile));
  expectWorkerAlive();
}

TEST_F(Transport, PrintsTheWorkersOwnLinesEvenWhenTheQueueIsFull) {
  holdWorker();
  for (int i = 0; i < 10; ++i) enqueue(record(3));
  setLogLevel(Level::ERROR);
  releaseWorker();
  engine->flush();
  EXPECT_THAT(logTexts(output.text(), 2500), SizeIs(10));
  EXPECT_THAT(logTexts(output.text(), 1906), SizeIs(10));
  EXPECT_THAT(output.text(), Not(HasSubstr("WARNING")));
}

TEST_F(Transport, DropsBadRecordsAndGoesOn) {
  const uint64_t handle =
      HandleRegistry::add(IPReport::create(kInfo, "", "alert", "::1", "1"), 4096);
  const struct {
    std::string bytes;
    Codes errors;
  } cases[] = {
      {"", {1905}},
      {"\0\0\4"s, {1906}},
      {record(0), {2500, 1906}},
      {record(5, "text"), {2500, 1906}},
      {record(128 | 64, "{}"), {2500, 1906}},
      {record(128, R"({"file": [{"filename": "/tmp/cut)"), {2502, 1906}},
      {record(128, "[]"), {2502, 1906}},
      {record(128, std::string(8000, '[')), {2502, 1906}},
      {record(4096, "short"), {1906}},
      {record(4096, bigEndian(handle + 1, 8)), {1906}},
      {record(8, bigEndian(handle, 8)), {1906}},
      {record(64, bigEndian(handle, 8)), {1906}},
      // The genuine record is none the worse for the forgeries, and works once.
      {record(4096, bigEndian(handle, 8)), {}},
      {record(4096, bigEndian(handle, 8)), {1906}},
  };
  setLogLevel(Level::ERROR);
  for (const auto& row : cases) {
    enqueue(row.bytes);
    engine->flush();
    EXPECT_EQ(errorCodes(output.take()), row.errors) << "row " << &row - cases;
  }
  EXPECT_THAT(services.reports(), SizeIs(1));
  EXPECT_THAT(services.items("ip"), SizeIs(1));
}

TEST_F(Transport, ReadsMistypedMembersOfATextRecordAsEmpty) {
  engine->mode = Mode::INLINE;
  enqueue(record(128, R"({"functionId": "f", "file": []})"));
  enqueue(record(128, R"({"functionId": "f", "requestId": 1, "file": [7]})"));
  enqueue(record(128, R"({"functionId": "f", "file": [{"filename": {}, "mode": 1, "x": "y"}]})"));
  enqueue(record(131072, R"({"functionId": "f", "profile": [{"IO": 3, "API": "x", "": 1}]})"));
  engine->flush();
  const auto empty =
      json(R"({"filename": "", "mode": "", "type": "", "processCallStackInfo": ""})");
  EXPECT_THAT(services.items("file"), ElementsAre(empty, empty, empty));
  EXPECT_THAT(services.items("profile"), ElementsAre(json(R"({"IO": 3.0})")));
}

TEST_F(Transport, TakesItemsFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kItems = 50;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kItems; ++i) {
          sendFile("report", "/tmp/a");
          engine->flush();
        }
      });
    }
  }
  endInvocation();
  EXPECT_EQ(services.items("file").at(0)["count"], kThreads * kItems);
}

TEST(TransportStart, PrintsPendingLinesFirstAndFramesThemForPython) {
  const CapturedOutput output;
  Log::printAsync("early");
  const FakeEngine engine({.runtime = types::PYTHON38});
  Log::printAsync("late");
  engine.flush();
  EXPECT_EQ(output.text(), "\nearly\n\nlate\n");
}

TEST(TransportStart, FallsBackOnStandardOutputWithoutAQueue) {
  const rlimit none{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &none), 0);
  CapturedOutput output;
  setLogLevel(Level::ERROR);
  const FakeEngine engine;
  EXPECT_EQ(errorCodes(output.take()), Codes{1901});
  Log::printAsync("a line");
  EXPECT_EQ(output.take(), "Queue has not opened, using cout instead\na line\n");
}

TEST(TransportStart, FallsBackOnStandardOutputWhenAStrangersQueueCannotBeRemoved) {
  const mq_attr small{.mq_maxmsg = 10, .mq_msgsize = 100};
  const mq_attr ours{.mq_maxmsg = 10, .mq_msgsize = 8096};
  for (const mq_attr* sizes : {&small, &ours}) {
    SCOPED_TRACE(sizes->mq_msgsize);
    const mqd_t stranger = leaveQueue(sizes, 0666, kStranger);
    ASSERT_GE(stranger, 0);
    // Another user may not remove it: the queues' directory is sticky.
    const auto asAnotherUser = [] {
      ASSERT_EQ(setgroups(0, nullptr), 0);
      ASSERT_EQ(setgid(kAnotherUser), 0);
      ASSERT_EQ(setuid(kAnotherUser), 0);
      CapturedOutput output;
      setLogLevel(Level::WARNING);
      const FakeEngine engine;
      const std::string start = output.take();
      EXPECT_EQ(logCodes(start), (Codes{1902, 1901}));
      EXPECT_THAT(logTexts(start, 1902),
                  ElementsAre(EndsWith(", cannot be removed: Permission denied")));
      const std::string line(200, 'x');
      Log::printAsync(line);
      EXPECT_EQ(output.take(), "Queue has not opened, using cout instead\n" + line + "\n");
      // Only the copy of standard output that the lines go to.
      const Ours kept = ourDescriptors(*engine.transport());
      EXPECT_EQ(std::pair(kept.read, kept.write), std::pair(-1, -1));
      EXPECT_GE(kept.output, 50);
    };
    EXPECT_EQ(runForked(asAnotherUser), 0);
    mq_attr attributes{};
    ASSERT_EQ(mq_getattr(stranger, &attributes), 0);
    EXPECT_EQ(attributes.mq_curmsgs, 0);
    mq_close(stranger);
    mq_unlink(kQueueName);
  }
}

/// A main process whose queue's name another user takes while the library is not looking. The
/// function closes all from 3 when arguments[0] is "closefrom", and keeps its hands off our
/// descriptors for a while when it is "kept"; the name is then removed and made again with the mode
/// arguments[1] (octal) by the user arguments[2]. Lines of the main process and of a child follow.
HELPER_PROGRAM(strangerTakesTheName) {
  const bool closesAll = arguments.at(0) == "closefrom";
  const mode_t mode = static_cast<mode_t>(std::stoul(arguments.at(1), nullptr, 8));
  const uid_t owner = static_cast<uid_t>(std::stoul(arguments.at(2)));
  setLogLevel(Level::WARNING);
  std::optional<FakeEngine> engine(std::in_place);
  if (closesAll) closefrom(3);
  mq_unlink(kQueueName);
  const mq_attr ours{.mq_maxmsg = 10, .mq_msgsize = 8096};
  const mqd_t stranger = leaveQueue(&ours, mode, owner);
  ASSERT_GE(stranger, 0);
  // The worker, which looks where the name leads a second apart at the most, finds it too.
  if (!closesAll) std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  Log::printAsync("line 1");
  EXPECT_EQ(run(helper("childThatLogs")).status, 0);
  Log::printAsync("line 2");
  engine->transport()->waitForQueueEmpty(5000);
  // Returns although the name no longer leads to the queue that the worker read at first.
  engine.reset();
  mq_attr theirs{};
  ASSERT_EQ(mq_getattr(stranger, &theirs), 0);
  EXPECT_EQ(theirs.mq_curmsgs, 0);
}

TEST(TransportOnTakenNumbers, OpensOnlyItsOwnQueueByNameAndStopsWhereverItWent) {
  const std::string stranger = std::to_string(kStranger);
  const std::string us = std::to_string(geteuid());
  const struct {
    Strings arguments;
    /// What warning 1902 of the main process says it found, if it finds anything.
    const char* found;
    /// Lines of the child that reach the main process.
    Codes childCodes;
  } cases[] = {
      // The main process opens the queue again, finds the stranger's, and makes its own.
      {{"closefrom", "666", stranger}, "owner 4321, mode 0666, created again", {1, 2}},
      {{"closefrom", "660", stranger}, "owner 4321, created again", {1, 2}},
      {{"closefrom", "606", us}, "mode 0606, created again", {1, 2}},
      // The main process keeps its hands off: its worker follows the name all the same.
      {{"kept", "666", stranger}, "owner 4321, mode 0666, created again", {1, 2}},
      {{"kept", "660", stranger}, "owner 4321, created again", {1, 2}},
      {{"kept", "606", us}, "mode 0606, created again", {1, 2}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const Outcome outcome = run(helper("strangerTakesTheName", row.arguments));
    EXPECT_EQ(outcome.status, 0) << outcome;
    Strings lines = linesOf(outcome.out);
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("line "); });
    EXPECT_EQ(lines, (Strings{"line 1", "line 2"})) << outcome;
    Codes warnings;
    for (const auto& line : logLines(outcome.out)) {
      if (line["level"] == "QuorvelWrn" && line["code"] != 1902) {
        warnings.push_back(line["code"].asUInt());
      }
    }
    EXPECT_EQ(warnings, row.childCodes) << outcome;
    if (row.found) {
      EXPECT_THAT(logTexts(outcome.out, 1902), ElementsAre(HasSubstr(row.found))) << outcome;
    } else {
      EXPECT_THAT(logTexts(outcome.out, 1902), IsEmpty()) << outcome;
    }
    EXPECT_THAT(errorCodes(outcome.out), IsEmpty()) << outcome;
    EXPECT_THAT(outcome.out, Not(HasSubstr("@@@WARNING"))) << outcome;
  }
}

/// Lines printed while another thread switches descriptor 1 between a file of its own and
/// standard output, as output-capturing test tools do. arguments[0] says why the lines cannot use
/// the copy of standard output that the main process keeps: there is "no queue" and so no copy,
/// or the function "closes all" from 3, the copy with it.
constexpr int kSwitchedAlerts = 2000;

HELPER_PROGRAM(standardOutputSwitched) {
  const std::string& why = arguments.at(0);
  if (why == "no queue") {
    const rlimit none{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &none), 0);
  }
  setLogLevel(Level::NONE);
  const FakeEngine engine;
  if (why == "closes all") closefrom(3);
  // Without a queue each line was printed at once, and a flush would wait in vain.
  const auto flush = [&] {
    if (why != "no queue") engine.flush();
  };
  const std::string path = kScratchDir / ("switched-" + std::to_string(getpid()));
  const int own = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int standard = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(own, 0);
  Log::printAsync("before");
  flush();
  std::atomic<bool> done = false;
  std::jthread switcher([&] {
    while (!done) {
      dup2(own, STDOUT_FILENO);
      dup2(standard, STDOUT_FILENO);
    }
  });
  for (int i = 0; i < kSwitchedAlerts; ++i) Log::printAsync("alert " + std::to_string(i));
  flush();
  done = true;
  switcher.join();
  Log::printAsync("after");
  flush();
  EXPECT_EQ(readFile(path), "");
}

TEST(TransportStart, PrintsNothingIntoAFileThatTheFunctionSwitchesStandardOutputTo) {
  for (const char* why : {"no queue", "closes all"}) {
    SCOPED_TRACE(why);
    const Outcome outcome = run(helper("standardOutputSwitched", {why}));
    EXPECT_EQ(outcome.status, 0) << outcome;
    // A line printed while descriptor 1 is the function's file goes nowhere. The rest arrive once,
    // whole and in order: all that was printed while standard output stood still.
    Strings ours;
    std::vector<int> alerts;
    for (const auto& line : linesOf(outcome.out)) {
      if (std::smatch number; std::regex_match(line, number, std::regex("alert ([0-9]+)"))) {
        alerts.push_back(std::stoi(number[1]));
        if (ours.empty() || ours.back() != "alerts") ours.emplace_back("alerts");
      } else if (line == "before" || line == "after") {
        ours.push_back(line);
      } else {
        EXPECT_THAT(line, AnyOf(IsEmpty(), StartsWith("Queue has not opened, using cout instead"),
                                // A slow worker may leave no room for some.
                                StartsWith("@@@WARNING Failed writing to Q.")))
            << outcome;
      }
    }
    EXPECT_THAT(ours,
                AnyOf(ElementsAre("before", "alerts", "after"), ElementsAre("before", "after")))
        << outcome;
    EXPECT_EQ(std::ranges::adjacent_find(alerts, std::greater_equal<>()), alerts.end()) << outcome;
    EXPECT_THAT(alerts, Each(Lt(kSwitchedAlerts)));
  }
}

/// Lines of a main process whose copy of standard output the function takes in the way that
/// arguments[0] names: "read-only" puts a descriptor of the same file that only reads under the
/// copy's number; "nofile 51" puts a file there where no other number from 50 on is free; "dup2
/// loop" has a
/// thread put a file of its own at 50 and close it, over and over, after closing all from 3.
HELPER_PROGRAM(standardOutputTaken) {
  const std::string& way = arguments.at(0);
  setLogLevel(Level::NONE);
  if (way == "nofile 51") {
    const rlimit few{51, 51};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  }
  std::optional<FakeEngine> engine(std::in_place);
  const int copy = ourDescriptors(*engine->transport()).output;
  if (way == "dup2 loop") closefrom(3);
  const std::string path = kScratchDir / ("taken-" + std::to_string(getpid()));
  const int own = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(own, 0);
  std::atomic<bool> done = false;
  std::atomic<int> closedUnderIt = 0;
  struct stat file {};
  std::jthread host;
  if (way == "read-only") {
    ASSERT_GE(copy, 50);
    const int reading = open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    ASSERT_EQ(dup2(reading, copy), copy);
    close(reading);
  } else if (way == "nofile 51") {
    // The only number from 50 on is the function's now, and the copy cannot be taken there again.
    ASSERT_EQ(copy, 50);
    ASSERT_EQ(dup2(own, copy), copy);
  } else {
    ASSERT_EQ(fstat(own, &file), 0);
    host = std::jthread([&] {
      while (!done) {
        // Refused with EBUSY while an open of ours is putting its file there.
        if (dup2(own, 50) != 50) continue;
        struct stat now {};
        if (fstat(50, &now) != 0 || now.st_ino != file.st_ino) ++closedUnderIt;
        close(50);
      }
    });
  }
  const int lines = way == "dup2 loop" ? 2000 : 8;
  for (int i = 0; i < lines; ++i) {
    engine->transport()->writeToQueue(
        MessageUtils::textRecord(LOG_MESSAGE, "line " + std::to_string(i)), 30'000);
  }
  engine->flush();
  done = true;
  if (host.joinable()) host.join();
  engine.reset();
  EXPECT_EQ(closedUnderIt, 0);
  // A dup2 of the function's onto our copy between our look and our write costs the line in
  // flight, and the copy is then taken again where the function does not put its file.
  EXPECT_THAT(linesOf(readFile(path)), SizeIs(Le(2)));
}

TEST(TransportStart, PrintsEveryLineOnceWhenTheFunctionTakesTheCopyOfStandardOutput) {
  for (const char* way : {"read-only", "nofile 51", "dup2 loop"}) {
    SCOPED_TRACE(way);
    const Outcome outcome = run(helper("standardOutputTaken", {way}));
    EXPECT_EQ(outcome.status, 0) << outcome;
    Strings lines = linesOf(outcome.out);
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("line "); });
    const size_t expected = std::string_view(way) == "dup2 loop" ? 2000 : 8;
    if (expected == 8) {
      EXPECT_THAT(lines, SizeIs(8)) << outcome;
    } else {
      // Each line once, bar the few that the function's dup2 took in flight.
      EXPECT_THAT(lines, SizeIs(AllOf(Le(expected), Ge(expected - 2)))) << outcome;
    }
    std::ranges::sort(lines);
    EXPECT_EQ(std::ranges::unique(lines).size(), 0U) << outcome;
  }
}

/// A main process that runs out of descriptors for a moment: it closes all from 3, takes every
/// free number, sends 5 records, gives the numbers back and sends 5 more.
HELPER_PROGRAM(descriptorsRunOut) {
  setLogLevel(Level::NONE);
  const rlimit few{200, 200};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  const FakeEngine engine;
  closefrom(3);
  std::vector<int> taken;
  for (int fd = 0; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  const auto send = [&](int from) {
    for (int i = from; i < from + 5; ++i) {
      EXPECT_TRUE(engine.transport()->writeToQueue(
          MessageUtils::textRecord(LOG_MESSAGE, "line " + std::to_string(i))));
    }
  };
  send(0);
  // Long enough for the worker to find its side lost and try again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const int fd : taken) close(fd);
  send(5);
  engine.flush();
}

TEST(TransportOnTakenNumbers, KeepsWhatCannotBeSentWhileThereAreNoDescriptors) {
  const Outcome outcome = run(helper("descriptorsRunOut"));
  EXPECT_EQ(outcome.status, 0) << outcome;
  Strings lines = linesOf(outcome.out);
  std::erase_if(lines, [](const std::string& line) { return !line.starts_with("line "); });
  Strings expected;
  for (int i = 0; i < 10; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(lines, expected) << outcome;
  EXPECT_THAT(errorCodes(outcome.out), IsEmpty()) << outcome;
  EXPECT_THAT(outcome.out, Not(HasSubstr("Queue has not opened"))) << outcome;
}

/// A main process whose queue's name the function removes, and then makes again as arguments[0]
/// says: "ours" with our owner, sizes and mode, "small" with other sizes, or "not" at all. Five
/// children that log follow, once the name leads to a queue again.
HELPER_PROGRAM(queueNameMoves) {
  const std::string& how = arguments.at(0);
  setLogLevel(Level::WARNING);
  const FakeEngine engine;
  ASSERT_EQ(mq_unlink(kQueueName), 0);
  if (how != "not") {
    mq_attr sizes{.mq_maxmsg = 10, .mq_msgsize = how == "small" ? 100 : 8096};
    const mqd_t again = mq_open(kQueueName, O_WRONLY | O_CREAT | O_CLOEXEC, 0660, &sizes);
    ASSERT_GE(again, 0);
    mq_close(again);
  }
  // Until the worker has made its own where there is none, or none as ours.
  ASSERT_TRUE(eventually([] {
    const mqd_t queue = mq_open(kQueueName, O_RDONLY | O_CLOEXEC);
    mq_attr sizes{};
    const bool ours = queue >= 0 && mq_getattr(queue, &sizes) == 0 && sizes.mq_msgsize == 8096;
    if (queue >= 0) mq_close(queue);
    return ours;
  }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(run(helper("childThatLogs")).status, 0);
  Log::printAsync("line 1");
  // The worker looks where the name leads on each wake, a second apart at the most.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  engine.flush();
}

TEST(TransportOnTakenNumbers, FollowsItsQueuesNameWhereverTheFunctionMakesItAgain) {
  for (const char* how : {"ours", "small", "not"}) {
    SCOPED_TRACE(how);
    const Outcome outcome = run(helper("queueNameMoves", {how}));
    EXPECT_EQ(outcome.status, 0) << outcome;
    Codes warnings;
    for (const auto& line : logLines(outcome.out)) {
      if (line["level"] == "QuorvelWrn" && line["code"] != 1902) {
        warnings.push_back(line["code"].asUInt());
      }
    }
    EXPECT_EQ(warnings, (Codes{1, 2, 1, 2, 1, 2, 1, 2, 1, 2})) << outcome;
    EXPECT_THAT(linesOf(outcome.out), Contains("line 1")) << outcome;
    const Matcher<Strings> found =
        std::string_view(how) == "small"
            ? Matcher<Strings>(ElementsAre(HasSubstr("10 records of 100 bytes, created again")))
            : Matcher<Strings>(IsEmpty());
    EXPECT_THAT(logTexts(outcome.out, 1902), found) << outcome;
    EXPECT_THAT(errorCodes(outcome.out), IsEmpty()) << outcome;
  }
}

TEST(TransportStart, PrintsNowhereWhenThereWasNoStandardOutput) {
  const CapturedOutput output;
  const int saved = dup(STDOUT_FILENO);
  close(STDOUT_FILENO);
  setLogLevel(Level::ERROR);
  const FakeEngine engine;
  // Whatever takes descriptor 1 later is the function's: a file, or a socket.
  const MemoryFile functions;
  ASSERT_EQ(dup2(functions.fd(), STDOUT_FILENO), STDOUT_FILENO);
  Log::printAsync("a line");
  YUX_ERROR(7);
  engine.flush();
  EXPECT_EQ(functions.text(), "");
  // Nor does standard output that comes back later make a difference.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  Log::printAsync("another line");
  engine.flush();
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(functions.text(), "");
}

TEST(TransportStart, IsSilentInAChildWithoutAQueue) {
  const Outcome child = run(helper("childThatLogs"));
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.out, "");
  EXPECT_FALSE(exists(kQueueFile));
}

/// A child that looks for its queue when there is none, or only a stranger's, and logs once its
/// main process has made its own: arguments[0] appears then.
HELPER_PROGRAM(childBeforeTheQueue) {
  setLogLevel(Level::WARNING);
  const FakeEngine engine({.isMainProcess = false});
  std::puts("probed");
  std::fflush(stdout);
  const std::filesystem::path made = arguments.at(0);
  for (int i = 0; i < 10'000 && !exists(made); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(exists(made));
  YUX_WARNING(2);
}

HELPER_PROGRAM(queueMadeAfterAChildStarted) {
  if (arguments.at(0) == "a stranger's queue") {
    mq_attr attributes{};
    attributes.mq_maxmsg = 2;
    attributes.mq_msgsize = 64;
    const mqd_t stranger = mq_open(kQueueName, O_CREAT | O_RDWR, 0600, &attributes);
    ASSERT_NE(stranger, -1);
    mq_close(stranger);
  }
  const std::filesystem::path made = kScratchDir / ("made-" + std::to_string(getpid()));
  Process child(helper("childBeforeTheQueue", {made}));
  ASSERT_TRUE(child.waitFor("probed"));
  setLogLevel(Level::WARNING);
  const FakeEngine engine;
  writeFile(made, "");
  EXPECT_EQ(child.wait().status, 0);
  engine.flush();
}

TEST(TransportOfAChild, SendsToAQueueThatItsMainProcessMadeAfterItStarted) {
  for (const char* before : {"no queue", "a stranger's queue"}) {
    SCOPED_TRACE(before);
    const Outcome outcome = run(helper("queueMadeAfterAChildStarted", {before}));
    EXPECT_EQ(outcome.status, 0) << outcome;
    EXPECT_THAT(logCodes(outcome.out), Contains(2)) << outcome;
  }
}

/// A child that runs out of descriptors: it takes every free number before its transport starts
/// ("at start") or after ("after start"), sends lines 1 and 2, and gives the numbers back. It then
/// sends line 3 ("logs again") or ends at once ("ends"). Without an engine, whose calls the
/// sanitizers check with descriptors of their own.
HELPER_PROGRAM(childOutOfDescriptors) {
  const bool atStart = arguments.at(0) == "at start";
  const rlimit few{100, 100};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  std::vector<int> taken;
  const auto takeAll = [&] {
    for (int fd = 0; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  };
  std::unique_ptr<LoggerThread> transport;
  if (atStart) takeAll();
  transport = LoggerThread::create(false, false);
  if (!atStart) takeAll();
  const auto send = [&](int line) {
    EXPECT_TRUE(transport->writeToQueue(
        MessageUtils::textRecord(LOG_MESSAGE, "line " + std::to_string(line))));
  };
  send(1);
  send(2);
  for (const int fd : taken) close(fd);
  if (arguments.at(1) == "logs again") send(3);
  transport.reset();
}

TEST_F(Transport, DeliversOnceWhatAChildKeptWhileItHadNoDescriptors) {
  const struct {
    Strings arguments;
    Strings arrived;
  } cases[] = {
      {{"after start", "logs again"}, {"line 1", "line 2", "line 3"}},
      {{"at start", "logs again"}, {"line 1", "line 2", "line 3"}},
      // Nothing came after them to carry them: the end of the child does.
      {{"after start", "ends"}, {"line 1", "line 2"}},
      {{"at start", "ends"}, {"line 1", "line 2"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.arguments));
    const Outcome child = run(helper("childOutOfDescriptors", row.arguments));
    engine->flush();
    EXPECT_EQ(child.status, 0) << child;
    EXPECT_EQ(child.out, "");
    EXPECT_EQ(linesOf(output.take()), row.arrived);
  }
}

/// The function puts a file of its own with dup2 under the number of the kept copy of standard
/// output at the moment that arguments[0] names: just before our open of the copy or just after
/// it, just before our close of it or just after it. A line is printed after the open and after
/// the close.
HELPER_PROGRAM(dup2AroundTheKeptCopy) {
  const std::string& when = arguments.at(0);
  StandardOutput& output = StandardOutput::instance();
  const std::string path = kScratchDir / "function";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const auto kept = [&] {
    for (int fd = 0; fd < 1024; ++fd) {
      if (output.isCopy(fd)) return fd;
    }
    return -1;
  };
  output.noteAtStart();
  // The number that the copy is about to take.
  int number = fcntl(file, F_DUPFD, 50);
  ASSERT_GE(number, 50);
  close(number);
  const auto dup2At = [&](std::string_view moment, int at) {
    if (when != moment) return;
    ASSERT_EQ(dup2(file, at), at);
  };
  dup2At("before open", number);
  output.keepCopy();
  if (when != "before open") number = kept();
  ASSERT_GE(number, 50);
  dup2At("after open", number);
  output.write("line 1\n");
  dup2At("before close", kept());
  output.releaseCopy();
  dup2At("after close", number);
  output.write("line 2\n");
  // The function's file is still open under the number, and got nothing of ours.
  EXPECT_NE(fcntl(number, F_GETFD), -1);
  EXPECT_EQ(readFile(path), "");
}

TEST(TransportStart, PrintsEveryLineOnceWhateverOrderTheFunctionsDup2AndOurCopyComeIn) {
  for (const char* when : {"before open", "after open", "before close", "after close"}) {
    SCOPED_TRACE(when);
    const Outcome outcome = run(helper("dup2AroundTheKeptCopy", {when}));
    EXPECT_EQ(outcome.status, 0) << outcome;
    EXPECT_EQ(outcome.out, "line 1\nline 2\n") << outcome;
  }
}

/// One thread prints while another gives the kept copy of standard output back, as the
/// transport's destructor does, and the function at once puts a file of its own under that number.
constexpr int kCopiesGivenBack = 20'000;

HELPER_PROGRAM(keptCopyClosedWhilePrinting) {
  StandardOutput& output = StandardOutput::instance();
  // Noted as closed, so that a line finds only the kept copy, never a fresh one of its own.
  const int standard = dup(STDOUT_FILENO);
  close(STDOUT_FILENO);
  output.noteAtStart();
  dup2(standard, STDOUT_FILENO);
  close(standard);
  const std::string path = kScratchDir / ("function-" + std::to_string(getpid()));
  const auto openFunctions = [&] {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  };
  // The function holds every number below ours, so that its next file gets the lowest of ours
  // that is free.
  std::vector<int> below;
  int next = openFunctions();
  for (; next >= 0 && next < 50; next = openFunctions()) below.push_back(next);
  ASSERT_GE(next, 50);
  close(next);
  std::atomic<bool> done = false;
  std::atomic<int> printed = 0;
  std::jthread printer([&] {
    while (!done) {
      output.write("a line\n");
      ++printed;
    }
  });
  int given = 0;
  for (int i = 0; i < kCopiesGivenBack; ++i) {
    output.keepCopy();
    int kept = -1;
    for (int fd = 50; fd < 60 && kept < 0; ++fd) {
      if (output.isCopy(fd)) kept = fd;
    }
    output.releaseCopy();
    const int functions = openFunctions();
    if (kept < 0 || functions < 0) break;
    std::this_thread::yield();
    close(functions);
    ++given;
  }
  done = true;
  printer.join();
  EXPECT_EQ(given, kCopiesGivenBack);
  EXPECT_GT(printed, 0);
  EXPECT_EQ(readFile(path), "");
}

TEST(TransportEnd, PrintsNothingOnTheNumberOfACopyThatItGaveBack) {
  const Outcome outcome = run(helper("keptCopyClosedWhilePrinting"));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("a line"));
}

TEST(EnginePin, KeepsTheEngineFromClosing) {
  using std::chrono::milliseconds;
  EXPECT_FALSE(EnginePin());
  const FakeEngine engine;
  const auto closeElsewhere = [] {
    return std::async(std::launch::async, EnginePin::close, milliseconds(5)).get();
  };
  {
    const EnginePin outer;
    EXPECT_TRUE(EnginePin());
    EXPECT_FALSE(closeElsewhere());
  }
  EXPECT_TRUE(EnginePin());
  EXPECT_TRUE(closeElsewhere());
  EXPECT_FALSE(EnginePin());
}

}  // namespace
}  // namespace quorvel::test
