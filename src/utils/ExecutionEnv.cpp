#include "utils/ExecutionEnv.h"

#include "log/Log.h"
#include "utils/EnvironmentCache.h"
#include "utils/Types.h"

namespace quorvel::helpers {
namespace {

constexpr std::pair<const char*, types::RUNTIME> kRuntimes[] = {
    {"AWS_Lambda_python2.7", types::PYTHON27},     {"AWS_Lambda_python3.6", types::PYTHON36},
    {"AWS_Lambda_python3.7", types::PYTHON37},     {"AWS_Lambda_python3.8", types::PYTHON38},
    {"AWS_Lambda_nodejs8.10", types::NODEJS},      {"AWS_Lambda_nodejs10.x", types::NODEJS},
    {"AWS_Lambda_nodejs12.x", types::NODEJS},      {"AWS_Lambda_java8", types::JAVA8},
    {"AWS_Lambda_java11", types::JAVA11},          {"AWS_Lambda_dotnetcore2.1", types::CSHARP21},
    {"AWS_Lambda_dotnetcore3.1", types::CSHARP31},
};

}  // namespace

std::unique_ptr<ExecutionEnv> ExecutionEnv::create() {
  auto environment = std::make_unique<ExecutionEnv>();
  environment->m_runtime = environment->getExectionEnv();
  return environment;
}

unsigned ExecutionEnv::getAWSEnvType() const {
  const std::string value = getAWSEnv();
  for (const auto& [name, runtime] : kRuntimes) {
    if (value == name) return runtime;
  }
  YUX_ERROR(2600) << value;
  return types::UNKNOWN;
}

std::string ExecutionEnv::getAWSEnv() const {
  std::string value = utils::EnvironmentCache::getEnv("AWS_EXECUTION_ENV", false);
  YUX_DEBUG(value.empty() ? 4200 : 4201) << value;
  return value;
}

}  // namespace quorvel::helpers
