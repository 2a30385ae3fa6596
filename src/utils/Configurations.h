#pragma once

#include <json/value.h>

#include <memory>
#include <string>

namespace quorvel::utils {

/// The endpoints named by the optional configuration file beside the library. Owned by the
/// engine; read once, so any thread may ask.
class Configurations {
 public:
  static constexpr const char* m_configFilename = "nimbrovale-yux-config.json";
  static constexpr const char* m_reportEndpointKey = "NIMBROVALE_YUX_REPORT_ENDPOINT";
  static constexpr const char* m_policyEndpointKey = "NIMBROVALE_YUX_POLICY_ENDPOINT";

  /// Reads the file in the directory `location`. An endpoint that it does not give is empty.
  static std::unique_ptr<Configurations> create(const std::string& location);

  const std::string& reportEndpoint() const { return m_reportEndpoint; }
  const std::string& policyEndpoint() const { return m_policyEndpoint; }

 private:
  explicit Configurations(std::string location) : m_location(std::move(location)) {}

  std::string readConfig() const;
  static bool parseJson(const std::string& text, Json::Value& root);
  void parseConfig();

  std::string m_location;
  std::string m_reportEndpoint;
  std::string m_policyEndpoint;
};

}  // namespace quorvel::utils
