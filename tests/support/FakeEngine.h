#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "facts/EngineFacts.h"
#include "log/Log.h"
#include "logger/LoggerThread.h"
#include "support/Output.h"

// Unlike the rest of the rig, this header is only for tests that link osyux_core.

namespace quorvel::test {

using Level = logger::Log::LOG_LEVEL;

inline void setLogLevel(Level level) { logger::Log::m_defaultLevel = level; }

/// Takes the engine's place for the layers below it: published while it lives, with a real
/// transport. The atomic facts may be changed at any time.
class FakeEngine final : public logger::EngineFacts {
 public:
  struct Settings {
    std::string reportEndpoint;
    bool isMainProcess = true;
    unsigned runtime = types::NODEJS;
    std::string policyVersion;
  };

  std::atomic<types::REPORTING_MODE> mode = types::REPORTING_MODE::DEFAULT;
  std::atomic<bool> windowIsOpen = true;
  std::atomic<bool> reportsEmptyInvocations = true;

  FakeEngine() : FakeEngine(Settings{.isMainProcess = true}) {}
  explicit FakeEngine(Settings settings)
      : m_settings(std::move(settings)),
        m_transport(logger::LoggerThread::create(m_settings.isMainProcess,
                                                 types::isPython(m_settings.runtime))) {
    logger::EnginePin::publish(*this);
  }

  ~FakeEngine() {
    EXPECT_TRUE(logger::EnginePin::close(std::chrono::seconds(30)));
    m_transport->stopWorker();
    logger::EnginePin::withdraw();
  }

  /// Returns once the worker has printed, merged or posted all that was queued.
  void flush() const { m_transport->waitForQueueEmpty(30'000); }

  logger::LoggerThread* transport() const override { return m_transport.get(); }
  bool isMainProcess() const override { return m_settings.isMainProcess; }
  unsigned runtime() const override { return m_settings.runtime; }
  std::string reportEndpoint() const override { return m_settings.reportEndpoint; }
  types::REPORTING_MODE reportingMode() const override { return mode; }
  bool shouldReport() const override { return windowIsOpen; }
  bool shouldPrintReport() const override { return reportsEmptyInvocations; }
  bool haltsOnBlock() const override { return false; }
  std::string policyVersion() const override { return m_settings.policyVersion; }
  std::optional<std::string> invokedFunctionId() const override { return std::nullopt; }

 private:
  const Settings m_settings;
  const std::unique_ptr<logger::LoggerThread> m_transport;
};

/// What `body` logs at `level` and above, for tests that have no engine of their own.
template <typename Body>
std::string logOf(Level level, Body&& body) {
  CapturedOutput output;
  setLogLevel(Level::NONE);
  const FakeEngine engine;
  engine.flush();
  output.take();
  setLogLevel(level);
  body();
  setLogLevel(Level::NONE);
  engine.flush();
  return output.take();
}

}  // namespace quorvel::test
