#include "callbacks/FileCallbacks.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "acquisition/SharedPolicy.h"
#include "callbacks/ReachedPath.h"
#include "log/Log.h"
#include "logger/Profiler.h"
#include "policy/engine/Engine.h"
#include "utils/Shield.h"

namespace quorvel::hooks {

using policy::EngineRef;
using utils::shielded;

namespace {

void announceOpen(const char*, int flags, mode_t mode) {
  if (FileCallbacks::takesMode(flags)) {
    YUX_DEBUG(213) << mode;
  } else {
    YUX_TRACE(212);
  }
}

void announceOpen64(const char* path, int flags, mode_t mode) {
  if (FileCallbacks::takesMode(flags)) {
    YUX_TRACE(216) << mode;
  } else {
    YUX_TRACE(215) << path;
  }
}

}  // namespace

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
  int fd = -1;
  switch (admitOpen(path, flags, mode, announceOpen, fd)) {
    case Admission::BLOCKED: return -1;
    case Admission::DONE: return fd;
    case Admission::TO_ORIGINAL: break;
  }
  return takesMode(flags) ? originalOpen(path, flags, mode) : originalOpen(path, flags);
}

int FileCallbacks::open64(const char* path, int flags, ...) {
  YUX_CREATION_MODE(mode, flags);
  int fd = -1;
  switch (admitOpen(path, flags, mode, announceOpen64, fd)) {
    case Admission::BLOCKED: return -1;
    case Admission::DONE: return fd;
    case Admission::TO_ORIGINAL: break;
  }
  return takesMode(flags) ? originalOpen64(path, flags, mode) : originalOpen64(path, flags);
}

FILE* FileCallbacks::fopen(const char* path, const char* mode) {
  return handleOpen(path, mode) ? originalFopen(path, mode) : nullptr;
}

FILE* FileCallbacks::fopen64(const char* path, const char* mode) {
  return handleOpen(path, mode) ? originalFopen64(path, mode) : nullptr;
}

int FileCallbacks::chmod(const char* path, mode_t mode) {
  const bool allowed = shielded(true, [&] {
    if (!path || !EngineRef()) return true;
    const auto forms = judgedForms(path, true, ReachedPath::crossesNoLink(path, true));
    const EngineRef engine;
    if (forms.empty() || !engine) return true;
    YUX_INFO(209) << "FileCallbacks::chmod: " << forms.front() << ", " << mode;
    return !isExecute(mode) || engine->canAllowExecution();
  });
  if (allowed) return originalChmod(path, mode);
  showFileBlockedError();
  return -1;
}

// Nearly every open in the process comes this way, so where the way holds no link, which the
// kernel can be made to promise, the lexical form is judged and the kernel makes the open in the
// same single call as libc's would. Only a refusal for a link leads to the walk, and to the
// replaced function. No pin of the engine is held across the open.
//
// One open gives one verdict and at most one item, so the lexical verdict is only weighed before
// the open: what is reported depends on the way, which the open tells. A block is reported and
// stands before the file is touched, by the forms that the way gives.
FileCallbacks::Admission FileCallbacks::admitOpen(const char* path, int flags, mode_t mode,
                                                  Announce announce, int& fd) {
  const int savedErrno = errno;
  const bool followLast = followsLastLink(flags);
  if (changes(flags) && changesOwnDirectory(path, followLast)) {
    showFileBlockedError();
    return Admission::BLOCKED;
  }
  const bool direct = path && !ReachedPath::hasParentStep(path);
  const char* const access = getMode(flags);
  bool engineUp = false;
  std::vector<std::string> lexical;
  types::QUORVEL_REPORT_TYPE verdict = types::NONE;
  bool allowed = shielded(true, [&] {
    if (!path || !EngineRef()) return true;
    engineUp = true;
    if (!direct) return judge(judgedForms(path, followLast, false), access);
    lexical = judgedForms(path, followLast, true);
    verdict = weigh(lexical, access);
    if (verdict != types::BLOCK) return true;
    const bool crossesNoLink = ReachedPath::crossesNoLink(path, followLast);
    return judge(judgedForms(path, followLast, crossesNoLink), access, lexical);
  });
  if (!allowed) {
    showFileBlockedError();
    return Admission::BLOCKED;
  }
  announce(path, flags, mode);
  if (!engineUp || !direct) {
    errno = savedErrno;
    return Admission::TO_ORIGINAL;
  }

  fd = ReachedPath::openCrossingNoLink(path, flags, mode);
  const int openErrno = errno;
  // ELOOP for a link; the others for a kernel or a sandbox that cannot make such an open, or
  // flags that only open() forgives. Then the way is not known.
  if (fd >= 0 ||
      (openErrno != ELOOP && openErrno != ENOSYS && openErrno != EINVAL && openErrno != EPERM)) {
    // No link on the way: the lexical verdict stands. It is asked again to be reported, and a
    // policy that has come into force meanwhile and blocks it has the last word.
    if (verdict != types::NONE) {
      allowed = shielded(true, [&] { return judge(lexical, access, lexical); });
    }
    if (!allowed) {
      if (fd >= 0) ::close(fd);
      fd = -1;
      showFileBlockedError();
      return Admission::BLOCKED;
    }
    errno = fd >= 0 ? savedErrno : openErrno;
    return Admission::DONE;
  }
  // Every form together, the lexical one too, so that the stricter verdict is reported once.
  allowed =
      shielded(true, [&] { return judge(judgedForms(path, followLast, false), access, lexical); });
  if (!allowed) {
    showFileBlockedError();
    return Admission::BLOCKED;
  }
  errno = savedErrno;
  return Admission::TO_ORIGINAL;
}

bool FileCallbacks::handleOpen(const char* path, const char* mode) {
  // "x" asks for a new file, so a final link is not followed.
  const bool followLast = !mode || !std::strchr(mode, 'x');
  if (std::string_view(getMode(mode)) == "write" && changesOwnDirectory(path, followLast)) {
    showFileBlockedError();
    return false;
  }
  const bool allowed = shielded(true, [&] {
    if (!path || !EngineRef()) return true;
    const bool crossesNoLink = ReachedPath::crossesNoLink(path, followLast);
    return judge(judgedForms(path, followLast, crossesNoLink), getMode(mode));
  });
  if (!allowed) showFileBlockedError();
  return allowed;
}

// What children trust is in there: the function, and a shell that an injection gives, may read it
// but never change it, whatever the policy says, and before any engine or policy is asked, so that
// this holds also where nothing else is checked. The main process writes its records there through
// its own descriptor of the directory, which passes no callback.
bool FileCallbacks::changesOwnDirectory(const char* path, bool followLast) {
  return shielded(false, [&] {
    if (!path) return false;
    const bool crossesNoLink = ReachedPath::crossesNoLink(path, followLast);
    for (const auto& form : judgedForms(path, followLast, crossesNoLink)) {
      if (!isInOwnDirectory(form)) continue;
      YUX_ERROR(2112) << form;
      return true;
    }
    return false;
  });
}

bool FileCallbacks::isInOwnDirectory(std::string_view judged) {
  constexpr std::string_view directory = shared_policy::SharedPolicy::kDirectory;
  return judged.starts_with(directory) &&
         (judged.size() == directory.size() || judged[directory.size()] == '/');
}

// "/tmp//secret" must meet the rules for "/tmp/secret", and "/tmp/d/" and "/tmp/d/." those for
// "/tmp/d": a final "/" names the directory before it, so the folder itself is not judged in any
// spelling, as "/tmp" is not. A link may lead into /tmp/ from anywhere, and "/tmp/e/.." is where
// the link /tmp/e leads, then up; so a path that holds a link is judged both as it is written and
// where it leads, and the stricter verdict stands.
std::vector<std::string> FileCallbacks::judgedForms(const char* path, bool followLast,
                                                    bool crossesNoLink) {
  std::vector<std::string> forms;
  const auto add = [&](std::optional<std::string> form) {
    if (!form || !shouldReportFileAccess(*form)) return;
    if (std::find(forms.begin(), forms.end(), *form) == forms.end()) forms.push_back(*form);
  };
  if (crossesNoLink && !ReachedPath::hasParentStep(path)) {
    // No spelling of an absolute path under /tmp/ can do without these letters.
    if (path[0] != '/' || std::strstr(path, getTempFolder())) add(ReachedPath::lexical(path));
    return forms;
  }
  add(ReachedPath::reached(path, followLast));
  add(ReachedPath::given(path));
  return forms;
}

bool FileCallbacks::judge(const std::vector<std::string>& forms, const char* mode,
                          const std::vector<std::string>& weighed) {
  const EngineRef engine;
  if (forms.empty() || !engine) return true;
  const profiler::Profiler scope("File", "handleOpen");
  logForms(forms, weighed);
  const auto result = weighed.empty() ? engine->beforeFileOpen(forms, mode)
                                      : engine->reportFileOpen(forms, mode, weighed);
  return result != types::BLOCK;
}

types::QUORVEL_REPORT_TYPE FileCallbacks::weigh(const std::vector<std::string>& forms,
                                                const char* mode) {
  const EngineRef engine;
  if (forms.empty() || !engine) return types::NONE;
  const profiler::Profiler scope("File", "handleOpen");
  logForms(forms, {});
  return engine->weighFileOpen(forms, mode);
}

void FileCallbacks::logForms(const std::vector<std::string>& forms,
                             const std::vector<std::string>& logged) {
  for (const auto& form : forms) {
    if (std::find(logged.begin(), logged.end(), form) != logged.end()) continue;
    YUX_INFO(207) << "FileCallbacks::handleOpen: " << form;
  }
}

const char* FileCallbacks::getMode(const char* mode) {
  return mode && std::strpbrk(mode, "wa+") ? "write" : "read";
}

}  // namespace quorvel::hooks
