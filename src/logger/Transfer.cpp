#include "logger/Transfer.h"

#include <curlpp/Exception.hpp>
#include <curlpp/Infos.hpp>
#include <curlpp/Options.hpp>

namespace quorvel::net {
namespace {

/// A transfer without the option must not run.
void require(CURLcode code, const char* option) {
  if (code != CURLE_OK) {
    throw curlpp::LibcurlRuntimeError(
        "libcurl refused " + std::string(option) + ", code " + std::to_string(code), code);
  }
}

}  // namespace

long perform(curlpp::Easy& handle, const std::string& url, long timeout, long connectTimeout,
             std::string& body) {
  namespace options = curlpp::options;
  body.clear();
  handle.setOpt(options::Url(url));
  handle.setOpt(options::Timeout(timeout));
  handle.setOpt(options::ConnectTimeout(connectTimeout));
  handle.setOpt(options::FollowLocation(true));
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

  handle.perform();
  return curlpp::infos::ResponseCode::get(handle);
}

std::string headerLine(const std::string& name, const std::string& value) {
  std::string line = name + ":" + value;
  std::erase_if(line, [](char c) { return c == '\r' || c == '\n'; });
  return line;
}

}  // namespace quorvel::net
