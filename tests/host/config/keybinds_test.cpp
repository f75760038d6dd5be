#include "host/config/keybinds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Keybinds, DefaultsAndThePlayerRule) {
  keybinds_init("/opt/gorvash/gorvash");
  EXPECT_STREQ(keybinds_path(), "/opt/gorvash/keybinds.ini");
  const int32_t expected[kKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
  for (int i = 0; i < kKeybindButtons; ++i) {
    EXPECT_EQ(keybinds_get_button(1, i), expected[i]) << keybinds_button_name(i);
    EXPECT_EQ(keybinds_get_button(2, i), expected[i]);
    EXPECT_EQ(keybinds_get_button(3, i), 0);
  }
  EXPECT_STREQ(keybinds_button_name(6), "start");
  EXPECT_STREQ(keybinds_button_name(12), "?");
  EXPECT_EQ(keybinds_get_button(1, 12), 0);

  keybinds_set_button(9, 0, 513);  // outside 2..8: player 1
  EXPECT_EQ(keybinds_get()[0][0], 513);
  keybinds_reset_player(0);
  EXPECT_EQ(keybinds_get_button(1, 0), 27);
  EXPECT_EQ(keybinds_button_count(), 12);
}

TEST(Keybinds, PathBesideTheExecutable) {
  keybinds_init("gorvash");
  EXPECT_STREQ(keybinds_path(), "keybinds.ini");
  keybinds_init("C:\\games\\gorvash.exe");
  EXPECT_STREQ(keybinds_path(), "C:\\games\\keybinds.ini");
  keybinds_init(("/" + std::string(497, 'd') + "/g").c_str());
  EXPECT_STREQ(keybinds_path(), "keybinds.ini") << "a folder part above 497 characters";
}

}  // namespace
