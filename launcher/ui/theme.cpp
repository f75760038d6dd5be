/*
 * Builds the launcher's colour and layout record from a console id and lets a game's own colours
 * replace parts of it. A palette function is picked by matching the id. It fills the whole record,
 * and the process-wide overrides are then written over the result. The overrides come from INI
 * text, which is split into lines, checked and stored by token index, with a mask saying which
 * entries count. Loading has to come before a theme is built for the colours to show in it,
 * because finished records are not revisited.
 */
#include "launcher/ui/theme.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A row's position is its bit in the override mask and its slot in the colours array, so moving a
// row renumbers both. scanline_color has no row and therefore cannot be overridden.
const LauncherThemeToken k_tokens[kLauncherThemeTokenCount] = {
    {"background", &LauncherTheme::background},
    {"background2", &LauncherTheme::background2},
    {"panel", &LauncherTheme::panel},
    {"panel_hovered", &LauncherTheme::panel_hovered},
    {"control", &LauncherTheme::control},
    {"control_hovered", &LauncherTheme::control_hovered},
    {"border", &LauncherTheme::border},
    {"accent", &LauncherTheme::accent},
    {"accent_dim", &LauncherTheme::accent_dim},
    {"accent_text", &LauncherTheme::accent_text},
    {"accent2", &LauncherTheme::accent2},
    {"text", &LauncherTheme::text},
    {"text_muted", &LauncherTheme::text_muted},
    {"good", &LauncherTheme::good},
    {"warn", &LauncherTheme::warn},
    {"focus_ring", &LauncherTheme::focus_ring},
};

// Readers must allow for null; the widgets then fall back to a default theme of their own.
const LauncherTheme* g_th = nullptr;

namespace {

// Static storage starts zeroed, so the mask is 0 and applying this before any load changes
// nothing.
LauncherThemeOverrides g_game_overrides;
int32_t g_game_overrides_loaded = 0;

// Palettes store components with three decimals.
float component(uint32_t v) { return std::round(float(v) / 255.0f * 1000.0f) / 1000.0f; }

// 0xRRGGBB, or 0xRRGGBBAA when has_alpha.
KvqColor hex(uint32_t v, bool has_alpha = false) {
  // Alpha has to be taken before the shift drops it. For hexa(0x130F21BD), a is 0xBD, which
  // becomes 0.741, and v turns into 0x130F21, whose red 0x13 becomes 0.075.
  const uint32_t a = has_alpha ? v & 0xFF : 0xFF;
  if (has_alpha) v >>= 8;
  return {component(v >> 16 & 0xFF), component(v >> 8 & 0xFF), component(v & 0xFF), has_alpha ? component(a) : 1.0f};
}
// The argument needs all eight digits: a six-digit value would have its blue byte read as alpha
// and its other bytes moved down one place.
KvqColor hexa(uint32_t v) { return hex(v, true); }

// The seven surface colours, then accent, accent_dim, accent_text, accent2,
// text, text_muted and focus_ring.
void paint(LauncherTheme* t, const KvqColor (&surface)[7], const KvqColor (&ink)[7]) {
  // Position alone decides which field a colour reaches. A list with fewer than seven entries
  // still compiles and leaves the rest zero, which is transparent black. The good and warn colours
  // are not touched here and keep the default's values.
  t->background = surface[0];
  t->background2 = surface[1];
  t->panel = surface[2];
  t->panel_hovered = surface[3];
  t->control = surface[4];
  t->control_hovered = surface[5];
  t->border = surface[6];
  t->accent = ink[0];
  t->accent_dim = ink[1];
  t->accent_text = ink[2];
  t->accent2 = ink[3];
  t->text = ink[4];
  t->text_muted = ink[5];
  t->focus_ring = ink[6];
}

// The base of every palette: it clears the record first, so a field added to the struct is zero in
// all of them until it is set here.
LauncherTheme* launcher_theme_default(LauncherTheme* t) {
  *t = {};
  paint(t, {hex(0x0A0D16), hex(0x121725), hex(0x141A28), hex(0x202A3E), hex(0x1B2335), hex(0x253047), hex(0x2B3550)},
        {hex(0x9A5CFF), hex(0x6E3FCF), hex(0xFFFFFF), hex(0x9A5CFF), hex(0xECEEF6), hex(0x8790A8), hex(0x38E1E6)});
  t->good = hex(0x46E39B);
  t->warn = hex(0xF5B23C);
  // Black at 18 percent opacity. No other palette replaces it, so those that turn scanlines on
  // share this colour.
  t->scanline_color = {0, 0, 0, 0.180f};
  t->spacing_xs = 4;
  t->spacing_sm = 8;
  t->spacing_md = 16;
  t->window_padding = 24;
  t->frame_rounding = 6;
  t->window_rounding = 14;
  t->row_height = 44;
  t->font_size = 18;
  t->focus_ring_width = 2.5f;
  t->background_style = 0;
  t->scanlines = 1;
  return t;
}

// Every other palette starts from the default record and replaces what differs.
LauncherTheme* repaint(LauncherTheme* t, const KvqColor (&surface)[7], const KvqColor (&ink)[7]) {
  // The default must be built first, since it clears the record and would wipe the new colours.
  // Metrics, good, warn and scanline_color survive from it, while scanlines are switched off, so a
  // palette that wants them sets the field again after this call.
  launcher_theme_default(t);
  paint(t, surface, ink);
  t->scanlines = 0;
  return t;
}

LauncherTheme* launcher_theme_xbox(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x070907), hex(0x0D110C), hex(0x111510), hex(0x1C2518), hex(0x181D16), hex(0x25301D), hex(0x3A4832)},
                 {hex(0x9BF00B), hex(0x5DA507), hex(0x070907), hex(0x9BF00B), hex(0xEEF2EA), hex(0x9EAA96), hex(0xBCFF54)});
}

LauncherTheme* launcher_theme_gamecube(LauncherTheme* t) {
  repaint(t,
          {hex(0x0A0715), hex(0x1C1234), hexa(0x130F21BD), hexa(0x231A3BF0), hexa(0x251B3EEB), hexa(0x392A57F2),
           hexa(0x8F75C74F)},
          {hex(0xB5A1FF), hex(0x6B54BF), hex(0x120A24), hex(0x78C4D9), hex(0xECEEF6), hex(0x8790A8), hex(0xB5A1FF)});
  // Set after repaint, which resets the style to 0. The panel and control colours above carry
  // alpha, so what lies behind them shows through.
  t->background_style = 2;
  return t;
}

LauncherTheme* launcher_theme_saturn(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x080D1B), hex(0x141C38), hex(0x11172A), hex(0x1E2741), hex(0x182035), hex(0x25314E), hex(0x344368)},
                 {hex(0x65B3FF), hex(0x387BDE), hex(0x051225), hex(0xBEA9FF), hex(0xECF2FB), hex(0x9CABC9), hex(0xBEA9FF)});
}

LauncherTheme* launcher_theme_dreamcast(LauncherTheme* t) {
  repaint(t,
          {hex(0x0E1014), hex(0x25282E), hexa(0x1D2128E8), hexa(0x30363EF5), hexa(0x323740F2), hex(0x444953),
           hexa(0x858E9C6E)},
          {hex(0xFF5D25), hex(0xE54A14), hex(0x130604), hex(0xFFB07A), hex(0xF5F6FA), hex(0xADB8C8), hex(0x80CCFF)});
  // Overrides the default radius of 14, and like the style below has to follow repaint.
  t->window_rounding = 16;
  t->background_style = 3;
  return t;
}

LauncherTheme* launcher_theme_vb(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x060506), hex(0x130709), hex(0x141113), hex(0x25191C), hex(0x231C1F), hex(0x342327), hex(0x4A272C)},
                 {hex(0xEA1D27), hex(0x950F16), hex(0xFFF6F7), hex(0xFF444B), hex(0xF4EDEF), hex(0xA9969B), hex(0xFF7178)});
}

LauncherTheme* launcher_theme_psp(LauncherTheme* t) {
  repaint(t,
          {hex(0x060B16), hex(0x1C334D), hexa(0x1F3045B8), hexa(0x30475ED9), hexa(0x33475CD1), hexa(0x455E75F2),
           hexa(0xA6D1F247)},
          {hex(0xB8E5FF), hex(0x5299C4), hex(0x09141F), hex(0xB8E5FF), hex(0xECEEF6), hex(0x8790A8), hex(0xA6EBFF)});
  t->window_rounding = 16;
  t->background_style = 2;
  return t;
}

LauncherTheme* launcher_theme_cdi(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x060B0F), hex(0x0B161B), hex(0x0E191F), hex(0x13262D), hex(0x132228), hex(0x1A3138), hex(0x27444C)},
                 {hex(0x4ADAC8), hex(0x29A597), hex(0x051516), hex(0xF0C163), hex(0xEFF4F2), hex(0x94B1B4), hex(0xF0C163)});
}

LauncherTheme* launcher_theme_psx(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x0A0C14), hex(0x10141F), hex(0x121826), hex(0x1C2740), hex(0x161D2E), hex(0x212D45), hex(0x283248)},
                 {hex(0x2E7DFF), hex(0x1A5AD6), hex(0xFFFFFF), hex(0x2E7DFF), hex(0xE8ECF5), hex(0x7E8AA3), hex(0x38E1E6)});
}

LauncherTheme* launcher_theme_ps2(LauncherTheme* t) {
  // Starts from the psx palette instead of going through repaint. What is not replaced below stays
  // as psx has it: accent_text, accent2 and focus_ring, besides the metrics and the switched-off
  // scanlines. A change to those in psx therefore shows here too.
  launcher_theme_psx(t);
  t->background = hex(0x030713);
  t->background2 = hex(0x061736);
  t->panel = hexa(0x060E1DF0);
  t->panel_hovered = hexa(0x0A172EF7);
  t->control = hex(0x0E1B30);
  t->control_hovered = hex(0x14294A);
  t->border = hexa(0x294D7DB8);
  t->accent = hex(0x4294FF);
  t->accent_dim = hex(0x1F52B2);
  t->text = hex(0xF0F5FF);
  t->text_muted = hex(0xA8C2E5);
  t->background_style = 1;
  return t;
}

LauncherTheme* launcher_theme_gba(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x0C0B17), hex(0x151325), hex(0x18162A), hex(0x25223F), hex(0x1E1C33), hex(0x292645), hex(0x343053)},
                 {hex(0x766DF1), hex(0x534ABD), hex(0xFFFFFF), hex(0x766DF1), hex(0xEBEAF4), hex(0x8682A5), hex(0x38E1E6)});
}

LauncherTheme* launcher_theme_nds(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x090B0E), hex(0x0F1216), hex(0x13161A), hex(0x1D2228), hex(0x181C21), hex(0x222A31), hex(0x343C44)},
                 {hex(0x14C9E2), hex(0x0C8DAA), hex(0x050B0E), hex(0x5492ED), hex(0xECF0F4), hex(0x8E98A3), hex(0x38E1E6)});
}

LauncherTheme* launcher_theme_n64(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x131416), hex(0x1B1C1F), hex(0x191A1D), hex(0x25272B), hex(0x202125), hex(0x2D2F34), hex(0x34363C)},
                 {hex(0xE03A2F), hex(0xAF251D), hex(0xFFFFFF), hex(0x3473E0), hex(0xEDEEF1), hex(0x8A8E98), hex(0x38E1E6)});
}

LauncherTheme* launcher_theme_nes(LauncherTheme* t) {
  repaint(t,
          {hex(0x0D0E10), hex(0x16181B), hex(0x191B1E), hex(0x26292E), hex(0x202327), hex(0x2C3036), hex(0x33373D)},
          {hex(0xE53227), hex(0xA81E17), hex(0xFFFFFF), hex(0xE53227), hex(0xECECEE), hex(0x8A8E96), hex(0x38E1E6)});
  // Turns back on what repaint has just switched off.
  t->scanlines = 1;
  return t;
}

LauncherTheme* launcher_theme_gbc(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x0E0A10), hex(0x17101A), hex(0x1A121D), hex(0x281B2D), hex(0x211725), hex(0x2E2034), hex(0x3C2943)},
                 {hex(0xDB3D9D), hex(0xA42873), hex(0xFFFFFF), hex(0x9A5CFF), hex(0xEFEAF1), hex(0x988A9E), hex(0x38E1E6)});
}

LauncherTheme* launcher_theme_gb(LauncherTheme* t) {
  return repaint(t,
                 {hex(0x0B0E08), hex(0x12170D), hex(0x151A0F), hex(0x1F2716), hex(0x192012), hex(0x242D19), hex(0x2E3820)},
                 {hex(0x8BAC0F), hex(0x608219), hex(0x0B0E08), hex(0x9A5CFF), hex(0xE9EDE0), hex(0x8B9279), hex(0x38E1E6)});
}

LauncherTheme* launcher_theme_vavazir(LauncherTheme* t) {
  repaint(t,
          {hex(0x090C13), hex(0x0F1521), hex(0x111826), hex(0x1B273C), hex(0x151D2D), hex(0x1F2C43), hex(0x26344C)},
          {hex(0x17A2E6), hex(0x0E73B3), hex(0xFFFFFF), hex(0x17A2E6), hex(0xE9EDF5), hex(0x7F8BA4), hex(0x38E1E6)});
  t->scanlines = 1;
  return t;
}

// Folds ASCII letters only; bytes of multi-byte UTF-8 characters pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The id starts with prefix, letters compared without regard to case.
bool starts(const char* id, const char* prefix) {
  // Only the id is folded, so the prefix must be given in lower case. An id shorter than the
  // prefix stops at its terminator, which differs from the prefix character, so nothing past its
  // end is read.
  for (; *prefix; ++id, ++prefix)
    if (lower(*id) != *prefix) return false;
  return true;
}
// The index is within the id, because a successful starts proves that it has at least that many
// characters.
bool whole(const char* id, const char* word) { return starts(id, word) && id[std::strlen(word)] == 0; }
bool exact(const char* id, const char* word) { return std::strcmp(id, word) == 0; }

// The first match wins, so longer prefixes must stay ahead of shorter ones: "gba" and "gbc" before
// "gb", and "psp" and "ps2" before "ps". For example "GBC-x" fails "gba", matches "gbc" and never
// reaches "gb". The exact tests respect case, the others do not. An empty or unknown id ends at
// the default palette.
LauncherTheme* fill_for(LauncherTheme* t, const char* id) {
  if (!id) return launcher_theme_default(t);
  if (exact(id, "xbox") || exact(id, "XBOX") || exact(id, "ogxbox")) return launcher_theme_xbox(t);
  if (exact(id, "gamecube")) return launcher_theme_gamecube(t);
  if (exact(id, "saturn")) return launcher_theme_saturn(t);
  if (whole(id, "vb")) return launcher_theme_vb(t);
  if (whole(id, "psp")) return launcher_theme_psp(t);
  if (whole(id, "cdi")) return launcher_theme_cdi(t);
  if (exact(id, "ps2")) return launcher_theme_ps2(t);
  if (exact(id, "dreamcast") || exact(id, "DREAMCAST") || exact(id, "dc")) return launcher_theme_dreamcast(t);
  if (starts(id, "gba")) return launcher_theme_gba(t);
  if (starts(id, "nds")) return launcher_theme_nds(t);
  if (starts(id, "n64")) return launcher_theme_n64(t);
  if (starts(id, "nes")) return launcher_theme_nes(t);
  if (starts(id, "gbc")) return launcher_theme_gbc(t);
  if (starts(id, "gb")) return launcher_theme_gb(t);
  if (starts(id, "ge")) return launcher_theme_vavazir(t);
  if (starts(id, "ps")) return launcher_theme_psx(t);
  return launcher_theme_default(t);
}

// Carriage return counts as blank, so files with CRLF line ends parse like the others. Newline is
// absent because lines are already split there.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Narrows the range in place without writing to the text. An all-blank range ends up empty with b
// equal to e.
void trim(const char*& b, const char*& e) {
  while (b < e && blank(*b)) ++b;
  while (e > b && blank(e[-1])) --e;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts "#RRGGBB" or "#RRGGBBAA" and writes out only on success. "#FF800040" gives about 1,
// 0.502, 0 and 0.251. Unlike the built-in palettes, the components are not rounded to three
// decimals.
bool parse_colour(const char* b, const char* e, KvqColor* out) {
  const ptrdiff_t n = e - b;
  // The length test comes first so that an empty range is rejected before its first character is
  // read.
  if ((n != 7 && n != 9) || *b != '#') return false;
  // Alpha starts at 1 and keeps that value when only six digits are given, as the loop then runs
  // three times instead of four.
  float c[4] = {0, 0, 0, 1};
  for (ptrdiff_t i = 0; i < (n - 1) / 2; ++i) {
    const int hi = hex_digit(b[1 + 2 * i]), lo = hex_digit(b[2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    c[i] = float(hi * 16 + lo) / 255.0f;
  }
  *out = {c[0], c[1], c[2], c[3]};
  return true;
}

// The range has no terminator, so lengths are compared before bytes; this also keeps "accent" from
// matching "accent_dim". Case matters.
int token_of(const char* b, const char* e) {
  for (int i = 0; i < kLauncherThemeTokenCount; ++i)
    if (std::strlen(k_tokens[i].name) == size_t(e - b) && std::memcmp(k_tokens[i].name, b, size_t(e - b)) == 0)
      return i;
  return -1;
}

// One trimmed line of the [colors] section; true when accepted.
bool assign(const char* b, const char* e, LauncherThemeOverrides* o) {
  // The caller has already found a '=' in the line, so eq is not null. The first one splits key
  // from value.
  const char* eq = static_cast<const char*>(std::memchr(b, '=', size_t(e - b)));
  const char *kb = b, *ke = eq, *vb = eq + 1, *ve = e;
  trim(kb, ke);
  trim(vb, ve);
  // Cuts off a trailing comment. The scan starts one past the value's first character, so the '#'
  // that opens a colour is not mistaken for one, and p[-1] stays inside the value. In "#FF0000 #
  // red" the second '#' follows a space and ends the value there.
  for (const char* p = vb + (vb < ve ? 1 : 0); p < ve; ++p)
    if (*p == ';' || (*p == '#' && blank(p[-1]))) {
      ve = p;
      break;
    }
  // Trims again, because the blanks before a removed comment would spoil the length test in
  // parse_colour.
  trim(vb, ve);
  const int token = token_of(kb, ke);
  KvqColor c;
  if (token < 0 || !parse_colour(vb, ve, &c)) return false;
  // A repeated key replaces the earlier colour; the mask bit is simply set again, yet both lines
  // count as accepted.
  o->colours[token] = c;
  o->mask |= 1u << token;
  return true;
}

}  // namespace

LauncherTheme* launcher_theme_for_game(LauncherTheme* theme, const char* console_id) {
  // Null is handed back untouched, so a caller can pass the result on without its own test.
  if (!theme) return theme;
  fill_for(theme, console_id);
  launcher_theme_apply_game_overrides(theme);
  return theme;
}

int32_t launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* overrides) {
  if (!overrides) return 0;
  *overrides = {};
  // Tested only after the record has been cleared, so null text leaves no old overrides behind.
  if (!text) return 0;
  int32_t accepted = 0;
  bool in_colors = false;
  for (const char* line = text; *line;) {
    const char* end = std::strchr(line, '\n');
    // The next position is fixed before the line is trimmed. A last line without a newline ends at
    // the terminator, which also stops the loop.
    const char* next = end ? end + 1 : line + std::strlen(line);
    if (!end) end = next;
    const char *b = line, *e = end;
    line = next;
    trim(b, e);
    if (b == e) continue;
    if (*b == '[') {
      // Any other header switches the section off, and a later "[colors]" switches it on again.
      // The match is exact and case-sensitive, and it covers the whole trimmed line.
      in_colors = e - b == 8 && std::memcmp(b, "[colors]", 8) == 0;
      continue;
    }
    if (*b == ';' || !in_colors || !std::memchr(b, '=', size_t(e - b))) continue;
    if (assign(b, e, overrides))
      ++accepted;
    else
      std::fprintf(stderr, "ostrel-ui: theme_game.ini: skipped \"%.*s\"\n", int(e - b), b);
  }
  return accepted;
}

void launcher_theme_overrides_apply(const LauncherThemeOverrides* overrides, LauncherTheme* theme) {
  if (!overrides || !theme) return;
  // Replaces the whole colour, alpha included: a six-digit override of a translucent panel makes
  // it opaque.
  for (int i = 0; i < kLauncherThemeTokenCount; ++i)
    if (overrides->mask & (1u << i)) theme->*k_tokens[i].colour = overrides->colours[i];
}

int32_t launcher_theme_load_game_overrides(const char* path) {
  constexpr size_t kMax = 65536;
  char* text = nullptr;
  if (FILE* f = path ? std::fopen(path, "rb") : nullptr) {
    text = static_cast<char*>(std::malloc(kMax + 1));
    // fread returns at most kMax, and the extra byte allocated above holds the terminator at that
    // index. Longer files are cut there, possibly within a line.
    if (text) text[std::fread(text, 1, kMax, f)] = 0;
    std::fclose(f);
  }
  // With no path, no file or no memory, text is still null here, and the parser then clears the
  // stored overrides and returns 0.
  const int32_t accepted = launcher_theme_overrides_parse(text, &g_game_overrides);
  std::free(text);
  g_game_overrides_loaded = 1;
  return accepted;
}

// Hands out the shared record itself, so edits through the pointer affect each theme built later.
LauncherThemeOverrides* launcher_theme_game_overrides() { return &g_game_overrides; }
int32_t launcher_theme_game_overrides_loaded() { return g_game_overrides_loaded; }
void launcher_theme_apply_game_overrides(LauncherTheme* theme) {
  launcher_theme_overrides_apply(&g_game_overrides, theme);
}
