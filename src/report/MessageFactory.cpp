#include "report/MessageFactory.h"

#include "log/Log.h"
#include "report/HandleRegistry.h"
#include "utils/JsonHelper.h"

namespace quorvel::logger {
namespace {

using utils::JsonHelper;
using ItemPointer = std::unique_ptr<BaseReport>;
using MessagePointer = std::unique_ptr<BaseMessage>;

struct Decoder {
  ItemKind kind;
  ItemPointer (*decode)(const Json::Value& root, const Json::Value& item);
  MessagePointer (*wrap)(unsigned type, ItemPointer item);
};

template <typename Message>
constexpr Decoder kDecoderOf{
    Message::ItemType::kKind,
    [](const Json::Value& root, const Json::Value& item) -> ItemPointer {
      return Message::ItemType::create(root, item);
    },
    [](unsigned type, ItemPointer item) -> MessagePointer {
      return Message::create(type, std::move(item));
    },
};

constexpr Decoder kDecoders[kItemKindCount] = {
    kDecoderOf<APIMessage>,     kDecoderOf<FileMessage>,     kDecoderOf<HostMessage>,
    kDecoderOf<IOMessage>,      kDecoderOf<IPMessage>,       kDecoderOf<PolicyMessage>,
    kDecoderOf<ProcessMessage>, kDecoderOf<ProfilerMessage>, kDecoderOf<HTTPMessage>,
};

const Decoder* findDecoder(MESSAGE_TYPE ItemSchema::*form, unsigned type) {
  for (const auto& decoder : kDecoders) {
    if (ItemSchema::of(decoder.kind).*form == type) return &decoder;
  }
  return nullptr;
}

MessagePointer fromHandle(unsigned type, const Record& record) {
  if (record.size() < kObjectRecordSize) return nullptr;
  auto object = HandleRegistry::resolve(MessageUtils::readReportObj(record), type);
  if (!object) return nullptr;
  if (const auto* decoder = findDecoder(&ItemSchema::objType, type)) {
    return decoder->wrap(type, std::get<ItemPointer>(std::move(*object)));
  }
  return EmptyMessage::create(type, std::get<std::unique_ptr<Report>>(std::move(*object)));
}

MessagePointer fromText(const Decoder& decoder, unsigned type, const Record& record) {
  const Json::Value root = JsonHelper::parseJson(MessageUtils::readLogMessage(record));
  if (!root.isObject()) {
    YUX_ERROR(2502) << type;
    return nullptr;
  }
  const Json::Value& items = root[ItemSchema::of(decoder.kind).category];
  return decoder.wrap(
      type, decoder.decode(root, items.isArray() ? items[0] : Json::Value::nullSingleton()));
}

}  // namespace

bool MessageFactory::isReportObj(unsigned type) {
  return type == EMPTY_REPORT || findDecoder(&ItemSchema::objType, type);
}

bool MessageFactory::isReportStr(unsigned type) { return findDecoder(&ItemSchema::strType, type); }

MessagePointer MessageFactory::createMessage(const Record& record) {
  if (record.size() < kRecordTypeSize) return nullptr;
  const unsigned type = MessageUtils::readMessageType(record);
  if (type == FLUSH_SIGNAL || type == STOP_SIGNAL) return SignalMessage::create(type);
  if (type == LOG_MESSAGE) return LogMessage::create(type, MessageUtils::readLogMessage(record));
  if (isReportObj(type)) return fromHandle(type, record);
  if (isReportStr(type)) return fromText(*findDecoder(&ItemSchema::strType, type), type, record);
  YUX_ERROR(2500) << type;
  return nullptr;
}

}  // namespace quorvel::logger
