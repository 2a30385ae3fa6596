#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace quorvel::utils {

/// Answers what value a configuration variable has. Values that the agent handed over at
/// start-up win over the process environment; without any, the cache is off and every read
/// goes to the environment. Process-wide; any thread may call it.
class EnvironmentCache {
 public:
  /// Seeds the cache from the text of a JSON object.
  static void init(const std::string& json);
  /// The value, or an empty text. With `refresh` the environment has the last word.
  static std::string getEnv(const char* name, bool refresh);
  /// The same, and nothing when the variable is not set.
  static std::optional<std::string> lookUp(const char* name, bool refresh);
  static void setEnv(const std::string& name, const std::string& value, int overwrite,
                     bool updateCache);

  static Json::Value get(const std::string& name);
  static void set(const std::string& name, const std::string& value);
  static void remove(const std::string& name);

 private:
  /// Runs `access` under the lock; false when the cache is off.
  template <typename Access>
  static bool withCache(Access access);

  /// Null while the cache is off. Never freed.
  static Json::Value* m_cache;
};

}  // namespace quorvel::utils
