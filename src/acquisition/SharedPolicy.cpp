#include "acquisition/SharedPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <cstring>

#include "logger/Log.h"
#include "logger/Transfer.h"
#include "utils/CommonUtils.h"

namespace quorvel::shared_policy {
namespace {

using Slot = SharedPolicyObject;
using utils::CommonUtils;
using utils::FileDescriptor;

// Without a trailing slash, which would make O_NOFOLLOW follow a link after all.
constexpr char kDirectory[] = "/tmp/.quorvel";
constexpr uint64_t kMagic = 0xA2B4C6D8;
// No download is longer, so whatever lies beyond was planted.
constexpr size_t kLongestRecord = net::kMaxBodySize + 32;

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
  // Whatever the reason for a failure, the opens below will find out.
  mkdir(kDirectory, 0766);
  openSlots(WRITE);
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
  openSlots(READ);
  setPolicyUpdated();
  const bool firstValid = m_slot1.m_status == Slot::HOLDS_RECORD;
  const bool secondValid = m_slot2.m_status == Slot::HOLDS_RECORD;
  if (firstValid && (!secondValid || writeTime(m_slot1) > writeTime(m_slot2))) {
    YUX_DEBUG(3607);
    return &m_slot1.m_buffer[sizeof(policyObject)];
  }
  if (!secondValid) return "";
  YUX_DEBUG(firstValid ? 3608 : 3606);
  return &m_slot2.m_buffer[sizeof(policyObject)];
}

void SharedPolicy::openSlots(SHARED_POLICY_OPEN_MODE mode) {
  m_directory =
      FileDescriptor(openat(AT_FDCWD, kDirectory, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  openPolicy(m_slot1, mode);
  openPolicy(m_slot2, mode);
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
  const int access = mode == WRITE ? O_RDWR | O_CREAT : O_RDONLY;
  slot.m_fd = FileDescriptor(openat(m_directory.get(), slot.m_fileName.c_str(),
                                    access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  slot.m_status = Slot::OPEN_FAILED;
  struct stat file {};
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
