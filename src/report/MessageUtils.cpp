#include "report/MessageUtils.h"

#include <endian.h>

#include <cstring>

namespace quorvel::logger {
namespace {

template <typename Number>
void insertBytes(Record& record, size_t offset, Number number) {
  const size_t behind = record.size() - offset;
  record.resize(record.size() + sizeof number);
  char* place = record.data() + offset;
  std::memmove(place + sizeof number, place, behind);
  std::memcpy(place, &number, sizeof number);
}

template <typename Number>
Number bytesAt(const Record& record, size_t offset) {
  Number number = 0;
  std::memcpy(&number, &record[offset], sizeof number);
  return number;
}

template <typename Payload>
Record makeRecord(unsigned type, const Payload& payload) {
  Record record;
  record.reserve(kObjectRecordSize);
  MessageUtils::add(record, type);
  MessageUtils::add(record, payload);
  return record;
}

}  // namespace

void MessageUtils::add(Record& record, unsigned type) { insertBytes(record, 0, htobe32(type)); }

void MessageUtils::add(Record& record, const std::string& text) {
  record.insert(record.end(), text.begin(), text.end());
}

void MessageUtils::add(Record& record, uint64_t handle) {
  insertBytes(record, record.size(), htobe64(handle));
}

Record MessageUtils::textRecord(unsigned type, const std::string& text) {
  return makeRecord(type, text);
}

Record MessageUtils::objectRecord(unsigned type, uint64_t handle) {
  return makeRecord(type, handle);
}

unsigned MessageUtils::readMessageType(const Record& record) {
  return be32toh(bytesAt<uint32_t>(record, 0));
}

uint64_t MessageUtils::readReportObj(const Record& record) {
  return be64toh(bytesAt<uint64_t>(record, kRecordTypeSize));
}

std::string MessageUtils::readLogMessage(const Record& record) {
  return {record.begin() + kRecordTypeSize, record.end()};
}

}  // namespace quorvel::logger
