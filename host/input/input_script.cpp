/*
 * Plays a text script as controller input, memory writes and host commands. LoadScript turns each
 * line into an entry of one growing array, with waits folded into the delay of the entry that
 * follows. TickScript, meant to run once per frame, steps through that array and returns the
 * buttons to press, 12 bits per player. Entries that act at once can follow each other within a
 * tick, while presses, pokes, states and resets take frames. Failures set the global quit and
 * failed flags, which the host has to read. ScriptClear frees everything and returns to the empty
 * state.
 */
#include "host/input/input_script.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/state_dump.h"
#include "base/text_helpers.h"
#include "host/host_state.h"
#include "base/die.h"
#include "host/game_host.h"
#include "host/input/command_maps.h"
#include "host/input/input.h"
#include "host/render/presentation.h"
#include "overlays/savestate_menu.h"
#include "ppu/ppu.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/saves.h"

// Bit 0 for player 1, bit 1 for player 2. Set while parsing, so a player whose first press comes
// late is already known before the first frame.
uint32_t g_script_controllers = 0;
bool g_script_quit = false;
bool g_script_failed = false;
// A string literal, not to be freed. It stays null for failures that only print their reason, such
// as an until that times out.
const char* g_script_failure = nullptr;

namespace {

// Kinds sit above the low 24 bits, which hold the button mask of a press. A state entry keeps its
// slot in the low four bits, and a turbo entry its on flag in bit 0.
constexpr uint32_t kKindCommand = 0x01000000, kKindQuit = 0x02000000, kKindDump = 0x04000000,
                   kKindUntil = 0x08000000, kKindReset = 0x10000000, kKindForcePoke = 0x20000000,
                   kKindPoke = 0x40000000, kKindState = 0x80000000;
constexpr uint32_t kPressMask = 0x00FFFFFF;
constexpr size_t kLineMax = 255;  // longer lines are read as several
constexpr int32_t kUntilTimeout = 36000;

struct ScriptEntry {
  uint32_t kind;
  // Frames a timed entry acts; entries that act at once do not use it.
  int32_t count;
  int32_t delay;
  uint32_t address;
  // Allocated by ParseHexBytes and owned by the entry until ScriptClear.
  uint8_t* data;
  int32_t length;
  uint8_t width;
  uint8_t negate;
  uint16_t value;
  int32_t timeout;
  // Frames an until has already waited, kept here because the entry is looked at anew on each
  // tick.
  int32_t waited;
  char* text;
  int32_t command;
  uint8_t is_save;
};

struct ForcePoke {
  uint32_t address;
  // Borrowed from the script entry, so the entries must outlive this list and the pointer is not
  // freed through it.
  const uint8_t* data;
  int32_t length;
};

ScriptEntry* g_script_entries = nullptr;
int g_script_count = 0;
int g_script_capacity = 0;
int g_script_index = 0;
int g_script_phase = 0;  // 1 while the entry's delay runs
// Counts down the delay in phase 1 and the remaining acting frames in phase 0.
int32_t g_script_counter = 0;
ForcePoke* g_script_force_pokes = nullptr;
int g_script_force_count = 0;
int g_script_force_capacity = 0;

// The returned pointer holds only until the next call, since growing the array may move it.
ScriptEntry* NewScriptEntry() {
  if (g_script_count == g_script_capacity) {
    const int capacity = g_script_capacity ? g_script_capacity * 2 : 64;
    void* grown = realloc(g_script_entries, size_t(capacity) * sizeof(ScriptEntry));
    if (!grown) Die("realloc failure");
    g_script_entries = static_cast<ScriptEntry*>(grown);
    g_script_capacity = capacity;
  }
  ScriptEntry* e = &g_script_entries[g_script_count++];
  *e = ScriptEntry{};
  return e;
}

// Both values come from count_of or an earlier sum and are not negative, so INT32_MAX - b cannot
// overflow.
int32_t add_saturated(int32_t a, int32_t b) { return a > INT32_MAX - b ? INT32_MAX : a + b; }

// A decimal count; `fallback` when absent or no number; negatives count as 0
// and the largest values stop at INT32_MAX.
int32_t count_of(const char* text, int32_t fallback) {
  if (!text) return fallback;
  errno = 0;
  char* end = nullptr;
  // Text after the digits is ignored, so "12x" counts as 12. Numbers too large for long long are
  // clamped by strtoll and then by the return below.
  long long v = strtoll(text, &end, 10);
  if (end == text) return fallback;
  if (v < 0) return 0;
  return v > INT32_MAX ? INT32_MAX : int32_t(v);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole token of hex digits (at most 8); false otherwise.
bool hex_of(const char* text, uint32_t* out) {
  // Eight digits fill exactly 32 bits, so the shift below loses nothing.
  if (!text || !*text || strlen(text) > 8) return false;
  uint32_t v = 0;
  for (const char* p = text; *p; ++p) {
    const int digit = hex_digit(*p);
    if (digit < 0) return false;
    v = v << 4 | uint32_t(digit);
  }
  *out = v;
  return true;
}

// The 64-bit sum cannot wrap, even for address FFFFFFFF.
bool fits_wram(uint64_t address, uint64_t length) { return address + length <= kWramSize; }

// Names must match in lower case. An unknown one adds no bit, but the other buttons of the same
// press still count.
uint32_t button_of(const char* name) {
  static const struct {
    const char* name;
    uint32_t bits;
  } kNames[] = {{"b", 0x1},     {"y", 0x2},      {"select", 0x4}, {"start", 0x8},
                {"up", 0x10},   {"down", 0x20},  {"left", 0x40},  {"right", 0x80},
                {"a", 0x100},   {"x", 0x200},    {"l", 0x400},    {"r", 0x800}};
  for (const auto& n : kNames)
    if (strcmp(name, n.name) == 0) return n.bits;
  fprintf(stderr, "script: unknown button '%s'\n", name);
  return 0;
}

// "p1:" or "p2:" at the start: the shift of that player, and the text moves past it.
bool player_prefix(const char** text, int* shift) {
  const char* t = *text;
  if (t[0] == 'p' && (t[1] == '1' || t[1] == '2') && t[2] == ':') {
    *shift = t[1] == '2' ? 12 : 0;
    *text = t + 3;
    return true;
  }
  return false;
}

// A prefix on the part itself overrides the shift passed in.
uint32_t part_mask(const char* part, int shift) {
  player_prefix(&part, &shift);
  return button_of(part) << shift;
}

void write_wram(uint32_t address, const uint8_t* data, int32_t length) {
  if (data && length > 0 && fits_wram(address, uint64_t(length))) memcpy(g_ram + address, data, size_t(length));
}

// Only records the poke; the first write comes with the next ApplyScriptForcePokes, and it is
// repeated until ScriptClear.
void add_force_poke(const ScriptEntry& e) {
  if (g_script_force_count == g_script_force_capacity) {
    const int capacity = g_script_force_capacity ? g_script_force_capacity * 2 : 8;
    void* grown = realloc(g_script_force_pokes, size_t(capacity) * sizeof(ForcePoke));
    if (!grown) Die("realloc failure");
    g_script_force_pokes = static_cast<ForcePoke*>(grown);
    g_script_force_capacity = capacity;
  }
  g_script_force_pokes[g_script_force_count++] = {e.address, e.data, e.length};
}

// Words of a line: at most 6, each cut in place.
int split_words(char* line, char* words[6]) {
  int n = 0;
  char* p = line;
  while (n < 6) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
    if (!*p) break;
    words[n++] = p;
    while (*p && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')) ++p;
    // Steps past the new terminator, or the next round would stop there and miss the remaining
    // words.
    if (*p) *p++ = 0;
  }
  return n;
}

// One line of the script; `pending_delay` collects the waits before the next entry.
void parse_line(char* line, int32_t* pending_delay) {
  if (char* hash = strchr(line, '#')) *hash = 0;
  size_t length = strlen(line);
  while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r' ||
                        line[length - 1] == '\n'))
    line[--length] = 0;
  // split_words cuts the line in place, so the messages need this copy to show it whole.
  char shown[kLineMax + 1];
  snprintf(shown, sizeof(shown), "%s", line);
  char* w[6] = {};
  const int words = split_words(line, w);
  if (words == 0) return;
  const char* cmd = w[0];
  ScriptEntry* e = nullptr;
  // Hands the collected waits to the new entry and starts again from zero. A line rejected before
  // this call leaves them for the next entry.
  auto entry = [&](uint32_t kind, int32_t count) {
    e = NewScriptEntry();
    e->kind = kind;
    e->count = count;
    e->delay = *pending_delay;
    *pending_delay = 0;
    return e;
  };
  if (strcmp(cmd, "wait") == 0) {
    *pending_delay = add_saturated(*pending_delay, count_of(w[1], 0));
  } else if (strcmp(cmd, "press") == 0) {
    const uint32_t mask = w[1] ? ParseButtonMask(w[1]) & kPressMask : 0;
    entry(mask, count_of(w[2], 1));
    // Bits 0-11 belong to player 1, bits 12-23 to player 2.
    if (mask & 0xFFF) g_script_controllers |= 1;
    if (mask & 0xFFF000) g_script_controllers |= 2;
  } else if (strcmp(cmd, "poke") == 0 || strcmp(cmd, "pokefor") == 0 || strcmp(cmd, "forcepoke") == 0) {
    uint32_t address = 0;
    int32_t bytes = 0;
    // ParseHexBytes also checks that the bytes fit in work RAM, so an entry is made only for a
    // complete write.
    uint8_t* data = hex_of(w[1], &address) && w[2] ? ParseHexBytes(address, w[2], &bytes) : nullptr;
    if (!data) return;
    int32_t count = 1;
    // The fifth letter is an f only in "pokefor"; the other two act for a single frame.
    if (cmd[4] == 'f') {
      count = count_of(w[3], 1);
      if (count < 1) count = 1;
    }
    entry(cmd[0] == 'f' ? kKindForcePoke : kKindPoke, count);
    e->address = address;
    e->data = data;
    e->length = bytes;
  } else if (strcmp(cmd, "loadstate") == 0 || strcmp(cmd, "savestate") == 0) {
    const long long slot = w[1] ? strtoll(w[1], nullptr, 10) : 0;
    // The slot is cut to four bits: 17 becomes 1.
    entry(kKindState | uint32_t(slot & 15), 1);
    e->is_save = cmd[0] == 's';
  } else if (strcmp(cmd, "reset") == 0) {
    entry(kKindReset, 1);
  } else if (strcmp(cmd, "until") == 0 || strcmp(cmd, "until16") == 0) {
    // "until" ends at index 5, while "until16" has its 1 there.
    const uint8_t width = cmd[5] ? 2 : 1;
    uint32_t address = 0, value = 0;
    const bool op_ok = words >= 4 && (strcmp(w[2], "==") == 0 || strcmp(w[2], "!=") == 0);
    // Checking the width here lets run_immediate read g_ram without a test of its own, including
    // the second byte of until16.
    if (!op_ok || !hex_of(w[1], &address) || !hex_of(w[3], &value) || !fits_wram(address, width)) {
      fprintf(stderr, "script: bad %s line: %s\n", cmd, shown);
      return;
    }
    entry(kKindUntil, 0);
    e->address = address;
    e->width = width;
    e->negate = w[2][0] == '!';
    e->value = uint16_t(value);
    e->timeout = count_of(w[4], kUntilTimeout);
  } else if (strcmp(cmd, "dump") == 0) {
    if (!w[1]) return;
    char stem[64];
    snprintf(stem, sizeof(stem), "%s", w[1]);
    entry(kKindDump, 0);
    e->text = strdup(stem);
    if (!e->text) Die("strdup failure");
  } else if (strcmp(cmd, "screenshot") == 0) {
    entry(kKindCommand, 0)->command = kCmdScreenshot;
  } else if (strcmp(cmd, "renderer") == 0) {
    if (!w[1] || strcmp(w[1], "toggle") != 0) {
      fprintf(stderr, "script: expected 'renderer toggle': %s\n", shown);
      // Set during loading, so the run is marked as failed before any entry plays. An unknown
      // command, in contrast, is only reported and skipped.
      g_script_quit = g_script_failed = true;
      return;
    }
    entry(kKindCommand, 0)->command = kCmdToggleRenderer;
  } else if (strcmp(cmd, "turbo") == 0) {
    const bool on = w[1] && strcmp(w[1], "on") == 0;
    if (!on && !(w[1] && strcmp(w[1], "off") == 0)) {
      fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s\n", shown);
      g_script_quit = g_script_failed = true;
      return;
    }
    // Command 0 is the mark of turbo: run_immediate gets there once the screenshot and renderer
    // commands are ruled out.
    entry(kKindCommand | (on ? 1 : 0), 0)->command = 0;
  } else if (strcmp(cmd, "quit") == 0) {
    entry(kKindQuit, 0);
  } else {
    fprintf(stderr, "script: unknown command '%.63s'\n", cmd);
  }
}

// Past the last entry the counter is 0, and TickScript then stops at its index check.
void advance() {
  ++g_script_index;
  g_script_phase = 1;
  g_script_counter = g_script_index < g_script_count ? g_script_entries[g_script_index].delay : 0;
}

// An entry that acts once, when its delay is over; false while it waits on.
bool run_immediate(ScriptEntry& e) {
  const uint32_t frame = snes_frame_counter;
  if (e.kind == kKindUntil) {
    uint32_t value = g_ram[e.address];
    // Low byte first: bytes 34 12 in memory compare as 1234.
    if (e.width == 2) value |= uint32_t(g_ram[e.address + 1]) << 8;
    // negate flips the test. For "!= 5" a value of 5 gives true != true, so the wait goes on; a 6
    // gives false != true and ends it.
    if ((value == e.value) != bool(e.negate)) {
      fprintf(stderr, "script f=%u until %05X ok after %d frames\n", frame, e.address, e.waited);
      return true;
    }
    // Checked after the comparison, so a timeout of 2 looks at memory three times, and a timeout
    // of 0 still looks once.
    if (e.waited >= e.timeout) {
      fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", frame, e.address, e.timeout);
      g_script_failed = g_script_quit = true;
      return false;
    }
    ++e.waited;
    return false;
  }
  if (e.kind == kKindDump) {
    const char* folder = getenv("VARLUNE_DUMP_DIR");
    const int pitch = g_game && g_game->widescreen ? g_snes_width * 4 : 1024;
    const int result = snes_state_dump(folder ? folder : "", e.text, g_my_pixels, pitch, g_ws_extra,
                                       g_my_pixels ? g_snes_height : 0, frame);
    // A partial dump is reported but does not fail the script.
    fprintf(stderr, "script f=%u dump %s %s\n", frame, e.text, result == 0 ? "ok" : "partial");
  } else if (e.kind == kKindQuit) {
    fprintf(stderr, "script f=%u quit\n", frame);
    g_script_quit = true;
  } else if (e.command == kCmdScreenshot) {
    HandleCommand(kCmdScreenshot, true);
    fprintf(stderr, "script f=%u screenshot requested\n", frame);
  } else if (e.command == kCmdToggleRenderer) {
    HandleCommand(kCmdToggleRenderer, true);
    fprintf(stderr, "script f=%u renderer=%s\n", frame, PpuSpanRendererEnabled() ? "new" : "reference");
  } else {
    g_turbo = (e.kind & 1) != 0;
    fprintf(stderr, "script f=%u turbo %s\n", frame, g_turbo ? "on" : "off");
  }
  return true;
}

// Ends the run through the quit flag. The first letter of the command tells a save from a load
// when the reason is chosen.
void fail_state(const char* command, int slot) {
  fprintf(stderr, "script f=%u %s %d failed\n", snes_frame_counter, command, slot);
  g_script_failed = g_script_quit = true;
  g_script_failure = command[0] == 's' ? "script savestate failed" : "script loadstate failed";
}

// One frame of a timed entry: the buttons it presses.
uint32_t run_timed(const ScriptEntry& e) {
  // Tested with a mask because the slot shares the word; the other kinds here carry no extra bits
  // and are compared whole.
  if (e.kind & kKindState) {
    const int slot = int(e.kind & 15);
    // A scripted run that goes on from the wrong state proves nothing.
    if (e.is_save) {
      if (!snes_savestate_menu_write_slot(slot)) fail_state("savestate", slot);
    } else if (RtlSaveLoad(2, slot)) {
      GameReset();
    } else {
      fail_state("loadstate", slot);
    }
    return 0;
  }
  if (e.kind == kKindReset) {
    ConsoleReset();
    return 0;
  }
  if (e.kind == kKindPoke) {
    write_wram(e.address, e.data, e.length);
    return 0;
  }
  if (e.kind == kKindForcePoke) {
    add_force_poke(e);
    return 0;
  }
  return e.kind & kPressMask;
}

// A press holds only its low 24 bits, so none of these flags can be set in it.
bool immediate(uint32_t kind) { return kind & (kKindCommand | kKindQuit | kKindDump | kKindUntil); }

}  // namespace

void LoadScript(const char* path, const char* shown) {
  if (!shown) shown = path ? path : "";
  size_t size = 0;
  char* text = path ? ReadWholeFile(path, &size) : nullptr;
  if (!text) {
    // Playing on without the script would run unattended for ever.
    const int error = path ? errno : ENOENT;
    const char* reason = error == EINVAL ? "not a regular file" : error == EFBIG ? "larger than 64 MiB" : strerror(error);
    fprintf(stderr, "script: cannot open '%s': %s\n", shown, reason);
    g_script_failed = g_script_quit = true;
    g_script_failure = "script cannot be read";
    return;
  }
  int32_t pending_delay = 0;
  char piece[kLineMax + 1];
  // Cuts the text into pieces of at most 255 characters and steps over the newline only when one
  // ended the piece. The waits carry on from piece to piece.
  for (size_t at = 0; at < size;) {
    size_t n = 0;
    while (at + n < size && n < kLineMax && text[at + n] != '\n') ++n;
    memcpy(piece, text + at, n);
    piece[n] = 0;
    at += n;
    if (at < size && text[at] == '\n') ++at;
    parse_line(piece, &pending_delay);
  }
  free(text);
  // Entries are appended to those already loaded, and playback starts again from the first one. A
  // script without entries leaves the position alone.
  if (g_script_count > 0) {
    g_script_index = 0;
    g_script_phase = 1;
    g_script_counter = g_script_entries[0].delay;
    fprintf(stderr, "script: loaded %d entries from '%s'\n", g_script_count, shown);
  }
}

// A press with delay 3 and count 2 gives three empty ticks, two pressed ones and one empty tick
// for the change of entry; the next entry starts on the seventh.
uint32_t TickScript() {
  // Comes before the end check, so forced values are still written after the last entry has
  // played.
  ApplyScriptForcePokes();
  for (;;) {
    if (g_script_index >= g_script_count) return 0;
    ScriptEntry& e = g_script_entries[g_script_index];
    if (g_script_phase == 1) {
      if (g_script_counter > 0) {
        --g_script_counter;
        return 0;
      }
      g_script_phase = 0;
      g_script_counter = e.count;
    }
    if (immediate(e.kind)) {
      // Only an until returns false, which holds the script at this entry for another frame.
      if (!run_immediate(e)) return 0;
      advance();
      // Keeps entries after a quit from running in the same tick.
      if (g_script_quit) return 0;
      continue;
    }
    if (g_script_counter > 0) {
      --g_script_counter;
      return run_timed(e);
    }
    advance();
    // This empty frame releases the buttons, so two presses of the same button in a row are seen
    // as two.
    return 0;
  }
}

void ApplyScriptForcePokes() {
  for (int i = 0; i < g_script_force_count; ++i) {
    const ForcePoke& p = g_script_force_pokes[i];
    write_wram(p.address, p.data, p.length);
  }
}

// Returns a malloc buffer that the caller must free, or null for an odd digit count, a character
// that is not hex, or bytes outside work RAM. "12ab" gives the bytes 12 and AB, in that order.
uint8_t* ParseHexBytes(uint32_t address, const char* text, int* length) {
  if (!text) return nullptr;
  const size_t digits = strlen(text);
  if (digits < 2 || digits % 2 != 0 || !fits_wram(address, digits / 2)) return nullptr;
  for (size_t i = 0; i < digits; ++i)
    if (hex_digit(text[i]) < 0) return nullptr;
  uint8_t* bytes = static_cast<uint8_t*>(malloc(digits / 2));
  if (!bytes) return nullptr;
  for (size_t i = 0; i < digits / 2; ++i)
    bytes[i] = uint8_t(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
  if (length) *length = int(digits / 2);
  return bytes;
}

// For "p2:a+p1:b" the leading prefix sets shift 12, a becomes 100 << 12 = 100000 (hex), and the
// second part's own prefix puts b at 1, giving 100001.
uint32_t ParseButtonMask(const char* text) {
  if (!text || !*text) return 0;
  int shift = 0;
  // A leading player covers every part ("p2:a+b" is A and B of player 2).
  player_prefix(&text, &shift);
  if (!strpbrk(text, "+,|")) return *text ? part_mask(text, shift) : 0;
  uint32_t mask = 0;
  for (const char* p = text;;) {
    const size_t n = strcspn(p, "+,|");
    // An empty or overlong part voids the whole mask: "a+" yields 0, not just A.
    if (n < 1 || n > 31) return 0;
    char part[32];
    memcpy(part, p, n);
    part[n] = 0;
    mask |= part_mask(part, shift);
    if (!p[n]) break;
    p += n + 1;
  }
  return mask;
}

// The data and text of the entries go before the array that holds their pointers. The forced pokes
// borrow that data, so for them only the list is freed.
void ScriptClear() {
  for (int i = 0; i < g_script_count; ++i) {
    free(g_script_entries[i].data);
    free(g_script_entries[i].text);
  }
  free(g_script_entries);
  free(g_script_force_pokes);
  g_script_entries = nullptr;
  g_script_force_pokes = nullptr;
  g_script_count = g_script_capacity = g_script_index = g_script_phase = g_script_counter = 0;
  g_script_force_count = g_script_force_capacity = 0;
  g_script_controllers = 0;
  g_script_quit = g_script_failed = false;
  g_script_failure = nullptr;
}
