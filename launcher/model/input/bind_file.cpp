/*
 * Reads and replaces the small text files that hold bindings, and provides the string helpers for
 * taking their lines apart and putting them back together. The read reports one of three outcomes,
 * so a caller can create a file that is missing without overwriting one it merely failed to open.
 * The helpers are pure functions; the one piece of shared state is the test hook, consulted after
 * the path check and before the disk.
 */
#include "launcher/model/input/bind_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text_helpers.h"

namespace {

BindReadFaultHook s_read_fault = nullptr;

bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

void bind_file_set_read_fault_hook(BindReadFaultHook hook) { s_read_fault = hook; }

BindFileRead bind_file_read(const char* path, std::string* text) {
  text->clear();
  if (!path || !*path) return kBindFileMissing;
  if (s_read_fault && s_read_fault(path)) return kBindFileFailed;
  size_t size = 0;
  char* bytes = ReadWholeFile(path, &size);
  if (!bytes) {
    // Only when nothing at all is there; a file that is there but cannot be
    // read belongs to someone and must not be replaced.
    struct stat st;
    // A dangling link also makes the read fail with ENOENT, but lstat looks at the link itself and
    // succeeds, so the result is failed and not missing. The first errno test must come before
    // lstat, which may overwrite errno.
    return errno == ENOENT && lstat(path, &st) != 0 && errno == ENOENT ? kBindFileMissing : kBindFileFailed;
  }
  text->assign(bytes, size);
  free(bytes);
  return kBindFileOk;
}

bool bind_file_store(const char* path, const std::string& text, bool only_if_missing) {
  if (!path || !*path) return false;
  // A folder, FIFO or device at the path (or behind its link) is not ours to replace.
  struct stat st;
  // A stat that fails, as on a new path, falls through to the store.
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  return StoreWholeFile(path, text.data(), text.size(), only_if_missing);
}

std::vector<std::string> bind_file_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t newline = text.find('\n', at);
    size_t end = newline == std::string::npos ? text.size() : newline;
    const size_t next = newline == std::string::npos ? text.size() : newline + 1;
    if (end > at && text[end - 1] == '\r') --end;
    // "a\r\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
    if (newline != std::string::npos || end > at) lines.emplace_back(text, at, end - at);
    at = next;
  }
  return lines;
}

std::string bind_file_join(const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 1;
  std::string out;
  out.reserve(size);
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

bool BindPieces::next(std::string_view* piece) {
  if (at_ >= end_) return false;
  const char* newline = static_cast<const char*>(memchr(at_, '\n', size_t(end_ - at_)));
  const char* stop = newline ? newline + 1 : end_;
  // The limit must be above zero, or at_ would stop advancing and the caller's loop would not end.
  if (size_t(stop - at_) > max_) stop = at_ + max_;
  *piece = std::string_view(at_, size_t(stop - at_));
  at_ = stop;
  return true;
}

std::string_view bind_trim(std::string_view text) {
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view bind_skip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::string bind_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

int32_t bind_decimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // One past INT32_MAX is let through so that "-2147483648" still parses; without the minus sign
    // the final check turns it into 0. Stopping here also keeps a long digit run from overflowing
    // the 64-bit value.
    if (value > int64_t(INT32_MAX) + 1) return 0;
  }
  if (!digits) return 0;
  if (negative) value = -value;
  return value < INT32_MIN || value > INT32_MAX ? 0 : int32_t(value);
}
