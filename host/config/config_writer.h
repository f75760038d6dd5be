// Puts the host's settings back into the main configuration file without
// disturbing what the player wrote: each owned key replaces its own line (or
// a commented-out one) in place, missing keys go to the end of their section,
// missing sections to the end of the file; every other line stays as it was.
#pragma once
#include <cstddef>

#include "host/config/config.h"

// Path null: "config.ini". The file is replaced as a whole and keeps its
// permission bits; one that exists but cannot be read whole (or is no plain
// text: a NUL byte, UTF-16), or cannot be replaced, stays as it was with one
// warning. Where a section holds both a live and a commented-out line of an
// owned key, the live line the reader takes (the last) gets the value.
void WriteConfigFile(const char* path);

// Whether the writer puts this key back (a core key or a game's extra key),
// so that its value must fit a row.
bool ConfigWriterOwnsKey(const char* section, const char* key);

// One row of the writer's table.
struct ConfigKv {
  const char* section;
  const char* key;
  char value[kConfigValueMax + 1];
  bool written;
};
// Formats the value of the row `section`/`key` (any case); a missing row
// ends the program. A null format only marks the row written, and so does a
// value too long for the row (its line is then kept as the player wrote it).
void CfgSet(ConfigKv* rows, size_t count, const char* section, const char* key, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
