// Usage, inside scripts/isolate: osyux_bench RUNTIME [Google Benchmark's options]
//
// As dotnetcore3.1 it measures the intercepted calls; as any other runtime, the input filter.
// It loads the built library as an agent does, and prints a Markdown table of medians.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Bench.h"
#include "os_yux.h"

namespace bench {
namespace {

struct Row {
  std::string name;
  std::string floor;
  double microseconds = 0;
  double perSecond = 0;
  /// Shows the median of the row of this name once more, against a floor of its own.
  std::string repeats;
  /// How many times the floor's work this row does, when the ratio is one of cost per byte.
  double times = 0;
  /// A figure that was not timed by the benchmark, as it is to be shown.
  std::string figure;
};

std::vector<Row> g_rows;

Row& rowOf(const std::string& name) {
  return *std::find_if(g_rows.begin(), g_rows.end(), [&](auto& row) { return row.name == name; });
}

class Table : public benchmark::BenchmarkReporter {
  bool ReportContext(const Context& /*context*/) override { return true; }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name != "median") continue;
      Row& row = rowOf(run.run_name.function_name);
      row.microseconds = run.GetAdjustedRealTime();
      if (run.counters.contains("items_per_second"))
        row.perSecond = run.counters.at("items_per_second");
    }
  }

  void Finalize() override {
    for (Row& row : g_rows) {
      if (!row.repeats.empty()) row.microseconds = rowOf(row.repeats).microseconds;
    }
    std::printf("\n| Work | Median | Ratio | Against |\n|---|--:|--:|---|\n");
    for (const auto& [name, floor, microseconds, perSecond, repeats, times, figure] : g_rows) {
      if (!figure.empty()) {
        std::printf("| %s | %s | | |\n", name.c_str(), figure.c_str());
        continue;
      }
      if (microseconds == 0) continue;
      if (perSecond > 0) {
        std::printf("| %s | %.2f million/s | | |\n", name.c_str(), perSecond / 1e6);
      } else if (floor.empty()) {
        std::printf("| %s | %.2f µs | | |\n", name.c_str(), microseconds);
      } else if (times > 0) {
        std::printf("| %s | %.2f µs | %.2f× | %s, per byte |\n", name.c_str(), microseconds,
                    microseconds / times / rowOf(floor).microseconds, floor.c_str());
      } else {
        std::printf("| %s | %.2f µs | %.2f× | %s |\n", name.c_str(), microseconds,
                    microseconds / rowOf(floor).microseconds, floor.c_str());
      }
    }
  }
};

void timeInitialisation() {
  const auto start = std::chrono::steady_clock::now();
  OSYUX(InitializeZERIV)(kLibrary.c_str(), "");
  std::printf("%f\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

void compare(const std::string& name, const std::string& floor) {
  g_rows.push_back({name, floor, 0, 0, name});
}

void note(const std::string& name, const std::string& figure) {
  g_rows.push_back({.name = name, .figure = figure});
}

benchmark::internal::Benchmark* measure(const std::string& name, const Body& body,
                                        const std::string& floor, bool timesItself) {
  g_rows.push_back({name, floor});
  auto* registered = benchmark::RegisterBenchmark(name.c_str(), body);
  registered = timesItself ? registered->UseManualTime() : registered->UseRealTime();
  return registered->Unit(benchmark::kMicrosecond)->Setup([](const benchmark::State&) {
    protect();
  });
}

void measurePerByte(const std::string& name, const Body& body, const std::string& floor,
                    double times) {
  measure(name, body, floor);
  g_rows.back().times = times;
}

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::require(argc == 2, "naming one runtime");
  const std::string runtime = argv[1];
  if (runtime == "initialise") {
    bench::timeInitialisation();
    return 0;
  }
  setenv("AWS_EXECUTION_ENV", ("AWS_Lambda_" + runtime).c_str(), 1);
  if (runtime == "dotnetcore3.1") {
    bench::measureMemory();
    bench::registerCalls();
  } else {
    bench::registerFilters(runtime);
  }
  bench::Table table;
  benchmark::RunSpecifiedBenchmarks(&table);
}
