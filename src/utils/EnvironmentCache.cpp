#include "utils/EnvironmentCache.h"

#include <cerrno>
#include <cstdlib>

#include "log/Log.h"
#include "utils/CommonUtils.h"
#include "utils/JsonHelper.h"
#include "utils/Lock.h"

namespace quorvel::utils {
namespace {

bool isCredential(std::string_view name) {
  return name == "AWS_ACCESS_KEY_ID" || name == "AWS_SECRET_ACCESS_KEY" ||
         name == "AWS_SESSION_TOKEN";
}

/// What a log line may say of a variable.
std::string describe(const std::string& name, const std::string& value) {
  return isCredential(name) ? name : name + ", " + value;
}

struct Reading {
  unsigned code;
  bool found = false;
  std::string value = {};
};

Reading read(Json::Value* cache, const char* name, bool refresh) {
  if (cache && !refresh) {
    const auto& cached = JsonHelper::member(*cache, name);
    if (cached.isString()) return {5008, true, cached.asString()};
  }
  const Lock lock(LockId::SETENV);
  const char* value = std::getenv(name);
  if (!cache) return value ? Reading{5005, true, value} : Reading{5004};
  if (value) {
    (*cache)[name] = value;
    return {refresh ? 5007U : 5009U, true, value};
  }
  if (!refresh) return {5010};
  cache->removeMember(name);
  return {5006};
}

}  // namespace

constinit Json::Value* EnvironmentCache::m_cache = nullptr;

template <typename Access>
bool EnvironmentCache::withCache(Access access) {
  const Lock lock(LockId::ENVIRONMENT_CACHE);
  if (m_cache) access(*m_cache);
  return m_cache != nullptr;
}

void EnvironmentCache::init(const std::string& json) {
  if (json.empty()) {
    YUX_DEBUG(5000);
    return;
  }
  Json::Value seed = JsonHelper::parseJson(json);
  if (!seed.isObject()) {
    YUX_ERROR(3000);
    return;
  }
  {
    const Lock lock(LockId::ENVIRONMENT_CACHE);
    if (!m_cache) m_cache = new Json::Value;
    m_cache->swap(seed);
  }
  YUX_DEBUG(5001);
}

std::string EnvironmentCache::getEnv(const char* name, bool refresh) {
  return lookUp(name, refresh).value_or(std::string());
}

std::optional<std::string> EnvironmentCache::lookUp(const char* name, bool refresh) {
  Reading reading = [&] {
    const Lock lock(LockId::ENVIRONMENT_CACHE);
    return read(m_cache, name, refresh);
  }();
  YUX_DEBUG(reading.code) << (reading.found ? describe(name, reading.value) : name);
  if (!reading.found) return std::nullopt;
  return std::move(reading.value);
}

void EnvironmentCache::setEnv(const std::string& name, const std::string& value, int overwrite,
                              bool updateCache) {
  const int error = [&] {
    const Lock lock(LockId::SETENV);
    return ::setenv(name.c_str(), value.c_str(), overwrite) == 0 ? 0 : errno;
  }();
  if (error != 0) {
    YUX_ERROR(3001) << describe(name, value) << ", error: " << CommonUtils::errorText(error);
    return;
  }
  YUX_DEBUG(5002) << describe(name, value);
  if (updateCache) {
    YUX_DEBUG(5003);
    set(name, value);
  }
}

Json::Value EnvironmentCache::get(const std::string& name) {
  Json::Value value = "";
  if (!withCache([&](Json::Value& cache) { value = JsonHelper::member(cache, name); })) {
    YUX_DEBUG(5012) << name;
  }
  return value;
}

void EnvironmentCache::set(const std::string& name, const std::string& value) {
  if (!withCache([&](Json::Value& cache) { cache[name] = value; })) YUX_DEBUG(5013) << name;
}

void EnvironmentCache::remove(const std::string& name) {
  if (!withCache([&](Json::Value& cache) { cache.removeMember(name); })) YUX_DEBUG(5011) << name;
}

}  // namespace quorvel::utils
