#include "utils/JsonHelper.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "log/Log.h"

namespace quorvel::utils {

const Json::Value& JsonHelper::member(const Json::Value& object, std::string_view key) {
  const auto* found = object.isObject() ? object.find(key.begin(), key.end()) : nullptr;
  return found ? *found : Json::Value::nullSingleton();
}

bool JsonHelper::asBool(const Json::Value& object, std::string_view key) {
  if (const auto& value = member(object, key); value.isBool()) return value.asBool();
  YUX_DEBUG(1800) << key;
  return false;
}

unsigned JsonHelper::asUInt(const Json::Value& object, std::string_view key) {
  if (const auto& value = member(object, key); value.isUInt()) return value.asUInt();
  YUX_DEBUG(1801) << key;
  return 0;
}

int JsonHelper::asInt(const Json::Value& object, std::string_view key) {
  if (const auto& value = member(object, key); value.isInt()) return value.asInt();
  YUX_DEBUG(1804) << key;
  return -1;
}

std::string JsonHelper::asString(const Json::Value& object, std::string_view key) {
  if (const auto& value = member(object, key); value.isString()) return value.asString();
  YUX_DEBUG(1802) << key;
  return {};
}

std::vector<std::string> JsonHelper::asList(const Json::Value& object, std::string_view key) {
  const auto& array = member(object, key);
  if (!array.isArray()) {
    YUX_DEBUG(1803) << key;
    return {};
  }
  std::vector<std::string> texts;
  for (const auto& element : array) {
    if (element.isString()) texts.push_back(element.asString());
  }
  return texts;
}

std::vector<Json::Value> JsonHelper::asObjectList(const Json::Value& object, std::string_view key) {
  const auto& array = member(object, key);
  if (!array.isArray()) {
    YUX_DEBUG(1805) << key;
    return {};
  }
  std::vector<Json::Value> objects;
  for (const auto& element : array) {
    if (element.isObject()) objects.push_back(element);
  }
  return objects;
}

std::vector<std::string> JsonHelper::asStringOrList(const Json::Value& object,
                                                    std::string_view key) {
  if (const auto& value = member(object, key); value.isString()) return {value.asString()};
  return asList(object, key);
}

Json::Value JsonHelper::parseJson(std::string_view text, std::string* why) {
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (reader->parse(text.begin(), text.end(), &root, &errors)) return root;
  } catch (const Json::Exception& tooDeep) {
    errors = tooDeep.what();
  }
  YUX_DEBUG(1806) << errors;
  if (why) *why = std::move(errors);
  return {};
}

std::string JsonHelper::toCompactString(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value JsonHelper::toArray(const std::vector<std::string>& texts) {
  Json::Value array(Json::arrayValue);
  for (const auto& text : texts) array.append(text);
  return array;
}

}  // namespace quorvel::utils
