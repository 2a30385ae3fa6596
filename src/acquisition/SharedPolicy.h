#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utils/Handles.h"
#include "utils/Types.h"

namespace quorvel::shared_policy {

/// The head of the record in a slot file, little-endian. Behind it come the text, a NUL and
/// seven line feeds.
struct policyObject {
  uint64_t magic;
  /// Written, but never trusted: the text ends at its NUL.
  uint64_t length;
  /// Milliseconds since the epoch.
  uint64_t writeTime;
};

enum SHARED_POLICY_OPEN_MODE { READ, WRITE };

/// One slot file.
struct SharedPolicyObject {
  enum Status : unsigned {
    NOT_OPENED,
    HOLDS_RECORD,
    /// Open for writing and empty, or just written.
    WRITABLE,
    OPEN_FAILED,
    SHORT_READ,
    SEEK_FAILED,
    SHORT_WRITE,
    NO_RECORD,
    EMPTY,
  };

  explicit SharedPolicyObject(std::string fileName) : m_fileName(std::move(fileName)) {}

  utils::FileDescriptor m_fd;
  std::string m_buffer;
  std::string m_fileName;
  Status m_status = NOT_OPENED;
};

/// Hands signed policy texts from the main process to its children, through two slot files for
/// each kind. A writer overwrites the older record, so a reader always finds one that is whole.
/// An object serves one load or one store.
///
/// Anyone can make the directory before us. So the writer takes only a directory of its own that
/// no one else can write, and makes it again otherwise; nothing planted there is followed or
/// waited for; and readers check the signature of each record again. Which record a child may
/// take is its policy manager's to say.
class SharedPolicy {
 public:
  /// Where the slot files lie. Without a trailing slash, which would make O_NOFOLLOW follow a
  /// link after all.
  static constexpr const char* kDirectory = "/tmp/.quorvel";

  explicit SharedPolicy(types::POLICY_TYPE type);

  /// 0 on success, otherwise -1.
  int storePolicy(const std::string& policy);
  /// The text of the newer record, or an empty text. Owned by this object.
  const char* getLatestPolicy();
  /// The texts of the records, the newer first: none, one or two. Owned by this object.
  std::vector<const char*> getPolicies();
  bool policyUpdated() const { return m_policyUpdated; }
  /// Whether a store made the directory, which then holds nothing of the other kind.
  bool madeDirectory() const { return m_madeDirectory; }

 private:
  /// False when the directory is not ours and cannot be made so, which has been logged.
  bool openDirectoryToWrite();
  /// Removes what lies at the slot's name unless it is a file that only we can write.
  void clearWayFor(const SharedPolicyObject& slot) const;
  void openPolicy(SharedPolicyObject& slot, SHARED_POLICY_OPEN_MODE mode) const;
  /// Returns the file's size.
  size_t openPolicyFile(SharedPolicyObject& slot, SHARED_POLICY_OPEN_MODE mode) const;
  void deleteSharedPolicy(SharedPolicyObject& slot) const;
  SharedPolicyObject* chooseSlotToWrite();
  void setPolicyUpdated() { m_policyUpdated = true; }

  static void readFromFile(SharedPolicyObject& slot, size_t length);
  static void writePolicyToFile(SharedPolicyObject& slot, const std::string& policy);
  static void initializePolicyObject(std::string& record, const std::string& policy);
  static size_t calculatePolicyBufferSize(const std::string& policy) { return policy.size() + 32; }
  static bool validateSharedMemoryHeader(const std::string& record);
  static void releaseSharedMemResources(SharedPolicyObject& slot);

  utils::FileDescriptor m_directory;
  SharedPolicyObject m_slot1;
  SharedPolicyObject m_slot2;
  bool m_policyUpdated = false;
  bool m_madeDirectory = false;
};

}  // namespace quorvel::shared_policy
