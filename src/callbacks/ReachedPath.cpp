#include "callbacks/ReachedPath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <vector>

namespace quorvel::hooks {
namespace {

/// The kernel's own limit on links in one walk, past which it gives ELOOP.
constexpr int kMaxLinks = 40;

/// Whether openat2() is missing. Constant-initialised: open() may be called before our
/// constructors.
constinit std::atomic<bool> g_noOpenat2{false};

std::optional<std::string> absolute(const char* path) {
  if (path[0] == '/') return std::string(path);
  char directory[PATH_MAX];
  if (!getcwd(directory, sizeof directory) || directory[0] != '/') return std::nullopt;
  std::string whole(directory);
  if (whole.size() > 1) whole += '/';
  return whole += path;
}

/// The parts of `path` in order, without empty ones.
std::vector<std::string> partsOf(std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t begin = 0; begin < path.size();) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    if (end > begin) parts.emplace_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

/// Puts the parts of `path` in front of those still to walk, which are kept with the next one at
/// the back.
void pushParts(std::string_view path, std::vector<std::string>& pending) {
  auto parts = partsOf(path);
  pending.insert(pending.end(), std::make_move_iterator(parts.rbegin()),
                 std::make_move_iterator(parts.rend()));
}

void dropLastPart(std::string& path) { path.resize(path.rfind('/')); }

bool isLink(const std::string& path) {
  char target[1];
  return readlink(path.empty() ? "/" : path.c_str(), target, sizeof target) >= 0;
}

int openat2(const char* path, const open_how& how) {
  return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

}  // namespace

bool ReachedPath::hasParentStep(std::string_view path) {
  for (std::size_t at = path.find(".."); at != std::string_view::npos;
       at = path.find("..", at + 1)) {
    const bool starts = at == 0 || path[at - 1] == '/';
    const bool ends = at + 2 == path.size() || path[at + 2] == '/';
    if (starts && ends) return true;
  }
  return false;
}

std::optional<std::string> ReachedPath::lexical(const char* path) {
  auto whole = absolute(path);
  if (!whole) return std::nullopt;
  const std::string_view text = *whole;
  if (!text.ends_with('/') && text.find("//") == std::string_view::npos &&
      text.find("/.") == std::string_view::npos) {
    return whole;
  }
  std::string folded;
  for (const auto& part : partsOf(text)) {
    if (part != ".") folded.append("/").append(part);
  }
  return folded.empty() ? "/" : folded;
}

std::optional<std::string> ReachedPath::given(const char* path) {
  const auto whole = absolute(path);
  if (!whole) return std::nullopt;
  std::string folded;
  std::size_t kept = 0;  // of the ".." parts at the end of `folded`, which cannot be folded
  for (const auto& part : partsOf(*whole)) {
    if (part == ".") continue;
    if (part != "..") {
      folded.append("/").append(part);
      kept = 0;
    } else if (folded.empty()) {
      // The root is its own parent.
    } else if (kept == 0 && !isLink(folded)) {
      dropLastPart(folded);
    } else {
      folded += "/..";
      ++kept;
    }
  }
  return folded.empty() ? "/" : folded;
}

std::optional<std::string> ReachedPath::reached(const char* path, bool followLast) {
  const auto whole = absolute(path);
  if (!whole) return std::nullopt;
  // A final "/" makes the kernel follow the last link too.
  followLast = followLast || whole->ends_with('/');
  std::vector<std::string> pending;
  pushParts(*whole, pending);

  std::string walked;  // free of links; empty for the root
  // Those found to be no links. A link mostly leads to a neighbour, whose way need not be asked
  // again.
  std::vector<std::string> plain;
  int links = 0;
  bool missing = false;
  char target[PATH_MAX];
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (!walked.empty()) dropLastPart(walked);
      continue;
    }
    walked.append("/").append(part);
    // Past a part that is not there, the kernel goes no further, and the open fails; unless the
    // part is the last one, which an open may create.
    if (missing || (pending.empty() && !followLast)) continue;
    if (std::find(plain.begin(), plain.end(), walked) != plain.end()) continue;
    const ssize_t length = readlink(walked.c_str(), target, sizeof target);
    if (length < 0) {
      missing = errno != EINVAL;
      if (!missing) plain.push_back(walked);
      continue;
    }
    if (++links > kMaxLinks || static_cast<std::size_t>(length) == sizeof target) {
      return std::nullopt;
    }
    dropLastPart(walked);
    const std::string_view leadsTo(target, static_cast<std::size_t>(length));
    if (leadsTo.starts_with('/')) walked.clear();
    pushParts(leadsTo, pending);
  }
  return walked.empty() ? "/" : walked;
}

int ReachedPath::openCrossingNoLink(const char* path, int flags, mode_t mode) {
  if (g_noOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  // openat2() refuses a mode that open() would ignore.
  const bool creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  const open_how how{.flags = static_cast<unsigned>(flags),
                     .mode = creates ? mode : 0,
                     .resolve = RESOLVE_NO_SYMLINKS};
  const int fd = openat2(path, how);
  if (fd < 0 && errno == ENOSYS) g_noOpenat2.store(true, std::memory_order_relaxed);
  return fd;
}

bool ReachedPath::crossesNoLink(const char* path, bool followLast) {
  const open_how how{.flags = O_PATH | O_CLOEXEC | (followLast ? 0U : O_NOFOLLOW),
                     .mode = 0,
                     .resolve = RESOLVE_NO_SYMLINKS};
  const int fd = openat2(path, how);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  // These say nothing of links: the kernel found none before what it could not do.
  return errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ENAMETOOLONG;
}

}  // namespace quorvel::hooks
