// Puts the host's settings back into the main configuration file without
// disturbing what the player wrote: each owned key replaces its own line (or
// a commented-out one) in place, missing keys go to the end of their section,
// missing sections to the end of the file; every other line stays as it was.
#pragma once
#include <cstddef>

// Path null: "config.ini". The file is replaced as a whole; one that exists
// but cannot be read, or cannot be replaced, stays as it was and
// "Warning: unable to write config file %s" is printed.
void WriteConfigFile(const char* path);

// One row of the writer's table.
struct ConfigKv {
  const char* section;
  const char* key;
  char value[1024];
  bool written;
};
// Formats the value of the row `section`/`key` (any case); a missing row
// ends the program. A null format only marks the row written.
void CfgSet(ConfigKv* rows, size_t count, const char* section, const char* key, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
