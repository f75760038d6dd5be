/*
 * Checks the lookups between input codes and their names, for keys, mouse buttons, pad buttons and
 * pad axes. They all work on one table installed for the whole process, so each test installs the
 * table it needs, SDL's or the fake one, and installs null at the end so that nothing carries
 * over. The last test covers the rules that the key stores add on top of a table.
 */
#include "launcher/model/input/input_names.h"

#include <gtest/gtest.h>

#include <iterator>

#include "launcher/model/input/bind_fixture.h"

namespace {

TEST(InputNames, SdlNamesReadBackToTheirScancodes) {
  launcher_input_names_install(launcher_input_names_sdl());
  int named = 0;
  // 511 is the last code in SDL's scancode range; codes without a name give an empty string and
  // are skipped.
  for (int32_t code = 1; code <= 511; ++code) {
    const char* name = launcher_scancode_name(code);
    if (!*name) continue;
    ++named;
    const int32_t back = launcher_scancode_from_name(name);
    if (code == 158) {
      // SDL2 calls the second Return key "Return" as well: it reads as the first.
      EXPECT_EQ(back, 40);
      continue;
    }
    EXPECT_EQ(back, code) << name;
    EXPECT_STREQ(launcher_key_name(code, true), name);
  }
  // Without this the test would pass on a table that names nothing.
  EXPECT_GT(named, 200);
  EXPECT_EQ(launcher_scancode_from_name("q"), 20) << "any letter case";
  // An overlong name is simply unknown and reads as 0.
  EXPECT_EQ(launcher_scancode_from_name(std::string(40, 'x').c_str()), 0);
  launcher_input_names_install(nullptr);
}

TEST(InputNames, SdlGamepadStringsOfEveryButtonAndAxis) {
  launcher_input_names_install(launcher_input_names_sdl());
  const char* const buttons[] = {"a",       "b",       "x",          "y",      "back",       "guide",
                                 "start",   "leftstick", "rightstick", "leftshoulder", "rightshoulder",
                                 "dpup",    "dpdown",  "dpleft",     "dpright", "misc1",     "paddle1",
                                 "paddle2", "paddle3", "paddle4",    "touchpad"};
  const char* const axes[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
  for (int32_t b = 0; b < int32_t(std::size(buttons)); ++b) EXPECT_STREQ(launcher_pad_button_string(b), buttons[b]);
  for (int32_t a = 0; a < int32_t(std::size(axes)); ++a) EXPECT_STREQ(launcher_pad_axis_string(a), axes[a]);
  // Below the range, the first index past it, and far outside.
  for (int32_t none : {-1, int32_t(std::size(buttons)), 1000}) EXPECT_STREQ(launcher_pad_button_string(none), "");
  for (int32_t none : {-1, int32_t(std::size(axes)), 1000}) EXPECT_STREQ(launcher_pad_axis_string(none), "");
  launcher_input_names_install(nullptr);
  EXPECT_STREQ(launcher_pad_button_string(0), "") << "no table: no strings";
}

TEST(InputNames, TheStoresRulesOverATable) {
  launcher_input_names_install(nullptr);
  EXPECT_STREQ(launcher_key_name(20, true), "None") << "no table: no names";
  launcher_input_names_install(&bind_test::kFakeNames);
  // Extra spellings count only when the caller passes their flag: Mouse3 reads as 515 with the
  // mouse flag and as 0 without, and rmb needs the pointer flag. Enter and Esc need none. Mouse6
  // and a trailing space fail even with every flag set.
  const struct {
    const char* name;
    unsigned aliases;
    int32_t code;
  } reads[] = {{"", 0, 0},          {nullptr, 0, 0},        {"q", 0, 20},          {"None", ~0u, 0},
               {"ENTER", 0, 40},     {"Esc", 0, 41},         {"mouse3", 0, 0},      {"Mouse3", kKeyAliasMouse, 515},
               {"mouse6", ~0u, 0},   {"LAlt", 0, 0},         {"lalt", kKeyAliasAlt, 226}, {"rmb", kKeyAliasMouse, 0},
               {"rmb", kKeyAliasPointer, 515}, {"mouse1 ", ~0u, 0}};
  for (const auto& r : reads) EXPECT_EQ(launcher_key_code(r.name, r.aliases), r.code) << (r.name ? r.name : "null");
  EXPECT_STREQ(launcher_key_name(0, true), "None");
  EXPECT_STREQ(launcher_key_name(517, true), "Mouse5");
  // With false, mouse codes have no name and come out as None.
  EXPECT_STREQ(launcher_key_name(517, false), "None");
  EXPECT_STREQ(launcher_key_name(600, true), "None");
  EXPECT_STREQ(launcher_key_name(-1, true), "None");
  EXPECT_STREQ(launcher_key_name(229, false), "Right Shift");
  launcher_input_names_install(nullptr);
}

}  // namespace
