#include "utils/CommonUtils.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "utils/Handles.h"

namespace quorvel::utils {

std::string CommonUtils::removeTrailingChar(std::string text, char c) {
  if (text.ends_with(c)) text.pop_back();
  return text;
}

std::vector<std::string> CommonUtils::split(std::string_view text, char delimiter) {
  auto all = fields(text, delimiter);
  if (all.back().empty()) all.pop_back();
  return {all.begin(), all.end()};
}

std::vector<std::string_view> CommonUtils::fields(std::string_view text, char delimiter) {
  std::vector<std::string_view> result;
  for (size_t end = 0; (end = text.find(delimiter)) != std::string_view::npos;) {
    result.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  result.push_back(text);
  return result;
}

std::string CommonUtils::join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (&part != &parts.front()) text += separator;
    text += part;
  }
  return text;
}

std::string CommonUtils::baseName(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string CommonUtils::toLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string CommonUtils::redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos;) {
    text.erase(at, secret.size());
  }
  return text;
}

// Not gmtime_r(): it takes a lock of libc's, which a forked child can inherit held.
std::string CommonUtils::formatUtc(std::time_t time) {
  using namespace std::chrono;
  const sys_seconds moment{seconds(time)};
  const auto midnight = floor<days>(moment);
  const year_month_day date{midnight};
  const hh_mm_ss clock{moment - midnight};
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int{date.year()},
                unsigned{date.month()}, unsigned{date.day()}, clock.hours().count(),
                clock.minutes().count(), clock.seconds().count());
  return text;
}

std::string CommonUtils::errorText(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

std::optional<std::string> CommonUtils::readFile(const std::string& path) {
  const FileDescriptor file(::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::nullopt;
  std::string text;
  char block[4096];
  for (ssize_t count = 0;
       (count = TEMP_FAILURE_RETRY(::read(file.get(), block, sizeof block))) > 0;) {
    text.append(block, static_cast<size_t>(count));
  }
  return text;
}

bool IpaddrValidator::validate() const {
  in6_addr parsed{};
  return inet_pton(AF_INET, m_address.c_str(), &parsed) == 1 ||
         inet_pton(AF_INET6, m_address.c_str(), &parsed) == 1;
}

}  // namespace quorvel::utils
