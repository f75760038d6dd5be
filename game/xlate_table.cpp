/*
 * Reads a translation table from a TOML-like text file into a `Table`, line by line. `parse_table`
 * keeps the current section and passes each line to `read_line`, which either opens a section or
 * hands a key and value to that section's key function. Opening a known section appends an empty
 * entry, and the keys that follow fill the last entry of that list. The line buffer is reused, so
 * whatever is kept has to be copied into strings.
 */
#include "game/xlate_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "platform/file_access.h"

namespace xlate {
namespace {

enum class Section { kTop, kGlyph, kRom, kRam, kVram, kOther };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Opens the section `name` names.
Section open_section(std::string_view name, Table* table) {
  if (name == "glyph") {
    table->glyphs.emplace_back();
    return Section::kGlyph;
  }
  // Three section names share `ram_patches`; `kind` keeps the name, so the entries can still be
  // told apart.
  std::vector<Patch>* list = name == "rom_patch"                                            ? &table->rom_patches
                             : name == "entry" || name == "ram_patch" || name == "glyph_label" ? &table->ram_patches
                             : name == "vram_patch"                                           ? &table->vram_patches
                                                                                              : nullptr;
  // Keys of an unknown section are skipped without an error, and no entry is added.
  if (!list) return Section::kOther;
  list->emplace_back();
  list->back().kind = std::string(name);
  return list == &table->rom_patches ? Section::kRom : list == &table->ram_patches ? Section::kRam : Section::kVram;
}

void top_key(std::string_view key, std::string_view value, Table* table) {
  std::string text;
  if (!parse_string(value, &text)) return;
  if (key == "default_lang") table->default_language = text;
  else if (key.size() > 9 && key.substr(0, 9) == "fallback_") table->fallbacks[std::string(key.substr(9))] = text;
  else if (key.size() > 9 && ends_with(key, "_fallback")) table->fallbacks[std::string(key.substr(0, key.size() - 9))] = text;
}

void glyph_key(std::string_view key, std::string_view value, Glyph* glyph) {
  if (key == "char" || key == "utf8") {
    std::string text;
    if (parse_string(value, &text)) glyph->character = text;
  } else if (key == "hex" || key == "bytes_hex") {
    std::string bytes;
    if (parse_hex(value, &bytes)) glyph->bytes = bytes;
  }
}

// The rules in order; a key whose value does not parse goes on to the next.
void patch_key(std::string_view key, std::string_view value, Patch* patch) {
  // `source_hex` and `guard_hex` must come before the general `_hex` rule, which would store them
  // as replacements for "source" and "guard". A key such as `de_hex` gives bytes for "de". A
  // quoted address is no number, so it ends up as the text "address".
  uint32_t number;
  std::string bytes;
  if ((key == "address" || key == "addr") && parse_u32(value, &number)) {
    patch->address = number;
  } else if ((key == "source_hex" || key == "src_hex") && parse_hex(value, &bytes)) {
    patch->source = bytes;
  } else if (key == "guard_address" && parse_u32(value, &number)) {
    patch->guard_address = number;
  } else if (key == "guard_hex" && parse_hex(value, &bytes)) {
    patch->guard = bytes;
  } else if (key.size() > 4 && ends_with(key, "_hex") && parse_hex(value, &bytes)) {
    patch->replacement_bytes[std::string(key.substr(0, key.size() - 4))] = bytes;
  } else if (std::string text; parse_string(value, &text)) {
    patch->replacement_texts[std::string(key)] = text;
  }
}

// One line: false when it is neither empty, a header nor a key line.
bool read_line(std::string_view raw, Section* section, Table* table) {
  const std::string_view line = toml_text::trimmed(toml_text::without_comment(raw));
  if (line.empty()) return true;
  if (line.size() >= 4 && line.substr(0, 2) == "[[" && ends_with(line, "]]")) {
    *section = open_section(toml_text::trimmed(line.substr(2, line.size() - 4)), table);
    return true;
  }
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = toml_text::trimmed(line.substr(0, equals));
  const std::string_view value = toml_text::trimmed(line.substr(equals + 1));
  switch (*section) {
    case Section::kTop: top_key(key, value, table); break;
    // `back()` is valid because the section changes to this value only after `open_section` has
    // appended an entry.
    case Section::kGlyph: glyph_key(key, value, &table->glyphs.back()); break;
    case Section::kRom: patch_key(key, value, &table->rom_patches.back()); break;
    case Section::kRam: patch_key(key, value, &table->ram_patches.back()); break;
    case Section::kVram: patch_key(key, value, &table->vram_patches.back()); break;
    case Section::kOther: break;
  }
  return true;
}

}  // namespace

bool parse_hex(std::string_view value, std::string* bytes) {
  std::string text;
  if (!parse_string(value, &text)) return false;
  // Cleared before the digits are checked, so a failure can leave part of the bytes behind; the
  // callers here parse into a local string first.
  bytes->clear();
  int high = -1;
  for (char c : text) {
    // Separators may stand anywhere, even within a pair: "82-A0" and "8 2A0" both give the bytes
    // 82 and A0. An odd number of digits fails at the end.
    if (is_space(c) || c == '-' || c == ':' || c == '_') continue;
    const int digit = hex_digit(c);
    if (digit < 0) return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes->push_back(char(high << 4 | digit));
      high = -1;
    }
  }
  return high < 0;
}

bool parse_u32(std::string_view value, uint32_t* number) {
  value = toml_text::trimmed(value);
  int base = 10;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  }
  if (value.empty()) return false;
  uint64_t n = 0;
  for (char c : value) {
    const int digit = hex_digit(c);
    if (digit < 0 || digit >= base) return false;
    n = n * uint64_t(base) + uint64_t(digit);
    // Checked after each digit, so the 64-bit value cannot wrap however long the input is.
    if (n > 0xFFFFFFFFull) return false;
  }
  *number = uint32_t(n);
  return true;
}

// Adds to what `table` already holds. After a failure the entries read so far remain, with
// incomplete glyphs still among them.
bool parse_table(const char* path, Table* table) {
  const int fd = path ? platform_file_open_regular(path) : -1;
  FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!file) {
    // Without a stream the descriptor is still owned here; once `fdopen` succeeds, `fclose` closes
    // both.
    if (fd >= 0) close(fd);
    table->last_error = std::string("cannot open translation table: ") + (path ? path : "");
    return false;
  }
  Section section = Section::kTop;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  bool ok = true;
  for (uint64_t number = 1; ok && (length = getline(&line, &capacity, file)) >= 0; ++number) {
    if (!read_line(std::string_view(line, size_t(length)), &section, table)) {
      table->last_error = "invalid translation line " + std::to_string(number);
      ok = false;
    }
  }
  free(line);
  // `getline` returns -1 at the end of the file and on a read error alike, so the stream has to be
  // asked before it is closed.
  const bool unreadable = ok && ferror(file);
  fclose(file);
  if (unreadable) table->last_error = std::string("cannot open translation table: ") + path;
  if (!ok || unreadable) return false;
  // A glyph needs both its character and its bytes; this can be judged only after the last line,
  // since keys come in any order.
  std::erase_if(table->glyphs, [](const Glyph& g) { return g.character.empty() || g.bytes.empty(); });
  return true;
}

}  // namespace xlate
