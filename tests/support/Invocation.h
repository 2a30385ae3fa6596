#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "policy/handlers/IgnoreList.h"
#include "policy/handlers/PolicyHandler.h"
#include "report/MessageHandler.h"
#include "support/FakeEngine.h"
#include "support/Policies.h"

// Like FakeEngine.h, only for tests that link osyux_core.

namespace quorvel::test {

/// An invocation under two policies. There is no reporting service, so reports are printed.
class Invocation {
 public:
  Invocation(const Json::Value& function, const Json::Value& account,
             unsigned runtime = types::NODEJS)
      : engine(FakeEngine::Settings{.runtime = runtime}),
        m_function(enforce(function)),
        m_account(enforce(account, m_function)) {
    policy::IgnoreList::init();
  }

  std::unique_ptr<policy::PolicyHandler> handler() const {
    return policy::PolicyHandler::create(m_info, *m_function, *m_account, engine->mode);
  }
  template <typename Event>
  auto judge(const Event& event) const {
    return event(*handler());
  }

  /// Ends the invocation, and gives its items with a member "category" added. All that was
  /// printed is left in `output`.
  std::vector<Json::Value> items() {
    engine->flush();
    logger::MessageHandler::create(m_info, engine->mode)->printReport();
    output = printed.take();
    std::vector<Json::Value> found;
    for (const auto& report : printedReports(output)) {
      for (const auto& category : report.getMemberNames()) {
        for (const auto& item : report[category]) found.emplace_back(item)["category"] = category;
      }
    }
    return found;
  }

  const policy::Document& function() const { return *m_function; }
  const policy::Document& account() const { return *m_account; }
  const logger::ReportInfo& info() const { return m_info; }

  CapturedOutput printed;
  std::string output;
  std::optional<FakeEngine> engine;

 private:
  const logger::ReportInfo m_info{.functionId = kFunction};
  policy::Document::Base m_function;
  policy::Document::Base m_account;
};

}  // namespace quorvel::test
