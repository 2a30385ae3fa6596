#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <string>

namespace bench {

using Body = std::function<void(benchmark::State&)>;

/// Registers a benchmark that is timed by the clock on the wall, or with `timesItself` by its body.
/// Its median goes into the table, as a ratio too when it has a `floor`:
/// the name of the benchmark that it is measured against.
benchmark::internal::Benchmark* measure(const std::string& name, const Body& body,
                                        const std::string& floor = "", bool timesItself = false);

/// The same for work `times` the size of its floor's, whose ratio is that of the cost per byte.
void measurePerByte(const std::string& name, const Body& body, const std::string& floor,
                    double times);

/// Adds a row to the table that sets the median of `name` against one more floor.
void compare(const std::string& name, const std::string& floor);
/// Adds a row with a figure that was measured otherwise.
void note(const std::string& name, const std::string& figure);

void registerCalls();
/// Measures the memory that policy answers cost, before any benchmark runs.
void measureMemory();
void registerFilters(const std::string& runtime);

inline const std::string kLibrary = "/srv/scratch/lib/libosyux.so";
inline const std::filesystem::path kBenchDir = "/srv/build/bench";

/// A function of a shared object, which is loaded if need be.
void* symbol(const std::string& object, const char* name);
#define OSYUX_AT(object, name) reinterpret_cast<decltype(&::name)>(::bench::symbol(object, #name))
#define OSYUX(name) OSYUX_AT(::bench::kLibrary, name)

/// The rules that protect() puts in force.
enum class Shapes {
  /// Deny rules of a few wildcards, in each of the file, host and address sections.
  FEW,
  /// Files and hosts as users write them: wildcards, texts and whitelists of several shapes.
  USUAL,
};

/// Has the library running, within an invocation, under signed policies with this many rules in
/// each of the file and host sections, and in the address section for Shapes::FEW. None fires on
/// what is measured.
void protect(int rules = 20, Shapes shapes = Shapes::FEW);

/// Notes the time and the memory that putting a document of many rules in force costs.
void measureEnforcing();

/// Ends the run: a figure for work that went wrong would be worthless.
void require(bool condition, const char* what);

}  // namespace bench
