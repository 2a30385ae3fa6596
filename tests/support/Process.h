#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "support/Output.h"

namespace quorvel::test {

struct Outcome {
  /// The exit status, or 128 plus the signal that ended the process.
  int status;
  std::string out;
  std::string err;
};
std::ostream& operator<<(std::ostream& stream, const Outcome& outcome);

/// A child program, found through PATH. Killed if it is still running when this object goes.
class Process {
 public:
  /// `environment` is added to the test's own; `input` is all of standard input.
  explicit Process(const Strings& command, const Environment& environment = {},
                   std::string_view input = {});
  ~Process();

  pid_t pid() const { return m_pid; }
  /// What it has written so far.
  std::string out() const { return m_out.text(); }
  std::string err() const { return m_err.text(); }

  bool isRunning();
  /// Until standard output holds `part`. False when the program ends without it.
  [[nodiscard]] bool waitFor(std::string_view part);
  /// A program that does not end fails the test, and is killed.
  Outcome wait();
  Outcome kill();

 private:
  MemoryFile m_out;
  MemoryFile m_err;
  pid_t m_pid = 0;
  std::optional<int> m_status;
};

Outcome run(const Strings& command, const Environment& environment = {},
            std::string_view input = {});
/// The standard output of a program that has to succeed.
std::string outputOf(const Strings& command, std::string_view input = {});
/// Runs a program on our own standard streams, for as long as it takes, and returns its status.
int runAttached(const Strings& command);

/// Runs `body` in a forked copy of the test and returns its status: 0 unless an expectation
/// failed. The copy ends without exit handlers.
int runForked(const std::function<void()>& body);

/// The command that runs a HELPER_PROGRAM of this executable. It exits with 0 unless an
/// expectation failed.
Strings helper(const std::string& name, const Strings& arguments = {});

using HelperBody = void (*)(const Strings& arguments);
std::map<std::string, HelperBody>& helperPrograms();

}  // namespace quorvel::test

/// Defines code for a second process that shares no memory with the test:
///   HELPER_PROGRAM(greet) { puts(arguments[0].c_str()); }   ...   run(helper("greet", {"hi"}))
#define HELPER_PROGRAM(name)                                                 \
  static void name##Helper(const ::quorvel::test::Strings& arguments);       \
  static const bool name##IsRegistered =                                     \
      ::quorvel::test::helperPrograms().emplace(#name, name##Helper).second; \
  static void name##Helper([[maybe_unused]] const ::quorvel::test::Strings& arguments)
