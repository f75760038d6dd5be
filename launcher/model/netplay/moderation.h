// The player's own list of accounts whose chat is hidden (ignored) or who are
// hidden everywhere and kept away by the matchmaker (blocked), kept in
// "moderation.ini" of the folder given to the load. Entries follow the
// lobby server's opaque account id; the label is only the name the player
// had when added and is never matched.
//
// Loaded once when the launcher window starts, with the folder its assets
// come from. Process-wide state, main thread only. Every change rewrites the whole file
// through an atomic store, so a crash or a full disk leaves the old file or
// the new one; a store that fails keeps the old file and the table keeps the
// change. An id is taken only when every byte is printable ASCII other than
// blank, '=', '[', ']', ';' and '#' (so it reads back as written); control
// bytes of a label become blanks. Lines that break the format are skipped
// one by one; a full table (512 entries) refuses new ones silently.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t kModerationMax = 512;
constexpr size_t kModerationIdMax = 39;     // characters
constexpr size_t kModerationLabelMax = 63;  // characters

enum OstrelModerationLevel : int32_t {
  kModerationNone = 0,
  kModerationIgnored = 1,
  kModerationBlocked = 2,  // ignored too
};

// Clears the table, remembers "<folder>/moderation.ini" (null or empty: ".")
// and reads it; a missing or unreadable file leaves the table empty.
void ostrel_moderation_load(const char* folder);
// Writes the table: 0, or -1 before any load or when the store fails.
int ostrel_moderation_save();
// The first entry's level for the id; 0 for a null, empty or unknown one.
int32_t ostrel_moderation_level(const char* account_id);
int ostrel_moderation_is_ignored(const char* account_id);  // ignored or blocked
int ostrel_moderation_is_blocked(const char* account_id);
// Level 1 or 2 adds (id cut to 39 characters) or changes the entry, a
// non-empty label replacing its label; level 0 removes it, the last entry
// taking its place. Saves after every change; an id the rule refuses, or
// any other level, does nothing.
void ostrel_moderation_set(const char* account_id, const char* label, int32_t level);
int32_t ostrel_moderation_count();
// 0 for an index out of range; else copies (cut) into the buffers given and
// the level into `level` when given, and answers 1.
int ostrel_moderation_get(int32_t index, char* id, size_t id_size, char* label, size_t label_size,
                          int32_t* level);
// The blocked ids in table order joined by ';', as many whole ids as fit the
// buffer (none after the first that does not); answers the length the whole
// list needs without its NUL, so a caller can size its buffer by it.
size_t ostrel_moderation_blocked_list(char* buffer, size_t size);
// Back to the state of a new process: no table and no known file.
void ostrel_moderation_reset();
