#include "logger/LoggerThread.h"

#include <poll.h>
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

/// What printSync() writes on, for the whole process: a transport notes standard output when it
/// is made, and the main process's keeps a copy of it while its worker may print. Before any
/// transport, descriptor 1 as it is.
struct Output {
  enum Seen { NOT_YET, OPEN, CLOSED };

  KeptDescriptor copy;
  /// Written after the identity.
  std::atomic<Seen> atStart = NOT_YET;
  std::atomic<dev_t> device = 0;
  std::atomic<ino_t> inode = 0;

  void noteStandardOutput() {
    const auto held = identityOf(STDOUT_FILENO);
    device.store(held ? held->first : 0, std::memory_order_relaxed);
    inode.store(held ? held->second : 0, std::memory_order_relaxed);
    atStart.store(held ? OPEN : CLOSED, std::memory_order_release);
  }

  /// -1 for nowhere. Descriptor 1 may be the function's own file by now, or a socket.
  int descriptor() const {
    if (const int fd = copy.get(); fd >= 0) return fd;
    switch (atStart.load(std::memory_order_acquire)) {
      case NOT_YET: return STDOUT_FILENO;
      case CLOSED: return -1;
      case OPEN: break;
    }
    const FileIdentity start{device.load(std::memory_order_relaxed),
                             inode.load(std::memory_order_relaxed)};
    return stillHolds(identityOf(STDOUT_FILENO), start) ? STDOUT_FILENO : -1;
  }
};
constinit Output g_output;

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

  g_output.noteStandardOutput();
  if (isMainProcess && !startWorker()) {
    YUX_ERROR(1901) << " cout will be using instead of queue";
  } else if (m_writeSide.openForWriting()) {
    YUX_INFO(3500) << " write queue fd opened " << m_writeSide.fd();
  } else {
    YUX_ERROR(1900);
  }
  m_queueGone = !m_writeSide.isOpen();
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
  if (const int copy = MessageQueue::keepAside(STDOUT_FILENO); copy >= 0) {
    if (const int replaced = g_output.copy.keep(copy); replaced >= 0) ::close(replaced);
  }
}

void LoggerThread::releaseOutput() {
  // Closed only while it is still ours: the host may have put a file of its own under the number.
  if (const int copy = g_output.copy.release(); copy >= 0) ::close(copy);
}

LoggerThread::~LoggerThread() {
  utils::shielded([this] { stopWorker(); });
  m_state = State::DESTROYED;
  releaseOutput();
  if (m_semaphoreReady) sem_destroy(&m_semaphore);
  if (!ownsQueue()) {
    // A forked copy has the thread's handle but not the thread.
    std::ignore = m_worker.release();
  } else if (m_worker) {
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
         (m_readSide.is(fd) || m_writeSide.is(fd) || g_output.copy.is(fd));
}

bool LoggerThread::writeToQueue(const Record& record, unsigned timeoutMs) {
  int error = EBADF;
  if (!m_queueGone) {
    if (record.size() > kMaxRecordSize && ownsQueue()) {
      complain("Message " + textOf(record) + " length " + std::to_string(record.size()) +
               " exceeds max size, trim message");
    }
    error = send({record.data(), std::min(record.size(), kMaxRecordSize)}, kRecordPriority,
                 deadlineIn(timeoutMs));
  }
  if (error == 0 || !ownsQueue()) return error == 0;
  // Also for the record that found the queue gone.
  if (m_queueGone) {
    const std::string text = textOf(record);
    complain("Queue has not opened, using cout instead" + (text.empty() ? text : '\n' + text));
  } else {
    complain("@@@WARNING Failed writing to Q. errno " + CommonUtils::errorText(error));
  }
  return false;
}

int LoggerThread::send(std::string_view bytes, unsigned priority, const timespec& deadline) {
  int error = m_writeSide.send(bytes, priority, deadline);
  if (error == EBADF && reopenWriteSide(false)) error = m_writeSide.send(bytes, priority, deadline);
  return error;
}

int LoggerThread::sendSignal(MESSAGE_TYPE signal, const timespec& deadline) {
  const Record record = MessageFactory::createSignal(signal);
  return send({record.data(), record.size()}, kSignalPriority, deadline);
}

// The host closed our number or put a file of its own under it. The queue is still there under
// its name, so this process's lines and reports go on arriving.
bool LoggerThread::reopenWriteSide(bool replace) {
  // Takes the descriptor that it replaces, and closes it on the way out if that is still ours.
  MessageQueue replaced;
  bool opened = false;
  {
    // Held across no blocking call: opening a queue does not wait.
    const Lock lock(LockId::QUEUE_WRITE_SIDE);
    if (m_queueGone) return false;
    if (!replace && m_writeSide.isHeld()) return true;
    opened = replaced.openForWriting();
    if (opened) m_writeSide.swap(replaced);
  }
  // Logged without the lock, since the line may come this way. One error, whichever side of the
  // queue finds it gone first.
  if (!opened) {
    if (!m_queueGone.exchange(true)) YUX_ERROR(1900);
    return false;
  }
  YUX_INFO(3500) << " write queue fd opened " << m_writeSide.fd();
  return true;
}

// Lost like the write side. Children go on sending to the queue under its name.
bool LoggerThread::reopenReadSide() {
  if (!m_readSide.openForReading()) {
    if (!m_queueGone.exchange(true)) YUX_ERROR(1901) << " cout will be using instead of queue";
    return false;
  }
  YUX_INFO(3501) << " read queue fd opened " << m_readSide.fd();
  // A queue made again under the name is where our own records must go too.
  if (!m_writeSide.isOnQueueOf(m_readSide)) reopenWriteSide(true);
  return true;
}

void LoggerThread::waitForQueueEmpty(unsigned milliseconds) {
  // Once the queue is lost for good, a flush record has no way to the worker, or no worker.
  if (!m_semaphoreReady || !ownsQueue() || (m_worker && m_queueGone)) return;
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
    // Taken before the receive or while it waited, which is no error of ours.
    if (record.empty() && !m_readSide.isHeld()) {
      if (!utils::shielded(false, [this] { return reopenReadSide(); })) break;
      continue;
    }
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
  const int fd = g_output.descriptor();
  if (fd < 0) return;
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
    if (!m_queueGone) {
      writeToQueue(MessageUtils::textRecord(LOG_MESSAGE, line));
    } else if (ownsQueue()) {
      printSync(line, false);
    }
  }
}

}  // namespace quorvel::logger
