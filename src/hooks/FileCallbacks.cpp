#include "hooks/FileCallbacks.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

#include "acquisition/SharedPolicy.h"
#include "logger/Log.h"
#include "logger/Profiler.h"
#include "policy/engine/Engine.h"
#include "utils/Shield.h"

namespace quorvel::hooks {

using policy::EngineRef;
using utils::shielded;

void FileCallbacks::addHooks(unsigned runtime, bool isMainProcess,
                             std::vector<Function>& records) const {
  const auto library = [&] { return getLibrary(runtime, GENERAL, isMainProcess); };
  records.insert(
      records.end(),
      {record(library(), originalOpen, open), record(library(), originalOpen64, open64),
       record(library(), originalFopen, fopen), record(library(), originalFopen64, fopen64),
       record(library(), originalChmod, chmod)});
}

int FileCallbacks::open(const char* path, int flags, ...) {
  YUX_CREATION_MODE(mode, flags);
  if (!handleOpen(path, getMode(flags), changes(flags))) return -1;
  if (!takesMode(flags)) {
    YUX_TRACE(212);
    return originalOpen(path, flags);
  }
  YUX_DEBUG(213) << mode;
  return originalOpen(path, flags, mode);
}

int FileCallbacks::open64(const char* path, int flags, ...) {
  YUX_CREATION_MODE(mode, flags);
  if (!handleOpen(path, getMode(flags), changes(flags))) return -1;
  if (!takesMode(flags)) {
    YUX_TRACE(215) << path;
    return originalOpen64(path, flags);
  }
  YUX_TRACE(216) << mode;
  return originalOpen64(path, flags, mode);
}

FILE* FileCallbacks::fopen(const char* path, const char* mode) {
  const char* access = getMode(mode);
  return handleOpen(path, access, access[0] == 'w') ? originalFopen(path, mode) : nullptr;
}

FILE* FileCallbacks::fopen64(const char* path, const char* mode) {
  const char* access = getMode(mode);
  return handleOpen(path, access, access[0] == 'w') ? originalFopen64(path, mode) : nullptr;
}

int FileCallbacks::chmod(const char* path, mode_t mode) {
  const bool allowed = shielded(true, [&] {
    const auto judged = judgedPath(path);
    const EngineRef engine;
    if (!judged || !engine) return true;
    YUX_INFO(209) << "FileCallbacks::chmod: " << *judged << ", " << mode;
    return !isExecute(mode) || engine->canAllowExecution();
  });
  if (allowed) return originalChmod(path, mode);
  showFileBlockedError();
  return -1;
}

bool FileCallbacks::handleOpen(const char* path, const char* mode, bool changes) {
  // Before any engine or policy is asked: this holds also where nothing else is checked.
  if (changes && changesOwnDirectory(path)) {
    showFileBlockedError();
    return false;
  }
  // Nearly every open ends here: no spelling of a path under /tmp/ can do without these letters.
  if (!path || !std::strstr(path, getTempFolder())) return true;

  const bool allowed = shielded(true, [&] {
    const auto judged = judgedPath(path);
    const EngineRef engine;
    if (!judged || !engine) return true;
    const profiler::Profiler scope("File", "handleOpen");
    YUX_INFO(207) << "FileCallbacks::handleOpen: " << *judged;
    return engine->beforeFileOpen(*judged, mode) != types::BLOCK;
  });
  if (!allowed) showFileBlockedError();
  return allowed;
}

// What children trust is in there: the function, and a shell that an injection gives, may read it
// but never change it, whatever the policy says. The main process writes its records there
// through its own descriptor of the directory, which passes no callback.
bool FileCallbacks::changesOwnDirectory(const char* path) {
  return shielded(false, [path] {
    if (!path) return false;
    std::optional<std::string> judged;
    if (path[0] == '/') {
      if (!std::strstr(path, getTempFolder())) return false;
      judged = judgedPath(path);
    } else {
      // A relative path reaches the directory from a working directory under /tmp.
      char directory[PATH_MAX];
      if (!getcwd(directory, sizeof directory) || !std::string_view(directory).starts_with("/tmp"))
        return false;
      judged = judgedPath((std::string(directory) + "/./" + path).c_str());
    }
    if (!judged || !isInOwnDirectory(*judged)) return false;
    YUX_ERROR(2112) << *judged;
    return true;
  });
}

bool FileCallbacks::isInOwnDirectory(std::string_view judged) {
  constexpr std::string_view directory = shared_policy::SharedPolicy::kDirectory;
  return judged.starts_with(directory) &&
         (judged.size() == directory.size() || judged[directory.size()] == '/');
}

// "/tmp//secret" and "/tmp/up/../secret" must meet the rules for "/tmp/secret", and "/tmp/d/" and
// "/tmp/d/." those for "/tmp/d": a final "/" names the directory before it. So the folder itself
// is not judged in any spelling, as "/tmp" is not. Links are not resolved, so a path that seems to
// lead out of /tmp/ is still judged, as it was written.
std::optional<std::string> FileCallbacks::judgedPath(const char* path) {
  if (!path || path[0] != '/') return std::nullopt;
  const std::string_view given = path;
  if (!given.ends_with('/') && !std::strstr(path, "//") && !std::strstr(path, "/.")) {
    if (shouldReportFileAccess(given)) return std::string(given);
    return std::nullopt;
  }
  std::string normal = std::filesystem::path(given).lexically_normal();
  if (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
  if (shouldReportFileAccess(normal)) return normal;
  if (normal + '/' != getTempFolder() && shouldReportFileAccess(given)) return std::string(given);
  return std::nullopt;
}

const char* FileCallbacks::getMode(const char* mode) {
  return mode && std::strpbrk(mode, "wa+") ? "write" : "read";
}

}  // namespace quorvel::hooks
