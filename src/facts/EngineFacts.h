#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "utils/Types.h"

namespace quorvel::logger {

class LoggerThread;

/// All that the layers below the engine know of it. Reached through an EnginePin.
class EngineFacts {
 public:
  /// Null once the engine has shut its transport down.
  virtual LoggerThread* transport() const = 0;
  virtual bool isMainProcess() const = 0;
  virtual unsigned runtime() const = 0;
  virtual std::string reportEndpoint() const = 0;
  virtual types::REPORTING_MODE reportingMode() const = 0;
  /// Whether the reporting window lets items of the result "report" out.
  virtual bool shouldReport() const = 0;
  /// Whether an invocation without items is worth a report.
  virtual bool shouldPrintReport() const = 0;
  /// Whether a block ends the process.
  virtual bool haltsOnBlock() const = 0;
  virtual std::string policyVersion() const = 0;
  /// Nothing before the first invocation.
  virtual std::optional<std::string> invokedFunctionId() const = 0;

 protected:
  ~EngineFacts() = default;
};

/// Keeps the published engine alive for a scope, or is empty when there is none. This is what
/// lets the engine be torn down while the host's threads keep calling us: it closes the door,
/// waits for the pins that are out, and everyone after that finds no engine.
///
/// Pins never wait and they nest; only a thread's outermost pin touches shared state.
class EnginePin {
 public:
  EnginePin();
  ~EnginePin();
  EnginePin(const EnginePin&) = delete;
  EnginePin& operator=(const EnginePin&) = delete;

  explicit operator bool() const { return m_engine != nullptr; }
  EngineFacts* operator->() const { return m_engine; }
  bool hasTransport() const { return m_engine && m_engine->transport(); }
  unsigned runtime() const { return m_engine ? m_engine->runtime() : types::UNKNOWN; }

  // The rest is for the engine.

  /// Marks a thread that the engine cannot die under: one that it joins first, or the one that
  /// destroys it. Such a thread still gets pins while the door is closed.
  class Resident {
   public:
    Resident();
    ~Resident();
    Resident(const Resident&) = delete;
    Resident& operator=(const Resident&) = delete;
  };

  static void publish(EngineFacts& engine);
  /// Refuses new pins and waits for the others. When they outlast `patience`, opens again and
  /// returns false.
  static bool close(std::chrono::milliseconds patience);
  /// After close(), once the engine is gone.
  static void withdraw();
  /// Whether this thread holds a pin or is a resident.
  static bool isHeld();
  /// Gives up this thread's pins, when it will never return to their scopes.
  static void abandon();
  /// Forgets the pins of the threads that did not come along. False when the door was closed.
  static bool resetInForkedChild();

 private:
  EngineFacts* m_engine = nullptr;
  bool m_outermost = false;
};

}  // namespace quorvel::logger
