#pragma once

#include <string>

namespace quorvel::utils {

/// Installs `handler` for SIGSEGV when SET_SIGSEGV_HANDLER asks for it.
void installSigsegvHandlerIfAsked(void (*handler)(int));

/// The body of such a handler: gives `print` a line for each frame's symbol, then one for each
/// frame's address, and exits with status 1.
[[noreturn]] void dieWithBacktrace(void (*print)(const std::string& line));

}  // namespace quorvel::utils
