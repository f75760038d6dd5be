/*
 * Checks the launcher's themes from three sides: which palette a console id picks, which lines of
 * an override text are accepted, and how accepted colours replace those of a theme. Palettes are
 * compared as hex strings, so most expectations read like the colours in an ini file. Parsing
 * fills a record with a mask and one colour per token, and applying that record changes a theme.
 * Overrides loaded from a file live in process-wide state that launcher_theme_for_game also lays
 * over its result, so a test that loads some has to clear them before the next test runs.
 */
#include "launcher/ui/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/config_files.h"

namespace {

// #RRGGBB, with AA appended where alpha is not 1.
std::string hex_of(const KvqColor& c) {
  // Holds the longest result, eight hex digits and the terminator, with one byte to spare.
  char out[10];
  // Rounds to the nearest byte instead of cutting off, so 0.039 gives 9.945 and prints as 0A, not
  // 09.
  auto v = [](float f) { return unsigned(std::lround(f * 255)); };
  // The rounded byte is tested, not the float, so an alpha that rounds to 255 also prints as six
  // digits.
  if (v(c.a) == 255)
    std::snprintf(out, sizeof(out), "%02X%02X%02X", v(c.r), v(c.g), v(c.b));
  else
    std::snprintf(out, sizeof(out), "%02X%02X%02X%02X", v(c.r), v(c.g), v(c.b), v(c.a));
  return out;
}

LauncherTheme theme_for(const char* id) {
  LauncherTheme t;
  // The result includes any game overrides loaded at that moment, not just the built-in palette.
  launcher_theme_for_game(&t, id);
  return t;
}

// Which palette an id chose, told apart by background, accent and style.
std::string palette_of(const char* id) {
  // All three values must match one entry. A background or accent with alpha prints eight digits
  // and matches none, which gives "unknown" and fails the calling test.
  const LauncherTheme t = theme_for(id);
  struct Known {
    const char* name;
    const char* background;
    const char* accent;
    int32_t style;
  };
  static const Known kKnown[] = {
      {"default", "0A0D16", "9A5CFF", 0}, {"xbox", "070907", "9BF00B", 0},   {"gamecube", "0A0715", "B5A1FF", 2},
      {"saturn", "080D1B", "65B3FF", 0},  {"dreamcast", "0E1014", "FF5D25", 3}, {"vb", "060506", "EA1D27", 0},
      {"psp", "060B16", "B8E5FF", 2},     {"cdi", "060B0F", "4ADAC8", 0},    {"psx", "0A0C14", "2E7DFF", 0},
      {"ps2", "030713", "4294FF", 1},     {"gba", "0C0B17", "766DF1", 0},    {"nds", "090B0E", "14C9E2", 0},
      {"n64", "131416", "E03A2F", 0},     {"nes", "0D0E10", "E53227", 0},    {"gbc", "0E0A10", "DB3D9D", 0},
      {"gb", "0B0E08", "8BAC0F", 0},      {"vavazir", "090C13", "17A2E6", 0},
  };
  for (const Known& k : kKnown)
    if (hex_of(t.background) == k.background && hex_of(t.accent) == k.accent && t.background_style == k.style)
      return k.name;
  return "unknown";
}

TEST(LauncherTheme, ConsoleIdsChooseTheirPalette) {
  struct Row {
    const char* id;
    const char* palette;
  };
  // Spelling matters and differs from id to id: "XBOX" is known but "Xbox" is not, while "vB"
  // passes in mixed case. Some ids match by their beginning, so order counts: "gbcx" must reach
  // gbc although it also begins with "gb", and "ps2x" is no longer ps2 but still lands on psx.
  static const Row kRows[] = {
      {nullptr, "default"},   {"snes", "default"},    {"SNES", "default"},   {"wii", "default"},
      {"gc", "default"},      {"md", "default"},      {"", "default"},       {"SUPER NINTENDO", "default"},
      {"xbox", "xbox"},       {"XBOX", "xbox"},       {"ogxbox", "xbox"},    {"Xbox", "default"},
      {"OGXBOX", "default"},  {"gamecube", "gamecube"}, {"GameCube", "default"}, {"saturn", "saturn"},
      {"SATURN", "default"},  {"dreamcast", "dreamcast"}, {"DREAMCAST", "dreamcast"}, {"dc", "dreamcast"},
      {"Dreamcast", "default"}, {"DC", "default"},    {"vb", "vb"},          {"VB", "vb"},
      {"vB", "vb"},           {"vbx", "default"},     {"cdi", "cdi"},        {"cdix", "default"},
      {"PSP", "psp"},         {"pspx", "psx"},        {"PS2", "psx"},        {"Ps2", "psx"},
      {"ps2", "ps2"},         {"ps2x", "psx"},        {"psx", "psx"},        {"ps1", "psx"},
      {"gba", "gba"},         {"gbax", "gba"},        {"nds", "nds"},        {"n64x", "n64"},
      {"NESX", "nes"},        {"gbcx", "gbc"},        {"gbx", "gb"},         {"GB", "gb"},
      {"gen", "vavazir"},     {"ge", "vavazir"},
  };
  for (const Row& r : kRows) EXPECT_EQ(palette_of(r.id), r.palette) << (r.id ? r.id : "(null)");
}

TEST(LauncherTheme, PalettesCarryTheirMetricsAndSwitches) {
  const LauncherTheme d = theme_for(nullptr);
  EXPECT_EQ(hex_of(d.panel), "141A28");
  EXPECT_EQ(hex_of(d.focus_ring), "38E1E6");
  EXPECT_EQ(hex_of(d.good), "46E39B");
  EXPECT_EQ(hex_of(d.warn), "F5B23C");
  // Pins the decimal value itself. The hex form could not tell 0.039 from 10/255, since both print
  // as 0A.
  EXPECT_FLOAT_EQ(d.background.r, 0.039f);
  EXPECT_FLOAT_EQ(d.scanline_color.a, 0.180f);
  EXPECT_EQ(d.scanline_color.r, 0.0f);
  EXPECT_EQ(d.spacing_xs, 4);
  EXPECT_EQ(d.spacing_sm, 8);
  EXPECT_EQ(d.spacing_md, 16);
  EXPECT_EQ(d.window_padding, 24);
  EXPECT_EQ(d.frame_rounding, 6);
  EXPECT_EQ(d.window_rounding, 14);
  EXPECT_EQ(d.row_height, 44);
  EXPECT_EQ(d.font_size, 18);
  EXPECT_EQ(d.focus_ring_width, 2.5f);
  EXPECT_EQ(d.background_style, 0);
  EXPECT_EQ(d.scanlines, 1);

  // The last two digits are alpha: BD is 189, about 0.74, so this panel is translucent.
  EXPECT_EQ(hex_of(theme_for("gamecube").panel), "130F21BD");
  EXPECT_EQ(hex_of(theme_for("psp").border), "A6D1F247");
  EXPECT_EQ(theme_for("psp").window_rounding, 16);
  EXPECT_EQ(theme_for("dreamcast").window_rounding, 16);
  EXPECT_EQ(theme_for("xbox").window_rounding, 14);
  for (const char* on : {"nes", "ge"}) EXPECT_EQ(theme_for(on).scanlines, 1) << on;
  for (const char* off : {"xbox", "psx", "ps2", "gb", "psp"}) EXPECT_EQ(theme_for(off).scanlines, 0) << off;
  // ps2 is psx with its surfaces, accents and text replaced.
  const LauncherTheme ps2 = theme_for("ps2");
  EXPECT_EQ(hex_of(ps2.accent2), "2E7DFF");
  EXPECT_EQ(hex_of(ps2.accent_text), "FFFFFF");
  EXPECT_EQ(hex_of(ps2.panel), "060E1DF0");
  EXPECT_EQ(hex_of(ps2.text_muted), "A8C2E5");
}

TEST(LauncherTheme, TokenTableFollowsTheRecord) {
  const char* names[] = {"background", "background2", "panel", "panel_hovered", "control", "control_hovered",
                         "border", "accent", "accent_dim", "accent_text", "accent2", "text", "text_muted",
                         "good", "warn", "focus_ring"};
  LauncherTheme t{};
  // The names array must have at least kLauncherThemeTokenCount entries, in the order of the
  // table.
  for (int i = 0; i < kLauncherThemeTokenCount; ++i) {
    EXPECT_STREQ(k_tokens[i].name, names[i]);
    // Stepping from background by i only works while the colours sit next to each other in the
    // record, in table order. A field of another type among them, or a swapped pair, shows up
    // here.
    EXPECT_EQ(&(t.*k_tokens[i].colour), &t.background + i) << names[i];
  }
}

struct Parse {
  const char* why;
  const char* text;
  int32_t accepted;
  bool skipped;  // the message was written
};

TEST(LauncherTheme, OverrideLines) {
  static const Parse kCases[] = {
      {"a plain assignment", "[colors]\naccent = #FF000080\n", 1, false},
      {"before any header", "accent = #FF000080\n", 0, false},
      {"[Colors]", "[Colors]\naccent = #FF0000\n", 0, false},
      {"[ colors]", "[ colors]\naccent = #FF0000\n", 0, false},
      {"trailing blanks after the header", "[colors]  \t\naccent = #FF0000", 1, false},
      {"eight characters, not closed", "[colorsx\naccent = #FF0000\n", 0, false},
      {"another header ends it", "[colors]\n[other]\naccent = #FF0000\n", 0, false},
      {"a ; comment", "[colors]\naccent = #FF0000 ; red\n", 1, false},
      {"a ; right after", "[colors]\naccent = #FF0000;red\n", 1, false},
      {"a # comment after a blank", "[colors]\naccent = #FF0000 # red\n", 1, false},
      {"a # right after the digits", "[colors]\naccent = #FF0000#red\n", 0, true},
      {"capital key", "[colors]\nAccent = #FF0000\n", 0, true},
      {"no #", "[colors]\naccent = FF0000\n", 0, true},
      {"four digits", "[colors]\naccent = #FF00\n", 0, true},
      {"ten digits", "[colors]\naccent = #FF00000000\n", 0, true},
      {"a blank after #", "[colors]\naccent = # FF0000\n", 0, true},
      {"not a digit", "[colors]\naccent = #FF00G0\n", 0, true},
      {"scanline", "[colors]\nscanline = #FF0000\n", 0, true},
      {"scanline_color", "[colors]\nscanline_color = #FF0000\n", 0, true},
      {"empty key", "[colors]\n = #FF0000\n", 0, true},
      {"no = at all", "[colors]\naccent #FF0000\n", 0, false},
      {"a comment line", "[colors]\n; accent = #FF0000\n", 0, false},
      {"CR LF lines", "[colors]\r\naccent = #ff0000\r\n", 1, false},
      {"null text", nullptr, 0, false},
  };
  for (const Parse& c : kCases) {
    LauncherThemeOverrides o;
    // Starts with all sixteen low bits set, so the mask check below also proves that parsing
    // clears old bits, even for null text.
    o.mask = 0xFFFF;
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_theme_overrides_parse(c.text, &o), c.accepted) << c.why;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!err.empty(), c.skipped) << c.why << ": " << err;
    // Bit 7 belongs to accent, the eighth name in the token table counted from 0.
    EXPECT_EQ(o.mask, c.accepted ? 1u << 7 : 0u) << c.why;
  }
}

TEST(LauncherTheme, OverridesReplaceOnlyTheirTokens) {
  LauncherThemeOverrides o;
  // Captured because the line with the capital key is reported on stderr. The return value counts
  // accepted assignments, not distinct tokens: two for accent and one for good make 3.
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_theme_overrides_parse("[colors]\naccent = #FF000080\naccent = #00FF00\nAccent = #FF0000\n"
                                           "good=#010203\n",
                                           &o),
            3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ostrel-ui: theme_game.ini: skipped \"Accent = #FF0000\"\n");
  LauncherTheme t = theme_for(nullptr);
  launcher_theme_overrides_apply(&o, &t);
  // The later assignment wins as a whole. Its six digits mean full alpha, so the 80 from the first
  // one is gone too.
  EXPECT_EQ(hex_of(t.accent), "00FF00");
  EXPECT_EQ(hex_of(t.good), "010203");
  // In the default palette accent2 equals accent, so this shows that overriding accent does not
  // carry over to it.
  EXPECT_EQ(hex_of(t.accent2), "9A5CFF");

  LauncherThemeOverrides alpha;
  launcher_theme_overrides_parse("[colors]\naccent = #FF000080", &alpha);
  // Index 7 is accent again; hex 80 is 128, and 128/255 is about 0.502.
  EXPECT_FLOAT_EQ(alpha.colours[7].a, 128 / 255.0f);
  EXPECT_FLOAT_EQ(alpha.colours[7].r, 1.0f);
}

class LauncherThemeFile : public config_test::Files {
 protected:
  // Empties the shared overrides, which would otherwise tint the themes that later tests in this
  // process ask for.
  void TearDown() override {
    *launcher_theme_game_overrides() = {};
    config_test::Files::TearDown();
  }
};

TEST_F(LauncherThemeFile, LoadsOnceAndLaysOverEveryTheme) {
  // Up to byte 65,536 only: the assignment cut there is judged on what was read.
  std::string text = "[colors]\nborder = #112233\n";
  // The first part is 26 bytes. The 13 taken off are the newline plus the 12 characters of "accent
  // = #FF", so byte 65,536 falls right after the second F. The run of semicolons is one long
  // comment line that only fills space.
  text += std::string(65536 - text.size() - 13, ';') + "\naccent = #FF0000\n";
  // Lies wholly past the limit, so it is neither accepted nor reported.
  text += "[colors]\ntext = #000000\n";
  text.resize(70000, ' ');
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_theme_load_game_overrides(write("theme_game.ini", text).c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ostrel-ui: theme_game.ini: skipped \"accent = #FF\"\n");
  EXPECT_EQ(launcher_theme_game_overrides_loaded(), 1);
  EXPECT_EQ(hex_of(theme_for("xbox").border), "112233");
  EXPECT_EQ(hex_of(theme_for(nullptr).border), "112233");
  // The cut assignment was skipped, so accent keeps its default while border is replaced in both
  // themes.
  EXPECT_EQ(hex_of(theme_for(nullptr).accent), "9A5CFF");

  // A folder, a missing file and no path clear the overrides.
  for (const std::string& path : {dir_, dir_ + "missing.ini"}) {
    EXPECT_EQ(launcher_theme_load_game_overrides(path.c_str()), 0) << path;
    EXPECT_EQ(launcher_theme_game_overrides()->mask, 0u) << path;
  }
  // Sets an override again first, so that the null path below has something to clear.
  launcher_theme_load_game_overrides(write("theme_game.ini", "[colors]\ntext = #000000\n").c_str());
  EXPECT_EQ(launcher_theme_load_game_overrides(nullptr), 0);
  EXPECT_EQ(launcher_theme_game_overrides()->mask, 0u);
  // Still 1 although the mask is now 0, so this flag does not tell whether any override is in
  // force.
  EXPECT_EQ(launcher_theme_game_overrides_loaded(), 1);
}

}  // namespace
