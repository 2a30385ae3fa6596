#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::logger {

/// One entry of the queue: a 32-bit type and then nothing (signals), text (log lines, and items
/// of child processes as JSON) or a 64-bit handle (objects of the main process). Big-endian.
using Record = std::vector<char>;

inline constexpr size_t kMaxRecordSize = 8096;
inline constexpr size_t kRecordTypeSize = 4;
inline constexpr size_t kObjectRecordSize = kRecordTypeSize + 8;

enum MESSAGE_TYPE : unsigned {
  FLUSH_SIGNAL = 1,
  STOP_SIGNAL = 2,
  LOG_MESSAGE = 4,
  EMPTY_REPORT = 8,
  // clang-format off
  API_OBJ      = 1 << 4,  API_STR      = 1 << 5,
  FILE_OBJ     = 1 << 6,  FILE_STR     = 1 << 7,
  HOST_OBJ     = 1 << 8,  HOST_STR     = 1 << 9,
  IO_OBJ       = 1 << 10, IO_STR       = 1 << 11,
  IP_OBJ       = 1 << 12, IP_STR       = 1 << 13,
  PROCESS_OBJ  = 1 << 14, PROCESS_STR  = 1 << 15,
  PROFILER_OBJ = 1 << 16, PROFILER_STR = 1 << 17,
  POLICY_OBJ   = 1 << 18, POLICY_STR   = 1 << 19,
  HTTP_OBJ     = 1 << 20, HTTP_STR     = 1 << 21,
  // clang-format on
};

/// Writes and reads the bytes of records. The readers leave checking the length to the caller.
class MessageUtils {
 public:
  /// Puts the type in front of what the record holds; the other two append.
  static void add(Record& record, unsigned type);
  static void add(Record& record, const std::string& text);
  static void add(Record& record, uint64_t handle);

  static Record textRecord(unsigned type, const std::string& text);
  static Record objectRecord(unsigned type, uint64_t handle);

  static unsigned readMessageType(const Record& record);
  static uint64_t readReportObj(const Record& record);
  static std::string readLogMessage(const Record& record);
};

}  // namespace quorvel::logger
