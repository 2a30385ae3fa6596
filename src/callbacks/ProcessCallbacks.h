#pragma once

#include <sys/types.h>

#include <cstdio>

#include "callbacks/BaseCallbacks.h"

namespace quorvel::policy {
class Engine;
}
namespace quorvel::utils {
class EnvironmentVariablesManipulator;
}

namespace quorvel::hooks {

/// Sees to it that new programs load the library. Nothing is refused here: a new process judges
/// its own command line before its main() runs.
///
/// Java calls close() and the exec family from a vfork() child, in its parent's memory. Whatever
/// such a child holds when exec succeeds is never released.
class ProcessCallbacks final : public BaseCallbacks {
 public:
  using Words = std::vector<std::string>;

  static constexpr const char* LIBC_FORK = "fork";
  static constexpr const char* LIBC_POPEN = "popen";
  static constexpr const char* LIBC_SYSTEM = "system";
  static constexpr const char* LIBC_VFORK = "vfork";
  static constexpr const char* LIBC_EXECV = "execv";
  static constexpr const char* LIBC_EXECVP = "execvp";
  static constexpr const char* LIBC_EXECVE = "execve";
  static constexpr const char* LIBC_CLOSE = "close";

  void addHooks(unsigned runtime, bool isMainProcess, std::vector<Function>& records) const;

  /// Takes the place of vfork() too, where that is replaced: a callback cannot return twice on
  /// one stack.
  static pid_t fork();
  static FILE* popen(const char* command, const char* type);
  static int system(const char* command);
  static int execv(const char* path, char* const* argv);
  static int execvp(const char* file, char* const* argv);
  static int execve(const char* path, char* const* argv, char* const* envp);
  /// Pretends to close the descriptors of the logger's queue.
  static int close(int fd);

  /// Whether the program may run with these arguments. A shell always may: what it starts is
  /// judged in turn.
  static bool applyProcessPolicy(const char* path, char* const* args);
  static int showProcessBlockedError(const std::string& path);

  // Judging a shell's commands in advance (ShellCommands.cpp). The start-up does not use it.
  static bool applyProcessPolicy(const std::string& program, const Words& arguments);
  /// The programs that a command line would start.
  static Words extractCommands(const std::string& program, const Words& arguments);
  /// Words, quoted texts and the delimiters between commands.
  static Words splitArgs(const Words& arguments);
  static Words splitCmdArgs(const std::string& text);
  static Words getArgs(const std::string& text) { return splitCmdArgs(text); }
  static bool isDelimiter(const std::string& text);

 private:
  static bool isShell(const std::string& path) { return path == "/bin/sh" || path == "sh"; }

  /// Prepares this process's own environment for starting `command`, after `announce`.
  template <typename Announce>
  static void beforeStart(const char* label, const char* command, Announce announce);
  static void beforeExecv(const char* path);
  static void maintainEnvironmentVariables(const policy::Engine& engine, const std::string& path);
  static void maintainEnvironmentVariables(const policy::Engine& engine,
                                           utils::EnvironmentVariablesManipulator& environment,
                                           const std::string& path);

  // Python 3 starts subprocesses in a module of its own, and runs os.system() in its library.
  Library getPython38Library(CallbackType type) const override {
    if (type == SHELL) return {"/var/lang/lib/libpython3.8.so.1.0", 416};
    return {"/var/lang/lib/python3.8/lib-dynload/_posixsubprocess.cpython-38-x86_64-linux-gnu.so",
            416};
  }
  Library getPython37Library(CallbackType type) const override {
    if (type == SHELL) return {"/var/lang/lib/libpython3.7m.so.1.0", 412};
    return {"/var/lang/lib/python3.7/lib-dynload/_posixsubprocess.cpython-37m-x86_64-linux-gnu.so",
            412};
  }
  Library getPython36Library(CallbackType type) const override {
    if (type == SHELL) return {"libpython3.6m.so.1.0", 400};
    return {"/var/lang/lib/python3.6/lib-dynload/_posixsubprocess.cpython-36m-x86_64-linux-gnu.so",
            400};
  }
  Library getPython27Library(CallbackType) const override { return {"libpython2.7.so.1.0", 401}; }
  Library getNodeJSLibrary(CallbackType) const override { return {"", 402}; }
  Library getJava8Library(CallbackType) const override { return {"libjava.so", 403}; }
  Library getJava11Library(CallbackType) const override { return {"libjava.so", 403}; }

  static constinit inline Original<decltype(&fork)> originalFork{LIBC_FORK},
      originalVfork{LIBC_VFORK};
  static constinit inline Original<decltype(&popen)> originalPopen{LIBC_POPEN};
  static constinit inline Original<decltype(&system)> originalSystem{LIBC_SYSTEM};
  static constinit inline Original<decltype(&execv)> originalExecv{LIBC_EXECV},
      originalExecvp{LIBC_EXECVP};
  static constinit inline Original<decltype(&execve)> originalExecve{LIBC_EXECVE};
  static constinit inline Original<decltype(&close)> originalClose{LIBC_CLOSE};
};

}  // namespace quorvel::hooks
