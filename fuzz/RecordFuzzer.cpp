// Input: a byte that picks the reporting mode, and a record of the queue.

#include "Fuzzer.h"
#include "report/MessageFactory.h"
#include "report/MessageHandler.h"
#include "support/FakeEngine.h"

void quorvel::fuzz::run(const std::string& input) {
  using namespace logger;
  using types::REPORTING_MODE;
  static const test::FakeEngine engine;
  constexpr REPORTING_MODE kModes[] = {REPORTING_MODE::DEFAULT, REPORTING_MODE::DETAIL,
                                       REPORTING_MODE::INLINE, REPORTING_MODE::UNSET};
  if (input.empty()) return;
  const auto handler = MessageHandler::create({}, kModes[input[0] & 3]);
  const Record record(input.begin() + 1, input.end());

  // Twice, so that the item meets its equal. On this thread and not through the queue, or
  // libFuzzer would blame a later input.
  for (int i = 0; i < 2; ++i) {
    const auto message = MessageParser::create(record)->parse();
    if (!message) break;
    expect(!MessageFactory::isReportObj(message->type()), "a made-up handle names no object");
    if (message->item()) handler->handleMessage(*message);
  }
  handler->printReport();
}
