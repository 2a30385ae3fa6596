// The main() of every test executable. Started by CTest or by hand, it runs no test itself: it
// starts the executable again for each selected case, through scripts/isolate.
//
// To debug a case: scripts/isolate BUILD gdb --args /srv/build/tests/X --isolated --gtest_filter=Y

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "support/Process.h"

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

/// Not 0, so that a case which exits halfway does not pass.
constexpr int kCasePassed = 100;

Strings isolatedCommand(const std::string& testCase) {
  // Tied to our life, so that killing this process leaves nothing running.
  Strings command = {"setpriv", "--pdeathsig", "KILL"};
  command.insert(command.end(), {"env", "-i", "PATH=/usr/bin:/bin", "HOME=/srv/scratch"});
  for (const std::string name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name.c_str())) command.push_back(name + '=' + value);
  }
  const fs::path self = kBuildDir / fs::relative("/proc/self/exe", OSYUX_BUILD_DIR);
  command.insert(command.end(), {OSYUX_SOURCE_DIR "/scripts/isolate", OSYUX_BUILD_DIR, self,
                                 "--isolated", "--gtest_filter=" + testCase});
  return command;
}

bool passesInIsolation(const std::string& testCase) {
  std::cout << "[ RUN      ] " << testCase << std::endl;
  const int status = runAttached(isolatedCommand(testCase));
  if (status == kCasePassed) {
    std::cout << "[       OK ] " << testCase << std::endl;
  } else {
    std::cout << "[  FAILED  ] " << testCase << " (status " << status << ")" << std::endl;
  }
  return status == kCasePassed;
}

/// Takes over once GoogleTest has applied the filter, and does not give control back.
class Dispatcher : public testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest& program) override {
    int ran = 0;
    int failed = 0;
    for (int round = 0; round < GTEST_FLAG_GET(repeat); ++round) {
      for (int s = 0; s < program.total_test_suite_count(); ++s) {
        const auto& suite = *program.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
          const auto& info = *suite.GetTestInfo(t);
          if (!info.should_run()) continue;
          ++ran;
          if (!passesInIsolation(std::string(suite.name()) + '.' + info.name())) ++failed;
        }
      }
    }
    std::cout << ran << " ran, " << failed << " failed" << std::endl;
    _exit(ran > 0 && failed == 0 ? 0 : 1);
  }
};

/// Standard output belongs to the code under test, so failures go to standard error.
class FailurePrinter : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.passed()) std::cerr << result << std::endl;
  }
};

void printWith(testing::TestEventListener* listener) {
  auto& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
  listeners.Append(listener);
}

int runMain(int argc, char** argv) {
  const Strings arguments(argv + 1, argv + argc);
  const std::string role = arguments.empty() ? "" : arguments[0];
  if (role == "--helper") {
    printWith(new FailurePrinter);
    helperPrograms().at(arguments.at(1))({arguments.begin() + 2, arguments.end()});
    return testing::Test::HasFailure() ? 1 : 0;
  }

  testing::InitGoogleMock(&argc, argv);
  if (role != "--isolated") {
    printWith(new Dispatcher);
    return RUN_ALL_TESTS();
  }
  if (!fs::exists(kQueueFile.parent_path())) {
    std::cerr << "--isolated is only for use inside scripts/isolate\n";
    return 2;
  }
  printWith(new FailurePrinter);
  // A skipped case is not a successful one.
  const bool passed =
      RUN_ALL_TESTS() == 0 && testing::UnitTest::GetInstance()->successful_test_count() == 1;
  return passed ? kCasePassed : 1;
}

}  // namespace
}  // namespace quorvel::test

int main(int argc, char** argv) { return quorvel::test::runMain(argc, argv); }
