#pragma once

#include <curlpp/Easy.hpp>
#include <curlpp/Exception.hpp>
#include <string>

#include "net/BodySize.h"

namespace quorvel::net {

/// How many redirects one transfer follows at most.
inline constexpr int kMaxRedirects = 3;

/// A redirect that a transfer does not follow: any 3xx but 304 and the five that repeat the
/// request, out of the scheme, host and port that it started with, beyond kMaxRedirects, one that
/// would turn a POST into a GET, or one without a usable target. The transfer has failed; its
/// answer was the redirect.
class RefusedRedirect : public curlpp::RuntimeError {
 public:
  RefusedRedirect(const std::string& reason, long status)
      : curlpp::RuntimeError(reason), m_status(status) {}

  /// The status of the redirect.
  long status() const { return m_status; }

 private:
  long m_status;
};

/// Performs the request on `handle` the way the library performs all of them: within the
/// time-outs (in seconds, for all its hops together), over HTTP or HTTPS only and without signals.
/// A redirect is followed by the same method and body, and only within the origin, so that no
/// header of ours reaches another peer. Returns the status and fills `body`; throws what curlpp
/// throws, a RefusedRedirect, and a LibcurlRuntimeError when libcurl refuses the protocol
/// restriction or the quick exit.
long perform(curlpp::Easy& handle, const std::string& url, long timeout, long connectTimeout,
             std::string& body);

/// What a failed transfer says, or libcurl's words for its code where curlpp brought none.
std::string failureText(const curlpp::RuntimeError& error);

/// "name:value". Line breaks are dropped, so that no value can add a header of its own.
std::string headerLine(const std::string& name, const std::string& value);

}  // namespace quorvel::net
