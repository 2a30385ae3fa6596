#pragma once

// The descriptors that libcurl makes for us are the library's, and are kept as it keeps its own:
// close-on-exec and at private numbers (utils/PrivateNumber.h). A child then inherits none of
// them, however it is started, and the function's first file still gets 3. Connections come
// through libcurl's own callback; the pairs of sockets with which a multi handle wakes itself and
// the threaded resolver signals, and the socket that probes for IPv6, libcurl makes by calling
// socketpair() and socket() itself, so its slots for those two lead to us. So does the slot for
// fopen64() of OpenSSL's crypto library, through which it reads its configuration and the CA
// bundle within our transfers.

namespace quorvel::net {

/// Marks a call of ours into libcurl on this thread, for as long as it lives. Only what libcurl
/// makes within such a call is moved: a libcurl that the host loaded serves the host as before.
class IntoLibcurl {
 public:
  IntoLibcurl() noexcept;
  ~IntoLibcurl();
  IntoLibcurl(const IntoLibcurl&) = delete;
  IntoLibcurl& operator=(const IntoLibcurl&) = delete;
};

/// Points the slots through which `libcurl` (its loader handle, just opened) calls socket() and
/// socketpair(), and those through which the loaded OpenSSL crypto libraries call fopen64(), at
/// ours. Called by the thread that opens libcurl, before any handle exists; takes the hooks lock.
/// A slot that cannot be rewritten is logged, and what is made through it stays where libc puts it.
void ownDescriptorsOf(void* libcurl);

/// Sets on an easy handle the callback that opens its connections, at private numbers.
void ownSocketsOf(void* handle);

}  // namespace quorvel::net
