#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "logger/MessageQueue.h"
#include "logger/MessageUtils.h"

namespace quorvel::logger {

/// Carries log lines and report items from every process of the function to one worker thread
/// in the main process. Owned by the engine; writeToQueue(), waitForQueueEmpty() and isQueueFd()
/// may be called from any thread.
///
/// A forked copy goes on writing like any child. Flushing, stopping and removing the queue are
/// for the process that created the transport alone.
///
/// The host may take the numbers of our descriptors from under us. A side of the queue that it
/// took is opened again by name, the write side by whichever sender finds it lost and the read
/// side by the worker; when that fails, the transport goes on as one that never had a queue.
class LoggerThread {
 public:
  static constexpr unsigned kSendTimeoutMs = 50;
  /// For each wait of a process that halts: time for a post that the worker is busy with and for
  /// the block's own, both timing out.
  static constexpr unsigned kHaltTimeoutMs = 11'000;

  static std::unique_ptr<LoggerThread> create(bool isMainProcess, bool isPythonRuntime);
  ~LoggerThread();

  /// Drops a record that finds no room in time.
  bool writeToQueue(const Record& record, unsigned timeoutMs = kSendTimeoutMs);
  /// Waits until the worker has dealt with all that was queued so far, or the time is up.
  void waitForQueueEmpty(unsigned milliseconds);
  /// Lets the worker finish what is queued and joins it. The destructor does so too; the engine
  /// calls it earlier because the worker needs the transport to stay reachable until then.
  void stopWorker();
  /// Also true for the copy of standard output that the worker prints on: the function must not
  /// close any descriptor that the transport lives on.
  bool isQueueFd(int fd) const;

  /// Writes `text` as a line to standard output, in one piece: to the file that standard output
  /// was when the transport was made, whether through a copy or through descriptor 1, and nowhere
  /// when neither holds it any more or there was none.
  static void printSync(const std::string& text, bool isPythonRuntime);
  /// On the worker, prints `line` and returns true: it must not queue what only it can drain.
  static bool printIfWorker(const std::string& line);

  /// Keeps a line for which there is no transport yet.
  static void cacheLogMessage(const std::string& line);
  void printCachedMessages();

 private:
  enum class State { CONSTRUCTING, NO_WORKER, RUNNING, STOPPING, DESTROYED };

  LoggerThread(bool isMainProcess, bool isPythonRuntime);

  bool ownsQueue() const;
  bool startWorker();
  void keepOutput();
  void releaseOutput();
  /// Returns 0 or the error number.
  int send(std::string_view bytes, unsigned priority, const timespec& deadline);
  int sendSignal(MESSAGE_TYPE signal, const timespec& deadline);
  /// Opens the write side again unless another thread has, or `replace` asks for a new one even
  /// so. False once that has failed.
  bool reopenWriteSide(bool replace);
  /// On the worker, for a read side that was lost. False when it could not be opened again.
  bool reopenReadSide();
  void loggingWorkerThread();
  /// False when the record tells the worker to stop.
  bool handleRecord(const Record& record);
  void acknowledgeFlush();

  std::atomic<State> m_state = State::CONSTRUCTING;
  MessageQueue m_readSide;
  /// Replaced under the lock QUEUE_WRITE_SIDE; sent on without it.
  MessageQueue m_writeSide;
  /// No record is sent any more: the write side could not be opened (again), or the worker lost
  /// the read side for good.
  std::atomic<bool> m_queueGone = false;
  /// The main process; 0 in a transport made by a child.
  const pid_t m_owner;
  const bool m_isPythonRuntime;

  /// Flush records carry no number, so they are counted; one thread flushes at a time.
  std::timed_mutex m_flushMutex;
  std::atomic<uint64_t> m_flushesSent = 0;
  std::atomic<uint64_t> m_flushesSeen = 0;
  bool m_semaphoreReady = false;
  sem_t m_semaphore{};

  std::atomic<bool> m_workerDone = false;
  std::unique_ptr<std::thread> m_worker;
};

}  // namespace quorvel::logger
