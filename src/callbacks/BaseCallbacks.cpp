#include "callbacks/BaseCallbacks.h"

#include <dirent.h>
#include <sys/stat.h>

#include "log/Log.h"
#include "utils/Handles.h"
#include "utils/Types.h"

namespace quorvel::hooks {
namespace {

constexpr std::string_view kCSharpSystemLibrary = "System.Native.so";

/// The kernel's own trees, as the walk from "/" spells them. Vast, and they hold no library.
bool isKernelTree(const std::string& path) {
  return path == "//proc" || path == "//sys" || path == "//dev";
}

bool isRealDirectory(const dirent& entry, const std::string& path) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

utils::Immortal<std::string> BaseCallbacks::m_csharpSystemLibraryPath;

std::string BaseCallbacks::getLibrary(unsigned runtime, CallbackType type,
                                      bool isMainProcess) const {
  if (!isMainProcess) return {};
  Library library{};
  switch (runtime) {
    case types::PYTHON38: library = getPython38Library(type); break;
    case types::PYTHON37: library = getPython37Library(type); break;
    case types::PYTHON36: library = getPython36Library(type); break;
    case types::PYTHON27: library = getPython27Library(type); break;
    case types::NODEJS: library = getNodeJSLibrary(type); break;
    case types::JAVA8: library = getJava8Library(type); break;
    case types::JAVA11: library = getJava11Library(type); break;
    case types::CSHARP21:
    case types::CSHARP31: library = getCSharpLibrary(type); break;
    default: YUX_ERROR(100) << runtime; return {};
  }
  if (library.code != 0) YUX_DEBUG(library.code) << library.name;
  return library.name;
}

BaseCallbacks::Library BaseCallbacks::getCSharpLibrary(CallbackType /*type*/) {
  std::string& path = *m_csharpSystemLibraryPath;
  if (!path.empty()) return {path.c_str(), 2900};
  findCSharpSystemLibrary("/var/lang/bin/shared/Microsoft.NETCore.App/");
  if (!path.empty()) return {path.c_str(), 2901};
  findCSharpSystemLibrary("/");
  if (!path.empty()) return {path.c_str(), 2902};
  YUX_ERROR(1800);
  path = "CSHARP_SYSTEM_LIBRARY_NOT_FOUND";
  return {path.c_str(), 0};
}

void BaseCallbacks::findCSharpSystemLibrary(const std::string& directory) {
  if (!m_csharpSystemLibraryPath->empty() || isKernelTree(directory)) return;
  const utils::Owned<DIR, closedir> listing(opendir(directory.c_str()));
  if (!listing) return;
  while (const dirent* entry = readdir(listing.get())) {
    if (shouldSkipDirectory(entry->d_name)) continue;
    const std::string path = directory + "/" + entry->d_name;
    if (entry->d_name == kCSharpSystemLibrary) {
      *m_csharpSystemLibraryPath = path;
      return;
    }
    if (isRealDirectory(*entry, path)) findCSharpSystemLibrary(path);
  }
}

bool BaseCallbacks::isCSharpSystemLibrary(const std::string& path) {
  return path.ends_with(kCSharpSystemLibrary);
}

}  // namespace quorvel::hooks
