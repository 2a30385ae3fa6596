#pragma once

#include <cstddef>

// What we call of libinjection, which comes without a header.
extern "C" {

/// Opaque to us, and several times the size that the library needs.
struct libinjection_sqli_state {
  alignas(std::max_align_t) char storage[4096];
};

/// Answers what a word, an operator or a whole fingerprint is. `word` holds `length` bytes.
using libinjection_sqli_lookup = char (*)(libinjection_sqli_state* state, int lookupType,
                                          const char* word, size_t length);

/// How the state begins: the text, its length, the lookup and its argument, the flags, and where
/// in the text the token that is being read begins. Read only by copying it out of the state, and
/// trusted only where the text and its length are the ones that the state was made for.
struct libinjection_sqli_state_front {
  const char* text;
  size_t length;
  libinjection_sqli_lookup lookup;
  void* userdata;
  int flags;
  size_t position;
};

int libinjection_is_xss(const char* text, size_t length, int flags);
int libinjection_sqli(const char* text, size_t length, char* fingerprint);
void libinjection_sqli_init(libinjection_sqli_state* state, const char* text, size_t length,
                            int flags);
int libinjection_is_sqli(libinjection_sqli_state* state);
/// Puts `lookup` in the place of the library's own, which remains callable.
void libinjection_sqli_callback(libinjection_sqli_state* state, libinjection_sqli_lookup lookup,
                                void* userdata);
char libinjection_sqli_lookup_word(libinjection_sqli_state* state, int lookupType, const char* word,
                                   size_t length);
}
