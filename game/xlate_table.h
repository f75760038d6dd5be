// Translation table files: the game's glyph encoding and, for places in the
// ROM image, work RAM and video memory, the bytes the game has there and what
// to put there for each language. One statement a line: "[[section]]"
// headers, key = value lines, '#' comments outside strings. Values are quoted
// strings (with \" \\ \n \r \t), hex strings ("DE AD-be:ef") or unquoted
// 32-bit numbers (decimal or 0x...).
//
// A value that does not parse is no error: its line is skipped. Only a line
// that is neither empty, a header nor a key line stops the parse. Every text
// is taken with its length: bytes after a NUL or a cut UTF-8 character never
// lead a read past its end.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modcore/text/toml_text.h"

namespace xlate {

struct Glyph {
  std::string character;  // one UTF-8 character as written
  std::string bytes;      // the game's encoding of it
};

struct Patch {
  std::string kind;  // the section that opened it: rom_patch, entry, ram_patch, glyph_label, vram_patch
  uint32_t address = 0;
  std::string source;                                   // the game's own bytes there
  std::map<std::string, std::string> replacement_bytes;  // by language, from <lang>_hex
  std::map<std::string, std::string> replacement_texts;  // by language, through the glyphs
  uint32_t guard_address = 0;
  std::string guard;  // when set, bytes that must be at the guard address
};

// What a table file fills in; languages compare exactly, with case.
struct Table {
  std::string default_language = "en";
  std::map<std::string, std::string> fallbacks;
  std::string last_error;
  std::vector<Glyph> glyphs;
  std::vector<Patch> rom_patches, ram_patches, vram_patches;
};

// Reads the file at `path` into `table` (expected fresh). False with the
// table's last error set to "cannot open translation table: <path>", or to
// "invalid translation line <n>" (1-based) at the first bad line, where
// reading stops with what was read kept. At the end of a good read glyphs
// without a character or without bytes are dropped.
bool parse_table(const char* path, Table* table);

// Trimming, comments and quoted strings follow the same rules as the mod
// manifests' TOML subset.
using toml_text::parse_string;
using toml_text::trim;
// The value forms; on failure the output is not to be used.
bool parse_hex(std::string_view value, std::string* bytes);
bool parse_u32(std::string_view value, uint32_t* number);

}  // namespace xlate
