#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string_view>

#include "hooks/BaseCallbacks.h"

namespace quorvel::hooks {

/// Judges opens and mode changes under /tmp/, the only place where a function can write.
class FileCallbacks final : public BaseCallbacks {
 public:
  static constexpr const char* LIBC_OPEN = "open";
  static constexpr const char* LIBC_OPEN64 = "open64";
  static constexpr const char* LIBC_FOPEN = "fopen";
  static constexpr const char* LIBC_FOPEN64 = "fopen64";
  static constexpr const char* LIBC_CHMOD = "chmod";

  void addHooks(unsigned runtime, bool isMainProcess, std::vector<Function>& records) const;

  static int open(const char* path, int flags, ...);
  static int open64(const char* path, int flags, ...);
  static FILE* fopen(const char* path, const char* mode);
  static FILE* fopen64(const char* path, const char* mode);
  static int chmod(const char* path, mode_t mode);

  /// Whether open() has a third argument with these flags.
  static bool takesMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

  /// Whether `judged`, a path in the form in which opens are judged, is the directory of the files
  /// that children trust, or lies within it. No open may change anything there.
  static bool isInOwnDirectory(std::string_view judged);

 private:
  /// False, with errno set, when the open is blocked. `changes`: it may write, create or
  /// truncate.
  static bool handleOpen(const char* path, const char* mode, bool changes);
  /// Whether the open changes what lies in the library's own directory, which is then logged.
  static bool changesOwnDirectory(const char* path);
  /// The form in which a path is judged; nothing when it is not.
  static std::optional<std::string> judgedPath(const char* path);

  static const char* getMode(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY ? "write" : "read";
  }
  /// O_TRUNC truncates through a descriptor opened for reading too, and O_APPEND says what is
  /// meant even when the access mode does not allow it.
  static bool changes(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0 ||
           (flags & O_TMPFILE) == O_TMPFILE;
  }
  static const char* getMode(const char* mode);
  static constexpr const char* getTempFolder() { return "/tmp/"; }
  static bool shouldReportFileAccess(std::string_view path) {
    return path.starts_with(getTempFolder());
  }
  static bool isExecute(mode_t mode) { return (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0; }
  static void showFileBlockedError() { errno = EACCES; }

  Library getPython38Library(CallbackType) const override {
    return {"/var/lang/lib/libpython3.8.so.1.0", 222};
  }
  Library getPython37Library(CallbackType) const override {
    return {"/var/lang/lib/libpython3.7m.so.1.0", 210};
  }
  Library getPython36Library(CallbackType) const override { return {"libpython3.6m.so.1.0", 200}; }
  Library getPython27Library(CallbackType) const override { return {"libpython2.7.so.1.0", 201}; }
  Library getNodeJSLibrary(CallbackType) const override { return {"", 202}; }
  Library getJava8Library(CallbackType) const override { return {"libjava.so", 203}; }
  Library getJava11Library(CallbackType) const override { return {"libjava.so", 203}; }

  static constinit inline Original<decltype(&open)> originalOpen{LIBC_OPEN},
      originalOpen64{LIBC_OPEN64};
  static constinit inline Original<decltype(&fopen)> originalFopen{LIBC_FOPEN},
      originalFopen64{LIBC_FOPEN64};
  static constinit inline Original<decltype(&chmod)> originalChmod{LIBC_CHMOD};
};

}  // namespace quorvel::hooks

/// Declares `mode` in a function that is variadic like open(): its third argument, if it has one.
#define YUX_CREATION_MODE(mode, flags)                     \
  mode_t mode = 0;                                         \
  if (::quorvel::hooks::FileCallbacks::takesMode(flags)) { \
    va_list arguments;                                     \
    va_start(arguments, flags);                            \
    (mode) = va_arg(arguments, mode_t);                    \
    va_end(arguments);                                     \
  }                                                        \
  static_assert(true)
