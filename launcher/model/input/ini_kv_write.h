// The launcher's INI key writer: sets single keys of files that players and
// other programs also write, keeping every other line, comments and blank
// lines included. Texts are UTF-8; sections and keys match without regard to
// ASCII case. The file is replaced as a whole, never rewritten in place.
#pragma once
#include <cstddef>

// Sets `key` in `section` (an absent value counts as empty). A file that is
// missing starts empty; one that is there but cannot be read, a section or
// key that is empty or holds a control byte, a section holding "]" or a key
// holding "=" write nothing. Control bytes of the value become blanks.
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

struct LauncherIniKey {
  const char* section;
  const char* key;
  const char* value;
};
// Several keys in one rewrite: the same bytes as writing them one by one.
// Refused keys are skipped. False when nothing was written.
bool launcher_ini_kv_write_keys(const char* path, const LauncherIniKey* keys, size_t count);
