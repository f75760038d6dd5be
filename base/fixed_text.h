// Texts in fixed-size char arrays, as the records that cross flat interfaces
// hold them: a copy is cut to the array and always ends in a NUL, and a text
// someone else filled can be ended at the array's last byte.
#pragma once
#include <cstddef>
#include <cstring>

// `text` (null counts as empty), cut to fit `out` with its NUL.
template <size_t N>
void fixed_text_copy(char (&out)[N], const char* text) {
  static_assert(N > 0);
  const size_t length = text ? strnlen(text, N - 1) : 0;
  memcpy(out, text ? text : "", length);
  out[length] = 0;
}

// The first `length` bytes of `text` (null counts as empty) into `out` of
// `size` bytes, cut at a UTF-8 character boundary when they do not fit, so a
// cut never leaves half a character behind. `size` 0 writes nothing.
inline void fixed_text_copy_utf8(char* out, size_t size, const char* text, size_t length) {
  if (!out || size == 0) return;
  size_t n = text ? length : 0;
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  if (n) memcpy(out, text, n);
  out[n] = 0;
}
inline void fixed_text_copy_utf8(char* out, size_t size, const char* text) {
  fixed_text_copy_utf8(out, size, text, text ? strlen(text) : 0);
}

// Ends the text at the array's last byte, whatever was written there.
template <size_t N>
void fixed_text_end(char (&text)[N]) {
  text[N - 1] = 0;
}
template <size_t M, size_t N>
void fixed_text_end(char (&texts)[M][N]) {
  for (auto& text : texts) text[N - 1] = 0;
}
