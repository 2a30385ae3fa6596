#pragma once

#include <chrono>

#include "report/ReportInfo.h"
#include "utils/Types.h"

namespace quorvel::profiler {

/// Times a scope on the thread that opened it. At the levels TRACE, DEBUG and PROFILE it prints
/// the duration and adds it to the invocation's total under its timing name.
class Profiler {
 public:
  /// Both texts must outlive the scope. An empty timing name adds to no total.
  Profiler(const char* timingName, const char* label) : m_timingName(timingName), m_label(label) {}
  ~Profiler() { done(); }
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  /// Ends the scope early; only the first call counts.
  void done() noexcept;

  /// Sends the totals as one report item and clears them.
  static void onComplete(const logger::ReportInfo& info, types::REPORTING_MODE mode);

 private:
  void record(double milliseconds) const;
  void updateTimeMap(double milliseconds) const;

  bool m_done = false;
  std::chrono::system_clock::time_point m_start = std::chrono::system_clock::now();
  const char* m_timingName;
  const char* m_label;
};

}  // namespace quorvel::profiler
