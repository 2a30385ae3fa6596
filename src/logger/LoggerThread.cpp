#include "logger/LoggerThread.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <tuple>
#include <vector>

#include "logger/EngineFacts.h"
#include "logger/Log.h"
#include "logger/report/HandleRegistry.h"
#include "logger/report/MessageFactory.h"
#include "logger/report/MessageHandler.h"
#include "utils/CommonUtils.h"
#include "utils/Immortal.h"
#include "utils/Lock.h"
#include "utils/Shield.h"

namespace quorvel::logger {
namespace {

using utils::CommonUtils;
using utils::Lock;
using utils::LockId;

constexpr unsigned kRecordPriority = 30;
// Lowest, so that the worker sees a signal only after all that was queued before it.
constexpr unsigned kSignalPriority = 0;
constexpr unsigned kFinalFlushMs = 10;
// What the queue holds. A child that never stops writing must not keep the stop record waiting.
constexpr int kRecordsWhileStopping = 10;
constexpr int kStdoutTimeoutMs = 1000;
// Bounds a process in which no transport ever appears.
constexpr size_t kMaxPendingLines = 4096;

utils::Immortal<std::vector<std::string>> m_cached_msgs;
constinit thread_local const LoggerThread* t_workerOf = nullptr;
/// Where printSync() writes: standard output, or the running transport's copy of it.
constinit std::atomic<int> g_output = STDOUT_FILENO;

/// Device and inode of an open descriptor, to tell whether a number still holds the same file.
std::pair<dev_t, ino_t> identityOf(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return {};
  return {status.st_dev, status.st_ino};
}

/// For trouble with the transport itself, which bypasses the queue and the log level.
void complain(const std::string& text) { LoggerThread::printSync(text, false); }

/// What a log or text record says; signals and handles say nothing.
std::string textOf(const Record& record) {
  if (record.size() <= kRecordTypeSize) return {};
  const unsigned type = MessageUtils::readMessageType(record);
  return MessageFactory::isReportObj(type) ? "" : MessageUtils::readLogMessage(record);
}

}  // namespace

std::unique_ptr<LoggerThread> LoggerThread::create(bool isMainProcess, bool isPythonRuntime) {
  return std::unique_ptr<LoggerThread>(new LoggerThread(isMainProcess, isPythonRuntime));
}

LoggerThread::LoggerThread(bool isMainProcess, bool isPythonRuntime)
    : m_owner(isMainProcess ? getpid() : 0), m_isPythonRuntime(isPythonRuntime) {
  m_semaphoreReady = sem_init(&m_semaphore, 0, 0) == 0;
  if (!m_semaphoreReady) {
    complain("ERROR: falied to initialize semaphore, expect lost of reportserrno: " +
             CommonUtils::errorText(errno));
  }

  if (isMainProcess && !startWorker()) {
    YUX_ERROR(1901) << " cout will be using instead of queue";
  } else if (m_writeSide.openForWriting()) {
    YUX_INFO(3500) << " write queue fd opened " << m_writeSide.fd();
  } else {
    YUX_ERROR(1900);
  }
  m_state = m_worker ? State::RUNNING : State::NO_WORKER;
  utils::shielded([this] { printCachedMessages(); });
}

bool LoggerThread::startWorker() {
  if (!m_readSide.openForReading()) return false;
  YUX_INFO(3501) << " read queue fd opened " << m_readSide.fd();
  keepOutput();
  try {
    const utils::SignalsBlocked quiet;
    m_worker = std::make_unique<std::thread>(&LoggerThread::loggingWorkerThread, this);
  } catch (const std::system_error&) {
    // A queue that nobody drains would only make every writer wait.
    m_readSide.close();
    MessageQueue::remove();
    releaseOutput();
    return false;
  }
  const sched_param priority{1};
  if (const int error = pthread_setschedparam(m_worker->native_handle(), SCHED_RR, &priority)) {
    YUX_ERROR(1904) << CommonUtils::errorText(error);
  }
  return true;
}

// The function may point descriptor 1 elsewhere for a while, at a file that a child then reads,
// or at a pipe that captures output. Our lines belong where its output went when we started.
void LoggerThread::keepOutput() {
  m_output = MessageQueue::keepAside(STDOUT_FILENO);
  if (m_output < 0) return;
  m_outputIdentity = identityOf(m_output);
  g_output = m_output;
}

bool LoggerThread::isOutputFd(int fd) const {
  return fd >= 0 && fd == m_output && identityOf(fd) == m_outputIdentity;
}

void LoggerThread::releaseOutput() {
  if (m_output < 0) return;
  g_output = STDOUT_FILENO;
  // The host may have put a file of its own under our number since.
  if (isOutputFd(m_output)) ::close(m_output);
  m_output = -1;
}

LoggerThread::~LoggerThread() {
  utils::shielded([this] { stopWorker(); });
  m_state = State::DESTROYED;
  releaseOutput();
  if (m_semaphoreReady) sem_destroy(&m_semaphore);
  if (!ownsQueue()) {
    // A forked copy has the thread's handle but not the thread.
    std::ignore = m_worker.release();
  } else if (m_readSide.isOpen()) {
    MessageQueue::remove();
    HandleRegistry::clear();
  }
}

void LoggerThread::stopWorker() {
  if (m_state != State::RUNNING || !ownsQueue()) return;
  waitForQueueEmpty(kFinalFlushMs);
  m_state = State::STOPPING;

  int error = ETIMEDOUT;
  while (error == ETIMEDOUT && !m_workerDone) {
    error = sendSignal(STOP_SIGNAL, deadlineIn(kSendTimeoutMs));
  }
  // Cancellation takes effect only where the worker waits for a record.
  if (error != 0 && !m_workerDone) pthread_cancel(m_worker->native_handle());
  m_worker->join();
}

bool LoggerThread::ownsQueue() const { return m_owner != 0 && m_owner == getpid(); }

bool LoggerThread::isQueueFd(int fd) const {
  const State state = m_state;
  return state != State::CONSTRUCTING && state != State::DESTROYED &&
         (m_readSide.is(fd) || m_writeSide.is(fd) || isOutputFd(fd));
}

bool LoggerThread::writeToQueue(const Record& record, unsigned timeoutMs) {
  if (!m_writeSide.isOpen()) {
    if (ownsQueue()) {
      const std::string text = textOf(record);
      complain("Queue has not opened, using cout instead" + (text.empty() ? text : '\n' + text));
    }
    return false;
  }

  if (record.size() > kMaxRecordSize && ownsQueue()) {
    complain("Message " + textOf(record) + " length " + std::to_string(record.size()) +
             " exceeds max size, trim message");
  }
  const int error = m_writeSide.send({record.data(), std::min(record.size(), kMaxRecordSize)},
                                     kRecordPriority, deadlineIn(timeoutMs));
  if (error != 0 && ownsQueue()) {
    complain("@@@WARNING Failed writing to Q. errno " + CommonUtils::errorText(error));
  }
  return error == 0;
}

int LoggerThread::sendSignal(MESSAGE_TYPE signal, const timespec& deadline) {
  const Record record = MessageFactory::createSignal(signal);
  return m_writeSide.send({record.data(), record.size()}, kSignalPriority, deadline);
}

void LoggerThread::waitForQueueEmpty(unsigned milliseconds) {
  if (!m_semaphoreReady || !ownsQueue()) return;
  const timespec deadline = deadlineIn(milliseconds);
  const std::unique_lock turn(
      m_flushMutex, std::chrono::system_clock::now() + std::chrono::milliseconds(milliseconds));

  int error = turn ? 0 : ETIMEDOUT;
  if (turn) {
    const uint64_t ours = ++m_flushesSent;
    if (sendSignal(FLUSH_SIGNAL, deadline) != 0) --m_flushesSent;
    // A post may be the late answer to a flush that gave up, hence the count.
    while (error == 0 && m_flushesSeen < ours) {
      if (TEMP_FAILURE_RETRY(sem_timedwait(&m_semaphore, &deadline)) != 0) error = errno;
    }
  }
  if (error != 0)
    complain("ERROR: sem_timedwait failed with errno: " + CommonUtils::errorText(error));
}

void LoggerThread::acknowledgeFlush() {
  // A flush record that we did not send was left by a killed process, or forged.
  if (m_state != State::RUNNING || !m_semaphoreReady || m_flushesSeen >= m_flushesSent) return;
  ++m_flushesSeen;
  if (sem_post(&m_semaphore) != 0) {
    complain("ERROR: sem_post failed with errno: " + CommonUtils::errorText(errno));
  }
}

void LoggerThread::loggingWorkerThread() {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  const EnginePin::Resident resident;
  t_workerOf = this;

  for (int allowance = kRecordsWhileStopping; allowance >= 0;) {
    Record record;
    try {
      record = m_readSide.receive();
    } catch (const std::bad_alloc&) {
      // Logged below, like any record that could not be had.
    }
    if (m_state == State::STOPPING) --allowance;
    if (!utils::shielded(true, [&] { return handleRecord(record); })) break;
  }
  m_workerDone = true;
}

bool LoggerThread::handleRecord(const Record& record) {
  if (record.empty()) {
    YUX_ERROR(1905);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }
  const auto message = MessageParser::create(record)->parse();
  if (!message) {
    YUX_ERROR(1906);
    return true;
  }

  switch (message->type()) {
    // Any process can write to the queue, so the record alone is no reason to stop.
    case STOP_SIGNAL: return m_state != State::STOPPING;
    case FLUSH_SIGNAL: acknowledgeFlush(); break;
    case LOG_MESSAGE:
      printSync(static_cast<LogMessage&>(*message).text(), m_isPythonRuntime);
      break;
    default:
      if (const EnginePin engine; engine) {
        MessageHandler::create(message->reportInfo(), engine->reportingMode())
            ->handleMessage(*message);
      }
  }
  return true;
}

// Past stdio, whose buffer a fork would copy with our line in it. What the host has buffered
// goes first, to keep the order.
void LoggerThread::printSync(const std::string& text, bool isPythonRuntime) {
  const std::string line = isPythonRuntime ? '\n' + text + '\n' : text + '\n';
  // Without waiting: the thread that holds the stream may be the one that is joining us.
  if (ftrylockfile(stdout) == 0) {
    std::fflush(stdout);
    funlockfile(stdout);
  }
  const int fd = g_output.load(std::memory_order_relaxed);
  for (std::string_view rest = line; !rest.empty();) {
    const auto written = TEMP_FAILURE_RETRY(write(fd, rest.data(), rest.size()));
    if (written > 0) {
      rest.remove_prefix(static_cast<size_t>(written));
      continue;
    }
    // Node.js makes its standard output non-blocking, and our copy shares that with it.
    pollfd output{fd, POLLOUT, 0};
    if (errno != EAGAIN || TEMP_FAILURE_RETRY(poll(&output, 1, kStdoutTimeoutMs)) <= 0) return;
  }
}

bool LoggerThread::printIfWorker(const std::string& line) {
  if (t_workerOf) printSync(line, t_workerOf->m_isPythonRuntime);
  return t_workerOf != nullptr;
}

void LoggerThread::cacheLogMessage(const std::string& line) {
  const Lock lock(LockId::PENDING_LINES);
  if (m_cached_msgs->size() < kMaxPendingLines) m_cached_msgs->push_back(line);
}

void LoggerThread::printCachedMessages() {
  std::vector<std::string> lines;
  {
    const Lock lock(LockId::PENDING_LINES);
    lines.swap(*m_cached_msgs);
  }
  for (const auto& line : lines) {
    if (m_writeSide.isOpen()) {
      writeToQueue(MessageUtils::textRecord(LOG_MESSAGE, line));
    } else if (ownsQueue()) {
      printSync(line, false);
    }
  }
}

}  // namespace quorvel::logger
