// What the library adds to libc's calls, to the start of a process and to an invocation.

#include <netdb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "Bench.h"
#include "os_yux.h"
#include "support/Process.h"

namespace bench {
namespace {

using namespace quorvel::test;
using benchmark::State;

const std::string kPatched = "/var/lang/bin/shared/Microsoft.NETCore.App/3.1.0/System.Native.so";
const std::string kPlain = kBenchDir / "libbench_plain.so";

template <typename... Args>
int call(void* function, Args... args) {
  return reinterpret_cast<int (*)(Args...)>(function)(args...);
}

Body opening(const std::string& object, const char* path) {
  return [function = symbol(object, "openAndClose"), path](State& state) {
    for ([[maybe_unused]] auto round : state) require(call(function, path) == 0, "open");
  };
}

Body makingSockets(const std::string& object) {
  return [function = symbol(object, "socketAndClose")](State& state) {
    for ([[maybe_unused]] auto round : state) require(call(function) == 0, "socket");
  };
}

Body connecting(const std::string& object) {
  return [object, function = symbol(object, "connectAndClose")](State& state) {
    addrinfo* peer = nullptr;
    require(call(symbol(object, "resolve"), "good.test", "7000", &peer) == 0, "getaddrinfo");
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    require(bind(listener, peer->ai_addr, peer->ai_addrlen) == 0 && listen(listener, 8) == 0,
            "listen");
    for ([[maybe_unused]] auto round : state)
      require(call(function, peer, listener) == 0, "connect");
    close(listener);
    freeaddrinfo(peer);
  };
}

Body startingTrue(const std::string& preload) {
  return [preload](State& state) {
    setenv("LD_PRELOAD", preload.c_str(), 1);
    char program[] = "/usr/bin/true";
    char* const arguments[] = {program, nullptr};
    for ([[maybe_unused]] auto round : state) {
      pid_t child = 0;
      int status = -1;
      if (posix_spawn(&child, program, nullptr, nullptr, arguments, environ) == 0)
        waitpid(child, &status, 0);
      require(status == 0, "starting true");
    }
    unsetenv("LD_PRELOAD");
  };
}

/// Through fork() and execve() of `object`: with the patched copy, the library hands the child
/// its identity and the records in force.
Body startingTrueBy(const std::string& object) {
  return [function = symbol(object, "startAndWait")](State& state) {
    setenv("LD_PRELOAD", kLibrary.c_str(), 1);
    char program[] = "/usr/bin/true";
    for ([[maybe_unused]] auto round : state)
      require(call(function, program) == 0, "starting true");
    unsetenv("LD_PRELOAD");
  };
}

/// In a new main process, with a queue of its own. Includes loading the library and two downloads.
void initialising(State& state) {
  for ([[maybe_unused]] auto round : state) {
    state.SetIterationTime(std::stod(outputOf({"env", "-u", "MAIN_PROCESS_PID", "unshare", "--ipc",
                                               kBenchDir / "osyux_bench", "initialise"})));
  }
}

void invoking(State& state) {
  const auto start = OSYUX(HandleBeforeStart);
  const auto complete = OSYUX(HandleBeforeComplete);
  for ([[maybe_unused]] auto round : state) {
    complete();
    start("", "", "", "bench");
  }
}

}  // namespace

void measureEnforcing() {
  for (const char* rules : {"1000", "10000"}) {
    std::istringstream figures(outputOf({kBenchDir / "osyux_enforce", rules}));
    double milliseconds = 0, bytes = 0, indexed = 0, oneByOne = 0;
    figures >> milliseconds >> bytes >> indexed >> oneByOne;
    require(milliseconds > 0 && bytes > 0 && indexed > 0, "putting a document in force");
    char figure[96];
    std::snprintf(figure, sizeof figure, "%.1f ms, %.0f bytes a rule", milliseconds, bytes);
    note(std::string("putting a document of ") + rules + " rules in force", figure);
    std::snprintf(figure, sizeof figure, "%.0f ns by the index, %.0f ns trying each rule", indexed,
                  oneByOne);
    note(std::string("finding the rules of an open in a document of ") + rules + " rules", figure);
  }
}

void registerCalls() {
  writeFile(kPatched, readFile(kBenchDir / "System.Native.so"));
  writeFile("/tmp/upload-1234.json", "");
  writeFile("/tmp/a.key1", "");
  writeFile("/var/task/handler.json", "");
  std::filesystem::create_symlink("/tmp/upload-1234.json", "/tmp/upload-link.json");
  std::filesystem::create_symlink("/var/task/handler.json", "/var/task/link.json");
  appendToFile("/etc/hosts", "127.0.0.2 good.test\n");
  void* const patchedOpen = symbol(kPatched, "openAndClose");
  protect();
  require(call(patchedOpen, "/tmp/a.key1") != 0, "blocking a forbidden file");
  require(run({"cat", "/tmp/a.key1"}, {{"LD_PRELOAD", kLibrary}}).status != 0,
          "blocking it in a child");

  const auto against = [](const std::string& name, const auto& make) {
    measure("libc: " + name, make(kPlain));
    measure(name, make(kPatched), "libc: " + name);
  };
  against("open + close outside /tmp/",
          [](auto& in) { return opening(in, "/var/task/handler.json"); });
  against("open + close under /tmp/",
          [](auto& in) { return opening(in, "/tmp/upload-1234.json"); });
  // A link costs the walk that finds where it leads, and a second judgement under /tmp/.
  against("open + close through a link outside /tmp/",
          [](auto& in) { return opening(in, "/var/task/link.json"); });
  against("open + close through a link under /tmp/",
          [](auto& in) { return opening(in, "/tmp/upload-link.json"); });
  against("socket + close", makingSockets);
  against("TCP connection", connecting);

  // An HTTP request is judged under as many rules as an open under /tmp/.
  const auto requesting = [](const char* url) -> Body {
    return [url](State& state) {
      const auto filter = OSYUX(HandleHTTPFilter);
      for ([[maybe_unused]] auto round : state) {
        require(filter("request", "", "GET", url, "443", ""), "letting a harmless request through");
      }
    };
  };
  measure("HTTP request", requesting("https://shop.test/orders/1234"), "open + close under /tmp/");
  measure("HTTP request, spelt oddly", requesting("HTTPS://u@Shop.Test.:443/x/..//orders/%31"),
          "HTTP request");

  measure("true, unprotected", startingTrue(""));
  measure("true, with the fixed floor", startingTrue(kBenchDir / "libbench_floor.so"),
          "true, unprotected");
  measure("true, protected", startingTrue(kLibrary), "true, with the fixed floor");
  compare("true, protected", "true, unprotected");
  // The child of a plain fork() and execve() inherits no record, and takes the newest that
  // verifies; through the library, it looks for the one that its parent has in force.
  measure("true, protected, by a plain execve", startingTrueBy(kPlain), "true, unprotected");
  measure("true, protected, by a patched execve", startingTrueBy(kPatched),
          "true, protected, by a plain execve");
  measure("initialisation", initialising, "", true);
  measure("empty invocation", invoking);

  const Body underTmp = opening(kPatched, "/tmp/upload-1234.json");
  for (const int rules : {10, 100, 1000}) {
    measure("open + close, " + std::to_string(rules) + " rules", underTmp,
            "libc: open + close under /tmp/")
        ->Arg(rules)
        ->Setup([](const State& state) { protect(static_cast<int>(state.range())); });
  }
  // Rules of the shapes that users write, in numbers that they reach. The 10,000 rules are set
  // against the 1,000 too: the cost of a check must hardly grow with its rules.
  const Body connectingGood = connecting(kPatched);
  for (const char* kind : {"open + close", "TCP connection"}) {
    const bool opens = kind == std::string_view("open + close");
    std::string previous;
    for (const int rules : {10, 100, 1000, 10000}) {
      const std::string name =
          std::string(kind) + ", " + std::to_string(rules) + " rules of the usual shapes";
      measure(name, opens ? underTmp : connectingGood,
              opens ? "libc: open + close under /tmp/" : "libc: TCP connection")
          ->Arg(rules)
          ->Setup(
              [](const State& state) { protect(static_cast<int>(state.range()), Shapes::USUAL); });
      if (rules == 10000) compare(name, previous);
      previous = name;
    }
  }
  measureEnforcing();

  // The file is absent, so that the threads do not queue up for one inode in the kernel.
  for (const int threads : {1, 2, 4, 8}) {
    measure("checked opens, " + std::to_string(threads) + " threads", [patchedOpen](State& state) {
      for ([[maybe_unused]] auto round : state) call(patchedOpen, "/tmp/absent");
      state.SetItemsProcessed(state.iterations());
    })->Threads(threads);
  }
}

}  // namespace bench
