// Keyboard profiles under the binding grid: the name rules of the dialogs'
// field, saving, replacing and renaming with their spellings, the status
// lines, the list's limit and "Load from file" of a file that is no profile.
#include "launcher/ui/pages/settings/keyboard_profiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/input/keybinds_store.h"
#include "settings_page_fixture.h"

namespace {

using settings_test::has;
using settings_test::picks;

// Variables that could lead the profile code to the real user's folders. SetUp saves and clears
// them, and TearDown puts them back in the same order.
const char* const kEnv[] = {"XDG_CONFIG_HOME", "HOME", "OSTREL_UI_KEYBOARD_PROFILES_DIR"};

// Gives each test an empty profile folder, default keys for the players and a freshly loaded
// binding store, since profiles, keys and names are process-wide state that would carry over.
class KbProfileRow : public settings_test::Page {
 protected:
  void SetUp() override {
    Page::SetUp();
    for (const char* name : kEnv) {
      const char* value = getenv(name);
      // An unset variable is kept as nullopt, apart from one set to an empty string, so TearDown
      // knows whether to set or unset it.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("OSTREL_UI_KEYBOARD_PROFILES_DIR", (dir_ + "profiles").c_str(), 1);
    launcher_input_names_install(launcher_input_names_sdl());
    // Players count from 1 in the keybind calls, while the profile row takes an index from 0.
    for (int p = 1; p <= kOstrelKeybindPlayers; ++p) ostrelui_keybinds_reset_player(p);
    // Both the cached profiles and the row's own state are dropped, or the list of an earlier
    // test's folder could still show.
    ovu_kbp_invalidate();
    kb_profiles_reset();
    host_.system_name = "SUPER NINTENDO";
    init();
    config_ = dir_ + "config.ini";
    binds_ = dir_ + "keybinds.ini";
    launcher_binds_load(&m(), config_.c_str(), binds_.c_str());
  }
  void TearDown() override {
    kb_profiles_reset();
    // Lets go of the two paths before config_ and binds_ are destroyed.
    launcher_binds_load(nullptr, nullptr, nullptr);
    launcher_input_names_install(nullptr);
    for (size_t i = 0; i < saved_.size(); ++i)
      if (saved_[i])
        setenv(kEnv[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kEnv[i]);
    Page::TearDown();
  }
  // Profiles are kept per system: the SNES host set up above saves into the "snes" subfolder.
  std::string folder() { return dir_ + "profiles/snes/"; }
  static bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }
  // Draws the row, the load button and the notes together, as a status set by one of them is shown
  // by another.
  void draw() {
    draw_kb_profile_row(&m(), settings_test::theme(), 0);
    draw_kb_load_file_button(&m(), 0);
    draw_kb_profile_notes(settings_test::theme());
  }
  std::string row() {
    return text([&] { draw(); });
  }
  std::vector<std::optional<std::string>> saved_;
  std::string config_, binds_;  // the binding store keeps the paths
};

TEST_F(KbProfileRow, TheNameFieldJudgesTrimmedNames) {
  // Gives the two "arcade" cases below a profile to collide with, under another spelling.
  kb_profile_save(&m(), 0, "Arcade");
  kb_profile_read(&m(), 0);
  // One name at the limit of 32 and one just over it.
  const std::string longest(32, 'n'), too_long(33, 'n');
  const char* const kInvalid = "Use letters, digits, spaces and - _ . ( ) +  (32 at most).";
  const char* const kConflict = "A profile of that name exists. Saving replaces its keys.";
  // The message " " stands for no complaint. With replacing set, a name already in the list is
  // still usable but brings the conflict text; without it the same name is refused. A null name
  // means the trimmed result is not checked.
  struct Case {
    std::string typed;
    bool replacing;
    bool usable;
    const char* message;
    const char* name;
  } cases[] = {
      {"", true, false, " ", ""},
      {"   ", true, false, " ", ""},
      {"DEFAULT", true, false, "Default is built in and cannot be replaced.", "DEFAULT"},
      {" default ", true, false, "Default is built in and cannot be replaced.", "default"},
      {" x ", true, true, " ", "x"},
      {"a/b", true, false, kInvalid, "a/b"},
      {"..", true, false, kInvalid, ".."},
      {"bell\a", true, false, kInvalid, "bell\a"},
      {too_long, true, false, kInvalid, nullptr},
      {longest, true, true, " ", longest.c_str()},
      {"arcade", true, true, kConflict, "arcade"},
      {"arcade", false, false, kConflict, "arcade"},
  };
  for (const Case& c : cases) {
    char name[kKbpNameSize];
    const char* message = nullptr;
    // Trimming comes before judging, so " default " is caught as the built-in name and spaces
    // alone count as empty, which is unusable but brings no error text.
    EXPECT_EQ(kb_profile_name_verdict(c.typed.c_str(), kConflict, c.replacing, name, &message), c.usable) << c.typed;
    EXPECT_STREQ(message, c.message) << c.typed;
    if (c.name) {
      EXPECT_STREQ(name, c.name) << c.typed;
    }
  }
}

TEST_F(KbProfileRow, SaveAsWritesTheProfileAndReportsIt) {
  EXPECT_TRUE(has(row(), "Keys in use: Default")) << row();
  kb_profile_save(&m(), 0, "  Arcade ");
  // The file name uses the trimmed name.
  EXPECT_TRUE(exists(folder() + "Arcade.ini"));
  EXPECT_STREQ(g_kb_profiles.status, "Profile saved: Arcade");
  EXPECT_FALSE(g_kb_profiles.status_failed);
  const std::string t = row();
  EXPECT_TRUE(has(t, "Profile saved: Arcade")) << t;
  EXPECT_STREQ(g_kb_profiles.selected, "Arcade");
  // Default counts as an entry, so one saved profile makes two, with the saved one at index 1.
  ASSERT_EQ(g_kb_profiles.count, 2);
  EXPECT_STREQ(g_kb_profiles.names[1], "Arcade");

  // The built-in name is protected in any mix of case, and the refusal replaces the earlier
  // success in the status.
  kb_profile_save(&m(), 0, "dEfAuLt");
  EXPECT_STREQ(g_kb_profiles.status, "Default is built in. It cannot be replaced, renamed or deleted.");
  EXPECT_TRUE(g_kb_profiles.status_failed);
}

TEST_F(KbProfileRow, ACaseOnlyDifferenceReplacesUnderTheListedSpelling) {
  kb_profile_save(&m(), 0, "Arcade");
  kb_profile_read(&m(), 0);
  // The save dialog offers "Replace" for the other spelling.
  std::snprintf(g_kb_profiles.name_field, sizeof(g_kb_profiles.name_field), "%s", "ARCADE");
  // Setting the flag stands in for the button. The first frame opens the dialog and the second is
  // the one whose text is checked.
  g_kb_profiles.save_open = true;
  row();
  const Drawn dialog = frame_drawn([&] { draw(); });
  EXPECT_TRUE(dialog.has("Save keyboard profile")) << dialog.text;
  EXPECT_TRUE(dialog.has("A profile of that name exists. Saving replaces its keys."));
  EXPECT_TRUE(dialog.has("Replace"));
  // One more frame with the flag cleared lets the dialog close before the saving goes on.
  g_kb_profiles.save_open = false;
  row();

  kb_profile_save(&m(), 0, "ARCADE");
  // The status and the selection show the spelling already in the list, not the one typed.
  EXPECT_STREQ(g_kb_profiles.status, "Profile saved: Arcade");
  EXPECT_STREQ(g_kb_profiles.selected, "Arcade");
  kb_profile_read(&m(), 0);
  EXPECT_EQ(g_kb_profiles.count, 2) << "no second file";
}

TEST_F(KbProfileRow, RenameAllowsItsOwnCaseButNotAnotherProfile) {
  kb_profile_save(&m(), 0, "Arcade");
  kb_profile_save(&m(), 0, "Racing");
  kb_profile_read(&m(), 0);
  // A save selects its profile, so Racing is selected by now and Arcade has to be chosen by hand
  // as the one to rename.
  std::snprintf(g_kb_profiles.selected, sizeof(g_kb_profiles.selected), "%s", "Arcade");

  char name[kKbpNameSize];
  const char* message = nullptr;
  EXPECT_TRUE(kb_profile_name_verdict("ARCADE", "A profile of that name exists.", false, name, &message));
  EXPECT_FALSE(kb_profile_name_verdict("racing", "A profile of that name exists.", false, name, &message));
  EXPECT_STREQ(message, "A profile of that name exists.");

  // "racing" matches Racing regardless of case, so the rename is refused and the file stays where
  // it was.
  kb_profile_rename(&m(), "racing");
  EXPECT_TRUE(g_kb_profiles.status_failed);
  EXPECT_TRUE(exists(folder() + "Arcade.ini"));
  kb_profile_rename(&m(), "ARCADE");
  EXPECT_STREQ(g_kb_profiles.status, "Profile renamed: ARCADE") << g_kb_profiles.status;
  EXPECT_STREQ(g_kb_profiles.selected, "ARCADE");
  // Reading the folder again checks that the selection survives and follows the file's new
  // spelling.
  kb_profile_read(&m(), 0);
  EXPECT_TRUE(exists(folder() + "ARCADE.ini"));
  EXPECT_STREQ(g_kb_profiles.selected, "ARCADE") << "kept, in the listed spelling";
}

TEST_F(KbProfileRow, DefaultCannotBeRenamedOrDeleted) {
  const std::string t = row();
  EXPECT_STREQ(g_kb_profiles.selected, "Default");
  auto draw_row = [&] { draw(); };
  // The button explains itself on hover even while it is greyed.
  EXPECT_TRUE(hover("Delete", draw_row).has("Default is built in. It cannot be renamed or deleted."));
  // click_on() only says that the text was found and clicked; the flag below shows that the greyed
  // button ignored it.
  ASSERT_TRUE(click_on("Delete", draw_row));
  EXPECT_FALSE(g_kb_profiles.delete_open) << "greyed";
  ASSERT_TRUE(click_on("Save as...", draw_row));
  EXPECT_TRUE(g_kb_profiles.save_open);
  EXPECT_STREQ(g_kb_profiles.name_field, "") << "Default fills no name";
}

TEST_F(KbProfileRow, SeventyProfilesListSixtyFour) {
  // mkdir() makes one level at a time, so the parent comes first.
  mkdir((dir_ + "profiles").c_str(), 0755);
  mkdir(folder().c_str(), 0755);
  for (int i = 0; i < 70; ++i) {
    char file[64];
    std::snprintf(file, sizeof(file), "p%02d.ini", i);
    // A bare section header is enough for the file to be written; p00.ini to p69.ini make 70
    // names.
    std::ofstream(folder() + file) << "[KeyMap]\n";
  }
  kb_profile_read(&m(), 0);
  // The count includes Default, as the save test shows, so the limit is on the entries of the list
  // and not on the files alone.
  EXPECT_EQ(g_kb_profiles.count, kKbProfileListed);
}

TEST_F(KbProfileRow, LoadFromFileOfAnotherIniLeavesTheKeys) {
  // A valid ini file, but without a key section.
  const std::string other = write("other.ini", "[Graphics]\nOutputMethod=OpenGL\n");
  const std::string t = row();
  ASSERT_TRUE(click_on("Load from file", [&] { draw(); }));
  // The button only asks for a file dialog. The request is recorded, and the test plays the user
  // by calling on_pick itself.
  ASSERT_EQ(picks().size(), 1u);
  EXPECT_EQ(picks()[0].title, "Load keyboard profile");
  EXPECT_EQ(picks()[0].patterns, std::vector<std::string>{"*.ini"});
  EXPECT_EQ(picks()[0].filter_description, "Keybinds profile (*.ini)");
  // Button 0 of player 1 serves as the sample for keys that must not change.
  const int32_t before = ostrelui_keybinds_get_button(1, 0);
  picks()[0].on_pick(other.c_str());
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), before);
  EXPECT_TRUE(has(row(), "Not a keybinds profile; keys unchanged."));
}

// Code 0 joins the given verb and the name, as in "Profile loaded: Arcade", while the others have
// fixed texts. Code 6 and an unknown one such as -1 share the general text.
TEST(KbProfileStatus, CodesHaveTheirTexts) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "Profile loaded: Arcade"},
      {1, "Not a profile name."},
      {2, "Default is built in. It cannot be replaced, renamed or deleted."},
      {3, "A profile of that name exists."},
      {4, "That profile is no longer in the folder."},
      {5, "That file holds no keys; keys unchanged."},
      {6, "The profile could not be read or written."},
      {-1, "The profile could not be read or written."},
  };
  for (const Case& c : cases) {
    char out[200];
    kb_profile_status_text(c.code, "Profile loaded", "Arcade", out, sizeof(out));
    EXPECT_STREQ(out, c.text) << c.code;
  }
}

}  // namespace
