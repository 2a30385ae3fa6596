#pragma once

#include <cstddef>

// What we call of libinjection, which comes without a header.
extern "C" {

/// Opaque to us, and several times the size that the library needs.
struct libinjection_sqli_state {
  alignas(std::max_align_t) char storage[4096];
};

int libinjection_is_xss(const char* text, size_t length, int flags);
int libinjection_sqli(const char* text, size_t length, char* fingerprint);
void libinjection_sqli_init(libinjection_sqli_state* state, const char* text, size_t length,
                            int flags);
int libinjection_is_sqli(libinjection_sqli_state* state);
}
