#pragma once

#include <string>
#include <vector>

#include "patcher/Function.h"
#include "patcher/Original.h"
#include "utils/Immortal.h"

namespace quorvel::hooks {

/// Base of the three classes of callbacks. An object only serves to build their records, and
/// knows in which library of each runtime their functions are called.
///
/// The callbacks themselves are static, and run on whatever thread made the call. Each does its
/// own work shielded, lets go of the engine, and only then calls the function that it replaces.
class BaseCallbacks {
 public:
  /// SHELL: where a runtime's own shell commands (Python's os.system()) reach libc.
  enum CallbackType { GENERAL, SOCKET, SHELL };

  virtual ~BaseCallbacks() = default;

  /// Empty for the main program, and in a child, which patches nothing.
  std::string getLibrary(unsigned runtime, CallbackType type, bool isMainProcess) const;

  static bool shouldSkipDirectory(const std::string& name) { return name == "." || name == ".."; }
  static bool isCSharpSystemLibrary(const std::string& path);

 protected:
  /// A library, and the debug code under which it is logged.
  struct Library {
    const char* name;
    unsigned code;
  };

  virtual Library getPython38Library(CallbackType type) const = 0;
  virtual Library getPython37Library(CallbackType type) const = 0;
  virtual Library getPython36Library(CallbackType type) const = 0;
  virtual Library getPython27Library(CallbackType type) const = 0;
  virtual Library getNodeJSLibrary(CallbackType type) const = 0;
  virtual Library getJava8Library(CallbackType type) const = 0;
  virtual Library getJava11Library(CallbackType type) const = 0;

  template <typename Pointer>
  static Function record(std::string library, Original<Pointer>& original,
                         std::type_identity_t<Pointer> callback) {
    return {std::move(library), original.name, reinterpret_cast<void*>(callback),
            &original.address};
  }

 private:
  static Library getCSharpLibrary(CallbackType type);
  static void findCSharpSystemLibrary(const std::string& directory);

  /// Searched for once, while the engine is being created.
  static utils::Immortal<std::string> m_csharpSystemLibraryPath;
};

}  // namespace quorvel::hooks
