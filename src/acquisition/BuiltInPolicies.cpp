// What applies until a signed policy has been accepted.

#include "acquisition/PolicyManager.h"

namespace quorvel::policy {

utils::Immortal<std::string> PolicyManager::m_defaultPolicy(
    R"({"file":{"default_result":"alert","matches":[]},)"
    R"("process":{"default_result":"alert","matches":[]},)"
    R"("host":{"default_result":"alert","matches":[]},)"
    R"("ip":{"default_result":"alert","matches":[]},)"
    R"("api":{"default_result":"alert","matches":[]},)"
    R"("io":{"default_result":"alert","matches":[]},)"
    R"("http":{"default_result":"alert","matches":[]}})");

const char* const PolicyManager::m_defaultBlockPolicy =
    R"({"file":{"default_result":"block","matches":[]},)"
    R"("process":{"default_result":"block","matches":[]},)"
    R"("host":{"default_result":"block","matches":[]},)"
    R"("ip":{"default_result":"block","matches":[]},)"
    R"("api":{"default_result":"block","matches":[]},)"
    R"("io":{"default_result":"block","matches":[]},)"
    R"("http":{"default_result":"block","matches":[]}})";

utils::Immortal<std::string> PolicyManager::m_accountDefaultPolicy(
    R"({"api":{"default_result":"alert","matches":[]},)"
    R"("file":{"default_result":"alert","matches":[]},)"
    R"("host":{"default_result":"alert","matches":[]},)"
    R"("process":{"default_result":"alert","matches":[]},)"
    R"("ip":{"default_result":"alert","matches":[]},)"
    R"("io":{"default_result":"alert","matches":[]},)"
    R"("http":{"default_result":"alert","matches":[]},)"
    R"("reporting":{"maxInvocationsToReport":100,"maxInvocationsTimeWindowSec":1800}})");

}  // namespace quorvel::policy
