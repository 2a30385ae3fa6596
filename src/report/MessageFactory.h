#pragma once

#include <memory>

#include "report/MessageUtils.h"
#include "report/Messages.h"

namespace quorvel::logger {

/// Turns records into messages. Records come from any process of the function, so nothing in
/// them is trusted.
class MessageFactory {
 public:
  static std::unique_ptr<MessageFactory> create() { return std::make_unique<MessageFactory>(); }

  static Record createSignal(unsigned type) { return MessageUtils::textRecord(type, ""); }
  /// Null when the record cannot be decoded.
  static std::unique_ptr<BaseMessage> createMessage(const Record& record);

  /// Whether records of this type carry a handle, or an item as JSON text.
  static bool isReportObj(unsigned type);
  static bool isReportStr(unsigned type);
};

/// One record on its way to becoming a message.
class MessageParser {
 public:
  static std::unique_ptr<MessageParser> create(const Record& record) {
    return std::make_unique<MessageParser>(record);
  }
  explicit MessageParser(Record record) : m_record(std::move(record)) {}

  std::unique_ptr<BaseMessage> parse() const { return MessageFactory::createMessage(m_record); }

 private:
  Record m_record;
};

}  // namespace quorvel::logger
