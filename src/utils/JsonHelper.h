#pragma once

#include <json/value.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::utils {

/// JSON access that never fails. A member that is missing or mistyped, like any member of a
/// value that is not an object, reads as a neutral value and leaves a debug statement.
class JsonHelper {
 public:
  static bool asBool(const Json::Value& object, std::string_view key);
  static unsigned asUInt(const Json::Value& object, std::string_view key);
  /// The neutral value is -1.
  static int asInt(const Json::Value& object, std::string_view key);
  static std::string asString(const Json::Value& object, std::string_view key);
  /// The strings of an array.
  static std::vector<std::string> asList(const Json::Value& object, std::string_view key);
  /// The objects of an array.
  static std::vector<Json::Value> asObjectList(const Json::Value& object, std::string_view key);
  /// One string, or the strings of an array.
  static std::vector<std::string> asStringOrList(const Json::Value& object, std::string_view key);
  /// The member whatever its type, or null; no statement.
  static const Json::Value& member(const Json::Value& object, std::string_view key);

  /// Null when the text does not parse; then `why` (if given) says where. The text itself is
  /// never logged. Deeper than 1,000 containers, one in another, is refused.
  static Json::Value parseJson(std::string_view text, std::string* why = nullptr);
  static std::string toCompactString(const Json::Value& value);
  static Json::Value toArray(const std::vector<std::string>& texts);
};

}  // namespace quorvel::utils
