#include "utils/Backtrace.h"

#include <execinfo.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "utils/Handles.h"
#include "utils/Shield.h"

namespace quorvel::utils {

void installSigsegvHandlerIfAsked(void (*handler)(int)) {
  const char* setting = std::getenv("SET_SIGSEGV_HANDLER");
  if (setting && std::strtol(setting, nullptr, 10) == 1) std::signal(SIGSEGV, handler);
}

void dieWithBacktrace(void (*print)(const std::string& line)) {
  // The pause lets each line through the queue and the log collector before the process is gone.
  const auto emit = [print](const char* kind, int index, const char* text) {
    print(kind + std::to_string(index) + " " + text);
    usleep(10000);
  };
  shielded([&] {
    void* frames[64];
    const int count = backtrace(frames, std::size(frames));
    if (const Owned<char* [], std::free> symbols { backtrace_symbols(frames, count) }) {
      for (int i = 0; i < count; ++i) emit("function-", i, symbols[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < count; ++i) {
      char address[32];
      std::snprintf(address, sizeof address, "%p", frames[i]);
      emit("address-", i, address);
    }
  });
  std::exit(1);
}

}  // namespace quorvel::utils
