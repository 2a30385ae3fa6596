#pragma once

#include <json/value.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Every test case runs in a process and in namespaces of its own (see scripts/isolate), so it
// may change process-wide state, the environment, /tmp, /var and /etc/hosts without putting
// anything back. Where the rig cannot do what it is asked, it throws, which fails the test.

namespace quorvel::test {

inline const std::filesystem::path kSourceDir = "/srv/source";
inline const std::filesystem::path kBuildDir = "/srv/build";
/// Empty at the start of a test, and its working directory.
inline const std::filesystem::path kScratchDir = "/srv/scratch";
/// Exists while the library's queue does.
inline const std::filesystem::path kQueueFile = "/srv/queues/yux_reports_queue";

using Strings = std::vector<std::string>;
using Environment = std::map<std::string, std::string>;

void setEnvironment(const Environment& variables);

/// Empty when there is no such file.
std::string readFile(const std::filesystem::path& path);
/// Makes the missing directories, and replaces the file in one step.
void writeFile(const std::filesystem::path& path, std::string_view content);
/// Works on the private /etc/hosts and its like too, which cannot be replaced.
void appendToFile(const std::filesystem::path& path, std::string_view content);

/// The lines that are complete and not empty.
Strings linesOf(std::string_view text);

/// Strict: throws unless the whole text is one JSON object or array.
Json::Value json(std::string_view text);
/// Compact, with members in the order of their names.
std::string toText(const Json::Value& value);

/// Polls until `condition` holds. False after a time that only a broken test reaches.
[[nodiscard]] bool eventually(const std::function<bool()>& condition);

}  // namespace quorvel::test

namespace Json {
/// Keeps GoogleTest from printing a value as a container.
inline void PrintTo(const Value& value, std::ostream* out) { *out << quorvel::test::toText(value); }
}  // namespace Json
