#include "net/Transfer.h"

#include <chrono>
#include <curlpp/Infos.hpp>
#include <curlpp/Options.hpp>
#include <memory>
#include <optional>

#include "utils/CommonUtils.h"
#include "utils/UrlReading.h"

namespace quorvel::net {
namespace {

using Clock = std::chrono::steady_clock;

/// A transfer without the option must not run.
void require(CURLcode code, const char* option) {
  if (code != CURLE_OK) {
    throw curlpp::LibcurlRuntimeError(
        "libcurl refused " + std::string(option) + ", code " + std::to_string(code), code);
  }
}

/// Where a request goes, and what a redirect may not leave.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;

  bool operator==(const Origin&) const = default;
  std::string text() const { return scheme + "://" + host + ':' + port; }
};

/// The origin of `url`, when every client's reading of it finds the same one; none for a URL
/// that is refused, has no host, or leads to two places.
std::optional<Origin> originOf(const char* url) {
  const utils::UrlReading reading(url);
  std::optional<Origin> origin;
  for (const auto& target : reading.targets()) {
    const Origin found{target.scheme, target.host, std::string(target.effectivePort())};
    if (found.host.empty() || found.port.empty() || (origin && *origin != found)) return {};
    origin = found;
  }
  return origin;
}

/// The redirects that repeat the request elsewhere, and so may be followed. 301 and 302 may turn
/// a POST into a GET, and 303 does.
bool isFollowable(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/// Whether an answer sends the client elsewhere rather than answering. 304 answers; every other
/// 3xx delivers nothing, with a target or without one, and so is a redirect that only a hop can
/// make good.
bool isRedirect(long status) { return status >= 300 && status <= 399 && status != 304; }

const char* redirectTarget(const curlpp::Easy& handle) {
  const char* target = nullptr;
  curl_easy_getinfo(handle.getHandle(), CURLINFO_REDIRECT_URL, &target);
  return target;
}

bool wasGet(const curlpp::Easy& handle) {
  const char* method = nullptr;
  curl_easy_getinfo(handle.getHandle(), CURLINFO_EFFECTIVE_METHOD, &method);
  return method && std::string_view(method) == "GET";
}

/// Where the redirect that `handle` was answered with leads, when a transfer that has followed
/// `redirects` others to reach `current` may follow it. Otherwise throws RefusedRedirect. Since
/// no hop leaves the origin, that of `current` is the one that the transfer began with; it is
/// read only here, so that a transfer that meets no redirect does without the URL interface. The
/// texts name origins alone: a path or a query may hold a signature.
std::string nextHop(const curlpp::Easy& handle, long status, const std::string& current,
                    int redirects) {
  const std::string answer = std::to_string(status) + ' ';
  if (!isFollowable(status))
    throw RefusedRedirect(answer + "is a redirect that is not followed", status);
  const char* target = redirectTarget(handle);
  if (!target || !*target) throw RefusedRedirect(answer + "names no target", status);
  const auto origin = originOf(target);
  if (!origin) throw RefusedRedirect(answer + "leads to a URL that cannot be checked", status);
  // Our headers would go along: the bearer token, the AWS session token.
  const auto start = originOf(current.c_str());
  if (!start || *origin != *start) {
    throw RefusedRedirect(
        answer + "leads from " + (start ? start->text() : "?") + " to " + origin->text(), status);
  }
  if (status < 307 && !wasGet(handle)) {
    throw RefusedRedirect(answer + "would turn the POST into a GET", status);
  }
  if (redirects >= kMaxRedirects) {
    throw RefusedRedirect(answer + "after " + std::to_string(kMaxRedirects) + " redirects", status);
  }
  return target;
}

/// What is left of the transfer's time, for one more request. 0 would mean none at all.
long millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    throw curlpp::LibcurlRuntimeError("Operation timed out while following redirects",
                                      CURLE_OPERATION_TIMEDOUT);
  }
  return static_cast<long>(left);
}

}  // namespace

long perform(curlpp::Easy& handle, const std::string& url, long timeout, long connectTimeout,
             std::string& body) {
  namespace options = curlpp::options;
  // libcurl takes no text option longer than 8,000,000 bytes, and curlpp loses the copy that it
  // made of one that libcurl refused.
  constexpr size_t kLongestUrl = 8'000'000;
  if (url.size() > kLongestUrl) {
    throw curlpp::LibcurlRuntimeError(
        "The URL of " + std::to_string(url.size()) + " bytes is longer than libcurl takes",
        CURLE_URL_MALFORMAT);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(timeout);
  handle.setOpt(options::ConnectTimeout(connectTimeout));
  // Redirects are ours to judge, before anything is sent there.
  handle.setOpt(options::FollowLocation(false));
  handle.setOpt(options::NoSignal(true));
  handle.setOpt(options::WriteFunction([&body](const char* data, size_t size, size_t count) {
    if (body.size() + size * count > kMaxBodySize) return size_t{0};
    body.append(data, size * count);
    return size * count;
  }));
  // Policy URLs come from the network, and must not make us read a local file.
  require(curl_easy_setopt(handle.getHandle(), CURLOPT_PROTOCOLS_STR, "http,https"),
          "CURLOPT_PROTOCOLS_STR");
  // Otherwise libcurl waits out a stuck name look-up, whatever the time-outs say.
  require(curl_easy_setopt(handle.getHandle(), CURLOPT_QUICK_EXIT, 1L), "CURLOPT_QUICK_EXIT");

  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    body.clear();
    handle.setOpt(options::Url(target));
    require(curl_easy_setopt(handle.getHandle(), CURLOPT_TIMEOUT_MS, millisecondsUntil(deadline)),
            "CURLOPT_TIMEOUT_MS");
    handle.perform();
    const long status = curlpp::infos::ResponseCode::get(handle);
    if (!isRedirect(status)) return status;
    target = nextHop(handle, status, target, redirects);
  }
}

std::string failureText(const curlpp::RuntimeError& error) {
  if (*error.what()) return error.what();
  // An option that libcurl refused, such as a URL longer than it takes, comes without a message.
  const auto* failure = dynamic_cast<const curlpp::LibcurlRuntimeError*>(&error);
  return failure ? "libcurl failed with code " + std::to_string(failure->whatCode())
                 : "libcurl failed without saying why";
}

std::string headerLine(const std::string& name, const std::string& value) {
  std::string line = name + ":" + value;
  std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
  return line;
}

}  // namespace quorvel::net
