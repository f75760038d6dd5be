// Text and file helpers of the configuration readers and writers. Tokenisers
// work in place: they write NUL bytes into the text and return pointers into
// it. Case-insensitive comparisons fold only ASCII A..Z.
#pragma once
#include <cstddef>
#include <cstdint>

// Largest file ReadWholeFile takes.
constexpr size_t kWholeFileMax = size_t(64) << 20;

// A regular file of at most kWholeFileMax bytes, whole, in a malloc'ed buffer
// with a NUL after the last byte (the caller frees it). Null, with errno set,
// when it cannot be opened (ENOENT: nothing there), is no regular file (folder,
// FIFO, device: EINVAL) or is too large (EFBIG); never waits on a FIFO. A
// failed allocation or a short read ends the program through Die.
char* ReadWholeFile(const char* path, size_t* size);

// The next line at the cursor without its comment ("#" to the end), leading
// blanks and tabs, and trailing blanks, tabs and carriage returns; null when
// the cursor is null. The cursor moves past the line feed, or becomes null
// after the last line.
char* NextLineStripComments(char** cursor);
// Cuts the line at its first "=" and trims the key's trailing blanks; the
// value after "=" and its blanks, or null when there is no "=".
char* SplitKeyValue(char* line);
// The next token up to `delimiter` (leading blanks and tabs skipped, trailing
// ones kept); null when the cursor is null. The cursor becomes null after the last.
char* NextDelim(char** cursor, int delimiter);
// The next blank-separated token, or a double-quoted one without its quotes
// (an unterminated quote runs to the end).
char* NextPossiblyQuotedString(char** cursor);

bool StringEqualsNoCase(const char* a, const char* b);
// The text after `prefix` when the text starts with it (ignoring case), else null.
const char* StringStartsWithNoCase(const char* text, const char* prefix);
// The same with exact case.
const char* SkipPrefix(const char* text, const char* prefix);
// "1", "true", "yes", "on" / "0", "false", "no", "off", whole text, any case.
// With `out`: true on a match, the value stored. Without: the value itself.
bool ParseBool(const char* text, bool* out);

// New heap string: `path` up to its last slash or backslash, then `name`.
char* ReplaceFilenameWithNewPath(const char* path, const char* name);
// Replaces the heap string in `slot` by a copy of `text`.
void StrSet(char** slot, const char* text);

struct ByteArray {
  uint8_t* data;
  size_t size;
  size_t capacity;
};
// New bytes are not cleared. Allocation failures end the program.
void ByteArray_Resize(ByteArray* array, size_t size);
void ByteArray_AppendData(ByteArray* array, const void* bytes, size_t count);
void ByteArray_Destroy(ByteArray* array);

// Replaces the file at `path` as a whole (a reader sees the old bytes or the
// new, never a torn file); a symbolic link is followed, so the file it points
// at is replaced, not the link. With `only_if_missing` nothing that appeared
// meanwhile is overwritten. False with errno set.
bool StoreWholeFile(const char* path, const void* data, size_t size, bool only_if_missing);
