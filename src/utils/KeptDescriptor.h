#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>

namespace quorvel::utils {

/// What a descriptor is: the file that it holds, and whether it reads, writes or both. Two
/// descriptors of one queue have the same file, so only the access mode tells its two sides apart.
struct FileIdentity {
  /// Zero where fstat is refused for a reason of its own, such as a filter of the host's. No
  /// file has inode 0.
  dev_t device = 0;
  ino_t inode = 0;
  /// O_RDONLY, O_WRONLY or O_RDWR; -1 where fcntl is refused.
  int access = -1;

  bool operator==(const FileIdentity&) const = default;
  bool knowsFile() const { return inode != 0; }
  bool knowsAccess() const { return access >= 0; }
  /// The same file, whatever its access mode.
  bool sameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

/// What `fd` is: nothing when it is not open. What fstat or fcntl do not tell stays unknown, and
/// so does the access mode unless `withAccess`.
std::optional<FileIdentity> identityOf(int fd, bool withAccess = true);
/// Whether a descriptor that was `kept` still is, now that it is `now`. Only a closed number, or
/// another file or access mode, says no: what the system does not tell is trusted.
bool stillHolds(const std::optional<FileIdentity>& now, const FileIdentity& kept);

/// A FileIdentity that one thread writes while any thread may read it. Each member is read and
/// written on its own: whoever publishes one orders that with a store of its own after it, as
/// KeptDescriptor does with its number.
class SharedIdentity {
 public:
  constexpr SharedIdentity() = default;
  SharedIdentity(const SharedIdentity&) = delete;
  SharedIdentity& operator=(const SharedIdentity&) = delete;

  void store(const FileIdentity& identity) {
    m_device.store(identity.device, std::memory_order_relaxed);
    m_inode.store(identity.inode, std::memory_order_relaxed);
    m_access.store(identity.access, std::memory_order_relaxed);
  }
  FileIdentity load() const {
    return {m_device.load(std::memory_order_relaxed), m_inode.load(std::memory_order_relaxed),
            m_access.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<dev_t> m_device = 0;
  std::atomic<ino_t> m_inode = 0;
  std::atomic<int> m_access = -1;
};

/// A descriptor that the library keeps for a long time, and what it was when kept. The host can
/// close the number or put a file of its own under it where no close of ours sees it (dup2,
/// close_range, closefrom). From then on the number is the host's: the descriptor is forgotten,
/// never closed, and not used again.
///
/// Owned by the object that keeps it. Any thread may get() it; keep() and release() are for one
/// thread at a time, under the owner's lock or on the only thread that replaces it.
class KeptDescriptor {
 public:
  constexpr KeptDescriptor() = default;
  KeptDescriptor(const KeptDescriptor&) = delete;
  KeptDescriptor& operator=(const KeptDescriptor&) = delete;

  /// Takes over `fd` and notes what it is now. Returns the descriptor that it replaces while that
  /// is still ours, for the caller to close; otherwise -1.
  int keep(int fd);
  /// The same for a descriptor that the caller knows to be `identity`, as it found it on the
  /// descriptor that `fd` was copied from: a look at `fd` itself could find the file that another
  /// thread put there since.
  int keep(int fd, const FileIdentity& identity);
  /// Hands the descriptor back to close while it is still ours, and forgets it; -1 otherwise.
  int release() { return keep(-1); }

  /// The descriptor while it still holds the file that it held when kept; -1 without one. Costs
  /// one fstat. A number that holds the same file with another access mode passes: reading or
  /// writing on it fails with EBADF and does no harm, and getExactly() tells it apart.
  int get() const { return check(false); }
  /// The descriptor while it still is what it was when kept, file and access mode; -1 without
  /// one. Finding it lost forgets it. Costs an fstat and an fcntl.
  int getExactly() const { return check(true); }
  /// Whether `fd` is the kept descriptor, still exactly as it was.
  bool is(int fd) const { return fd >= 0 && fd == number() && getExactly() == fd; }
  /// The number, without looking whether it is still ours.
  int number() const { return m_fd.load(std::memory_order_acquire); }
  /// What it was when kept.
  FileIdentity identity() const { return m_identity.load(); }

 private:
  int check(bool withAccess) const;

  /// Written after the identity, so that whoever reads a number reads its identity too.
  mutable std::atomic<int> m_fd = -1;
  SharedIdentity m_identity;
};

}  // namespace quorvel::utils
