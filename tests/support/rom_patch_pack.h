// Reads the patch fixtures that tests/launcher/model/rom_patch_writer.py
// writes under ctest (the "rom_patch_fixtures" test), from the folder given to
// the test program as GORVASH_PATCH_FIXTURES.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

struct PatchCase {
  std::vector<uint8_t> source, patch, target;
};

// Cases by name; empty when the pack is missing or damaged.
inline std::map<std::string, PatchCase> load_patch_pack(const std::string& name) {
  std::map<std::string, PatchCase> cases;
  std::ifstream in(std::string(GORVASH_PATCH_FIXTURES) + "/" + name, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), {});
  if (file.size() < 8) return cases;
  uint64_t size;
  memcpy(&size, file.data(), 8);
  std::vector<uint8_t> rows(size);
  uLongf got = size;
  if (uncompress(rows.data(), &got, reinterpret_cast<const Bytef*>(file.data() + 8), file.size() - 8) != Z_OK ||
      got != size)
    return cases;
  size_t pos = 0;
  auto field = [&](std::vector<uint8_t>* out) {
    uint32_t n;
    if (rows.size() - pos < 4) return false;
    memcpy(&n, rows.data() + pos, 4);
    pos += 4;
    if (rows.size() - pos < n) return false;
    out->assign(rows.begin() + pos, rows.begin() + pos + n);
    pos += n;
    return true;
  };
  while (pos < rows.size()) {
    std::vector<uint8_t> key;
    PatchCase c;
    if (!field(&key) || !field(&c.source) || !field(&c.patch) || !field(&c.target)) return {};
    cases.emplace(std::string(key.begin(), key.end()), std::move(c));
  }
  return cases;
}

// The fixtures come from ctest's set-up test; a run of the program alone says
// how to make them.
#define GORVASH_PATCH_PACK(var, name)                                                                  \
  const std::map<std::string, PatchCase> var = load_patch_pack(name);                                  \
  if (var.empty())                                                                                     \
    FAIL() << "no patch fixtures in " GORVASH_PATCH_FIXTURES " (ctest runs rom_patch_fixtures first)";
