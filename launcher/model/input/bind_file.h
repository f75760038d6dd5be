// File access of the binding stores: a whole read that tells a missing file
// from one that is there but cannot be read, stores that never leave half a
// file, and the line pieces the readers take.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum BindFileRead {
  kBindFileOk,
  kBindFileMissing,  // nothing at the path (a dangling link is something)
  kBindFileFailed,   // there, but unreadable: a folder, a FIFO, a device, too large, refused
};

// Reads a regular file whole (never waits on a FIFO). A null or empty path is
// missing.
BindFileRead bind_file_read(const char* path, std::string* text);

// Replaces the file as a whole, through a symbolic link to its target; with
// `only_if_missing` nothing that appeared meanwhile is overwritten. Anything
// but a regular file at the path is left alone. False when nothing was
// written.
bool bind_file_store(const char* path, const std::string& text, bool only_if_missing = false);

// The file's lines split at line feeds: a carriage return before a line feed
// or at the very end is dropped, and text after the last line feed is a line
// only when it is not empty. Empty lines in between stay.
std::vector<std::string> bind_file_lines(const std::string& text);
// The lines joined, each ended by one line feed.
std::string bind_file_join(const std::vector<std::string>& lines);

// Lines as a reader with a fixed buffer takes them: each piece runs through
// its line feed or stops after `max` bytes, so a longer line reads as several.
class BindPieces {
 public:
  BindPieces(const std::string& text, size_t max) : at_(text.data()), end_(text.data() + text.size()), max_(max) {}
  bool next(std::string_view* piece);

 private:
  const char* at_;
  const char* end_;
  size_t max_;
};

// White space (blank, tab, CR, LF, VT, FF) cut off both ends, or the front
// alone (blanks and tabs).
std::string_view bind_trim(std::string_view text);
std::string_view bind_skip_blanks(std::string_view text);
std::string bind_lower(std::string_view text);

// A decimal number with an optional sign, read up to the first other
// character; 0 when there are no digits or it does not fit 32 bits.
int32_t bind_decimal(std::string_view text);

// Test seam: a hook run before every read; a non-zero errno it returns fails
// the read as if the file could not be read. Null removes it.
using BindReadFaultHook = int (*)(const char* path);
void bind_file_set_read_fault_hook(BindReadFaultHook hook);
