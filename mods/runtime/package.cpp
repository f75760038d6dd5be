/*
 * Turns manifest and state text into checked values: numbers, id lists, address and byte pairs,
 * digests. The list parsers share one comma splitter and the pair parsers share parse_hex_u32, so
 * trimming and number spelling agree between them. Nothing is kept between calls, and the parsers
 * answer bad input with false.
 */
#include "mods/runtime/package.h"

#include <unordered_set>

namespace Varlune {

namespace {

// The items of a comma-separated list, each trimmed, empty ones included.
template <class Visit>
bool for_each_item(std::string_view value, Visit visit) {
  // "a,,b" visits a, an empty item and b, and an empty value visits one empty item. A visitor
  // returning false ends the walk.
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view item = toml_text::trimmed(
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!visit(item)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// "address=value", split at the first "=".
bool parse_pair(std::string_view item, uint32_t* address, uint32_t* value) {
  const size_t eq = item.find('=');
  return eq != std::string_view::npos && parse_hex_u32(item.substr(0, eq), address) &&
         parse_hex_u32(item.substr(eq + 1), value);
}

}  // namespace

bool parse_hex_u32(std::string_view value, uint32_t* out) {
  std::string_view v = toml_text::trimmed(value);
  std::string unquoted;
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'')) {
    if (!parse_string(v, &unquoted)) return false;
    v = toml_text::trimmed(unquoted);
  }
  // "0x1F" is 31 and "010" is 8; "08" fails on its second digit, and a lone "0" counts as decimal.
  unsigned base = 10;
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  } else if (v.size() >= 2 && v[0] == '0') {
    base = 8;
  }
  if (v.empty()) return false;
  uint64_t n = 0;
  for (char c : v) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = unsigned(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = unsigned(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = unsigned(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    n = n * base + digit;
    // Tested after each digit, so n is at most 0xFFFFFFFF before the next one and n * 16 + 15
    // cannot overflow 64 bits.
    if (n > UINT32_MAX) return false;
  }
  *out = uint32_t(n);
  return true;
}

bool parse_option_ids(std::string_view value, std::vector<std::string>* list) {
  list->clear();
  // The views point into `value`, which outlives the set.
  std::unordered_set<std::string_view> seen;
  if (!for_each_item(value, [&](std::string_view id) {
        if (!valid_id(id) || !seen.insert(id).second) return false;
        list->emplace_back(id);
        return true;
      }))
    return false;
  return list->size() >= 2;
}

bool parse_wram_predicate(std::string_view value, uint32_t* address, uint8_t* byte) {
  // Parsed into locals, so the outputs stay untouched until both ranges hold.
  uint32_t a, v;
  if (!parse_pair(value, &a, &v) || a >= 0x20000 || v >= 0x100) return false;
  *address = a;
  *byte = uint8_t(v);
  return true;
}

bool parse_boot_pokes(std::string_view value, std::vector<BootPoke>* list) {
  list->clear();
  return for_each_item(value, [&](std::string_view item) {
    if (item.empty()) return true;
    uint32_t a, v;
    // The count is tested first, so a ninth non-empty item fails whatever it holds. On false the
    // pokes accepted so far remain in `list`.
    if (list->size() == 8 || !parse_pair(item, &a, &v) || a >= 0x1000000 || v >= 0x100) return false;
    list->push_back({a, uint8_t(v)});
    return true;
  });
}

bool valid_id(std::string_view text) {
  if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

bool valid_sha1(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool resource_is_directory(const Resource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

}  // namespace Varlune
