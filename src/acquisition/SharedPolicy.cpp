#include "acquisition/SharedPolicy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>

#include "log/Log.h"
#include "net/BodySize.h"
#include "utils/CommonUtils.h"
#include "utils/Ownership.h"

namespace quorvel::shared_policy {
namespace {

using Slot = SharedPolicyObject;
using utils::CommonUtils;
using utils::FileDescriptor;

constexpr const char* kDirectory = SharedPolicy::kDirectory;
// Only we may write: at most these modes, which a usual umask of 022 leaves whole. A stricter umask
// takes more away, so that 077 gives 0700 and 0600.
constexpr mode_t kDirectoryMode = 0744;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
// Levels of directories that a planted tree may have for us to remove it.
constexpr int kDeepestPlanted = 8;
constexpr uint64_t kMagic = 0xA2B4C6D8;
// No download is longer, so whatever lies beyond was planted.
constexpr size_t kLongestRecord = net::kMaxBodySize + 32;

// Every descriptor of this file is opened here, and is close-on-exec.
FileDescriptor openIn(int directory, const char* name, int flags) {
  return FileDescriptor(openat(directory, name, flags | O_NOFOLLOW | O_CLOEXEC, kFileMode));
}

// And the directory is made only here.
bool makeDirectory() { return mkdir(kDirectory, kDirectoryMode) == 0; }

/// Empty when `found` is of the type wanted, ours, writable by no one else and, as a file, reached
/// by no other name; otherwise what it is instead.
std::string notOurs(const struct stat& found, mode_t type) {
  if ((found.st_mode & S_IFMT) != type) {
    switch (found.st_mode & S_IFMT) {
      case S_IFLNK: return "a link";
      case S_IFREG: return "a regular file";
      case S_IFDIR: return "a directory";
      case S_IFIFO: return "a FIFO";
      case S_IFSOCK: return "a socket";
      default: return "a device";
    }
  }
  std::string what = utils::differenceFromOurs(found, kWritableByOthers);
  if (what.empty()) return what;
  return (type == S_IFDIR ? "a directory with " : "a file with ") + what;
}

/// Removes a file, or a directory with all that it holds. False with errno from the step that
/// failed.
bool removeEntry(int parent, const char* name, int depth) {
  if (unlinkat(parent, name, 0) == 0) return true;
  if (errno != EISDIR || depth == 0) return false;
  const FileDescriptor inside = openIn(parent, name, O_RDONLY | O_DIRECTORY);
  DIR* listing =
      inside ? fdopendir(openIn(inside.get(), ".", O_RDONLY | O_DIRECTORY).release()) : nullptr;
  if (!listing) return false;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view entryName = entry->d_name;
    if (entryName != "." && entryName != "..") removeEntry(inside.get(), entry->d_name, depth - 1);
  }
  closedir(listing);
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

static_assert(std::endian::native == std::endian::little && sizeof(policyObject) == 24);

policyObject headerOf(const std::string& record) {
  policyObject header{};
  if (record.size() >= sizeof header) std::memcpy(&header, record.data(), sizeof header);
  return header;
}

uint64_t writeTime(const Slot& slot) { return headerOf(slot.m_buffer).writeTime; }

}  // namespace

SharedPolicy::SharedPolicy(types::POLICY_TYPE type)
    : m_slot1(type == types::ACCOUNT_POLICY ? "account_policy_1" : "function_policy_1"),
      m_slot2(type == types::ACCOUNT_POLICY ? "account_policy_2" : "function_policy_2") {
  YUX_DEBUG(3600) << type;
}

int SharedPolicy::storePolicy(const std::string& policy) {
  if (!openDirectoryToWrite()) {
    YUX_ERROR(2104);
    return -1;
  }
  openPolicy(m_slot1, WRITE);
  openPolicy(m_slot2, WRITE);
  if (Slot* slot = chooseSlotToWrite()) {
    writePolicyToFile(*slot, policy);
    if (slot->m_status == Slot::WRITABLE) return 0;
  } else {
    YUX_ERROR(2103);
  }
  YUX_ERROR(2104);
  return -1;
}

Slot* SharedPolicy::chooseSlotToWrite() {
  if (m_slot1.m_status == Slot::WRITABLE || m_slot2.m_status == Slot::WRITABLE) {
    const bool first = m_slot1.m_status == Slot::WRITABLE;
    YUX_DEBUG(first ? 3601 : 3602);
    return first ? &m_slot1 : &m_slot2;
  }
  if (m_slot1.m_status != Slot::HOLDS_RECORD) {
    return m_slot2.m_status == Slot::HOLDS_RECORD ? &m_slot2 : nullptr;
  }
  if (m_slot2.m_status != Slot::HOLDS_RECORD) return &m_slot1;

  const bool firstIsOlder = writeTime(m_slot1) < writeTime(m_slot2);
  YUX_DEBUG(firstIsOlder ? 3603 : 3604);
  return firstIsOlder ? &m_slot1 : &m_slot2;
}

const char* SharedPolicy::getLatestPolicy() {
  const auto texts = getPolicies();
  return texts.empty() ? "" : texts[0];
}

std::vector<const char*> SharedPolicy::getPolicies() {
  m_directory = openIn(AT_FDCWD, kDirectory, O_PATH | O_DIRECTORY);
  openPolicy(m_slot1, READ);
  openPolicy(m_slot2, READ);
  setPolicyUpdated();
  const bool firstValid = m_slot1.m_status == Slot::HOLDS_RECORD;
  const bool secondValid = m_slot2.m_status == Slot::HOLDS_RECORD;
  const char* first = firstValid ? &m_slot1.m_buffer[sizeof(policyObject)] : nullptr;
  const char* second = secondValid ? &m_slot2.m_buffer[sizeof(policyObject)] : nullptr;
  if (firstValid && (!secondValid || writeTime(m_slot1) > writeTime(m_slot2))) {
    YUX_DEBUG(3607);
    return second ? std::vector{first, second} : std::vector{first};
  }
  if (!secondValid) return {};
  YUX_DEBUG(firstValid ? 3608 : 3606);
  return firstValid ? std::vector{second, first} : std::vector{second};
}

// The directory is judged by the descriptor that is then used, so that what passed is what is
// written into. Only a directory of ours that no one else may write is taken: anything else
// could hold records that others planted, or let them plant some later.
bool SharedPolicy::openDirectoryToWrite() {
  // Empty when the directory is fit for use; else what it is instead (`examined`), or why that
  // cannot be told.
  const auto openAndJudge = [this](bool& examined) -> std::string {
    examined = false;
    m_directory = openIn(AT_FDCWD, kDirectory, O_RDONLY | O_DIRECTORY);
    if (!m_directory && errno == ENOENT) {
      if (makeDirectory()) {
        m_madeDirectory = true;
      } else if (errno != EEXIST) {
        return "cannot be created: " + CommonUtils::errorText(errno);
      }
      m_directory = openIn(AT_FDCWD, kDirectory, O_RDONLY | O_DIRECTORY);
    }
    struct stat found {};
    if (m_directory ? fstat(m_directory.get(), &found) != 0 : lstat(kDirectory, &found) != 0) {
      m_directory = FileDescriptor();
      return "cannot be examined: " + CommonUtils::errorText(errno);
    }
    examined = true;
    std::string what = notOurs(found, S_IFDIR);
    if (!what.empty()) m_directory = FileDescriptor();
    return what;
  };

  bool examined = false;
  const std::string found = openAndJudge(examined);
  if (found.empty()) return true;
  if (!examined) {
    YUX_ERROR(2110) << kDirectory << ' ' << found;
    return false;
  }
  const std::string what = std::string(kDirectory) + " found as " + found;
  if (!removeEntry(AT_FDCWD, kDirectory, kDeepestPlanted) && errno != ENOENT) {
    YUX_ERROR(2110) << what << ", cannot be removed: " << CommonUtils::errorText(errno);
    return false;
  }
  // Someone may be quicker between the removal and our mkdir.
  if (const std::string again = openAndJudge(examined); !again.empty()) {
    YUX_ERROR(2110) << what << ", removed, and then " << (examined ? "found as " : "") << again;
    return false;
  }
  YUX_WARNING(2109) << what << ", created again";
  return true;
}

// The directory is ours, so only we or root put this here; an earlier release, say, whose modes
// the umask decided.
void SharedPolicy::clearWayFor(const Slot& slot) const {
  struct stat found {};
  if (fstatat(m_directory.get(), slot.m_fileName.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return;
  const std::string what = notOurs(found, S_IFREG);
  if (what.empty()) return;
  YUX_WARNING(2109) << slot.m_fileName << " found as " << what << ", created again";
  if (!removeEntry(m_directory.get(), slot.m_fileName.c_str(), kDeepestPlanted)) {
    YUX_ERROR(2108) << CommonUtils::errorText(errno);
  }
}

void SharedPolicy::openPolicy(Slot& slot, SHARED_POLICY_OPEN_MODE mode) const {
  const size_t size = openPolicyFile(slot, mode);
  if (slot.m_status != Slot::HOLDS_RECORD) return;
  readFromFile(slot, std::min(size, kLongestRecord));
  if (validateSharedMemoryHeader(slot.m_buffer)) return;

  if (mode == READ) {
    slot.m_status = Slot::NO_RECORD;
  } else {
    deleteSharedPolicy(slot);
    openPolicyFile(slot, mode);
  }
}

size_t SharedPolicy::openPolicyFile(Slot& slot, SHARED_POLICY_OPEN_MODE mode) const {
  if (mode == WRITE) clearWayFor(slot);
  const int access = mode == WRITE ? O_RDWR | O_CREAT : O_RDONLY;
  slot.m_fd = openIn(m_directory.get(), slot.m_fileName.c_str(), access | O_NONBLOCK | O_NOCTTY);
  slot.m_status = Slot::OPEN_FAILED;
  struct stat file {};
  // A second name can be given to the file between the look and the open. Then it is no longer
  // ours alone: it goes, and only a file that this open makes is taken in its place.
  if (mode == WRITE && slot.m_fd && fstat(slot.m_fd.get(), &file) == 0 &&
      !notOurs(file, S_IFREG).empty()) {
    slot.m_fd = FileDescriptor();
    clearWayFor(slot);
    slot.m_fd = openIn(m_directory.get(), slot.m_fileName.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY);
  }
  if (slot.m_fd && fstat(slot.m_fd.get(), &file) != 0) {
    YUX_ERROR(2101);
    // A writer does not need the size: it writes its record from the start of the file.
    if (mode == WRITE) slot.m_status = Slot::WRITABLE;
  } else if (!S_ISREG(file.st_mode)) {
    YUX_ERROR(2100);
  } else if (file.st_size > 0) {
    slot.m_status = Slot::HOLDS_RECORD;
  } else {
    slot.m_status = mode == WRITE ? Slot::WRITABLE : Slot::EMPTY;
  }
  return static_cast<size_t>(file.st_size);
}

void SharedPolicy::readFromFile(Slot& slot, size_t length) {
  slot.m_buffer.assign(length, '\n');
  const auto count = TEMP_FAILURE_RETRY(read(slot.m_fd.get(), slot.m_buffer.data(), length));
  if (count != static_cast<ssize_t>(length)) {
    YUX_ERROR(2105) << "Expecting to read " << length << " bytes, actual read " << count
                    << " bytes";
    slot.m_status = Slot::SHORT_READ;
  }
}

void SharedPolicy::writePolicyToFile(Slot& slot, const std::string& policy) {
  std::string& record = slot.m_buffer;
  initializePolicyObject(record, policy);
  if (lseek(slot.m_fd.get(), 0, SEEK_SET) != 0) {
    YUX_ERROR(2106) << CommonUtils::errorText(errno);
    slot.m_status = Slot::SEEK_FAILED;
    return;
  }
  const auto count = TEMP_FAILURE_RETRY(write(slot.m_fd.get(), record.data(), record.size()));
  const int error = errno;
  slot.m_status = Slot::WRITABLE;
  if (count != static_cast<ssize_t>(record.size())) {
    YUX_ERROR(2107) << "attemt to write " << record.size() << " bytes written " << count << " file "
                    << slot.m_fileName << " errno:" << CommonUtils::errorText(error);
    slot.m_status = Slot::SHORT_WRITE;
  }
}

void SharedPolicy::initializePolicyObject(std::string& record, const std::string& policy) {
  const auto now =
      std::chrono::system_clock::now().time_since_epoch() / std::chrono::milliseconds(1);
  const policyObject header{kMagic, policy.size(), static_cast<uint64_t>(now)};
  record.assign(calculatePolicyBufferSize(policy), '\n');
  std::memcpy(record.data(), &header, sizeof header);
  std::memcpy(&record[sizeof header], policy.c_str(), std::strlen(policy.c_str()) + 1);
}

bool SharedPolicy::validateSharedMemoryHeader(const std::string& record) {
  return headerOf(record).magic == kMagic;
}

void SharedPolicy::deleteSharedPolicy(Slot& slot) const {
  if (unlinkat(m_directory.get(), slot.m_fileName.c_str(), 0) != 0) {
    YUX_ERROR(2108) << CommonUtils::errorText(errno);
  }
  releaseSharedMemResources(slot);
}

void SharedPolicy::releaseSharedMemResources(Slot& slot) {
  slot.m_fd = FileDescriptor();
  slot.m_buffer.clear();
}

}  // namespace quorvel::shared_policy
