#pragma once

// The descriptors that libcurl makes for us are the library's, and are kept as it keeps its own:
// close-on-exec and at private numbers (utils/PrivateNumber.h). A child then inherits none of
// them, however it is started, and the function's first file still gets 3. Connections come
// through libcurl's own callback; the pairs of sockets with which a multi handle wakes itself and
// the threaded resolver signals, and the socket that probes for IPv6, libcurl makes by calling
// socketpair() and socket() itself, so its slots for those two lead to us, and so do those for
// close(), with which it closes the pairs, and for send() and recv(). So does the slot for
// fopen64() of OpenSSL's crypto library, through which it reads its configuration and the CA bundle
// within our transfers. A number that no longer holds what libcurl made there is neither closed nor
// used again for a transfer.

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

/// Sets on an easy handle the callbacks that open its connections, at private numbers, and close
/// them while their numbers still hold them.
void ownSocketsOf(void* handle);

/// Whether a connection that libcurl may keep lies under a number that no longer holds it: the
/// next transfer must not use it. Costs two questions to the kernel for each descriptor listed.
bool keptConnectionLost();

}  // namespace quorvel::net
