#include "utils/Configurations.h"

#include "log/Log.h"
#include "utils/CommonUtils.h"
#include "utils/JsonHelper.h"

namespace quorvel::utils {

std::unique_ptr<Configurations> Configurations::create(const std::string& location) {
  std::unique_ptr<Configurations> configurations(new Configurations(location));
  configurations->parseConfig();
  return configurations;
}

std::string Configurations::readConfig() const {
  const std::string path = m_location + CommonUtils::pathSeparator() + m_configFilename;
  const auto text = CommonUtils::readFile(path);
  if (!text) YUX_DEBUG(4400) << path;
  return text.value_or("");
}

bool Configurations::parseJson(const std::string& text, Json::Value& root) {
  root = JsonHelper::parseJson(text);
  return !root.isNull();
}

void Configurations::parseConfig() {
  const std::string text = readConfig();
  if (text.empty()) {
    YUX_DEBUG(4401);
    return;
  }
  Json::Value root;
  if (!parseJson(text, root)) {
    YUX_DEBUG(4402);
    return;
  }
  m_reportEndpoint = JsonHelper::asString(root, m_reportEndpointKey);
  m_policyEndpoint = JsonHelper::asString(root, m_policyEndpointKey);
}

}  // namespace quorvel::utils
