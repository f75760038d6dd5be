// Keyboard profiles: names, the folder and its listing, the files the store
// writes and reads for the SNES, NES and Game Boy, loading, the profile in
// use, renames, deletes, and a folder that holds links.
#include "launcher/model/input/kb_profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/model/input/bind_fixture.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/keybinds_store.h"
#include "launcher/model/input/nes_binds.h"
#include "launcher/model/input/vavazir_gb_binds.h"

namespace {

using bind_test::Files;
using bind_test::has;
using namespace std::string_literals;

// The variables that decide where profiles live. saved_ holds their old values in this same order,
// and TearDown relies on that.
const char* const kEnv[] = {"XDG_CONFIG_HOME", "HOME", "OSTREL_UI_KEYBOARD_PROFILES_DIR"};

// Fixture that points the profile folder into the test's own directory and puts the real
// environment back afterwards, so no test reaches the user's own profiles.
class KbProfiles : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    for (const char* name : kEnv) {
      const char* value = getenv(name);
      // nullopt marks a variable that was not set, so that TearDown removes it again instead of
      // setting it to an empty string.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    for (int p = 1; p <= kOstrelKeybindPlayers; ++p) ostrelui_keybinds_reset_player(p);
    ovu_kbp_invalidate();
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i)
      if (saved_[i])
        setenv(kEnv[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kEnv[i]);
    launcher_binds_load(nullptr, nullptr, nullptr);
    Files::TearDown();
  }
  // May be called again within a test to switch consoles: the model starts afresh, but the files
  // on disk stay. The Game Boy keeps its keys in runtime_prefs.ini, not keybinds.ini.
  LauncherModel& start(const LauncherSystemProfile* profile = &kSystemProfileSnes) {
    launcher_model_init(model_.get(), &settings_, &host_, nullptr);
    model_->profile = profile;
    binds_ = path(profile == &kSystemProfileGb ? "runtime_prefs.ini" : "keybinds.ini");
    config_ = path("config.ini");
    launcher_binds_load(model_.get(), config_.c_str(), binds_.c_str());
    return *model_;
  }
  std::string folder() const { return launcher_binds_kb_profiles_dir(model_.get()); }
  std::vector<std::string> list() {
    // Room for 200 names is more than the listing ever returns here, so a cut at 129 is the
    // store's own limit.
    char names[200][kKbpNameSize];
    const int n = launcher_binds_kb_profile_list(model_.get(), names, 200);
    return std::vector<std::string>(names, names + n);
  }
  // read() and write() take paths inside the test directory, so that prefix is cut off the
  // absolute folder.
  std::string profile(const std::string& name) { return read(folder().substr(dir_.size()) + "/" + name + ".ini"); }
  void put(const std::string& name, const std::string& text) {
    // The profile folder may not exist before the first save.
    system(("mkdir -p '" + folder() + "'").c_str());
    write(folder().substr(dir_.size()) + "/" + name, text);
  }
  std::string in_use(int player = 1) {
    // Starts as "x", so an answer of "" can be told from a buffer that was never written.
    char name[kKbpNameSize] = "x";
    launcher_binds_kb_profile_in_use(model_.get(), player, name, sizeof(name));
    return name;
  }

  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings settings_{};
  std::string binds_, config_;
  std::vector<std::optional<std::string>> saved_;
};

// The profile calls share one set of results: 0 done, 1 bad name, 2 the name Default is reserved,
// 3 name taken, 4 no such profile, 5 no usable key in the file, 6 not possible for this player,
// console or folder.
TEST(ProfileNames, FollowTheNameRules) {
  // 32 characters is the longest name allowed.
  const std::string longest(32, 'n'), too_long(33, 'n');
  for (const char* name : {"Left hand (v2)", "a+b_c-d", "x.y.z", "A", "com10", "lpt", longest.c_str()})
    EXPECT_EQ(ovu_kbp_check_name(name), 0) << name;
  // Device names are refused in any letter case and also with an extension, as in NuL.txt. The
  // list above shows the near misses that pass, com10 and lpt.
  for (const char* name : {"", " lead", "trail ", ".dot", "end.", "a/b", "a\\b", "tab\there", "nul", "NuL.txt",
                           "con.x", "aux", "prn", "com1", "LPT9.ini", "é", too_long.c_str()})
    EXPECT_EQ(ovu_kbp_check_name(name), 1) << name;
  EXPECT_EQ(ovu_kbp_check_name(nullptr), 1);
  EXPECT_EQ(ovu_kbp_check_name("Default"), 2);
  EXPECT_EQ(ovu_kbp_check_name("dEFAULT"), 2);
}

TEST_F(KbProfiles, TheFolderFollowsTheEnvironment) {
  start();
  EXPECT_EQ(folder(), path("config") + "/ostrel-ui/keyboard-profiles/snes");
  unsetenv("XDG_CONFIG_HOME");
  // The folder is worked out anew on each call, so a changed variable counts at once.
  // XDG_CONFIG_HOME goes before HOME, and the launcher's own variable before both; that one gets
  // only the console's name added.
  setenv("HOME", path("home").c_str(), 1);
  EXPECT_EQ(folder(), path("home") + "/.config/ostrel-ui/keyboard-profiles/snes");
  setenv("OSTREL_UI_KEYBOARD_PROFILES_DIR", path("mine").c_str(), 1);
  EXPECT_EQ(folder(), path("mine") + "/snes");
  // Too long a path gives no folder at all; a clipped one would point somewhere else.
  setenv("OSTREL_UI_KEYBOARD_PROFILES_DIR", std::string(1100, 'd').c_str(), 1);
  EXPECT_EQ(folder(), "") << "a folder that does not fit is none";
}

TEST_F(KbProfiles, TheListSortsValidProfilesAfterDefault) {
  start();
  // Default.ini is passed over because the built-in Default already stands first. The extension
  // may be in any case, but nul and a name with an exclamation mark break the name rules.
  for (const char* name : {"b.ini", "A.ini", "a.ini", "Default.ini", "x.INI", "nul.ini", "bad name!.ini", "y.txt"})
    put(name, "[player1]\nup = W\n");
  // A folder is no profile, even with the right extension.
  ASSERT_EQ(mkdir((folder() + "/c.ini").c_str(), 0755), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"Default", "A", "a", "b", "x"}));
  char one[1][kKbpNameSize];
  EXPECT_EQ(launcher_binds_kb_profile_list(model_.get(), one, 1), 1);
  EXPECT_EQ(launcher_binds_kb_profile_list(model_.get(), one, 0), 0);
  // Far more files than the list holds, to show which ones it keeps.
  for (int i = 0; i < 500; ++i) put("p" + std::to_string(1000 + i) + ".ini", "[player1]\nup = W\n");
  const std::vector<std::string> names = list();
  // Default plus 128 files. A, a and b take three places, which leaves 125 for p1000 to p1124, and
  // x falls off the end. The cut thus follows the sorted order, not the order on disk.
  ASSERT_EQ(names.size(), 129u);
  EXPECT_EQ(names[1], "A");
  EXPECT_EQ(names[128], "p1124");
  // p1200 is on disk but beyond the cut. Loading goes by the list, while saving also notices the
  // file itself and asks before replacing it.
  EXPECT_EQ(launcher_binds_kb_profile_load(model_.get(), 1, "p1200"), 4) << "not listed";
  EXPECT_EQ(launcher_binds_kb_profile_save_as(model_.get(), 1, "p1200", 0), 3) << "but never replaced unasked";
}

TEST_F(KbProfiles, FilesCarryTheConsolesKeyNames) {
  LauncherModel& m = start();
  launcher_binds_set_button(&m, 1, 4, 14);
  launcher_binds_set_button(&m, 1, 5, 514);
  ASSERT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "Left hand", 0), 0);
  EXPECT_EQ(profile("Left hand"),
            "# snes keyboard profile: one player's keys. The file name is the\n"
            "# profile's name. Values are SDL key names, which name a key by its\n"
            "# place on the keyboard; \"None\" leaves an input unbound.\n\n[player1]\n"
            "up        = Up\ndown      = Down\nleft      = Left\nright     = Right\na         = K\nb         = Mouse2\n"
            "x         = S\ny         = A\nl         = C\nr         = V\nstart     = Return\nselect    = Right Shift\n");
  // The save goes through a temporary file next to the profile, which must be gone afterwards.
  EXPECT_FALSE(exists("config/ostrel-ui/keyboard-profiles/snes/Left hand.ini.tmp"));

  start(&kSystemProfileNes);
  // 514 is Mouse2. The SNES file above names it, but the NES profile has no mouse names and saves
  // None.
  ovu_nes_binds_set(binds_.c_str(), 0, 4, 514);
  ASSERT_EQ(launcher_binds_kb_profile_save_as(model_.get(), 1, "n", 0), 0);
  const std::string nes = profile("n");
  EXPECT_TRUE(has(nes, "unbound.\n\n[player1]\nup        = "));
  EXPECT_TRUE(has(nes, "\na         = None\n"));
  EXPECT_FALSE(has(nes, "alternate"));
  // The header text contains commas itself, so only the part from [player1] on is searched.
  EXPECT_FALSE(has(nes.substr(nes.find("[player1]")), ","));

  start(&kSystemProfileGb);
  ovu_gb_binds_reset(binds_.c_str());
  ovu_gb_binds_set_slot(binds_.c_str(), 4, 1, 14);
  // With the alternate key cleared, the row must end after its first name, without a comma.
  ovu_gb_binds_set_slot(binds_.c_str(), 5, 1, 0);
  ASSERT_EQ(launcher_binds_kb_profile_save_as(model_.get(), 1, "g", 0), 0);
  const std::string gb = profile("g");
  EXPECT_TRUE(has(gb, "unbound; a second name after a comma is the alternate key.\n"));
  EXPECT_TRUE(has(gb, "\na         = " + std::string(bind_test::fake_name(ovu_gb_binds_get(binds_.c_str(), 4))) +
                          ", K\n"));
  EXPECT_TRUE(has(gb, "\nb         = " + std::string(bind_test::fake_name(ovu_gb_binds_get(binds_.c_str(), 5))) +
                          "\n"));
  EXPECT_EQ(launcher_binds_kb_profile_load(model_.get(), 1, "g"), 0);
  EXPECT_EQ(ovu_gb_binds_get_slot(binds_.c_str(), 4, 1), 14);
}

TEST_F(KbProfiles, SavingAgainNeedsOverwriteAndKeepsTheListedName) {
  LauncherModel& m = start();
  ASSERT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "Left", 0), 0);
  launcher_binds_set_button(&m, 1, 4, 14);
  // Letter case does not make a new profile, so LEFT meets Left and needs the overwrite flag.
  // Overwriting then keeps the file name Left.
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "LEFT", 0), 3);
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "LEFT", 1), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"Default", "Left"}));
  EXPECT_TRUE(has(profile("Left"), "a         = K\n"));
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "default", 0), 2);
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "a/b", 0), 1);
  // The name is fine here; player 9 is what does not exist.
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 9, "ok", 0), 6);
}

TEST_F(KbProfiles, ReadingTakesItsPlayerOrPlayerOne) {
  LauncherModel& m = start();
  // Rows may be indented, in any letter case and without spaces round the equals sign. Lines
  // without one and unknown rows are skipped. The SNES has one key per input, so only Lshift, 225,
  // is taken from the last row.
  put("one.ini", "; a comment\n[player1]\n  A = K\nb=mouse3\nnot a key line\nweird = Q\nl = Lshift, Q\n");
  // The file has no [player3], so player 3 is given [player1].
  ASSERT_EQ(launcher_binds_kb_profile_load(&m, 3, "one"), 0);
  EXPECT_EQ(ostrelui_keybinds_get_button(3, 0), 14);
  EXPECT_EQ(ostrelui_keybinds_get_button(3, 1), 515);
  EXPECT_EQ(ostrelui_keybinds_get_button(3, 4), 225);
  EXPECT_EQ(ostrelui_keybinds_get_button(3, 8), 82) << "rows the file leaves out take [player1]'s defaults";
  EXPECT_STREQ(m.key_labels[2][4], "K");
  // The long line is 255 x's, then "a = O" and 740 spaces. Read in pieces of 255, its second piece
  // begins exactly at "a = O", so player 1 gets O, scancode 18.
  put("other.ini", "[player0]\na = J\n[player9]\na = J\n[player2]\nstart = J\n[player1]\n" +
                       std::string(255, 'x') + "a = O" + std::string(740, ' ') + "\n");
  ASSERT_EQ(launcher_binds_kb_profile_load(&m, 2, "other"), 0);
  EXPECT_EQ(ostrelui_keybinds_get_button(2, 6), 13);
  EXPECT_EQ(ostrelui_keybinds_get_button(2, 0), 27) << "only the player's own section counts";
  ASSERT_EQ(launcher_binds_kb_profile_load(&m, 1, "other"), 0);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), 18) << "a long line reads as pieces of 255";
  // Neither an unknown row nor a known row in another section counts as a key.
  put("none.ini", "[player1]\nturbo = K\n[controls]\na = K\n");
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "none"), 5);
  put("empty.ini", "");
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "empty"), 5);
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "missing"), 4);
  // The name is judged before the disk is looked at, hence 1 and not 4.
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "nul"), 1);
  // This call answers 1 for success and 0 for failure, the reverse of the profile calls.
  EXPECT_EQ(launcher_binds_load_keyboard_file(&m, 1, (folder() + "/one.ini").c_str()), 1);
  EXPECT_EQ(launcher_binds_load_keyboard_file(&m, 1, (folder() + "/none.ini").c_str()), 0);
}

TEST_F(KbProfiles, DefaultRestoresAndSaves) {
  LauncherModel& m = start();
  launcher_binds_set_button(&m, 1, 4, 14);
  // Default is built in and needs no file. Loading it also writes the player's keys to
  // keybinds.ini.
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "DEFAULT"), 0);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), 27);
  EXPECT_TRUE(has(read("keybinds.ini"), "[player1]\na       = X\n"));
  EXPECT_STREQ(m.key_labels[0][4], "X");
}

TEST_F(KbProfiles, InUseFollowsLoadsAndChanges) {
  LauncherModel& m = start();
  EXPECT_EQ(in_use(), "Default");
  launcher_binds_set_button(&m, 1, 4, 14);
  EXPECT_EQ(in_use(), "");
  ASSERT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "b twin", 0), 0);
  ASSERT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "A twin", 0), 0);
  // The profile in use is found by comparing keys, not by remembering a name. Both twins hold the
  // same keys, so loading "b twin" further down still answers "A twin".
  EXPECT_EQ(in_use(), "A twin") << "the first in list order";
  // The stamp lets a caller notice that a player's keys have changed.
  const uint32_t stamp = launcher_binds_kb_keys_stamp(&m, 1);
  launcher_binds_set_button(&m, 1, 4, 13);
  EXPECT_NE(launcher_binds_kb_keys_stamp(&m, 1), stamp);
  EXPECT_EQ(in_use(), "");
  ASSERT_EQ(launcher_binds_kb_profile_load(&m, 1, "b twin"), 0);
  EXPECT_EQ(in_use(), "A twin");
  // 27 is X, the default key, so setting it by hand is enough to be back on Default.
  launcher_binds_set_button(&m, 1, 4, 27);
  EXPECT_EQ(in_use(), "Default");
  EXPECT_EQ(in_use(9), "");
  EXPECT_EQ(launcher_binds_kb_keys_stamp(&m, 9), 0u);
}

TEST_F(KbProfiles, RenamesAndDeletes) {
  LauncherModel& m = start();
  ASSERT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "Left", 0), 0);
  ASSERT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "Right", 0), 0);
  // The old name is found in any letter case, and a rename may change nothing but the case: the
  // name it meets is its own.
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "left", "LEFT"), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"Default", "LEFT", "Right"}));
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "LEFT", "right"), 3);
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "Default", "x"), 2);
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "LEFT", "Default"), 2);
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "LEFT", "a/b"), 1);
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "gone", "x"), 4);
  // Renaming to the very same name succeeds.
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "LEFT", "LEFT"), 0);
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "LEFT", "Both"), 0);
  EXPECT_EQ(launcher_binds_kb_profile_delete(&m, "RIGHT"), 0);
  EXPECT_EQ(launcher_binds_kb_profile_delete(&m, "Right"), 4);
  EXPECT_EQ(launcher_binds_kb_profile_delete(&m, "default"), 2);
  EXPECT_EQ(launcher_binds_kb_profile_delete(&m, "con"), 1);
  EXPECT_EQ(list(), (std::vector<std::string>{"Default", "Both"}));
}

TEST_F(KbProfiles, CaseTwinsOnACaseSensitiveDiskAreNotMergedByARename) {
  LauncherModel& m = start();
  // Needs a disk that tells a.ini from A.ini. On such a disk the new name belongs to another file,
  // and renaming over it would destroy that profile.
  put("a.ini", "[player1]\na = K\n");
  put("A.ini", "[player1]\na = J\n");
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "A", "a"), 3);
  EXPECT_EQ(profile("a"), "[player1]\na = K\n");
}

TEST_F(KbProfiles, WithoutAFolderOnlyDefaultWorks) {
  // SetUp has already removed the other two variables, so nothing is left to build a folder from.
  unsetenv("XDG_CONFIG_HOME");
  LauncherModel& m = start();
  EXPECT_EQ(folder(), "");
  // Saving cannot work without a folder, which gives 6. The calls that look a profile up just find
  // none and give 4.
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "Left", 0), 6);
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "Left"), 4);
  EXPECT_EQ(launcher_binds_kb_profile_rename(&m, "Left", "Right"), 4);
  EXPECT_EQ(launcher_binds_kb_profile_delete(&m, "Left"), 4);
  EXPECT_EQ(list(), (std::vector<std::string>{"Default"}));
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "Default"), 0);
  EXPECT_EQ(launcher_binds_kb_profiles_supported(&m, 8), 1);
  // With its bindings in the settings this console has no keyboard profiles, so even Default is
  // refused. The flag has to be set before start() hands host_ to the model.
  host_.settings_bindings = 1;
  start(&kSystemProfileGameCube);
  EXPECT_EQ(launcher_binds_kb_profiles_supported(model_.get(), 1), 0);
  EXPECT_EQ(launcher_binds_kb_profile_load(model_.get(), 1, "Default"), 6);
}

TEST_F(KbProfiles, LinksAreReplacedNeverWrittenThrough) {
  LauncherModel& m = start();
  write("target.ini", "[player1]\na = J\n");
  // Only makes the folder exist for the links below; the file is removed again so that it does not
  // show in the list.
  put("keep.ini", "placeholder");
  ASSERT_EQ(unlink((folder() + "/keep.ini").c_str()), 0);
  ASSERT_EQ(symlink(path("target.ini").c_str(), (folder() + "/linked.ini").c_str()), 0);
  // This link sits where the save of "fresh" puts its temporary file. Opening that name in the
  // plain way would follow the link and create elsewhere.txt.
  ASSERT_EQ(symlink(path("elsewhere.txt").c_str(), (folder() + "/fresh.ini.tmp").c_str()), 0);
  EXPECT_EQ(list(), (std::vector<std::string>{"Default", "linked"}));
  EXPECT_EQ(launcher_binds_kb_profile_load(&m, 1, "linked"), 0) << "reading through a link is fine";
  // Overwriting has to put a regular file in the link's place and leave the link's target as it
  // was.
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "linked", 1), 0);
  EXPECT_EQ(read("target.ini"), "[player1]\na = J\n");
  struct stat st;
  ASSERT_EQ(lstat((folder() + "/linked.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(launcher_binds_kb_profile_save_as(&m, 1, "fresh", 0), 0);
  EXPECT_FALSE(exists("elsewhere.txt"));
  EXPECT_EQ(launcher_binds_kb_profile_delete(&m, "linked"), 0);
  EXPECT_TRUE(exists("target.ini"));
}

}  // namespace

namespace {

// Each adapter keeps a saved key through a change and a load.
TEST_F(KbProfiles, EveryAdapterRoundTrips) {
  struct Case {
    const LauncherSystemProfile* profile;
    int player;
    const char* line;  // the saved row
  };
  // The N64 line has no newline at its end, so its row may go on after K.
  for (const Case& c : {Case{&kSystemProfileNes, 4, "\na         = K\n"}, Case{&kSystemProfileVavazir, 2, "\na         = K\n"},
                        Case{&kSystemProfileN64, 1, "\na         = K"}, Case{&kSystemProfile3do, 8, "\na         = K\n"}}) {
    LauncherModel& m = start(c.profile);
    const char* path = nullptr;
    const OvuKbAdapter* a = kb_adapter(&m, &path);
    ASSERT_NE(a, nullptr) << c.profile->id;
    int row = 0;
    while (row < a->rows && strcmp(a->row_ids[row], "a") != 0) ++row;
    ASSERT_LT(row, a->rows) << c.profile->id;
    // One flat table, indexed by row * slots + slot: with two slots, row 4 starts at 8. apply()
    // takes the whole table, so the current keys are read first and a single entry is changed.
    int32_t values[64];
    for (int r = 0; r < a->rows; ++r)
      for (int s = 0; s < a->slots; ++s) values[r * a->slots + s] = a->get(a, path, c.player - 1, r, s);
    values[row * a->slots] = 14;
    // The adapter counts players from 0, the launcher calls from 1.
    a->apply(a, path, c.player - 1, values);
    ASSERT_EQ(launcher_binds_kb_profile_save_as(&m, c.player, "round", 1), 0) << c.profile->id;
    EXPECT_TRUE(has(profile("round"), c.line)) << profile("round");
    // A different key, so that the load below has something to bring back.
    values[row * a->slots] = 13;
    a->apply(a, path, c.player - 1, values);
    EXPECT_EQ(in_use(c.player), "");
    EXPECT_EQ(launcher_binds_kb_profile_load(&m, c.player, "round"), 0);
    EXPECT_EQ(a->get(a, path, c.player - 1, row, 0), 14) << c.profile->id;
    // Matches only if the other rows and slots came back as well, not just the row a.
    EXPECT_EQ(in_use(c.player), "round") << c.profile->id;
  }
}

}  // namespace
