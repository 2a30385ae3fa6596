#pragma once

namespace quorvel::net {

/// Opens libcurl, once a process, the first time that something needs it: a process that never
/// makes a transfer never loads it and the libraries behind it. Every libcurl function that
/// curlpp and we call goes through this, and is looked up when it is first called; with libcurl
/// or the function missing, the call fails as libcurl fails on an exhausted machine. Returns
/// whether libcurl is open and new enough; a failure is logged once. Any thread.
bool openLibcurl();

/// In the child of a fork() that came while another thread was opening libcurl: the next use
/// opens it again, instead of waiting for a thread that did not come along.
void resetLibcurlInForkedChild();

}  // namespace quorvel::net
