#pragma once

namespace quorvel::net {

/// Opens libcurl, once a process, the first time that something needs it: a process that never
/// makes a transfer never loads it and the libraries behind it. Every libcurl function that
/// curlpp and we call goes through this; with libcurl missing, they fail as libcurl fails on
/// an exhausted machine. Returns whether it is open; a failure is logged once. Any thread.
bool openLibcurl();

}  // namespace quorvel::net
