#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "facts/EngineFacts.h"
#include "report/ReportInfo.h"
#include "utils/Immortal.h"

namespace quorvel {
namespace aws {
class LambdaContext;
}
namespace hooks {
class HookedFunctions;
}
namespace utils {
class Configurations;
}
}  // namespace quorvel

namespace quorvel::policy {

class DataCollator;
class Document;
class PolicyHandler;
class PolicyManager;
struct Documents;

/// Holds the library together: one for each process, from InitializeZERIV until TerminateZERIV or
/// exit. Any thread may use it through an EngineRef, which keeps it alive. Besides the host's
/// threads, the main process has two that the engine joins: the logger's worker and the refresh.
class Engine final : public logger::EngineFacts {
 public:
  using Result = types::QUORVEL_REPORT_TYPE;
  using Text = const std::string&;

  // Life and role: Engine.cpp

  /// Does nothing but warn when there is an engine already.
  static Engine* create(Text library, Text environment);
  static void terminate();
  ~Engine();

  /// Puts callbacks back into slots that have lost them, and into libraries loaded since.
  void restoreHooks() { initHooks(false); }
  /// What a process started as `command` must preload.
  std::string getLibraryLocation(Text command) const;
  static const std::string& mainProcessPidNum() { return *m_mainProcessPidNum; }
  static bool isPythonRuntime(unsigned runtime) { return types::isPython(runtime); }
  static std::string removeLibraryName(Text path);
  static bool isLoggerInitialised() { return logger::EnginePin().hasTransport(); }

  std::shared_ptr<const Document> functionDocument() const;
  std::shared_ptr<const Document> accountDocument() const;
  bool hasFunctionDocument() const { return functionDocument() != nullptr; }
  bool hasAccountDocument() const { return accountDocument() != nullptr; }

  logger::LoggerThread* transport() const override { return m_logger.get(); }
  bool isMainProcess() const override { return m_isMainProcess; }
  unsigned runtime() const override { return m_runtime; }
  std::string reportEndpoint() const override;
  types::REPORTING_MODE reportingMode() const override;
  bool shouldPrintReport() const override;
  std::string policyVersion() const override;

  // Invocations, the reporting window and the refresh: EngineInvocation.cpp

  void initContext(Text functionId, Text functionName, Text sourceIp, Text requestId);
  void releaseContext();
  bool shouldReport() const override;
  std::optional<std::string> invokedFunctionId() const override;
  std::string getFunctionId() const;
  std::string getFunctionName() const;

  // Checks: EngineChecks.cpp. Each allows what it cannot check; false means blocked.

  /// Whether this version of the function is checked: AWS_LAMBDA_FUNCTION_VERSION, as the
  /// policies are fetched for it, is unset or "$LATEST".
  static bool isFunctionVersionAllowed();
  /// The same for `engine`, or for none, and logs a refusal.
  static bool passesVersionGate(const Engine* engine);

  /// `paths` are the forms of one open: as written, and where its links lead.
  Result beforeFileOpen(const std::vector<std::string>& paths, Text mode);
  /// The verdict that beforeFileOpen() would give, with no item, message or halt made of it.
  Result weighFileOpen(const std::vector<std::string>& paths, Text mode) const;
  /// beforeFileOpen() for an open whose forms `weighed` were weighed already, so that the open
  /// shows in the log as one check: its gate is not asked again, nor are the same forms listed.
  Result reportFileOpen(const std::vector<std::string>& paths, Text mode,
                        const std::vector<std::string>& weighed);
  /// `hosts` are the names that look-ups gave the address, newest first.
  bool beforeHostConnect(const std::vector<std::string>& hosts, Text ip, Text port);
  bool beforeCreateProcess(Text path, const std::vector<std::string>& args);
  bool handleIoFilter(Text type, Text input, Text output);
  bool handleApiFilter(Text apiType, Text data, Text service, Text action, Text resource,
                       Text response);
  bool handleHTTPFilter(Text httpType, Text data, Text method, Text url, Text port, Text sixth);
  int handleApiFilterChunksStart(Text apiType, Text service, Text action, Text resource);
  bool handleApiFilterChunks(int id, Text chunk);
  bool handleApiFilterChunksComplete(int id);
  /// True also when it cannot check.
  bool hasCodeInjection(Text code);
  bool canAllowExecution() const;
  bool haltsOnBlock() const override;

 private:
  struct Check;

  Engine(unsigned runtime, Text library);

  /// The function's version as the downloads read it: through the environment cache, where the
  /// agent's values win. Nothing when it is not set.
  static std::optional<std::string> functionVersion();
  static bool isFunctionVersionAllowed(const std::optional<std::string>& version);
  /// Judges an open past the version gate, and reports and enforces the verdict.
  Result checkFileOpen(const std::vector<std::string>& paths, Text mode, bool listPaths);

  /// Decides the role from the inherited MAIN_PROCESS_PID. True when this has just become the main
  /// process, whose id is still to be published.
  static bool setMainProcessParams();
  /// Tells the processes started from now on that they are children of this one.
  static void publishMainProcessParams();
  static unsigned identifyEnv();
  /// Whether some thread is creating or destroying the engine, or waiting to destroy it.
  static bool isChangingState();
  static void destroy();
  static void onExit();
  static void onForkInChild();
  void init();
  void initHooks(bool create);
  void downloadFunctionPolicy();
  void downloadAccountPolicy();
  void downloadAndCreatePolicy();

  std::shared_ptr<aws::LambdaContext> context() const;
  static unsigned shouldReport(const Document& document);
  static void tryResetReportingData(const Documents& documents);
  static unsigned tryResetReportingData(const Document& document);
  static bool shouldUpdate(const Document& document);
  void tryUpdatePolicy(const Documents& documents);
  void updateExpiredPolicy(unsigned expired);
  void waitForPolicyUpdate() const;

  /// Asks a policy handler; nothing when a document or the context is missing.
  template <typename Ask>
  std::optional<Result> judge(const Check& check, Ask ask) const;
  /// Announces an alert or a block, and halts where that is asked for. False for a block.
  template <typename Subject>
  bool enforce(const Check& check, std::optional<Result> result, Subject subject) const;
  bool checkCollated(const Check& check, const DataCollator& call, Text data) const;
  static bool shouldExitOnBlock();
  [[noreturn]] void halt() const;

  static utils::Immortal<std::unique_ptr<Engine>> m_instance;
  static std::atomic<bool> m_initialized;
  static std::atomic<bool> m_isMainProcess;
  static utils::Immortal<std::string> m_mainProcessPidNum;

  /// Under the context lock.
  std::shared_ptr<aws::LambdaContext> m_context;
  const unsigned m_runtime;
  /// Read before the policy manager is made, whose downloads then read the same.
  const std::optional<std::string> m_functionVersion;
  std::string m_libraryLocation;
  std::unique_ptr<hooks::HookedFunctions> m_hookedFunctions;
  std::unique_ptr<logger::LoggerThread> m_logger;
  std::unique_ptr<utils::Configurations> m_configurations;
  std::unique_ptr<PolicyManager> m_policyManager;

  /// Both under the refresh lock. The bits say which documents the running refresh is fetching.
  unsigned m_expiredPolicies = 0;
  std::unique_ptr<std::shared_future<void>> m_refreshTask;
};

/// The engine, kept alive for a scope; empty when there is none. Never hold one across a call
/// that may block or not return (connect, system, exec), or shut-down waits for it.
class EngineRef : public logger::EnginePin {
 public:
  Engine* operator->() const { return static_cast<Engine*>(EnginePin::operator->()); }
  Engine& operator*() const { return *operator->(); }
};

}  // namespace quorvel::policy
