// The game card drawn without back ends over a model a test builds: what it
// shows for an image, the picks it asks for (answered through the built-in
// browser, which takes every request here: no display, no dialog helper),
// the art it leaves room for, and the extracted-folder search.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/hashes.h"
#include "base/sha256.h"
#include "launcher/model/game_image.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/pages/game/artwork.h"
#include "launcher/ui/pages/game/game_page.h"
#include "launcher/ui/pickers/file_browser.h"
#include "tests/launcher/ui/frame/frame_fixture.h"

namespace {

// Draws the game card in a bare ImGui window and judges it by the drawn text, the vertices and
// sizes, and the model's fields. A test fills host_ first, then calls init() to build the model
// from it, and draws with card() or calls the page's functions directly; the tests that change
// host_ later call init() again. Picks are answered by calling builtin_picker_finish() rather than
// by clicking through the browser. The picker, its failure flag, the box art and the visible
// height are globals that outlive a test, so SetUp puts them back to known values.
class GamePage : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    // The old environment is saved before the lines below change it, since it belongs to the whole
    // test process and later tests would inherit the changes.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "OSTREL_DISC_HINT"}) {
      const char* value = getenv(v);
      saved_.push_back({v, value ? value : "", value != nullptr});
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("OSTREL_DISC_HINT");
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
    g_boxart = {};
    // The art height test computes its expected values from this 880.
    g_game_visible_h = 880;
    host_.system_name = "SUPER NINTENDO";
    host_.game_name = "Gorvash";
    rom_ = write("game.sfc", launcher_test::pattern_bytes(0x8000));
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
    // The overwrite flag must be 1: SDL_VIDEODRIVER still holds "dummy" here, and with 0 setenv
    // would keep it. A variable that was not set before is removed rather than left empty.
    for (const Saved& s : saved_) s.present ? setenv(s.name, s.value.c_str(), 1) : unsetenv(s.name);
    Frame::TearDown();
  }
  // The image at `path` is the one supported dump.
  void expect(const std::string& path) {
    const std::string bytes = desktop_bytes(path);
    omod_sha256_compute(bytes.data(), bytes.size(), sha_);
    // The host keeps a pointer, not a copy, so the digest lives in a fixture member that stays
    // valid for as long as the model may look at it. A second call would overwrite it.
    host_.expected_sha256 = &sha_;
    host_.expected_sha256_count = 1;
    host_.expected_crc32 = crc32_compute(bytes.data(), bytes.size());
    host_.expected_crc32_valid = 1;
  }
  // Reads in binary so that every byte counts towards the digests. A file that cannot be opened
  // gives an empty string, not an error.
  static std::string desktop_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The card alone in a window `width` wide; the text drawn. Two frames: a
  // card as high as its content settles in one.
  std::string card(float width = 400, bool fill = false) {
    one_frame(width, fill);
    return one_frame(width, fill);
  }
  std::string one_frame(float width, bool fill) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // The window is as high as the display, so a test that needs more of the card in view calls
    // resize() first.
    ImGui::SetNextWindowSize(ImVec2(width, ui_.io().DisplaySize.y));
    ImGui::Begin("home", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_game_panel(&m(), theme_, fill);
    ImGui::End();
    // drawn_text() must come after Render(), which is what completes the frame's draw data.
    ImGui::Render();
    return drawn_text();
  }
  // ImGui takes the mouse state in at NewFrame, so moving, pressing and releasing each need a
  // frame of their own: the first makes the control under the pointer hovered, the second presses
  // it, and the third releases it, which is when an ordinary button fires. The width is the
  // default of card(), so positions read after card() still hold.
  void click_at(ImVec2 at) {
    ui_.io().MousePos = at;
    one_frame(400, false);
    ui_.io().MouseDown[0] = true;
    one_frame(400, false);
    ui_.io().MouseDown[0] = false;
    one_frame(400, false);
  }

  struct Saved {
    const char* name;
    std::string value;
    // Tells an unset variable from an empty one; `value` is "" for both.
    bool present;
  };
  std::vector<Saved> saved_;
  std::string rom_;
  // 32 bytes, the length of a SHA-256 digest; host_ points here once expect() has run.
  uint8_t sha_[32] = {};
};

TEST_F(GamePage, TheSupportedDumpIsVerifiedAndAnotherIsNotRecognizedWithItsDetails) {
  expect(rom_);
  std::string other = launcher_test::pattern_bytes(0x8000);
  // Flips the lowest bit of one byte, so the size and name pattern stay plausible and only the
  // digests tell the two files apart.
  other[10] = char(other[10] ^ 1);
  const std::string changed = write("changed.sfc", other);
  init(rom_.c_str());
  std::string text = card();
  EXPECT_TRUE(has(text, "ROM verified"));
  EXPECT_TRUE(has(text, "File")) << text;
  EXPECT_TRUE(has(text, "game.sfc"));
  EXPECT_FALSE(has(text, "details"));

  // Changes the image on the live model instead of calling init(), so the card has to drop the
  // verdict it has just shown for the first file.
  launcher_model_set_rom(&m(), changed.c_str());
  text = card();
  EXPECT_TRUE(has(text, "ROM not recognized")) << text;
  EXPECT_TRUE(has(text, "changed.sfc"));
  ASSERT_TRUE(has(text, "details")) << text;  // the small button clips its descenders
  EXPECT_FALSE(main_frame_play_enabled(&m()));
  // Press "Copy details": the report lands on the clipboard.
  ImGui::SetClipboardText("");
  const ImGuiWindow* game = child("game");
  ASSERT_NE(game, nullptr);
  bool copied = false;
  // Looks for the button instead of relying on a fixed position: it clicks every 6 pixels down the
  // card, 40 from its left edge, until the clipboard holds something. The clipboard was emptied
  // just before, so text in it can only come from one of these clicks.
  for (float y = game->Pos.y; y < game->Pos.y + game->Size.y && !copied; y += 6) {
    click_at(ImVec2(game->Pos.x + 40, y));
    copied = ImGui::GetClipboardText() && *ImGui::GetClipboardText();
  }
  ASSERT_TRUE(copied);
  const std::string report = ImGui::GetClipboardText();
  for (const char* line : {"File: ", "SHA-256: ", "SHA-1: ", "CRC32: "})
    EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
  // The report gives the full path, while the card was only checked for the file's name.
  EXPECT_NE(report.find(changed), std::string::npos);
}

TEST_F(GamePage, BrowseAsksForTheProfilesPatternsOrTheHostsAndACancelChangesNothing) {
  expect(rom_);
  init(rom_.c_str());
  // rom_pick_request() only describes the pick; nothing opens until request_rom_picker() below.
  // That lets the patterns, description and start path be checked on their own.
  PickRequest r = rom_pick_request(&m(), "Select ROM", game_page_patterns(&m()).patterns,
                                   game_page_patterns(&m()).count, game_page_patterns(&m()).description, false);
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.sfc", "*.smc", "*.fig", "*.swc"}));
  EXPECT_EQ(r.filter_description, "SNES ROM (.sfc .smc .fig .swc)");
  EXPECT_EQ(r.start_path, rom_) << "the current image";
  EXPECT_FALSE(r.embedded);

  // The card's button opens the built-in browser (no desktop dialog here).
  request_rom_picker(&m(), "Select ROM", game_page_patterns(&m()).patterns, game_page_patterns(&m()).count,
                     game_page_patterns(&m()).description, false);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select ROM");
  // The label is the description with the extensions added after it. This description already
  // names them, so they appear twice.
  EXPECT_EQ(g_picker.filter_label, "SNES ROM (.sfc .smc .fig .swc) (.sfc, .smc, .fig, .swc)");
  // SetUp cleared this flag, so the request itself set it when no desktop dialog could run. The
  // card drawn further down then shows its notice and the button's built-in wording.
  EXPECT_TRUE(g_native_picker_failed);
  builtin_picker_finish(nullptr);
  EXPECT_EQ(std::string(m().image_path), rom_) << "a cancel keeps the image";
  EXPECT_TRUE(launcher_model_rom_verified(&m()));
  const std::string text = card();
  EXPECT_TRUE(has(text, "The desktop file picker could not run."));
  EXPECT_TRUE(has(text, "Browse For ROM (built-in)"));

  // Static because host_ keeps the pointer. The null in the middle shows that the count of 3, not
  // a null entry, ends the list: "*.rom" after it must still arrive.
  static const char* const kHost[] = {"*.bin", nullptr, "*.rom"};
  host_.image_patterns = kHost;
  host_.image_pattern_count = 3;
  host_.image_file_description = "Host image";
  init(rom_.c_str());
  const GamePagePatterns p = game_page_patterns(&m());
  // A null title gives way to the default, "Select game file", and the last argument comes back as
  // `embedded`.
  r = rom_pick_request(&m(), nullptr, p.patterns, p.count, p.description, true);
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.bin", "*.rom"})) << "only the host's, null ones left out";
  EXPECT_EQ(r.filter_description, "Host image");
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_TRUE(r.embedded);
}

TEST_F(GamePage, TheStartPathIsTheImageElseADiscHintThatNamesAFile) {
  const std::string hint = write("hint.sfc", "x");
  // A FIFO exists but is no regular file, and opening one to read would wait for a writer. The
  // hint therefore has to be judged by its file type, not just by whether the path exists.
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "folder").c_str(), 0700), 0);
  init(nullptr);
  const std::pair<std::string, std::string> table[] = {
      {hint, hint}, {dir_ + "folder", ""}, {dir_ + "fifo", ""}, {dir_ + "missing.sfc", ""}};
  for (const auto& [value, want] : table) {
    // The variable is set after init(), so the request must read it at the time of the pick.
    setenv("OSTREL_DISC_HINT", value.c_str(), 1);
    EXPECT_EQ(rom_pick_request(&m(), "t", nullptr, 0, nullptr, false).start_path, want) << value;
  }
  // An image that is gone gives way to the hint.
  init(rom_.c_str());
  setenv("OSTREL_DISC_HINT", hint.c_str(), 1);
  EXPECT_EQ(rom_pick_request(&m(), "t", nullptr, 0, nullptr, false).start_path, rom_);
  // The model still holds the path; only the file is gone. The start path therefore depends on a
  // look at the disk with each request, not on the path being set.
  unlink(rom_.c_str());
  EXPECT_EQ(rom_pick_request(&m(), "t", nullptr, 0, nullptr, false).start_path, hint);
}

TEST_F(GamePage, ThreeDiscsWithTheSecondChosenNumberTheButtonAndTheTitle) {
  static const OstrelLauncherCDisc kDiscs[3] = {{1, "Disc 1", "/nowhere/d1.sfc"}, {2, "Disc 2", "/nowhere/d2.sfc"},
                                                {3, "Disc 3", "/nowhere/d3.sfc"}};
  host_.discs = kDiscs;
  host_.disc_count = 3;
  init(nullptr);
  // The selection is an index from 0, while the texts use the disc's number: index 1 is the entry
  // numbered 2, hence "Browse For ROM 2".
  m().disc_selected = 1;
  const std::string text = card();
  ASSERT_TRUE(has(text, "Browse For ROM 2")) << text;
  // The button spans the card: a click in its middle asks for disc 2.
  const ImGuiWindow* game = child("game");
  ASSERT_NE(game, nullptr);
  // Steps down the card until a click opens the picker. No click follows that one, so the title
  // checked below is the one the button asked for.
  for (float y = game->Pos.y; y < game->Pos.y + game->Size.y && !g_picker.open; y += 8)
    click_at(ImVec2(game->Pos.x + 200, y));
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select ROM 2");
}

TEST_F(GamePage, ArtHeightLeavesRoomForWhatTheCardShows) {
  init(nullptr);
  card();
  const float pad = 2 * ImGui::GetStyle().WindowPadding.y;
  // No desktop picker counts as unusable only after it failed to run.
  const float base = std::min(368.0f, 880 - pad - 198);
  EXPECT_FLOAT_EQ(game_page_art_height(&m(), 380), base);
  g_native_picker_failed = true;
  EXPECT_FLOAT_EQ(game_page_art_height(&m(), 380), std::min(368.0f, 880 - pad - 198 - 84));
  g_native_picker_failed = false;
  // A verdict note: its wrapped height plus 40.
  std::string note(600, 'n');
  // A space at every eighth character makes 75 words of seven letters, which gives the text places
  // to wrap at.
  for (size_t i = 7; i < note.size(); i += 8) note[i] = ' ';
  std::strcpy(m().identification_note, note.c_str());
  // With 600 the cap of 368 no longer decides: 600 - 198 - 40 is already 362 before the padding
  // and the note are taken off, so the note's height shows in the result.
  g_game_visible_h = 600;
  const float with_note = game_page_art_height(&m(), 380);
  // Measured with the wrap width that was passed to game_page_art_height(); another width would
  // break the lines elsewhere and give another height.
  const float note_height = ImGui::CalcTextSize(note.c_str(), nullptr, false, 380).y;
  EXPECT_FLOAT_EQ(with_note, 600 - pad - 198 - note_height - 40);
  EXPECT_GT(note_height, ImGui::GetTextLineHeight() * 3);

  // Too little room: no art and no gap; the rest of the card stays.
  m().identification_note[0] = 0;
  // The note is gone and the height restored, so the tall and the small card differ in nothing but
  // the room they are given.
  g_game_visible_h = 880;
  const float art = game_page_art_height(&m(), 380);
  card();
  const std::string tall = card();
  const float tall_height = child("game")->Size.y;
  // 200 - 198 leaves at most 2 pixels for the art, so the card has to do without it.
  g_game_visible_h = 200;
  EXPECT_LT(game_page_art_height(&m(), 380), 96);
  card();
  const std::string small = card();
  EXPECT_EQ(tall, small) << "the same texts";
  // Two items disappear, the art and its gap of 10, and each takes one item spacing with it. One
  // pixel of tolerance allows for rounding.
  EXPECT_NEAR(tall_height - child("game")->Size.y, art + 10 + 2 * ImGui::GetStyle().ItemSpacing.y, 1)
      << "only the art and its gap left out";
}

TEST_F(GamePage, HeroArtFitsTheColumnAndDrawsTheCartridgeWithoutAPicture) {
  init(nullptr);
  ImVec2 size;
  const auto hero = [&](const LauncherTexture& t, float h, float w) {
    ImGui::NewFrame();
    ImGui::Begin("art", nullptr, ImGuiWindowFlags_NoSavedSettings);
    hero_boxart_centered(t, h, w);
    // GetItemRectSize() reports the last item submitted, so it must be read right after the art
    // and before End().
    size = ImGui::GetItemRectSize();
    ImGui::End();
    ImGui::Render();
  };
  // At 300 high this 2:1 picture would be 600 wide. The column allows 380, so the width decides
  // and the height follows: 380 / 2 = 190.
  hero(LauncherTexture{7, 1000, 500}, 300, 380);
  EXPECT_FLOAT_EQ(size.x, 380) << "wider than the column: the column's width";
  EXPECT_FLOAT_EQ(size.y, 190);
  // A 1:2 picture at 300 high is 150 wide and fits the column, so here the height decides.
  hero(LauncherTexture{7, 200, 400}, 300, 380);
  EXPECT_FLOAT_EQ(size.x, 150);
  EXPECT_FLOAT_EQ(size.y, 300);
  // The placeholder's width comes from the height: 0.72 * 300 = 216, within the column.
  hero(LauncherTexture{}, 300, 380);
  EXPECT_FLOAT_EQ(size.x, 0.72f * 300) << "the placeholder box";
  EXPECT_FLOAT_EQ(size.y, 300);
  // Its fill is panel_hovered, the cartridge accent_dim.
  const ImU32 box = ImGui::ColorConvertFloat4ToU32(
      ImVec4(theme_.panel_hovered.r, theme_.panel_hovered.g, theme_.panel_hovered.b, theme_.panel_hovered.a));
  const ImU32 body = ImGui::ColorConvertFloat4ToU32(
      ImVec4(theme_.accent_dim.r, theme_.accent_dim.g, theme_.accent_dim.b, theme_.accent_dim.a));
  bool saw_box = false, saw_body = false;
  // The draw data belongs to the last rendered frame, so it is read before the next hero() call
  // starts a new one. Colours are compared as packed 32-bit values, the form vertices store them
  // in.
  for (const ImDrawList* dl : {ImGui::GetDrawData()->CmdLists[0]})
    for (const ImDrawVert& v : dl->VtxBuffer) {
      saw_box = saw_box || v.col == box;
      saw_body = saw_body || v.col == body;
    }
  EXPECT_TRUE(saw_box);
  EXPECT_TRUE(saw_body);
  // The texture has a number but no width, so there is no aspect ratio to work with and the
  // placeholder must take over.
  hero(LauncherTexture{7, 0, 100}, 300, 380);
  EXPECT_FLOAT_EQ(size.x, 0.72f * 300) << "a picture without size is no picture";
}

TEST_F(GamePage, ExtractedFolderSearchIsCaseBlindAndRefusesTwins) {
  init(nullptr);
  const std::string folder = dir_ + "extracted/";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The folder is still empty. The cases below add one spelling at a time, so each result depends
  // on the files written before it; they also need a file system that tells letter case apart.
  game_page_use_extracted_folder(&m(), folder.c_str(), "main.dol");
  EXPECT_STREQ(m().error_text, "The extracted folder does not contain main.dol.");
  write("extracted/MAIN.DOL", "x");
  game_page_use_extracted_folder(&m(), folder.c_str(), "main.dol");
  EXPECT_EQ(std::string(m().image_path), folder + "MAIN.DOL") << "found in another letter case";
  write("extracted/Main.Dol", "x");
  // Cleared so that the message checked next must come from this call. The folder is passed
  // without its trailing slash this time, and both forms must work.
  m().error_text[0] = 0;
  game_page_use_extracted_folder(&m(), (dir_ + "extracted").c_str(), "main.dol");
  EXPECT_STREQ(m().error_text,
               "This folder contains more than one file named main.dol. Select the intended file directly.");
  EXPECT_EQ(std::string(m().image_path), folder + "MAIN.DOL") << "the image stays";
  // Now three spellings exist. The exact one is taken although the other two would still count as
  // twins.
  write("extracted/main.dol", "x");
  game_page_use_extracted_folder(&m(), folder.c_str(), "main.dol");
  EXPECT_EQ(std::string(m().image_path), folder + "main.dol") << "the exact name wins";
  game_page_use_extracted_folder(&m(), (dir_ + "nowhere").c_str(), "x.bin");
  EXPECT_STREQ(m().error_text, "The extracted folder could not be read.");
  // A folder of many entries is listed once, one level deep.
  const std::string many = dir_ + "many/";
  ASSERT_EQ(mkdir(many.c_str(), 0700), 0);
  // creat() returns an open descriptor, closed at once so that 10,000 of them do not run into the
  // process's limit.
  for (int i = 0; i < 10000; ++i) close(creat((many + std::to_string(i)).c_str(), 0600));
  ASSERT_EQ(mkdir((many + "sub").c_str(), 0700), 0);
  // The wanted name exists only one level down, so a search that went into subfolders would find
  // it and fail the test.
  write("many/sub/boot.bin", "x");
  game_page_use_extracted_folder(&m(), many.c_str(), "boot.bin");
  EXPECT_STREQ(m().error_text, "The extracted folder does not contain boot.bin.");

  // The name must be a single file name: separators of either kind, a colon, and the two directory
  // entries "." and ".." are refused, as are empty and null. "..." is an ordinary name and passes.
  const struct {
    const char* name;
    bool ok;
  } names[] = {{"main.dol", true}, {"", false},    {nullptr, false}, {"a/b", false}, {"a\\b", false},
               {"c:x", false},     {".", false},   {"..", false},    {"...", true}};
  for (const auto& n : names) EXPECT_EQ(game_page_required_name_ok(n.name), n.ok) << (n.name ? n.name : "(null)");
  host_.extracted_folder_note = "main.dol";
  init(nullptr);
  EXPECT_TRUE(has(card(), "Choose extracted folder..."));
  // The slash makes this a name the check above refuses, and the button is then not offered at
  // all.
  host_.extracted_folder_note = "../main.dol";
  init(nullptr);
  EXPECT_FALSE(has(card(), "Choose extracted folder..."));
}

TEST_F(GamePage, BadPicksReachTheModelAndNeverBlock) {
  ASSERT_EQ(mkdir((dir_ + "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir_ + "fifo.sfc").c_str(), 0600), 0);
  const std::string sparse = dir_ + "big.sfc";
  // truncate() sets the size to 3 GiB without writing data, so the file takes hardly any disk
  // space. The LL keeps the shift from overflowing a 32-bit int.
  ASSERT_EQ(truncate(write("big.sfc", "").c_str(), 3LL << 30), 0);
  // The bytes FF and FE never occur in UTF-8, so the name is not valid text, yet the file must
  // still open and be read.
  const std::string odd = write("bad\xff\xfe.sfc", launcher_test::pattern_bytes(1024));
  // Padded to 1,023 characters, the longest path still taken: it reaches the loader and fails
  // there because no such file exists. One more character is refused beforehand, which leaves no
  // ROM loaded and sets the error text.
  std::string long_path = dir_;
  while (long_path.size() < 1023) long_path += 'p';
  const struct {
    std::string path;
    const char* headline;
    const char* error;
  } cases[] = {
      {dir_ + "folder", "ROM unreadable", ""},
      {dir_ + "fifo.sfc", "ROM unreadable", ""},
      {sparse, "ROM unreadable", ""},
      {odd, "ROM not verified", ""},
      {long_path, "ROM unreadable", ""},
      {long_path + "q", "No ROM loaded", "The game image path is too long."},
  };
  for (const auto& c : cases) {
    // A fresh model for each case, so that no error text or verdict from the one before is left
    // over. No expected digest is set in this test, which is why the readable file is "not
    // verified" rather than "not recognized".
    init(nullptr);
    request_rom_picker(&m(), "Select ROM", nullptr, 0, nullptr, false);
    ASSERT_TRUE(g_picker.open);
    builtin_picker_finish(c.path.c_str());
    const std::string text = card();
    EXPECT_TRUE(has(text, c.headline)) << c.path.size() << "\n" << text;
    EXPECT_STREQ(m().error_text, c.error);
    if (*c.error) {
      EXPECT_TRUE(has(text, c.error));
    }
  }
}

TEST_F(GamePage, HostTextsAreDrawnAsTheyAre) {
  host_.msu1_offered = 1;
  host_.msu1_patch_path = "patch.bps";
  // The text would do harm as a format string, since %s and %d would read arguments that were not
  // passed, and ImGui hides what follows ## in a label. Finding it whole below shows it went
  // through neither.
  std::string wild;
  while (wild.size() < 4000) wild += "%s##%d ";
  host_.msu1_patch_note = wild.c_str();
  host_.prepares_images = 1;
  init(nullptr);
  m().msu1_patch_offer_shown = 1;
  resize(1100, 8000);  // the whole card in view
  std::strncpy(m().identification_note, wild.c_str(), sizeof(m().identification_note) - 1);
  std::strncpy(m().status_text, wild.c_str(), sizeof(m().status_text) - 1);
  card();
  const std::string text = card();
  EXPECT_TRUE(has(text, "MSU-1 patch available"));
  EXPECT_TRUE(has(text, "Patch ROM"));
  EXPECT_TRUE(has(text, "%s##%d%s##%d")) << text;
}

TEST_F(GamePage, ThePlayStation2CardShowsNoneOfTheOtherBlocks) {
  host_.system_name = "PLAYSTATION 2";
  host_.msu1_offered = 1;
  host_.bios_required = 1;
  host_.bios_label = "SCPH-39001";
  host_.native_save_path = "saves/save.srm";
  static const char* const kPatterns[] = {"*.iso"};
  host_.image_patterns = kPatterns;
  host_.image_pattern_count = 1;
  init(nullptr);
  // The profile is chosen from the system name. Asserted first, because the absences below would
  // say nothing about this card if another profile had been picked.
  ASSERT_STREQ(m().profile->id, "ps2");
  m().msu1_patch_offer_shown = 1;
  const std::string text = card();
  EXPECT_TRUE(has(text, "Platform"));
  EXPECT_TRUE(has(text, "PLAYSTATION 2"));
  EXPECT_TRUE(has(text, "Change Game..."));
  // The host offers a patch, a BIOS and a save path, so each of these blocks has its data and is
  // left out because of the profile alone.
  for (const char* absent : {"MSU-1", "required", "Save", "Browse For"}) EXPECT_FALSE(has(text, absent)) << absent;
}

TEST_F(GamePage, TheSaveRowSitsAtTheBottomOnlyWhereTheHostOffersTheBatterySave) {
  host_.native_save_path = "saves/save.srm";
  init(nullptr);
  EXPECT_TRUE(has(card(), "no save yet"));
  host_.native_save_path = nullptr;  // the in-game launcher's record
  // The row needs the host's save path; without one, both its text and its Import button must be
  // gone.
  host_.in_game = 1;
  init(nullptr);
  const std::string text = card();
  EXPECT_FALSE(has(text, "no save yet"));
  EXPECT_FALSE(has(text, "Import"));
}

}  // namespace
