#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Services.h"

namespace quorvel::test {

struct Runtime {
  const char* name;
  enum Language { PYTHON, NODE, JAVA } language;
  /// Its AWS_EXECUTION_ENV.
  const char* identity;
  /// A Python's prefix, or the executable; may be relative to the build directory. Empty when the
  /// configuration found none, and has said so in skipped-runtimes.txt.
  std::filesystem::path location;
};

inline void PrintTo(const Runtime& runtime, std::ostream* out) { *out << runtime.name; }

inline std::vector<Runtime> runtimes() {
  std::vector<Runtime> all = {
      {"Python27", Runtime::PYTHON, "AWS_Lambda_python2.7", OSYUX_PYTHON27},
      {"Python36", Runtime::PYTHON, "AWS_Lambda_python3.6", OSYUX_PYTHON36},
      {"Python37", Runtime::PYTHON, "AWS_Lambda_python3.7", OSYUX_PYTHON37},
      {"Python38", Runtime::PYTHON, "AWS_Lambda_python3.8", OSYUX_PYTHON38},
      {"Node8", Runtime::NODE, "AWS_Lambda_nodejs8.10", OSYUX_NODE8},
      {"Node10", Runtime::NODE, "AWS_Lambda_nodejs10.x", OSYUX_NODE10},
      {"Node12", Runtime::NODE, "AWS_Lambda_nodejs12.x", OSYUX_NODE12},
      {"NodeInstalled", Runtime::NODE, "AWS_Lambda_nodejs12.x", OSYUX_NODE_INSTALLED},
      {"Java8", Runtime::JAVA, "AWS_Lambda_java8", OSYUX_JAVA},
      {"Java11", Runtime::JAVA, "AWS_Lambda_java11", OSYUX_JAVA},
  };
  std::erase_if(all, [](const Runtime& runtime) { return runtime.location.empty(); });
  return all;
}

/// The library as a function ships it, with the services behind HTTPS.
class Deployment : public testing::Test {
 protected:
  Deployment() {
    // Every post parses the whole bundle. On a busy machine that is enough to fill the queue.
    std::ofstream("/etc/ssl/certs/ca-certificates.crt")
        << readFile(m_services.directory() / "certificate.pem");
    m_services.writeConfiguration(m_library.parent_path());
    for (const char* name : {"libosyux.so", "libosyux.so.ssl1.0.so"}) {
      std::filesystem::create_symlink(kBuildDir / "lib" / name, m_library.parent_path() / name);
    }
  }

  Environment environmentOf(const char* identity) const {
    Environment variables = m_services.awsEnvironment();
    variables["AWS_EXECUTION_ENV"] = identity;
    return variables;
  }

  /// A JVM that connects and starts processes the way Java 8 and 11 do.
  static Strings java(const Strings& arguments) {
    Strings command = {OSYUX_JAVA, "-Djdk.net.usePlainSocketImpl=true",
                       "-Djdk.lang.Process.launchMechanism=VFORK", "-cp",
                       (kBuildDir / "examples/java/java_agent.jar:").string() +
                           (kBuildDir / "tests/runtimes/java_functions.jar").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  /// What follows `prefix` in the lines that begin with it.
  static Strings linesAfter(std::string_view prefix, const Outcome& outcome) {
    Strings found;
    for (const auto& line : linesOf(outcome.out)) {
      if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    }
    return found;
  }

  /// What the function says it saw.
  static Strings answersOf(const Outcome& outcome) { return linesAfter("=> ", outcome); }

  /// For each item of `category` that the service has: its request id, its type and `members`.
  Strings reported(const char* category, const Strings& members) const {
    Strings found;
    for (const auto& report : m_services.reports()) {
      for (const auto& item : report[category]) {
        std::string text = report["requestId"].asString() + ' ' + item["type"].asString();
        for (const auto& member : members) text += ' ' + item[member].asString();
        found.push_back(text);
      }
    }
    return found;
  }

  Services m_services{Services::HTTPS};
  const std::filesystem::path m_library = kScratchDir / "lib/libosyux.so";
};

}  // namespace quorvel::test
