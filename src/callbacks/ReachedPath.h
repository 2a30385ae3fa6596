#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::hooks {

/// Where the kernel takes a path, found without opening it: the walk that the kernel makes,
/// following each link and stepping ".." from where the link led. Runs on the host's thread inside
/// open(), before the real call; it keeps no state and takes no lock. A link that is swapped
/// between this walk and the kernel's own is not seen.
class ReachedPath {
 public:
  /// The path made absolute against the working directory, without "." and empty parts or a final
  /// "/". Exact only for a path without ".." parts (see hasParentStep()). Nothing for a relative
  /// path when the working directory cannot be had.
  static std::optional<std::string> lexical(const char* path);

  /// Whether one of the parts is "..", which only the walk can fold.
  static bool hasParentStep(std::string_view path);

  /// As written, made absolute, with ".." folded only over parts that are not links.
  static std::optional<std::string> given(const char* path);

  /// Where the walk ends, every link followed, the last part too when `followLast`. Nothing when
  /// the kernel would give up on it (a loop, a working directory that cannot be had).
  static std::optional<std::string> reached(const char* path, bool followLast);

  /// open() as the caller asked for it, refused with ELOOP where a link lies on the way. A kernel
  /// that cannot refuse so gives ENOSYS, once; from then on this returns -1 with ENOSYS at once.
  static int openCrossingNoLink(const char* path, int flags, mode_t mode);

  /// Whether the kernel finds the way to `path` free of links (up to where it fails, if it does).
  /// False where it cannot tell.
  static bool crossesNoLink(const char* path, bool followLast);
};

}  // namespace quorvel::hooks
