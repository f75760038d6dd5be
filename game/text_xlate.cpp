/*
 * Swaps the game's text bytes in the cartridge image, work RAM and video memory for those of a
 * selected language. Loading parses the table and collects, for each patch, the byte strings that
 * may be overwritten; the frame call works out the replacement bytes when the language has
 * changed, then applies the patches. ROM and VRAM patches wait for a pending flag, RAM patches are
 * tried every frame. Everything lives in one State, whose prepared lists run parallel to the
 * table's patch lists: index i is the same patch in both. The flat functions at the end are the
 * way in.
 */
#include "game/text_xlate.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "game/xlate_table.h"
#include "host/report/report_out.h"
#include "ppu/ppu.h"
#include "runtime/dispatch/image_edits.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"

namespace xlate {
namespace {

// Bounds the fallback walk, whatever the table says.
constexpr size_t kChainMax = 8;
constexpr uint64_t kWramBytes = 0x20000;
constexpr uint32_t kWramBusFirst = 0x7E0000, kWramBusLast = 0x7FFFFF;
constexpr uint64_t kVramBytes = 0x10000;

// What a patch needs each frame, worked out once: the byte strings that count
// as the game's text in either language (the source, every replacement, every
// text that encodes), and the bytes for the language in use.
struct Prepared {
  std::vector<std::string> matches;
  // Without a target a ROM patch goes back to its source bytes, while RAM and VRAM patches are
  // left out.
  bool has_target = false;
  std::string target;
};

struct State {
  std::string table_path;
  std::string selected_language = "off";
  Table table;  // default language, fallbacks, last error, glyphs, patches
  bool loaded = false;
  // Cleared after one attempt, successful or not; selecting a language sets it again.
  bool rom_apply_pending = true;
  bool vram_apply_pending = true;
  uint64_t ram_applies = 0, rom_applies = 0, vram_applies = 0;
  std::unordered_map<std::string, size_t> glyph_of;  // character -> first glyph in file order
  std::vector<Prepared> rom_prepared, ram_prepared, vram_prepared;
  std::string targets_language;  // the language the targets were worked out for
  bool targets_ready = false;
  // Kept here so that the text outlives the function that builds it.
  std::string stats;  // the last debug text's storage
};

State& state() {
  static State instance;
  return instance;
}

// Drops the table, the counters and the last error together; bytes already patched into the game's
// memory stay as they are.
void reset() { state() = State{}; }

bool off(const std::string& language) { return language.empty() || language == "off"; }

// Follows the fallbacks from `language`, or from the default when it is empty, and stops at "off",
// at a repeat or after kChainMax entries. With de -> en and en -> de, "de" gives de, en.
std::vector<std::string> language_chain(const std::string& language) {
  const State& s = state();
  std::vector<std::string> chain;
  std::string current = language.empty() ? s.table.default_language : language;
  for (size_t i = 0; i < kChainMax; ++i) {
    if (off(current) || std::find(chain.begin(), chain.end(), current) != chain.end()) break;
    chain.push_back(current);
    const auto next = s.table.fallbacks.find(current);
    if (next == s.table.fallbacks.end()) break;
    current = next->second;
  }
  return chain;
}

// Stray continuation bytes and invalid leads count as one byte, so the caller's loop always
// advances.
size_t utf8_length(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// A table glyph wins over plain ASCII, which otherwise passes through unchanged. Any other
// character without a glyph fails the whole text, and `bytes` then holds just the part encoded so
// far.
bool encode_text(const std::string& text, std::string* bytes, std::string* error) {
  const State& s = state();
  bytes->clear();
  for (size_t i = 0; i < text.size();) {
    size_t n = utf8_length(uint8_t(text[i]));
    if (i + n > text.size()) n = 1;  // cut short: the lead byte alone
    const std::string character = text.substr(i, n);
    i += n;
    const auto glyph = s.glyph_of.find(character);
    if (glyph != s.glyph_of.end()) {
      bytes->append(s.table.glyphs[glyph->second].bytes);
    } else if (n == 1 && uint8_t(character[0]) < 0x80) {
      bytes->append(character);
    } else {
      *error = "missing glyph mapping for '" + character + "'";
      return false;
    }
  }
  return true;
}

// Within each language of the chain, ready-made bytes come before text. A text that cannot be
// encoded records its error and the next language is tried, so the last error can be set even when
// this succeeds.
bool patch_native_target(const Patch& patch, const std::string& language, std::string* bytes) {
  if (off(language)) return false;
  for (const std::string& lang : language_chain(language)) {
    const auto replaced = patch.replacement_bytes.find(lang);
    if (replaced != patch.replacement_bytes.end()) {
      *bytes = replaced->second;
      return true;
    }
    const auto text = patch.replacement_texts.find(lang);
    if (text == patch.replacement_texts.end()) continue;
    std::string error;
    if (encode_text(text->second, bytes, &error)) return true;
    state().table.last_error = error;
  }
  return false;
}

bool patch_matches_any_target(const Prepared& prepared, const uint8_t* bytes, size_t size) {
  for (const std::string& m : prepared.matches)
    if (m.size() == size && memcmp(m.data(), bytes, size) == 0) return true;
  return false;
}

// Accepting every language's bytes, not the source alone, lets a patch go straight from one
// language to another without restoring the original first. Texts that do not encode are left out.
std::vector<Prepared> prepare_matches(const std::vector<Patch>& patches) {
  std::vector<Prepared> out(patches.size());
  for (size_t i = 0; i < patches.size(); ++i) {
    const Patch& p = patches[i];
    std::vector<std::string>& m = out[i].matches;
    m.push_back(p.source);
    for (const auto& [lang, bytes] : p.replacement_bytes) m.push_back(bytes);
    for (const auto& [lang, text] : p.replacement_texts) {
      std::string bytes, error;
      if (encode_text(text, &bytes, &error)) m.push_back(bytes);
    }
  }
  return out;
}

void prepare_table() {
  State& s = state();
  // Must come before the matches are prepared, since encoding looks characters up here. emplace
  // keeps the first glyph when a character is listed twice.
  for (size_t i = 0; i < s.table.glyphs.size(); ++i) s.glyph_of.emplace(s.table.glyphs[i].character, i);
  s.rom_prepared = prepare_matches(s.table.rom_patches);
  s.ram_prepared = prepare_matches(s.table.ram_patches);
  s.vram_prepared = prepare_matches(s.table.vram_patches);
  s.targets_ready = false;
}

void prepare_targets(const std::string& language) {
  State& s = state();
  auto fill = [&](const std::vector<Patch>& patches, std::vector<Prepared>* prepared) {
    for (size_t i = 0; i < patches.size(); ++i) {
      Prepared& p = (*prepared)[i];
      p.has_target = patch_native_target(patches[i], language, &p.target);
      // A failed encoding may have left part of a text behind.
      if (!p.has_target) p.target.clear();
    }
  };
  fill(s.table.rom_patches, &s.rom_prepared);
  fill(s.table.ram_patches, &s.ram_prepared);
  fill(s.table.vram_patches, &s.vram_prepared);
  s.targets_language = language;
  s.targets_ready = true;
}

// The guarded edit covers the whole image; the ROM buffer's guard tail, which
// repeats the image's first bytes for reads at its end, follows the edit.
void apply_rom() {
  State& s = state();
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom || !cart->rom_size) return;
  SnesImageEdit edit{};
  bool begun = false;
  uint64_t applied = 0;
  for (size_t i = 0; i < s.table.rom_patches.size(); ++i) {
    const Patch& p = s.table.rom_patches[i];
    const Prepared& prepared = s.rom_prepared[i];
    const size_t size = p.source.size();
    // The sum is formed in 64 bits so that a high address cannot wrap round and pass the test.
    if (!size || uint64_t(p.address) + size > cart->rom_size) continue;
    // Falling back to the source is what restores the original text when the language is "off".
    const std::string& target = prepared.has_target ? prepared.target : p.source;
    if (target.size() != size) continue;
    // Once an edit is open, later patches must look at the working copy, or they would miss what
    // earlier ones wrote to it.
    const uint8_t* at = (begun ? edit.working : cart->rom) + p.address;
    if (!patch_matches_any_target(prepared, at, size) || memcmp(at, target.data(), size) == 0) continue;
    // The edit is opened at the first real change, so a pass that finds everything in place never
    // begins one.
    if (!begun && !snes_image_edit_begin(&edit, cart->rom, cart->rom_size, "language image patch")) {
      s.table.last_error = "cannot prepare language image patch";
      return;
    }
    begun = true;
    memcpy(edit.working + p.address, target.data(), size);
    ++applied;
  }
  if (!begun) return;
  // Counters and guard tail are touched after the commit alone; a refused edit leaves both as they
  // were.
  if (!snes_image_edit_commit(&edit)) {
    s.table.last_error = "language image patch conflicted with another edit";
    return;
  }
  s.rom_applies += applied;
  // The modulo repeats the image from its start again if it is shorter than the tail.
  for (uint32_t i = 0; i < kCartRomGuardTail; ++i) cart->rom[cart->rom_size + i] = cart->rom[i % cart->rom_size];
}

void apply_ram() {
  State& s = state();
  uint8_t* wram = g_snes ? g_snes->wram : nullptr;
  if (!wram) return;
  for (size_t i = 0; i < s.table.ram_patches.size(); ++i) {
    const Patch& p = s.table.ram_patches[i];
    const Prepared& prepared = s.ram_prepared[i];
    const size_t size = p.source.size();
    if (!size || !prepared.has_target || prepared.target.size() != size) continue;
    // Bus addresses become offsets, $7F0010 giving 0x10010; any other address is taken as an
    // offset already.
    const uint64_t offset = p.address >= kWramBusFirst && p.address <= kWramBusLast ? p.address % kWramBytes : p.address;
    if (offset + size > kWramBytes) continue;
    uint8_t* at = wram + offset;
    // Unknown bytes are left alone, as the game may be using the place for something else at the
    // moment.
    if (memcmp(at, prepared.target.data(), size) == 0 || !patch_matches_any_target(prepared, at, size)) continue;
    memcpy(at, prepared.target.data(), size);
    ++s.ram_applies;
  }
}

// Byte addresses are split over 16-bit words, low byte first: address 5 is the high half of word
// 2.
uint8_t vram_byte(const Ppu* ppu, uint32_t address) {
  const uint16_t word = ppu->vram[address >> 1];
  return uint8_t(address & 1 ? word >> 8 : word);
}

void set_vram_byte(Ppu* ppu, uint32_t address, uint8_t value) {
  uint16_t& word = ppu->vram[address >> 1];
  word = address & 1 ? uint16_t((word & 0x00FF) | value << 8) : uint16_t((word & 0xFF00) | value);
}

bool vram_holds(const Ppu* ppu, uint32_t address, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (vram_byte(ppu, uint32_t(address + i)) != uint8_t(bytes[i])) return false;
  return true;
}

void apply_vram() {
  State& s = state();
  Ppu* ppu = g_ppu;
  if (!ppu) return;
  std::string current;
  for (size_t i = 0; i < s.table.vram_patches.size(); ++i) {
    const Patch& p = s.table.vram_patches[i];
    const Prepared& prepared = s.vram_prepared[i];
    const size_t size = p.source.size();
    if (!size || uint64_t(p.address) + size > kVramBytes) continue;
    if (!prepared.has_target || prepared.target.size() != size) continue;
    current.resize(size);
    for (size_t k = 0; k < size; ++k) current[k] = char(vram_byte(ppu, uint32_t(p.address + k)));
    // A guard takes the place of the match test: if its bytes are in video memory, the patch is
    // written over whatever stands at its address.
    if (!p.guard.empty()) {
      if (uint64_t(p.guard_address) + p.guard.size() > kVramBytes || !vram_holds(ppu, p.guard_address, p.guard))
        continue;
    } else if (!patch_matches_any_target(prepared, reinterpret_cast<const uint8_t*>(current.data()), size)) {
      continue;
    }
    // Leaves the generation and the counter alone when nothing would change.
    if (current == prepared.target) continue;
    for (size_t k = 0; k < size; ++k) set_vram_byte(ppu, uint32_t(p.address + k), uint8_t(prepared.target[k]));
    // The bytes were stored directly in the array, so the generation has to be stepped by hand.
    ppu->vram_generation++;
    ++s.vram_applies;
  }
}

void on_frame() {
  State& s = state();
  if (!s.loaded) return;
  const std::string& language = s.selected_language.empty() ? s.table.default_language : s.selected_language;
  // Targets depend on the language and the table alone, so they are worked out again just when one
  // of these changes.
  if (!s.targets_ready || s.targets_language != language) prepare_targets(language);
  if (s.rom_apply_pending) {
    apply_rom();
    s.rom_apply_pending = false;
  }
  apply_ram();
  // Patches are stored without going through the VRAM write hook, so applying them does not set
  // this flag again.
  if (s.vram_apply_pending) {
    apply_vram();
    s.vram_apply_pending = false;
  }
}

std::string json_escape(const std::string& text) {
  std::string out(text.size() * 6 + 8, '\0');
  out.resize(::json_escape(text.c_str(), out.data(), out.size()));
  return out;
}

std::string effective_language() {
  const State& s = state();
  const std::vector<std::string> chain = language_chain(s.selected_language);
  if (!chain.empty()) return chain.back();
  return s.selected_language.empty() ? s.table.default_language : s.selected_language;
}

const std::string& stats_line() {
  State& s = state();
  char line[1024];
  // Just numbers go through the fixed buffer; the leading quote closes the table path, whose
  // length has no bound and which is joined on as a string.
  snprintf(line, sizeof line,
           "\",\"rom_patches\":%zu,\"ram_patches\":%zu,\"vram_patches\":%zu,\"glyphs\":%zu,\"language_fallbacks\":%zu,"
           "\"rom_applies\":%" PRIu64 ",\"ram_applies\":%" PRIu64 ",\"vram_applies\":%" PRIu64 "}",
           s.table.rom_patches.size(), s.table.ram_patches.size(), s.table.vram_patches.size(), s.table.glyphs.size(),
           s.table.fallbacks.size(), s.rom_applies, s.ram_applies, s.vram_applies);
  s.stats = "{\"ok\":true,\"language\":\"" + json_escape(s.selected_language) + "\",\"effective_language\":\"" +
            json_escape(effective_language()) + "\",\"table\":\"" + json_escape(s.table_path) + line;
  return s.stats;
}

// Nothing may leave a flat entry point: a failed allocation becomes the last
// error and the call's neutral answer.
template <typename Fn, typename Result>
Result guarded(Fn fn, Result neutral) {
  try {
    return fn();
  } catch (...) {
    // Storing the message can itself run out of memory, hence the second try.
    try {
      state().table.last_error = "out of memory";
    } catch (...) {
    }
    return neutral;
  }
}

}  // namespace
}  // namespace xlate

using xlate::guarded;
using xlate::state;

int snes_text_xlate_init_c(const char* path, const char* language) {
  return guarded(
      [&] {
        // The old table goes first, so a failed load leaves none loaded, with the reason in the
        // fresh state.
        xlate::reset();
        auto& s = state();
        if (!path || !*path) {
          s.table.last_error = "missing translation table path";
          return 0;
        }
        s.table_path = path;
        s.selected_language = language && *language ? language : "off";
        if (!xlate::parse_table(path, &s.table)) return 0;
        xlate::prepare_table();
        s.loaded = true;
        s.vram_apply_pending = true;
        return 1;
      },
      0);
}

// Sets flags alone; the patching happens in the next frame call, and not before a table is loaded.
void snes_text_xlate_set_language_c(const char* language) {
  guarded(
      [&] {
        auto& s = state();
        s.selected_language = language && *language ? language : "off";
        s.rom_apply_pending = true;
        s.vram_apply_pending = true;
        return 0;
      },
      0);
}

int snes_text_xlate_identity_c(char* buffer, int capacity) {
  if (!buffer || capacity < 1) return 0;
  const auto& s = state();
  const char* text = s.loaded && !s.selected_language.empty() ? s.selected_language.c_str() : "off";
  const size_t n = std::min(strlen(text), size_t(capacity) - 1);
  memcpy(buffer, text, n);
  buffer[n] = '\0';
  return int(n);
}

// Does not put the ROM's own bytes back: for that, select "off" and let a frame call run first.
void snes_text_xlate_shutdown_c() {
  guarded(
      [] {
        xlate::reset();
        return 0;
      },
      0);
}

void snes_text_xlate_on_frame_c() {
  guarded(
      [] {
        xlate::on_frame();
        return 0;
      },
      0);
}

// The address plays no part: any write marks all VRAM patches for one pass, so a long upload costs
// a single pass at the next frame call.
void snes_text_xlate_on_vram_write_c(uint16_t vram_word_address) {
  auto& s = state();
  if (s.loaded) s.vram_apply_pending = true;
}

const char* snes_text_xlate_last_error_c() { return state().table.last_error.c_str(); }

int snes_text_xlate_debug_json_c(const char* command, char* buffer, size_t size) {
  if (!buffer || size < 1) return 0;
  return guarded(
      [&] {
        const bool stats = !command || !strcmp(command, "stats");
        const char* text = stats ? xlate::stats_line().c_str() : "{\"ok\":false,\"error\":\"unsupported xlate command\"}";
        return snprintf(buffer, size, "%s", text);
      },
      0);
}
