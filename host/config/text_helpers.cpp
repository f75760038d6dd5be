/*
 * Loads a file in one piece by seeking to its end for the length, rewinding and reading exactly
 * that many bytes.
 */
#include "host/config/text_helpers.h"

#include <cstdio>
#include <cstdlib>

#include "host/die.h"

char* ReadWholeFile(const char* path, size_t* size) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return nullptr;
  long length = -1;
  if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
  if (length < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    Die("fread failed");
  }
  // The extra byte holds the NUL, so an empty file still yields a buffer.
  char* buffer = static_cast<char*>(malloc(size_t(length) + 1));
  if (!buffer) {
    fclose(f);
    Die("malloc failed");
  }
  size_t got = fread(buffer, 1, size_t(length), f);
  fclose(f);
  if (got != size_t(length)) {
    free(buffer);
    Die("fread failed");
  }
  buffer[length] = 0;
  if (size) *size = size_t(length);
  return buffer;
}
