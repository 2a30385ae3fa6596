#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "callbacks/BaseCallbacks.h"
#include "utils/Types.h"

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
  /// What is to become of an open once it has been judged.
  enum class Admission { BLOCKED, DONE, TO_ORIGINAL };

  /// Says what the call is about to do, as each replacement of open() says it.
  using Announce = void (*)(const char* path, int flags, mode_t mode);

  /// Judges an open() and, where no link lies on the way, makes it: DONE leaves its result in `fd`
  /// and errno as the kernel left it. TO_ORIGINAL leaves errno as it found it.
  static Admission admitOpen(const char* path, int flags, mode_t mode, Announce announce, int& fd);
  /// The same for the calls that cannot be made here: false, with errno set, when blocked.
  static bool handleOpen(const char* path, const char* mode);
  /// Whether an open that may write, create or truncate would change what lies in the library's
  /// own directory, as given or where its links lead. That is then logged.
  static bool changesOwnDirectory(const char* path, bool followLast);
  /// Each form under /tmp/ in which `path` is judged: as given, and where its links lead. The
  /// lexical form stands alone when the way to it holds no link.
  static std::vector<std::string> judgedForms(const char* path, bool followLast,
                                              bool crossesNoLink);
  /// Whether the engine lets a file under /tmp/ be opened so, which is reached by these forms of
  /// one path, and reports the verdict: an open, open64(), fopen() or fopen64() is reported here
  /// once at most. The forms in `weighed` have been put to the engine by weigh() already.
  static bool judge(const std::vector<std::string>& forms, const char* mode,
                    const std::vector<std::string>& weighed = {});
  /// The engine's verdict on these forms, of which nothing is reported yet.
  static types::QUORVEL_REPORT_TYPE weigh(const std::vector<std::string>& forms, const char* mode);
  static void logForms(const std::vector<std::string>& forms,
                       const std::vector<std::string>& logged);
  /// Whether the kernel follows a final link for an open with these flags.
  static bool followsLastLink(int flags) {
    return !(flags & O_NOFOLLOW) && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
  }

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
  /// For a path in the form that judgedForms() gives: the folder itself is not judged.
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
