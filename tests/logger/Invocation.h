#pragma once

#include <gmock/gmock.h>

#include <optional>

#include "report/MessageHandler.h"
#include "report/ReportItems.h"
#include "support/FakeEngine.h"
#include "support/Services.h"

namespace quorvel::test {

using Mode = types::REPORTING_MODE;

inline const logger::ReportInfo kInfo = {"id-1", "checkout", "203.0.113.9", "request-1"};

inline bool send(std::unique_ptr<logger::BaseReport> item) {
  const logger::EnginePin engine;
  return logger::Report(kInfo, engine->reportingMode(), false).send(std::move(item));
}

inline bool sendFile(const std::string& result, const std::string& name) {
  return send(logger::FileReport::create(kInfo, "rule", result, name, "r"));
}

/// A main process with a reporting service, taken through invocations as the engine would.
class InvocationTest : public testing::Test {
 protected:
  void startInvocation() {
    logger::Report::sendEmptyReport(std::make_unique<logger::Report>(kInfo, engine->mode, true));
  }
  void endInvocation() {
    engine->flush();
    logger::MessageHandler::create(kInfo, engine->mode)->printReport();
  }

  CapturedOutput output;
  Services services;
  std::optional<FakeEngine> engine{
      FakeEngine::Settings{.reportEndpoint = services.reportEndpoint(), .policyVersion = "v7"}};
};

}  // namespace quorvel::test
