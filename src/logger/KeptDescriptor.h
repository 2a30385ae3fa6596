#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <utility>

namespace quorvel::logger {

/// Device and inode: which file a descriptor holds.
using FileIdentity = std::pair<dev_t, ino_t>;

/// What a descriptor holds where fstat is refused for a reason of its own, such as a filter of the
/// host's. No file has inode 0.
inline constexpr FileIdentity kUnknownFile{0, 0};

/// What `fd` holds: nothing when it is not open, kUnknownFile when fstat does not say.
std::optional<FileIdentity> identityOf(int fd);
/// Whether a descriptor that held `kept` still does, now that it holds `now`. Only a closed number
/// or another file says no: what fstat does not tell is trusted.
bool stillHolds(const std::optional<FileIdentity>& now, FileIdentity kept);

/// A descriptor that the library keeps for a long time, and which file it held when it was kept.
/// The host can close the number or put a file of its own under it where no close of ours sees
/// it (dup2, close_range, closefrom). From then on the number is the host's: the descriptor is
/// forgotten, never closed, and not used again.
///
/// Owned by the object that keeps it. Any thread may get() it; keep() and release() are for one
/// thread at a time, under the owner's lock or on the only thread that replaces it.
class KeptDescriptor {
 public:
  constexpr KeptDescriptor() = default;
  KeptDescriptor(const KeptDescriptor&) = delete;
  KeptDescriptor& operator=(const KeptDescriptor&) = delete;

  /// Takes over `fd` and notes what it holds now. Returns the descriptor that it replaces while
  /// that is still ours, for the caller to close; otherwise -1.
  int keep(int fd);
  /// Hands the descriptor back to close while it is still ours, and forgets it; -1 otherwise.
  int release() { return keep(-1); }

  /// The descriptor while it still holds what it held when kept; -1 without one. Finding it lost
  /// forgets it. Costs one fstat.
  int get() const;
  /// Whether `fd` is the kept descriptor, still holding what it held.
  bool is(int fd) const { return fd >= 0 && fd == number() && get() == fd; }
  /// The number, without looking whether it still holds our file.
  int number() const { return m_fd.load(std::memory_order_acquire); }
  /// What it held when kept.
  FileIdentity identity() const;

 private:
  /// Written after the identity, so that whoever reads a number reads its identity too.
  mutable std::atomic<int> m_fd = -1;
  std::atomic<dev_t> m_device = 0;
  std::atomic<ino_t> m_inode = 0;
};

}  // namespace quorvel::logger
