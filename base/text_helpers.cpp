/*
 * Reads, splits and writes configuration text. A reader loads a file with ReadWholeFile, then
 * walks the buffer with NextLineStripComments and cuts each line further with the other
 * tokenisers, which keep their position in a caller-owned cursor. The returned tokens point into
 * that buffer, so it must outlive them. Writers can gather bytes in a ByteArray and hand them to
 * StoreWholeFile.
 */
#include "base/text_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/die.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

void* grow_or_die(void* data, size_t size) {
  // A size of 0 is raised to 1, because realloc with 0 may free the block and return null, which
  // would look like a failed allocation.
  void* p = realloc(data, size ? size : 1);
  if (!p) Die("memory allocation failed");
  return p;
}

}  // namespace

char* ReadWholeFile(const char* path, size_t* size) {
  if (!path) {
    errno = ENOENT;
    return nullptr;
  }
  // Without O_NONBLOCK opening a FIFO waits for a writer that may never come.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (uint64_t(st.st_size) > kWholeFileMax) {
    error = EFBIG;
  }
  // The cause is held in `error` across close, which may itself change errno.
  if (error) {
    close(fd);
    errno = error;
    return nullptr;
  }
  const size_t length = size_t(st.st_size);
  char* buffer = static_cast<char*>(malloc(length + 1));
  if (!buffer) {
    close(fd);
    Die("malloc failed");
  }
  size_t got = 0;
  while (got < length) {
    const ssize_t n = read(fd, buffer + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero here means the file became shorter after fstat; the length check below then ends the
    // program.
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  if (got != length) {
    free(buffer);
    Die("fread failed");
  }
  buffer[length] = 0;
  if (size) *size = length;
  return buffer;
}

// "  key = 1 # note\r\n" yields "key = 1". Text ending in a line feed yields one more, empty line
// before null. The "#" counts inside quotes too.
char* NextLineStripComments(char** cursor) {
  char* line = *cursor;
  if (!line) return nullptr;
  char* end = strchr(line, '\n');
  if (end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    end = line + strlen(line);
    *cursor = nullptr;
  }
  if (char* hash = static_cast<char*>(memchr(line, '#', size_t(end - line)))) end = hash;
  while (end > line && (is_blank(end[-1]) || end[-1] == '\r')) --end;
  *end = 0;
  while (is_blank(*line)) ++line;
  return line;
}

// "volume = 5" becomes "volume" in `line`, with "5" returned. Without "=" the line is left
// unmodified.
char* SplitKeyValue(char* line) {
  char* eq = strchr(line, '=');
  if (!eq) return nullptr;
  char* key_end = eq;
  while (key_end > line && is_blank(key_end[-1])) --key_end;
  *key_end = 0;
  char* value = eq + 1;
  while (is_blank(*value)) ++value;
  return value;
}

// With ',' the text "a, b,,c" gives "a", "b", "" and "c"; empty tokens are returned, not skipped.
char* NextDelim(char** cursor, int delimiter) {
  char* token = *cursor;
  if (!token) return nullptr;
  while (is_blank(*token)) ++token;
  char* cut = strchr(token, delimiter);
  if (cut) {
    *cut = 0;
    *cursor = cut + 1;
  } else {
    *cursor = nullptr;
  }
  return token;
}

// The cursor never becomes null here: at the end of the text it stays on the terminator and each
// call returns an empty string, so loops must test for that.
char* NextPossiblyQuotedString(char** cursor) {
  char* p = *cursor;
  if (!p) return nullptr;
  while (is_blank(*p)) ++p;
  char* token = p;
  if (*p == '"') {
    token = ++p;
    while (*p && *p != '"') ++p;
  } else {
    while (*p && !is_blank(*p)) ++p;
  }
  // At the end of the text there is no character to overwrite, and stepping on would leave the
  // buffer.
  if (*p) *p++ = 0;
  while (is_blank(*p)) ++p;
  *cursor = p;
  return token;
}

bool StringEqualsNoCase(const char* a, const char* b) {
  for (; *a && fold(*a) == fold(*b); ++a, ++b) {
  }
  return *a == 0 && *b == 0;
}

const char* StringStartsWithNoCase(const char* text, const char* prefix) {
  // A text shorter than the prefix stops at its own terminator, which differs from the prefix's
  // character there.
  for (; *prefix; ++text, ++prefix)
    if (fold(*text) != fold(*prefix)) return nullptr;
  return text;
}

const char* SkipPrefix(const char* text, const char* prefix) {
  const size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// Without `out`, a false result means either a false word or an unknown one.
bool ParseBool(const char* text, bool* out) {
  static const char* const kTrue[] = {"1", "true", "yes", "on"};
  static const char* const kFalse[] = {"0", "false", "no", "off"};
  for (int i = 0; i < 4; ++i) {
    const bool is_true = StringEqualsNoCase(text, kTrue[i]);
    if (is_true || StringEqualsNoCase(text, kFalse[i])) {
      if (!out) return is_true;
      *out = is_true;
      return true;
    }
  }
  return false;
}

char* ReplaceFilenameWithNewPath(const char* path, const char* name) {
  size_t folder = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\') folder = i + 1;
  const size_t name_length = strlen(name);
  char* result = static_cast<char*>(malloc(folder + name_length + 1));
  if (!result) Die("memory allocation failed");
  memcpy(result, path, folder);
  memcpy(result + folder, name, name_length + 1);
  return result;
}

void StrSet(char** slot, const char* text) {
  char* copy = strdup(text);
  // The copy is made before the old string is freed, so `text` may point into that string.
  if (!copy) Die("memory allocation failed");
  free(*slot);
  *slot = copy;
}

void ByteArray_Resize(ByteArray* array, size_t size) {
  if (size > array->capacity) {
    // Growing by half plus 8 keeps repeated appends cheap: capacity 8 asked for 9 becomes 20.
    // Shrinking keeps the capacity.
    size_t capacity = array->capacity + array->capacity / 2 + 8;
    if (capacity < size) capacity = size;
    array->data = static_cast<uint8_t*>(grow_or_die(array->data, capacity));
    array->capacity = capacity;
  }
  array->size = size;
}

// `bytes` must not point into the array itself, since resizing may move its storage.
void ByteArray_AppendData(ByteArray* array, const void* bytes, size_t count) {
  const size_t at = array->size;
  ByteArray_Resize(array, at + count);
  if (count) memcpy(array->data + at, bytes, count);
}

void ByteArray_Destroy(ByteArray* array) {
  free(array->data);
  array->data = nullptr;
  array->size = array->capacity = 0;
}

bool StoreWholeFile(const char* path, const void* data, size_t size, bool only_if_missing) {
  // Follow the last component's links (a dangling one too), at most as deep
  // as the system would.
  std::string target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    // A name that does not exist ends the walk as well, so the file is created where a dangling
    // link points.
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char link[4096];
    const ssize_t n = readlink(target.c_str(), link, sizeof(link) - 1);
    if (n < 0) return false;
    link[n] = 0;
    if (link[0] == '/') {
      target = link;
    } else {
      const size_t slash = target.find_last_of('/');
      // A relative link counts from the folder that holds it: "cfg/a.ini" linking to "../b.ini"
      // gives "cfg/../b.ini".
      target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + link;
    }
  }
  return only_if_missing ? ostrel_atomic_file_create(target.c_str(), data, size) == 1
                         : ostrel_atomic_file_store(target.c_str(), data, size) == 1;
}
