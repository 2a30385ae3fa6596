#include "logger/Profiler.h"

#include <charconv>

#include "log/Log.h"
#include "report/Report.h"
#include "report/ReportItems.h"
#include "utils/Immortal.h"
#include "utils/Lock.h"
#include "utils/Shield.h"

namespace quorvel::profiler {
namespace {

using logger::Log;
using logger::ProfilerReport;
using utils::Lock;
using utils::LockId;

utils::Immortal<ProfilerReport::Times> m_timeMap;

bool isProfiling() { return Log::getDefaultLogLevel() <= Log::LOG_LEVEL::PROFILE; }

}  // namespace

void Profiler::done() noexcept {
  if (std::exchange(m_done, true)) return;
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::system_clock::now() - m_start;
  utils::shielded([&] {
    if (isProfiling()) record(elapsed.count());
  });
}

void Profiler::record(double milliseconds) const {
  // to_chars, because the host's locale has no say in our decimal point.
  char digits[32];
  char* end =
      std::to_chars(digits, std::end(digits), milliseconds, std::chars_format::general, 6).ptr;
  Log::printAsync(std::string("QUORVEL_LOG: ") + m_label + " took `" + std::string(digits, end) +
                  "` milliseconds to complete.");
  updateTimeMap(milliseconds);
}

void Profiler::updateTimeMap(double milliseconds) const {
  if (*m_timingName == '\0') return;
  const Lock lock(LockId::PROFILER);
  (*m_timeMap)[m_timingName] += milliseconds;
}

void Profiler::onComplete(const logger::ReportInfo& info, types::REPORTING_MODE mode) {
  if (!isProfiling()) return;
  ProfilerReport::Times times;
  {
    const Lock lock(LockId::PROFILER);
    times.swap(*m_timeMap);
  }
  if (times.empty()) return;
  YUX_DEBUG(1900);
  logger::Report(info, mode, false).send(ProfilerReport::create(info, times));
}

}  // namespace quorvel::profiler
