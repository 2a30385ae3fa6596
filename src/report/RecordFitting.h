#pragma once

#include <json/value.h>

#include <string>

#include "report/BaseReport.h"

namespace quorvel::logger {

/// The compact text of a child's `record`, short enough for the queue. A record that the
/// transport had to cut would not decode, so long arguments could hide a blocked process.
/// The longest values give way first, and whatever was shortened ends in "...".
std::string fitIntoRecord(const Json::Value& record, const ItemSchema& schema);

}  // namespace quorvel::logger
