#include "Bench.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "Rules.h"
#include "os_yux.h"
#include "support/Services.h"

namespace bench {
namespace {

using namespace quorvel::test;

/// Blocks `patterns`, each in turn, with its "#" standing for the number of the rule.
Json::Value denying(int rules, Strings patterns) {
  Json::Value section = json(R"({"default_result": "block", "matches": [{}]})");
  for (int i = 0; i < rules; ++i) {
    Json::Value match = json(R"({"action": "deny", "pattern_type": "wildcard"})");
    std::string pattern = patterns[static_cast<size_t>(i) % patterns.size()];
    match["pattern"] = pattern.replace(pattern.find('#'), 1, std::to_string(i));
    section["matches"][0]["match"].append(match);
  }
  return section;
}

Json::Value policyOf(int rules, Shapes shapes) {
  if (shapes == Shapes::USUAL) return usualPolicy(rules);
  // Attacks are excused, so that the figures are the detector's and not the reporting service's.
  Json::Value policy = json(R"({"io": {"default_result": "block", "matches": [{"type": "input",
      "match": [{"action": "allow", "service": "lambda",
                 "feature": ["lfi", "xxe", "csvi", "nosqli", "xss", "sqli", "cmdi", "codei"]}]}]}})");
  policy["file"] = denying(rules, {"/tmp/secret#/*", "/tmp/*.key#", "/tmp/*token#*"});
  policy["host"] = denying(rules, {"evil#.test"});
  policy["ip"] = denying(rules, {"10.#.*"});
  policy["http"] = denying(rules, {"DELETE|https://evil#.test/*", "*|https://shop.test/admin#*"});
  policy["http"]["matches"][0]["type"] = "request";
  return policy;
}

}  // namespace

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::_Exit(1);
}

void* symbol(const std::string& object, const char* name) {
  void* handle = dlopen(object.c_str(), RTLD_NOW);
  require(handle, object.c_str());
  return dlsym(handle, name);
}

void protect(int rules, Shapes shapes) {
  static Services services;
  static int rulesInForce = 0;
  static Shapes shapesInForce = Shapes::FEW;
  if (rules == rulesInForce && shapes == shapesInForce) return;

  if (rulesInForce == 0) {
    setEnvironment(services.awsEnvironment());
    services.writeConfiguration(kScratchDir / "lib");
    std::filesystem::create_symlink(kBuildDir / "lib/libosyux.so", kLibrary);
    services.publish(Policy::ACCOUNT, R"({"policyVersion": "1"})");
  } else {
    OSYUX(TerminateZERIV)();
    // Slot files never shrink, and children would go on reading the longest policy of the run.
    for (const char* slot : {"1", "2"}) {
      std::filesystem::remove(std::string("/tmp/.quorvel/function_policy_") + slot);
    }
  }
  services.publishRaw(Policy::FUNCTION, signFor(kFunctionName, toText(policyOf(rules, shapes))));
  OSYUX(InitializeZERIV)(kLibrary.c_str(), "");
  // The rig's own programs are not to be protected.
  unsetenv("LD_PRELOAD");
  OSYUX(HandleBeforeStart)("", "", "", "bench");
  require(services.requests(Service::S3).back().status < 400, "fetching the policies");
  rulesInForce = rules;
  shapesInForce = shapes;
}

}  // namespace bench
