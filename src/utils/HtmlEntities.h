#pragma once

#include <cstddef>

/// Turns the HTML character references of `src` into UTF-8, in one pass and in linear time.
/// `dest` needs the room of `src`, its NUL included; with a null `src` it is decoded in place.
/// Returns the decoded length, which counts the NUL bytes that references to 0 produced.
size_t decode_html_entities_utf8(char* dest, const char* src);
