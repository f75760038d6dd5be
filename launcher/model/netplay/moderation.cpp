/*
 * Keeps the player's list of ignored and blocked accounts in memory and mirrors it to
 * moderation.ini. Loading must come first, since it sets the path that saving needs; it parses the
 * file line by line under the current section. Lookups match account ids, with labels kept for
 * display. A change goes to the entry table and then rewrites the file, and the blocked ids can be
 * joined into one text.
 */
#include "launcher/model/netplay/moderation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/atomic_file.h"

namespace {

constexpr size_t kLineMax = 511;

constexpr const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

struct Entry {
  char id[kModerationIdMax + 1];
  char label[kModerationLabelMax + 1];
  int32_t level;
};

struct Moderation {
  std::string path;
  bool path_known = false;
  Entry entries[kModerationMax];
  int32_t count = 0;
};

// Entries below `count` are live; what lies beyond is left over and must not be read.
Moderation s;

// An id must survive the file and the blocked list unchanged, so it may not hold blanks or the
// characters that divide keys, open sections, start comments or join ids.
bool id_byte_ok(unsigned char c) {
  return c > ' ' && c < 0x7F && c != '=' && c != '[' && c != ']' && c != ';' && c != '#';
}

bool id_ok(const char* id, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i)
    if (!id_byte_ok(static_cast<unsigned char>(id[i]))) return false;
  return true;
}

// Cut to the field at a character boundary; control bytes become blanks, so
// no label can end a line of the file.
void store_label(char (&out)[kModerationLabelMax + 1], const char* text, size_t length) {
  // `text[length]` is the first byte cut off. While it continues a UTF-8 character, the cut moves
  // back to that character's lead byte, which is dropped too. The caller must therefore make one
  // byte past the limit readable.
  if (length > kModerationLabelMax) {
    length = kModerationLabelMax;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = c < ' ' || c == 0x7F ? ' ' : char(c);
  }
  out[length] = 0;
}

int32_t find(const char* id) {
  for (int32_t i = 0; i < s.count; ++i)
    if (strcmp(s.entries[i].id, id) == 0) return i;
  return -1;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The text between `begin` and `end` without leading blanks and trailing
// blanks and line ends.
void trim(const char*& begin, const char*& end) {
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && (blank(end[-1]) || end[-1] == '\r' || end[-1] == '\n')) --end;
}

struct Reader {
  int32_t level = 0;  // of the current section; 0 skips its entries
  bool full = false;
};

void read_line(Reader& r, const std::string& raw) {
  const char* begin = raw.data();
  const char* end = begin + raw.size();
  trim(begin, end);
  if (begin == end || *begin == '#' || *begin == ';') return;
  const std::string line(begin, end);
  if (*begin == '[') {
    // An unknown section sets level 0, so its entries are skipped until a known header follows.
    r.level = line == "[ignored]" ? kModerationIgnored : line == "[blocked]" ? kModerationBlocked : 0;
    return;
  }
  if (r.level == 0) return;
  // Tells the file loop to stop, as no later entry could be stored.
  if (s.count >= kModerationMax) {
    r.full = true;
    return;
  }
  // The first '=' divides the line, so a label may contain more of them: "abc = x=y" gives id
  // "abc" and label "x=y". Without one the whole line is the id and the label is empty.
  const char* key_end = static_cast<const char*>(memchr(begin, '=', size_t(end - begin)));
  const char* value = key_end ? key_end + 1 : end;
  const char* value_end = end;
  if (!key_end) key_end = end;
  const char* key = begin;
  trim(key, key_end);
  trim(value, value_end);
  const size_t key_length = size_t(key_end - key);
  // Checked before a slot is taken, so a bad or overlong id leaves no half-filled entry.
  if (key_length > kModerationIdMax || !id_ok(key, key_length)) return;
  Entry& e = s.entries[s.count++];
  memcpy(e.id, key, key_length);
  e.id[key_length] = 0;
  store_label(e.label, value, size_t(value_end - value));
  e.level = r.level;
}

// Lines of more than 511 characters are skipped whole: read in pieces, their
// tails would pass for lines of their own.
void read_file(FILE* f) {
  Reader r;
  std::string line;
  bool too_long = false;
  for (int c = getc(f); !r.full; c = getc(f)) {
    // The end of the file also ends a line, so a last entry without a line break is still read.
    if (c == EOF || c == '\n') {
      if (!too_long) read_line(r, line);
      line.clear();
      too_long = false;
      if (c == EOF) break;
    } else if (line.size() < kLineMax) {
      line.push_back(char(c));
    } else {
      too_long = true;
    }
  }
}

void append_section(std::string& out, int32_t level, const char* name) {
  bool any = false;
  for (int32_t i = 0; i < s.count; ++i) {
    const Entry& e = s.entries[i];
    if (e.level != level) continue;
    // The header is written with the first matching entry, so an empty section leaves no trace in
    // the file.
    if (!any) out += std::string("\n[") + name + "]\n";
    any = true;
    out += std::string(e.id) + " = " + e.label + "\n";
  }
}

// Cuts by bytes to `size - 1` and ends the text; a null or zero-sized target is left alone, so
// callers may leave out a field.
void copy_cut(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  const size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

void ostrel_moderation_load(const char* folder) {
  // The list is emptied and the path kept before the file is opened. A missing file thus gives an
  // empty list that can still be saved.
  s.count = 0;
  s.path = std::string(folder && folder[0] ? folder : ".") + "/moderation.ini";
  s.path_known = true;
  FILE* f = fopen(s.path.c_str(), "rb");
  if (!f) return;
  read_file(f);
  fclose(f);
}

// The text is rebuilt from the header and the entries alone, so comments or unknown sections from
// the old file are not carried over. Returns 0 on success and -1 on failure or before a load.
int ostrel_moderation_save() {
  if (!s.path_known) return -1;
  std::string text = kHeader;
  append_section(text, kModerationIgnored, "ignored");
  append_section(text, kModerationBlocked, "blocked");
  return ostrel_atomic_file_store(s.path.c_str(), text.data(), text.size()) ? 0 : -1;
}

int32_t ostrel_moderation_level(const char* account_id) {
  if (!account_id || !account_id[0]) return kModerationNone;
  const int32_t i = find(account_id);
  return i < 0 ? kModerationNone : s.entries[i].level;
}

// Blocked counts as ignored too, since any level but none hides the sender.
int ostrel_moderation_is_ignored(const char* account_id) { return ostrel_moderation_level(account_id) != 0; }

int ostrel_moderation_is_blocked(const char* account_id) {
  return ostrel_moderation_level(account_id) == kModerationBlocked;
}

void ostrel_moderation_set(const char* account_id, const char* label, int32_t level) {
  if (!account_id || level < kModerationNone || level > kModerationBlocked) return;
  const size_t length = strnlen(account_id, kModerationIdMax);
  if (!id_ok(account_id, length)) return;
  char id[kModerationIdMax + 1];
  memcpy(id, account_id, length);
  id[length] = 0;
  const int32_t at = find(id);
  if (level == kModerationNone) {
    // Clearing an account that is not listed changes nothing, so the file is not written.
    if (at < 0) return;
    // The last entry fills the gap, which keeps the table dense but changes its order. A caller
    // that removes while walking by index must look at the same index again.
    s.entries[at] = s.entries[--s.count];
  } else {
    Entry* e = at >= 0 ? &s.entries[at] : nullptr;
    if (!e) {
      if (s.count >= kModerationMax) return;
      e = &s.entries[s.count++];
      *e = Entry{};
      memcpy(e->id, id, length + 1);
    }
    // An empty label keeps the stored one. Measuring one byte past the limit lets store_label see
    // that the text is too long and find a character boundary.
    if (label && label[0]) store_label(e->label, label, strnlen(label, kModerationLabelMax + 1));
    e->level = level;
  }
  // Before a load there is no path and nothing is written; the change still holds in memory.
  ostrel_moderation_save();
}

int32_t ostrel_moderation_count() { return s.count; }

int ostrel_moderation_get(int32_t index, char* id, size_t id_size, char* label, size_t label_size,
                          int32_t* level) {
  if (index < 0 || index >= s.count) return 0;
  const Entry& e = s.entries[index];
  copy_cut(id, id_size, e.id);
  copy_cut(label, label_size, e.label);
  if (level) *level = e.level;
  return 1;
}

// Returns the length of the full list without its terminator, whatever fits, so a null buffer
// measures it and the buffer needs one byte more. For "abc" and "de" the result is 6: a size of 7
// holds "abc;de", while 6 leaves "abc".
size_t ostrel_moderation_blocked_list(char* buffer, size_t size) {
  const bool writing = buffer && size > 0;
  if (writing) buffer[0] = 0;
  size_t needed = 0;
  bool fits = writing;
  for (int32_t i = 0; i < s.count; ++i) {
    const Entry& e = s.entries[i];
    if (e.level != kModerationBlocked) continue;
    const size_t start = needed;
    needed += (start ? 1 : 0) + strlen(e.id);
    if (fits && size > needed) {
      // The ';' replaces the terminator that the previous id left at `start`.
      if (start) buffer[start] = ';';
      memcpy(buffer + start + (start ? 1 : 0), e.id, needed - start - (start ? 1 : 0));
      buffer[needed] = 0;
    } else {
      // Stays false from here on, so a shorter id further down cannot slip in after a gap.
      fits = false;
    }
  }
  return needed;
}

// Dropping the path as well makes saves fail until the next load, so an emptied list cannot
// overwrite the file.
void ostrel_moderation_reset() {
  s.count = 0;
  s.path.clear();
  s.path_known = false;
}
