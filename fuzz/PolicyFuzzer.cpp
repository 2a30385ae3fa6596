// Input, line by line: a function policy, an account policy, and a text that every kind of event
// is then raised about.

#include "Fuzzer.h"
#include "policy/handlers/PolicyHandler.h"
#include "report/MessageHandler.h"
#include "support/FakeEngine.h"
#include "utils/Immortal.h"
#include "utils/JsonHelper.h"

void quorvel::fuzz::run(const std::string& input) {
  using policy::Document;
  // Never stopped: OpenSSL shuts down first at exit, and could not free what the worker holds.
  static utils::Immortal<test::FakeEngine> engine;
  const logger::ReportInfo info{"arn:aws:lambda:eu-west-1:1:function:f:1", "f", "", "request"};

  std::string_view rest = input;
  const auto enforce = [&](const Document::Base& base) {
    const Json::Value root = utils::JsonHelper::parseJson(takeField(rest, '\n'));
    Document::Base document = Document::create(root, base, info.functionId);
    document->publishDefaults();
    return document;
  };
  const auto function = enforce(nullptr);
  const auto account = enforce(function);
  const std::string text(rest);

  const auto handler =
      policy::PolicyHandler::create(info, *function, *account, account->reportingMode());
  bool decidedByAddress = false;
  handler->handleFileOpen("/tmp/" + text, "w");
  std::size_t path = 0;
  handler->handleFileOpen({"/tmp/" + text, "/tmp/d/" + text}, "w", path);
  handler->handleCreateProcess(text, {text, "-c"});
  std::size_t named = 0;
  handler->handleHostConnect({text, "example.com"}, "192.0.2.1", "443", decidedByAddress, named);
  handler->handleIPPolicies(text, "443");
  handler->handleAPIPolicy("request", text, "s3", text, text, "");
  // One host, because hosts are remembered for the life of the process.
  handler->handleHTTPPolicy("request", text, "GET", "http://example.com/" + text, "80", "");
  handler->handleIOLambdaPolicy("input", text, "", true);
  handler->handleIOLambdaPolicy("output", "", text, true);
  handler->reportPolicies();

  engine->flush();
  logger::MessageHandler::resetReport(info.functionId);
}
