/*
 * Builds report text in fixed memory and hands it to a descriptor with plain write calls. The
 * number and string helpers format into small local arrays and pass through ReportOut::raw, which
 * empties the buffer when it is full; the owner must call flush once more at the end. A failed
 * write is remembered in `failed`, and everything after it is dropped without an error at each
 * call. ReportLine is the bounded variant that cuts instead of writing.
 */
#include "host/report/report_out.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Length of the valid UTF-8 character at `s` (2 to 4), or 0.
size_t utf8_length(const uint8_t* s) {
  const uint8_t c = s[0];
  size_t n;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, min = 0x10000;
  } else {
    return 0;
  }
  // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four. C3
  // A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  uint32_t code = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    // The string's terminator fails this test too, so a character cut off at the end is never read
    // past.
    if ((s[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (s[i] & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 would be 0, below 0x800), surrogates and values beyond
  // Unicode.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

size_t json_escape(const char* text, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  size_t o = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text ? text : "");
  static const char kHex[] = "0123456789abcdef";
  // An element is at most 6 bytes; one more for the terminator.
  while (*s && o + 7 <= size) {
    const uint8_t c = *s;
    if (c == '\t' || c == '\n' || c == '\r') {
      buffer[o++] = '\\';
      buffer[o++] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
      ++s;
    } else if (c == '"' || c == '\\') {
      buffer[o++] = '\\';
      buffer[o++] = char(c);
      ++s;
    } else if (c < 0x20) {
      memcpy(buffer + o, "\\u00", 4);
      buffer[o + 4] = kHex[c >> 4];
      buffer[o + 5] = kHex[c & 15];
      o += 6;
      ++s;
    } else if (c < 0x80) {
      buffer[o++] = char(c);
      ++s;
    } else if (size_t n = utf8_length(s)) {
      memcpy(buffer + o, s, n);
      o += n;
      s += n;
    } else {
      memcpy(buffer + o, "\\ufffd", 6);
      o += 6;
      ++s;
    }
  }
  buffer[o] = 0;
  return o;
}

ReportOut& ReportOut::raw(const char* data, size_t length) {
  while (length > 0) {
    if (used == capacity && !flush()) return *this;
    size_t room = capacity - used;
    size_t n = length < room ? length : room;
    memcpy(buffer + used, data, n);
    used += n;
    data += n;
    length -= n;
  }
  return *this;
}

ReportOut& ReportOut::str(const char* text) { return text ? raw(text, strlen(text)) : *this; }

ReportOut& ReportOut::dec(uint64_t value) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = char('0' + value % 10);
    value /= 10;
  } while (value);
  char out[24];
  for (int i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  return raw(out, size_t(k));
}

ReportOut& ReportOut::sdec(int64_t value) {
  if (value < 0) {
    // Negating as unsigned also works for the smallest int64_t, whose magnitude does not fit the
    // signed type.
    raw("-", 1);
    return dec(uint64_t(0) - uint64_t(value));
  }
  return dec(uint64_t(value));
}

ReportOut& ReportOut::hex(uint64_t value, int digits) {
  static const char kHex[] = "0123456789abcdef";
  char out[20] = {'0', 'x'};
  int width = 1;
  while (width < 16 && (value >> (width * 4)) != 0) ++width;
  // Widens with leading zeros, up to 16 digits: 5 with `digits` 4 becomes 0x0005, while 0x12345
  // keeps its five.
  if (width < digits) width = digits > 16 ? 16 : digits;
  for (int i = 0; i < width; ++i) out[2 + i] = kHex[(value >> ((width - 1 - i) * 4)) & 15];
  return raw(out, size_t(2 + width));
}

ReportOut& ReportOut::quoted(const char* text, size_t limit) {
  char escaped[1024];
  // A limit of 16 keeps at most 10 plain characters, because json_escape adds nothing once fewer
  // than 7 bytes are left.
  size_t n = json_escape(text, escaped, limit < sizeof(escaped) ? limit : sizeof(escaped));
  raw("\"", 1);
  raw(escaped, n);
  return raw("\"", 1);
}

bool ReportOut::flush() {
  size_t done = 0;
  while (!failed && done < used) {
    ssize_t n = write(fd, buffer + done, used - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = true;
      break;
    }
    done += size_t(n);
  }
  // Emptied even after a failure, so that raw always finds room again.
  used = 0;
  return !failed;
}

ReportLine& ReportLine::str(const char* s) {
  for (; s && *s && n < sizeof(text); ++s) text[n++] = *s;
  return *this;
}

ReportLine& ReportLine::dec(uint64_t v) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (k && n < sizeof(text)) text[n++] = digits[--k];
  return *this;
}
