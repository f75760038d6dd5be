// The SNES mod runtime's package records, one per installed package version,
// and the value helpers of its manifest and state files. The TOML-subset
// helpers are the ones both mod runtimes share (modcore/text/toml_text.h); the
// rest are this runtime's own. Texts are bytes as read, compared as bytes;
// lists keep file order. No helper throws on bad input.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modcore/text/option.h"
#include "modcore/text/toml_text.h"

namespace Varlune {

struct Target {
  std::string game_id;
  std::string rom_sha256;
};

struct Feature {
  std::string id;
  std::string name;
  std::string author, source_name, source_url, description;
  std::string group = "General";
  bool default_enabled = false;
  bool experimental = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;
  std::vector<std::string> requires_;  // "package/feature" (the name is a keyword)
  std::vector<std::string> distinct_options;
};

using toml_text::Choice;
using toml_text::Option;
using toml_text::OptionType;

struct Resource {
  std::string feature, id;
  std::string label, description;
  std::string format;  // "folder"/"directory": a folder; "n64": the N64 picker defaults
  std::string identity;
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;  // 0: any size
  bool required = true;
  std::string sha256;
};

struct BootPoke {
  uint32_t address;  // 24-bit
  uint8_t value;
};

struct VariantRow {
  std::string feature, id;
  std::string display_name;  // the id when not given
  std::string module;
  std::string save_namespace;  // the id when not given
  std::string selector_group;
  int64_t selector_order = 0;
  bool has_selector_wram = false;
  uint32_t selector_wram_address = 0;
  uint8_t selector_wram_value = 0;
  std::string source_rom;  // a resource id of the same feature, or empty
  std::string patch;       // a patch id of the same feature, or empty
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

// A deprecated whole-ROM patch.
struct PatchRow {
  std::string feature, id;
  std::string file;  // relative to the package folder
  std::string target_sha256;
};

struct Package {
  bool engine_owned = false;
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author, source_name, source_url, description, license;
  std::filesystem::path root;  // the version folder; set by the catalog scan
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
  std::vector<VariantRow> variants;
  std::vector<PatchRow> patches;
};

using toml_text::parse_bool;
using toml_text::parse_int;
using toml_text::parse_requirements;
using toml_text::parse_string;
using toml_text::strip_comment;
using toml_text::trim;
using toml_text::valid_sha256;
using toml_text::validate_option_value;

// A 32-bit number, bare or double-quoted: "0x" hexadecimal, a leading 0
// octal, else decimal; no sign. On false `out` is untouched.
bool parse_hex_u32(std::string_view value, uint32_t* out);

// At least two distinct comma-separated ids. Replaces `list`.
bool parse_option_ids(std::string_view value, std::vector<std::string>* list);

// "address=value": a work-RAM offset below 0x20000 and a byte. The outputs
// are written only on success.
bool parse_wram_predicate(std::string_view value, uint32_t* address, uint8_t* byte);

// Comma-separated "address=value" pokes, addresses below 0x1000000, at most
// eight; empty items are skipped. Replaces `list`.
bool parse_boot_pokes(std::string_view value, std::vector<BootPoke>* list);

// 1 to 96 bytes of a-z, 0-9, "-", "." and "_", no "." first or last.
bool valid_id(std::string_view text);
// 40 digits 0-9 and a-f.
bool valid_sha1(std::string_view text);

// "directory" or "folder".
bool resource_is_directory(const Resource& resource);

}  // namespace Varlune
