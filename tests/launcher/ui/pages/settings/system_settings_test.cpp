// The SYSTEM and INPUT cards: system files with their pick requests and
// states, the host's folder rows, the BIOS rows per console and the BIOS
// picker, the console-key switch and the input switches.
#include "launcher/ui/pages/settings/system_settings.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/host_tables.h"
#include "launcher/ui/shell/frontend_host.h"
#include "settings_page_fixture.h"

namespace {

using settings_test::has;
using settings_test::picks;

// The text is split at semicolons and commas, blanks and tabs are trimmed, and empty pieces are
// dropped. In the first case the double comma and the trailing one each leave an empty piece, so
// three patterns remain. When nothing remains, or the text is null, the answer is a single "*", so
// a caller never gets an empty list.
TEST(SystemFilePatterns, TrimmedPiecesOrEverything) {
  // One piece of 1000 characters must come back whole, so the split may not go through a short
  // fixed buffer.
  const std::string long_pattern(1000, 'p');
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {" *.bin ;\t*.img,, *.nand ,", {"*.bin", "*.img", "*.nand"}},
      {"", {"*"}},
      {";;,", {"*"}},
      {" \t ", {"*"}},
      {nullptr, {"*"}},
      {long_pattern.c_str(), {long_pattern}},
  };
  for (const Case& c : cases) EXPECT_EQ(system_file_patterns(c.text), c.want) << (c.text ? c.text : "(null)");
}

// A host's system files from a table the test fills.
struct FakeFiles {
  std::vector<OstrelLauncherCSystemFile> rows;
  // Any other value is reported as it stands, so a test can claim -1 or 17 files whatever the
  // table holds.
  int32_t count = -2;  // -2: the rows' count
  // Ids whose row get() refuses to hand out, though they still count.
  std::vector<std::string> unreadable;
  // The id and path of each set() call, refused ones included.
  std::vector<std::pair<std::string, std::string>> sets;
  bool refuse = false;
  // The table carries this object's own address, so a FakeFiles must stay where it was built: a
  // copy's table would still lead to the first one.
  OstrelLauncherCSystemFiles table{this, count_of, get, set};

  static FakeFiles& of(void* user) { return *static_cast<FakeFiles*>(user); }
  static int32_t count_of(void* user) { return of(user).count == -2 ? int32_t(of(user).rows.size()) : of(user).count; }
  // The index is checked against the rows and not against count, so a claimed count of 17 never
  // reads past the vector. A refusal returns 0 and leaves the caller's row untouched.
  static int32_t get(void* user, int32_t i, OstrelLauncherCSystemFile* row) {
    FakeFiles& f = of(user);
    if (i < 0 || i >= int32_t(f.rows.size())) return 0;
    for (const std::string& id : f.unreadable)
      if (id == f.rows[size_t(i)].id) return 0;
    *row = f.rows[size_t(i)];
    return 1;
  }
  // The call is recorded before the answer is chosen, so a test can tell a refused path from one
  // that was never sent.
  static int32_t set(void* user, const char* id, const char* path) {
    of(user).sets.emplace_back(id, path);
    return of(user).refuse ? 0 : 1;
  }
  // The returned reference points into the vector and holds only until the next add(), which may
  // move the rows. The row starts zeroed, so its status is empty unless the test writes one, and
  // snprintf cuts a text that is too long for its field.
  OstrelLauncherCSystemFile& add(const char* id, const char* label, const char* path, int required, int ready,
                                 const char* patterns = "") {
    OstrelLauncherCSystemFile r{};
    std::snprintf(r.id, sizeof(r.id), "%s", id);
    std::snprintf(r.label, sizeof(r.label), "%s", label);
    std::snprintf(r.path, sizeof(r.path), "%s", path);
    std::snprintf(r.patterns, sizeof(r.patterns), "%s", patterns);
    r.required = required;
    r.ready = ready;
    rows.push_back(r);
    return rows.back();
  }
};

class SystemCard : public settings_test::Page {
 protected:
  // Host controls are set by a call that takes no model, so they would outlive the test and put
  // one test's folder rows on the next test's card.
  void TearDown() override {
    ostrel_launcher_set_host_controls(nullptr);
    Page::TearDown();
  }
  // Each call draws the card anew, so a second call shows what a pick, a click or a changed host
  // table did in between.
  std::string card() {
    return text([&] { draw_system_controls(&m(), settings_test::theme()); });
  }
  // The host gets a pointer to the fixture's table and not a copy of the rows. It has to be in
  // place before init(), but files_ may still change afterwards, as the count loop below does.
  LauncherModel& with_files() {
    host_.system_files = &files_.table;
    return init();
  }
  FakeFiles files_;
};

TEST_F(SystemCard, SystemFilesShowTheirStateAndAskTheHostForTheirPicks) {
  files_.add("nand", "NAND backup", "/games/nand.bin", 1, 1, " *.bin ; *.img,");
  files_.add("keys", "", "", 1, 0);
  files_.add("otp", "OTP dump", "", 0, 0);
  files_.add("seed", "Seed", "/x/seed.bin", 0, 0);
  // This is the last add(), so the reference is still good when the status is written. With no
  // path and not ready, the row would otherwise read "Not selected".
  OstrelLauncherCSystemFile& own = files_.add("boot", "Boot files", "", 0, 0);
  std::snprintf(own.status, sizeof(own.status), "%s", "Host says hello");
  with_files();
  const std::string t = card();
  EXPECT_TRUE(has(t, "NAND backup")) << t;
  EXPECT_TRUE(has(t, "/games/nand.bin"));
  EXPECT_TRUE(has(t, "Ready"));
  EXPECT_TRUE(has(t, "System file")) << "an empty label";
  EXPECT_TRUE(has(t, "Not selected"));
  EXPECT_TRUE(has(t, "Required"));
  EXPECT_TRUE(has(t, "Optional"));
  EXPECT_TRUE(has(t, "Host says hello")) << "the host's own status wins";
  EXPECT_FALSE(has(t, "unavailable"));

  // The index is the row in the host's table. The request is collected in picks() and no dialog
  // opens, so the test plays the user by calling on_pick itself.
  request_system_file_picker(&m(), 0);
  ASSERT_EQ(picks().size(), 1u);
  const PickRequest& r = picks()[0];
  EXPECT_EQ(r.kind, kPickOpen);
  EXPECT_EQ(r.title, "Select NAND backup");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.bin", "*.img"}));
  EXPECT_EQ(r.filter_description, "NAND backup");
  EXPECT_EQ(r.start_path, "/games/nand.bin");
  // Null means cancelled and must not reach the host as an empty path, which would be recorded in
  // sets.
  r.on_pick(nullptr);
  EXPECT_TRUE(files_.sets.empty()) << "a cancelled pick";
  r.on_pick("/games/other.bin");
  ASSERT_EQ(files_.sets.size(), 1u);
  EXPECT_EQ(files_.sets[0], (std::pair<std::string, std::string>{"nand", "/games/other.bin"}));

  request_system_file_picker(&m(), 1);
  ASSERT_EQ(picks().size(), 2u);
  EXPECT_EQ(picks()[1].title, "Select System file");
  EXPECT_EQ(picks()[1].patterns, std::vector<std::string>{"*"});
}

TEST_F(SystemCard, UnreadableFilesAndRefusalsAreShownAsSuch) {
  files_.add("nand", "NAND backup", "", 1, 0);
  files_.add("keys", "Console keys", "", 0, 0);
  // The row still counts but cannot be read, so the card shows the error line in its place and
  // goes on drawing the readable row beside it.
  files_.unreadable = {"keys"};
  files_.refuse = true;
  with_files();
  std::string t = card();
  EXPECT_TRUE(has(t, "NAND backup"));
  EXPECT_TRUE(has(t, "System file information is unavailable.")) << t;
  EXPECT_FALSE(has(t, "Console keys"));

  request_system_file_picker(&m(), 0);
  ASSERT_EQ(picks().size(), 1u);
  // The fake answers 0 here, and the refusal must appear on the next draw without another init().
  picks()[0].on_pick("/x/nand.bin");
  EXPECT_TRUE(has(card(), "This system file was not accepted."));

  // One count is negative and one is more than the card takes. Row 0 would still be readable in
  // both cases, yet no row may be drawn from a count that makes no sense. The model is not set up
  // again, so the count is asked for at each draw.
  for (int32_t count : {-1, 17}) {
    files_.count = count;
    t = card();
    EXPECT_TRUE(has(t, "System file information is unavailable.")) << count;
    EXPECT_FALSE(has(t, "NAND backup")) << count;
  }
}

TEST_F(SystemCard, FolderRowsSkipUnusableBuffersAndAskForTheGameImage) {
  // Each row edits the host's own buffer in place. The first holds 15 characters and the
  // terminator, the second nothing but the terminator.
  static char a[16] = "/old", tiny[1] = "", b[64] = "";
  static std::vector<int32_t> asked;
  asked.clear();
  OstrelLauncherCHostFolderRow rows[] = {
      {"Game folder", "Where the game lives.", a, sizeof(a), 0},
      {"Tiny", "", tiny, 1, 0},
      {"Saves folder", "", b, sizeof(b), 1},
  };
  OstrelLauncherCHostControls controls{};
  controls.title = "Game data";
  controls.folder_rows = rows;
  controls.folder_row_count = 3;
  // The callback is a plain function pointer, so the lambda cannot capture and records the rows it
  // was asked about in a static vector.
  controls.folder_rom_path = [](void*, int32_t row) -> const char* {
    asked.push_back(row);
    // Row 0 gets an empty path back, and the picked folder must stand all the same.
    return row == 0 ? "" : "/nowhere/game.iso";
  };
  ostrel_launcher_set_host_controls(&controls);
  init();
  const std::string t = card();
  EXPECT_TRUE(has(t, "Game data")) << t;
  EXPECT_TRUE(has(t, "Game folder"));
  EXPECT_TRUE(has(t, "Saves folder"));
  EXPECT_FALSE(has(t, "Tiny")) << "a buffer of 1 byte is skipped";
  EXPECT_FALSE(has(t, "SYSTEM")) << "no BIOS card under folder rows";

  // Sixteen characters need 17 bytes with the terminator, one more than the buffer has. The length
  // is checked before anything is written, so the old folder survives whole and is not cut to 15
  // characters.
  const std::string too_long(16, 'x');
  system_folder_row_picked(&m(), 0, too_long.c_str());
  EXPECT_STREQ(a, "/old") << "a folder that does not fit is ignored";
  EXPECT_TRUE(asked.empty()) << "and the host is not asked";
  system_folder_row_picked(&m(), 0, "/games/new");
  EXPECT_STREQ(a, "/games/new");
  EXPECT_EQ(asked, std::vector<int32_t>{0});
  system_folder_row_picked(&m(), 1, "/x");
  EXPECT_STREQ(tiny, "") << "the skipped row takes nothing";
}

TEST_F(SystemCard, BiosRowsFollowTheConsole) {
  // A Game Boy Advance without a BIOS: the retail one is asked for, no Clear.
  host_.system_name = "GAME BOY ADVANCE";
  host_.bios_required = 1;
  init();
  std::string t = card();
  EXPECT_TRUE(has(t, "Retail GBA BIOS required")) << t;
  EXPECT_FALSE(has(t, "Clear"));
  // Only the request is under test here: the patterns are the defaults for a host that names none,
  // and the start path is empty because no BIOS is set yet.
  request_bios_picker(&m(), "Select Game Boy Advance BIOS (gba_bios.bin)", false);
  ASSERT_EQ(picks().size(), 1u);
  EXPECT_EQ(picks()[0].patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(picks()[0].filter_description, "BIOS image (.bin .rom)");
  EXPECT_TRUE(picks()[0].start_path.empty());

  // The path goes into the fixture's settings, so init() has to run again before the model and the
  // card know of it.
  std::snprintf(settings_.bios_path, sizeof(settings_.bios_path), "%s", "/bios/gba_bios.bin");
  init();
  t = card();
  EXPECT_TRUE(has(t, "/bios/gba_bios.bin"));
  EXPECT_TRUE(has(t, "Clear"));
}

// An empty or null path counts as usable and any other as not, as with a console that brings its
// own BIOS. The return value says that the check ran; the verdict is in usable.
int32_t bundled_bios(void*, const char* path, const char*, OstrelLauncherCBiosStatus* s) {
  s->usable = !path || !*path;
  return 1;
}

TEST_F(SystemCard, PlayStationWithOpenBiosGreysItsOwnSwitch) {
  host_.system_name = "PLAYSTATION";
  host_.bios_required = 1;
  host_.check_bios_ex = bundled_bios;
  init();
  // The rest of the test hovers and clicks the switch, so it stops here when no replacement is
  // offered.
  ASSERT_TRUE(m().bios_replacement_offered);
  std::string t = card();
  EXPECT_TRUE(has(t, "OpenBIOS")) << t;
  EXPECT_TRUE(has(t, "Use OpenBIOS"));
  EXPECT_FALSE(has(t, "Optimize FMV Playback")) << "no optimisation hook";
  auto draw = [&] { draw_system_controls(&m(), settings_test::theme()); };
  EXPECT_TRUE(hover("Use OpenBIOS", draw).has("OpenBIOS is already selected."));
  // A greyed switch is still drawn and found, so the click itself succeeds. That it did nothing
  // shows in the confirmation that never becomes pending.
  EXPECT_TRUE(click_on("Use OpenBIOS", draw));
  EXPECT_FALSE(m().bios_confirm_pending);

  // This writes to the model's own settings, so the next draw sees the path without another
  // init(), and the switch comes alive.
  std::snprintf(m().settings.bios_path, sizeof(m().settings.bios_path), "%s", "/bios/scph1001.bin");
  EXPECT_TRUE(hover("Use OpenBIOS", draw).has("Switch to bundled OpenBIOS (no rebuild)."));
  EXPECT_TRUE(click_on("Use OpenBIOS", draw));
  EXPECT_STREQ(m().settings.bios_path, "") << "the empty path selects OpenBIOS";
}

TEST_F(SystemCard, NamedBiosIsFoundOrAskedFor) {
  host_.system_name = "PLAYSTATION 2";
  host_.bios_required = 1;
  host_.bios_label = "SCPH-70012.bin";
  // The null in the middle is skipped and does not end the list, and the two spellings both stay
  // because they differ in case. Three entries therefore give two patterns.
  static const char* const kPatterns[] = {"*.bin", nullptr, "*.BIN"};
  host_.bios_patterns = kPatterns;
  host_.bios_pattern_count = 3;
  // The check runs but finds nothing usable, which makes the card ask for the named file.
  host_.check_bios_ex = [](void*, const char*, const char*, OstrelLauncherCBiosStatus* s) -> int32_t {
    s->usable = 0;
    return 1;
  };
  init();
  std::string t = card();
  EXPECT_TRUE(has(t, "Not selected")) << t;
  EXPECT_TRUE(has(t, "Select BIOS..."));
  EXPECT_TRUE(has(t, "SCPH-70012.bin required"));
  // A null title gets the default one, and the last argument becomes the request's embedded flag.
  request_bios_picker(&m(), nullptr, true);
  ASSERT_EQ(picks().size(), 1u);
  EXPECT_EQ(picks()[0].title, "Select BIOS file");
  EXPECT_EQ(picks()[0].patterns, (std::vector<std::string>{"*.bin", "*.BIN"}));
  EXPECT_EQ(picks()[0].filter_description, "BIOS image");
  EXPECT_TRUE(picks()[0].embedded);

  // The path is still empty, so a usable verdict can only mean that the BIOS was found without the
  // user. init() runs again so that the new check is used.
  host_.check_bios_ex = [](void*, const char*, const char*, OstrelLauncherCBiosStatus* s) -> int32_t {
    s->usable = 1;
    return 1;
  };
  init();
  t = card();
  EXPECT_TRUE(has(t, "Found automatically")) << t;
  EXPECT_TRUE(has(t, "SCPH-70012.bin OK"));
}

TEST_F(SystemCard, OriginalOptionsSwitchKeepsItsValueWhenTheHostRefuses) {
  // The setter is a plain function pointer and cannot capture, so the value and the host's mood
  // are static.
  static int32_t value = 0;
  static bool accept = false;
  value = 0;
  host_.system_key_required = 1;
  host_.original_system_options = &value;
  // The switch shows the value through the pointer, but only this setter may change it. A page
  // that wrote to the pointer itself would make the value 1 even after a refusal.
  host_.set_original_system_options = [](void*, int32_t v) -> int32_t {
    if (accept) value = v;
    return accept ? 1 : 0;
  };
  init();
  EXPECT_TRUE(has(card(), "Show original system options"));
  auto draw = [&] { draw_system_controls(&m(), settings_test::theme()); };
  ASSERT_TRUE(click_on("Show original system options", draw));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(has(card(), "This setting could not be saved."));
  accept = true;
  ASSERT_TRUE(click_on("Show original system options", draw));
  EXPECT_EQ(value, 1);
  // A change that goes through also takes the earlier error line away.
  EXPECT_FALSE(has(card(), "This setting could not be saved."));
}

TEST_F(SystemCard, InputSwitchesFollowWhatTheConsoleOffers) {
  host_.system_name = "PLAYSTATION";
  // Four seats are more than the two ports of the console, which brings up the Multitap switch.
  // With two players it goes away again.
  host_.player_count = 4;
  host_.default_port_type = 2;
  init();
  auto draw = [&] { draw_input_controls(&m(), settings_test::theme()); };
  std::string t = text(draw);
  EXPECT_TRUE(has(t, "Multitap")) << t;
  EXPECT_FALSE(has(t, "Multitap analog (hack)")) << "digital pads only";
  EXPECT_FALSE(has(t, "Virtual Stylus"));
  EXPECT_TRUE(hover("Multitap", draw).has("Enable SCPH-1070 multitap for 3+ player seats."));
  ASSERT_TRUE(click_on("Multitap", draw));
  EXPECT_TRUE(launcher_model_multitap_enabled(&m()));
  host_.player_count = 2;
  init();
  t = text([&] { draw_input_controls(&m(), settings_test::theme()); });
  // The longer analog label contains this word as well, so the one check rules out both switches.
  EXPECT_FALSE(has(t, "Multitap"));
}

}  // namespace
