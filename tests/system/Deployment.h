#pragma once

#include <gmock/gmock.h>

#include "support/Policies.h"
#include "support/Services.h"

namespace quorvel::test {

inline const std::filesystem::path kProgramsDir = kBuildDir / "tests/system";
inline const std::string kProgram = kProgramsDir / "function";
inline const std::string kLibrary = kScratchDir / "lib/libosyux.so";
inline const std::string kInit = "init," + kLibrary;

inline Strings operator+(Strings first, const Strings& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

/// Forbids one thing of each kind, and making files executable; reports all other files.
inline Json::Value strictPolicy() {
  Json::Value policy =
      section("file", "block",
              {deny("secret", "text", "/tmp/secret"), Entry().with("result", "report")}) +
      section("host", "block", {deny("evil", "text", "evil.test")}) +
      section("ip", "block", {deny("v4", "text", "127.0.0.66"), deny("v6", "text", "fd00::66")}) +
      section("process", "block", {deny("no-date", "text", "date")});
  policy["exec"] = "block";
  return policy;
}

/// The built library, deployed with its configuration and the services that it talks to.
class Deployment : public testing::Test {
 protected:
  Deployment() {
    namespace fs = std::filesystem;
    services.writeConfiguration(kScratchDir / "lib");
    fs::create_symlink(kBuildDir / "lib/libosyux.so", kLibrary);
    fs::create_symlink("libosyux.so", kLibrary + ".ssl1.0.so");
    services.publish(Policy::FUNCTION, toText(strictPolicy()));
    services.publish(Policy::ACCOUNT, "{}");
    appendToFile("/etc/hosts", "127.0.0.2 good.test\n127.0.0.3 evil.test\n::1 six.evil.test\n");
    writeFile("/tmp/secret", "");
    writeFile("/tmp/notes", "");
    environment["AWS_EXECUTION_ENV"] = "AWS_Lambda_nodejs12.x";
  }

  /// Makes the function a .NET one, and returns the step that loads its native library.
  std::string useNativeLibrary(
      const std::string& binding,
      const std::filesystem::path& directory = "/var/lang/bin/shared/Microsoft.NETCore.App/3.1.0") {
    environment["AWS_EXECUTION_ENV"] = "AWS_Lambda_dotnetcore3.1";
    const auto path = directory / "System.Native.so";
    writeFile(path, readFile(kProgramsDir / binding / "System.Native.so"));
    return "native," + path.string();
  }

  /// Runs the steps of function.c as the main process, and returns their outcomes.
  Strings runSteps(const Strings& steps, int expectedStatus = 0) {
    const Outcome outcome = run(Strings{kProgram} + steps, environment);
    EXPECT_EQ(outcome.status, expectedStatus) << outcome;
    output = outcome.out;
    Strings outcomes;
    for (const auto& line : linesOf(output)) {
      if (line.starts_with("= ")) outcomes.push_back(line.substr(2));
    }
    return outcomes;
  }

  /// The same within one invocation.
  Strings invoke(const Strings& actions, const Strings& before = {}) {
    return runSteps(before + Strings{kInit, "start"} + actions + Strings{"complete"});
  }

  /// For each item of `category` at the service, its `members` joined by blanks.
  Strings reported(const std::string& category, const Strings& members) const {
    Strings rows;
    for (const auto& item : services.items(category)) {
      std::string row;
      for (const auto& name : members)
        row.append(row.empty() ? "" : " ").append(item[name].asString());
      rows.push_back(row);
    }
    return rows;
  }

  Services services;
  Environment environment = services.awsEnvironment();
  /// All that the last run printed.
  std::string output;
};

}  // namespace quorvel::test
