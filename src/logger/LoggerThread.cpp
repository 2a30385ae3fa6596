#include "logger/LoggerThread.h"

#include <tuple>

#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "logger/StandardOutput.h"
#include "report/HandleRegistry.h"
#include "report/MessageFactory.h"
#include "report/MessageHandler.h"
#include "utils/CommonUtils.h"
#include "utils/Shield.h"

namespace quorvel::logger {
namespace {

using utils::CommonUtils;

constexpr unsigned kRecordPriority = 30;
// Lowest, so that the worker sees a signal only after all that was queued before it.
constexpr unsigned kSignalPriority = 0;
constexpr unsigned kFinalFlushMs = 10;
// What the queue holds. A child that never stops writing must not keep the stop record waiting.
constexpr int kRecordsWhileStopping = 10;
// How often an idle worker looks up. A stop record may have gone to a queue that the worker no
// longer reads, and the senders may have moved to a queue made again under the name.
constexpr unsigned kWakeMs = 1000;
// A read side that the host takes again each time it is opened is given up, not chased.
constexpr int kMaxLostInARow = 8;
// Between tries at a read side while the process is out of descriptors.
constexpr auto kNoDescriptorPause = std::chrono::milliseconds(20);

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
    : m_queue(isMainProcess), m_isPythonRuntime(isPythonRuntime) {
  m_semaphoreReady = sem_init(&m_semaphore, 0, 0) == 0;
  if (!m_semaphoreReady) {
    complain("ERROR: falied to initialize semaphore, expect lost of reportserrno: " +
             CommonUtils::errorText(errno));
  }

  StandardOutput::instance().noteAtStart();
  // Lines of the main process, printed by the worker or, without one, by the thread that logs.
  if (isMainProcess) StandardOutput::instance().keepCopy();
  if (isMainProcess && !startWorker()) {
    m_queue.abandon();
  } else {
    m_queue.openWriteSide();
  }
  m_state = m_worker ? State::RUNNING : State::NO_WORKER;
  utils::shielded([this] { printCachedMessages(); });
}

bool LoggerThread::startWorker() {
  if (!m_queue.openReadSide()) return false;
  try {
    const utils::SignalsBlocked quiet;
    m_worker = std::make_unique<std::thread>(&LoggerThread::loggingWorkerThread, this);
  } catch (const std::system_error&) {
    // A queue that nobody drains would only make every writer wait.
    m_queue.removeQueue();
    return false;
  }
  const sched_param priority{1};
  if (const int error = pthread_setschedparam(m_worker->native_handle(), SCHED_RR, &priority)) {
    YUX_ERROR(1904) << CommonUtils::errorText(error);
  }
  return true;
}

LoggerThread::~LoggerThread() {
  utils::shielded([this] { stopWorker(); });
  // A child keeps what it could not send while out of descriptors until its next record; when
  // none comes, its end is the last chance for them.
  if (!ownsQueue()) utils::shielded([this] { m_queue.sendKept(); });
  m_state = State::DESTROYED;
  StandardOutput::instance().releaseCopy();
  if (m_semaphoreReady) sem_destroy(&m_semaphore);
  if (!ownsQueue()) {
    // A forked copy has the thread's handle but not the thread.
    std::ignore = m_worker.release();
  } else if (m_worker) {
    m_queue.removeQueue();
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
  // Cancellation takes effect only where the worker waits for a record. Where the stop record
  // went to a queue that the worker does not read, it leaves when it next looks up.
  if (error != 0 && !m_workerDone) pthread_cancel(m_worker->native_handle());
  m_worker->join();
}

bool LoggerThread::isQueueFd(int fd) const {
  const State state = m_state;
  return state != State::CONSTRUCTING && state != State::DESTROYED &&
         (m_queue.isOurs(fd) || StandardOutput::instance().isCopy(fd));
}

bool LoggerThread::writeToQueue(const Record& record, unsigned timeoutMs) {
  int error = EBADF;
  if (!m_queue.gone()) {
    if (record.size() > kMaxRecordSize && ownsQueue()) {
      complain("Message " + textOf(record) + " length " + std::to_string(record.size()) +
               " exceeds max size, trim message");
    }
    error = m_queue.send({record.data(), std::min(record.size(), kMaxRecordSize)}, kRecordPriority,
                         deadlineIn(timeoutMs));
  }
  if (error == 0 || !ownsQueue()) return error == 0;
  // Also for the record that found the queue gone.
  if (m_queue.gone()) {
    const std::string text = textOf(record);
    complain("Queue has not opened, using cout instead" + (text.empty() ? text : '\n' + text));
  } else {
    complain("@@@WARNING Failed writing to Q. errno " + CommonUtils::errorText(error));
  }
  return false;
}

int LoggerThread::sendSignal(MESSAGE_TYPE signal, const timespec& deadline) {
  const Record record = MessageFactory::createSignal(signal);
  return m_queue.send({record.data(), record.size()}, kSignalPriority, deadline);
}

void LoggerThread::waitForQueueEmpty(unsigned milliseconds) {
  // Once the queue is lost for good, a flush record has no way to the worker, or no worker.
  if (!m_semaphoreReady || !ownsQueue() || (m_worker && m_queue.gone())) return;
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

  int lostInARow = 0;
  m_lastLook = std::chrono::steady_clock::now();
  for (int allowance = kRecordsWhileStopping; allowance >= 0;) {
    Record record;
    int error = 0;
    try {
      error = m_queue.receive(record, deadlineIn(kWakeMs));
    } catch (const std::bad_alloc&) {
      // Logged below, like any record that could not be had.
      error = ENOMEM;
    }
    if (error != ETIMEDOUT && m_state == State::STOPPING) --allowance;
    if (!utils::shielded(false, [&] { return handleReceived(error, record, lostInARow); })) break;
  }
  m_workerDone = true;
}

bool LoggerThread::handleReceived(int error, const Record& record, int& lostInARow) {
  switch (error) {
    case ETIMEDOUT:
      // The side waited as a side should.
      lostInARow = 0;
      // Nothing is queued, so nothing is left behind a stop record that went elsewhere.
      if (m_state == State::STOPPING) return false;
      return lookUp();
    case EBADF:
      // Taken before the receive or while it waited, which is no error of ours.
      if (++lostInARow > kMaxLostInARow) {
        m_queue.abandon();
        return false;
      }
      switch (m_queue.reopenReadSide()) {
        case QueueSides::Opened::YES: return true;
        case QueueSides::Opened::NEVER: return false;
        case QueueSides::Opened::NOT_NOW: break;
      }
      // The function holds every number for now; it lets go of them when it closes its files.
      --lostInARow;
      if (m_state == State::STOPPING) return false;
      std::this_thread::sleep_for(kNoDescriptorPause);
      return true;
    default:
      lostInARow = 0;
      if (!handleRecord(record)) return false;
      // A worker that always has records to read looks up too.
      return m_state == State::STOPPING ||
             std::chrono::steady_clock::now() - m_lastLook < std::chrono::milliseconds(kWakeMs) ||
             lookUp();
  }
}

bool LoggerThread::lookUp() {
  m_lastLook = std::chrono::steady_clock::now();
  m_queue.sendKept();
  switch (m_queue.nameMoved()) {
    case QueueSides::Moved::NO: return true;
    case QueueSides::Moved::GONE: return false;
    case QueueSides::Moved::YES: break;
  }
  // Our senders write to the new queue already, and children open it by name. What they left in
  // the one that was read until now goes first.
  Record record;
  while (m_queue.receive(record, deadlineIn(0)) == 0) {
    if (!handleRecord(record)) return false;
  }
  m_queue.followName();
  return true;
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

}  // namespace quorvel::logger
