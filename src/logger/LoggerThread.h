#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logger/QueueSides.h"
#include "report/MessageUtils.h"

namespace quorvel::logger {

/// Carries log lines and report items from every process of the function to one worker thread
/// in the main process. Owned by the engine; writeToQueue(), waitForQueueEmpty() and isQueueFd()
/// may be called from any thread.
///
/// A forked copy goes on writing like any child. Flushing, stopping and removing the queue are
/// for the process that created the transport alone. How the queue is reached, and kept when the
/// host takes our numbers, is QueueSides's business.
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
  /// was when the transport was made, and nowhere when that is not to be had any more.
  static void printSync(const std::string& text, bool isPythonRuntime);
  /// On the worker, prints `line` and returns true: it must not queue what only it can drain.
  static bool printIfWorker(const std::string& line);

  /// Keeps a line for which there is no transport yet.
  static void cacheLogMessage(const std::string& line);
  void printCachedMessages();

 private:
  enum class State { CONSTRUCTING, NO_WORKER, RUNNING, STOPPING, DESTROYED };

  LoggerThread(bool isMainProcess, bool isPythonRuntime);

  bool ownsQueue() const { return m_queue.ownsQueue(); }
  bool startWorker();
  int sendSignal(MESSAGE_TYPE signal, const timespec& deadline);
  void loggingWorkerThread();
  /// False when the worker should leave: it was told to stop, or the queue is gone.
  bool handleReceived(int error, const Record& record, int& lostInARow);
  /// False when the record tells the worker to stop.
  bool handleRecord(const Record& record);
  /// Sends what was kept, and follows the queue's name wherever it now leads. False when the
  /// queue cannot be had any more, or a record that was left tells the worker to stop.
  bool lookUp();
  void acknowledgeFlush();

  std::atomic<State> m_state = State::CONSTRUCTING;
  QueueSides m_queue;
  const bool m_isPythonRuntime;

  /// Flush records carry no number, so they are counted; one thread flushes at a time.
  std::timed_mutex m_flushMutex;
  std::atomic<uint64_t> m_flushesSent = 0;
  std::atomic<uint64_t> m_flushesSeen = 0;
  bool m_semaphoreReady = false;
  sem_t m_semaphore{};

  /// The transport whose worker this thread is, if it is one.
  static constinit inline thread_local const LoggerThread* t_workerOf = nullptr;

  /// When the worker last looked where the queue's name leads; the worker's alone.
  std::chrono::steady_clock::time_point m_lastLook;
  std::atomic<bool> m_workerDone = false;
  std::unique_ptr<std::thread> m_worker;
};

}  // namespace quorvel::logger
