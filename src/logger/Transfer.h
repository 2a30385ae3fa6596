#pragma once

#include <curlpp/Easy.hpp>
#include <string>

namespace quorvel::net {

/// No policy comes near this size. A peer that sends more fails its transfer.
inline constexpr size_t kMaxBodySize = size_t{32} << 20;

/// Performs the request on `handle` the way the library performs all of them: following
/// redirects, within the time-outs (in seconds), over HTTP or HTTPS only and without signals.
/// Returns the status and fills `body`; throws what curlpp throws, and a LibcurlRuntimeError
/// when libcurl refuses the protocol restriction or the quick exit.
long perform(curlpp::Easy& handle, const std::string& url, long timeout, long connectTimeout,
             std::string& body);

/// "name:value". Line breaks are dropped, so that no value can add a header of its own.
std::string headerLine(const std::string& name, const std::string& value);

}  // namespace quorvel::net
