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

// Ends the text at the array's last byte, whatever was written there.
template <size_t N>
void fixed_text_end(char (&text)[N]) {
  text[N - 1] = 0;
}
template <size_t M, size_t N>
void fixed_text_end(char (&texts)[M][N]) {
  for (auto& text : texts) text[N - 1] = 0;
}
