// What applies until a signed policy has been accepted.

#include "acquisition/PolicyManager.h"

namespace quorvel::policy {

// The pieces are joined into one JSON text, so each but the last ends in a comma, and the outer
// brace opens in the first and closes in the last. All seven sections have an empty list of
// matches: the text names a default result for each but carries no rule of its own. A new section
// needs its place in the other texts here too.
utils::Immortal<std::string> PolicyManager::m_defaultPolicy(
    R"({"file":{"default_result":"alert","matches":[]},)"
    R"("process":{"default_result":"alert","matches":[]},)"
    R"("host":{"default_result":"alert","matches":[]},)"
    R"("ip":{"default_result":"alert","matches":[]},)"
    R"("api":{"default_result":"alert","matches":[]},)"
    R"("io":{"default_result":"alert","matches":[]},)"
    R"("http":{"default_result":"alert","matches":[]}})");

// Differs from m_defaultPolicy only in the default result, "block" for "alert" in each section.
// With its lists of matches empty it has no deny rule, which sets it apart from m_failClosedPolicy
// below. As a plain pointer to a literal it needs no construction at start-up.
const char* const PolicyManager::m_defaultBlockPolicy =
    R"({"file":{"default_result":"block","matches":[]},)"
    R"("process":{"default_result":"block","matches":[]},)"
    R"("host":{"default_result":"block","matches":[]},)"
    R"("ip":{"default_result":"block","matches":[]},)"
    R"("api":{"default_result":"block","matches":[]},)"
    R"("io":{"default_result":"block","matches":[]},)"
    R"("http":{"default_result":"block","matches":[]}})";

// For a child that cannot find the policy that its parent had in force. A section's default
// result alone decides nothing: each has a rule that denies all but the empty text.
const char* const PolicyManager::m_failClosedPolicy =
    R"({"file":{"default_result":"block","matches":[{"match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]}]},)"
    R"("process":{"default_result":"block","matches":[{"match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]}]},)"
    R"("host":{"default_result":"block","matches":[{"match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]}]},)"
    R"("ip":{"default_result":"block","matches":[{"match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]}]},)"
    R"("api":{"default_result":"block","matches":[)"
    R"({"type":"request","match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]},)"
    R"({"type":"response","match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]}]},)"
    R"("http":{"default_result":"block","matches":[)"
    R"({"type":"request","match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]},)"
    R"({"type":"response","match":[{"id":"fail-closed","action":"deny","pattern_type":"whitelist","pattern":[""]}]}]},)"
    R"("io":{"default_result":"block","matches":[]},"exec":"block"})";

// The same seven sections as in m_defaultPolicy; their different order means nothing in a JSON
// object. Only this text has a reporting section. Its limits are plain numbers, not strings: 100
// invocations in a window of 1800 seconds, which is half an hour, or one every 18 seconds on
// average.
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
