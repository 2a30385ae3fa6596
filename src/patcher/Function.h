#pragma once

#include <string>

namespace quorvel::hooks {

/// One interception: which function, in which library, by which callback.
struct Function {
  /// Empty for the main program.
  std::string library;
  std::string functionName;
  void* replacement;
  /// Where the callback keeps the address of the function that it replaces.
  void** savedAddress;

  /// What the last installation pass found, so that the next can tell at a glance that there is
  /// nothing to do. Under the hooks lock.
  struct {
    /// Of the set of loaded libraries; 0 when the findings do not hold.
    unsigned long long generation = 0;
    bool libraryFound = false;
    /// Null when the library does not call the function.
    void** slot = nullptr;
  } lastPass = {};
};

}  // namespace quorvel::hooks
