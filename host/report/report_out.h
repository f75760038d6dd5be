// Text for reports written where stdio, locks and allocation are not allowed
// (signal handlers): a caller-owned buffer emptied into a descriptor with
// write(2), and the JSON string escape every report text goes through.
#pragma once
#include <cstddef>
#include <cstdint>

// Escapes `text` for a JSON string body into `buffer` (always terminated).
// Tab, line feed and carriage return become \t \n \r, a quote and a backslash
// get a backslash, other bytes below 0x20 "\u00xx"; whole UTF-8 characters
// are copied and any byte that starts no valid one becomes "\ufffd". Stops
// before an element once fewer than 7 bytes are left, so a cut text never
// ends in half an escape or half a character. Returns the length written.
size_t json_escape(const char* text, char* buffer, size_t size);

struct ReportOut {
  int fd = -1;
  char* buffer = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  bool failed = false;  // a write(2) failed; later output is dropped

  ReportOut(int fd, char* buffer, size_t capacity) : fd(fd), buffer(buffer), capacity(capacity) {}

  ReportOut& raw(const char* data, size_t length);
  ReportOut& str(const char* text);
  ReportOut& dec(uint64_t value);
  ReportOut& sdec(int64_t value);
  // "0x" and at least `digits` lower-case hexadecimal digits.
  ReportOut& hex(uint64_t value, int digits = 1);
  // The same as a JSON string: addresses do not fit a JSON reader's doubles.
  ReportOut& address(uint64_t value) { return raw("\"", 1).hex(value).raw("\"", 1); }
  // A quoted JSON string of `text` escaped into at most `limit` bytes
  // (the report's fixed buffer sizes); null is written as "".
  ReportOut& quoted(const char* text, size_t limit);
  // Writes what is buffered; false once any write failed.
  bool flush();
};

// Formats into a fixed buffer without stdio (for messages from handlers).
struct ReportLine {
  char text[1024];
  size_t n = 0;
  ReportLine& str(const char* s);
  ReportLine& dec(uint64_t v);
};
