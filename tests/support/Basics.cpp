/*
 * Gives the rig its basic means for files, environment, JSON, lines and waiting. Writing a file
 * goes through appending to a draft, so both report failure by the same exception.
 */
#include "support/Basics.h"

#include <json/reader.h>
#include <json/writer.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quorvel::test {

namespace fs = std::filesystem;

void setEnvironment(const Environment& variables) {
  for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
}

std::string readFile(const fs::path& path) {
  std::ostringstream content;
  // A missing file yields no characters, which only sets a fail bit on `content`, so the result is
  // empty.
  content << std::ifstream(path, std::ios::binary).rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, std::string_view content) {
  fs::create_directories(fs::absolute(path).parent_path());
  // The draft lies beside its target because a rename cannot cross file systems.
  const fs::path draft = path.string() + ".draft";
  appendToFile(draft, content);
  fs::rename(draft, path);
}

void appendToFile(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::app);
  // The flush brings a write error to light here; the destructor would swallow it.
  if (!(file << content << std::flush)) throw std::runtime_error("cannot write " + path.string());
}

Strings linesOf(std::string_view text) {
  Strings lines;
  // "a\n\nb" gives just "a": the second line is empty, and "b" has no newline yet.
  for (size_t end = 0; (end = text.find('\n')) != text.npos; text.remove_prefix(end + 1)) {
    if (end > 0) lines.emplace_back(text.substr(0, end));
  }
  return lines;
}

Json::Value json(std::string_view text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
    throw std::runtime_error("not JSON: " + std::string(text) + '\n' + errors);
  }
  return value;
}

std::string toText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool eventually(const std::function<bool()>& condition) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(30);
  // The condition is tried before the clock, so it runs at least once.
  while (!condition()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

}  // namespace quorvel::test
