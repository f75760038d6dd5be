// The save-state menu: opening on the chord, pad and key navigation with its
// repeat, saving and loading slots with thumbnails, the guard on buttons held
// at closing, the paging of the picture, and damaged or missing files.
#include "overlays/savestate_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "overlays/osd.h"
#include "overlays/overlay_draw.h"
#include "overlay_machine.h"
#include "platform/fs.h"
#include "runtime/state/saves.h"

namespace {

// Each constant is one bit of the pad word, so buttons can be combined with `|`. In these tests kA
// loads the selected slot, kX saves to it and kB closes the menu.
constexpr uint32_t kB = 0x001, kUp = 0x010, kDown = 0x020, kA = 0x100, kX = 0x200;

// Removes the folder and points the saves at it without creating it, so a test that writes files
// itself must call RtlEnsureSaveDir first. The process id keeps parallel runs apart. The root is
// global and stays set for later tests until one sets another.
std::string fresh_root(const char* name) {
  const std::string root = testing::TempDir() + "menu_" + name + "_" + std::to_string(getpid());
  std::string cmd = "rm -rf '" + root + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  RtlSetSaveRoot(root.c_str());
  return root;
}

// `index` counts from 0 while the menu's texts count from 1: slot_path(4) is the file behind "SLOT
// 05".
std::string slot_path(int index) {
  char path[512];
  EXPECT_TRUE(RtlSaveSlotPath(index, path, sizeof(path)));
  return path;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are written out
// before the caller's next step.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds three little-endian words and then the pixels. `pixels` is separate from width times
// height, so a test can make a file whose length disagrees with its header.
std::vector<uint8_t> thumb_file(uint32_t magic, uint32_t width, uint32_t height, size_t pixels, uint32_t colour) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : {magic, width, height})
    for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(v >> (8 * b)));
  for (size_t i = 0; i < pixels; ++i)
    for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(colour >> (8 * b)));
  return bytes;
}

// Returns the menu's own pixels, not a copy. Call it again after a key or button to get a picture
// of the new state.
const uint32_t* picture() {
  const uint32_t* p = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(snes_savestate_menu_overlay_image(&p, &w, &h), 1);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 448);
  return p;
}

// Whether `text` at (x, y) in `colour` over `background` is what the picture shows there.
bool shows_text(const uint32_t* p, int x, int y, const char* text, uint32_t colour, uint32_t background) {
  // Draws the text with the same function into a small buffer filled with the background and
  // compares every pixel, so a wrong background fails as well as wrong letters. The caller must
  // keep the whole text inside 512 x 448, as nothing checks the position.
  const int w = int(8 * strlen(text));
  std::vector<uint32_t> expected(size_t(w) * 8, background);
  snes_ovl_draw_text(expected.data(), w, 8, 0, 0, text, colour, 1);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < w; ++c)
      if (p[size_t(y + r) * 512 + size_t(x + c)] != expected[size_t(r) * w + c]) return false;
  return true;
}

// The menu is one global object shared by all tests here, so a test that leaves it open would
// affect the next one.
void close_menu() {
  if (snes_savestate_menu_is_open()) snes_savestate_menu_close();
}

// Opening answers to the moment the chord goes down, not to its being held: the first poll returns
// 1 and the following ones 0.
TEST(StateMenu, ChordHeldOpensOnceAndPressedAgainCloses) {
  EXPECT_EQ(snes_savestate_menu_poll_open(kStateMenuChord), 1);
  EXPECT_EQ(snes_savestate_menu_poll_open(kStateMenuChord), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kStateMenuChord), 0);
  EXPECT_EQ(snes_savestate_menu_is_open(), 1);
  snes_savestate_menu_poll_nav(kStateMenuChord, 0);  // still held: nothing
  EXPECT_EQ(snes_savestate_menu_is_open(), 1);
  // The release has to be seen by a poll before the chord counts as pressed again and closes the
  // menu.
  snes_savestate_menu_poll_nav(0, 10);
  snes_savestate_menu_poll_nav(kStateMenuChord, 20);
  EXPECT_EQ(snes_savestate_menu_is_open(), 0);
  // Released while closed and pressed again: it opens again.
  EXPECT_EQ(snes_savestate_menu_poll_open(0), 0);
  // A pad word other than the full chord does not open the menu.
  EXPECT_EQ(snes_savestate_menu_poll_open(0x004), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kStateMenuChord), 1);
  close_menu();
}

TEST(StateMenu, DownRepeatsAfter350ThenEvery90AndWraps) {
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  // The selection survives closing, so an earlier test may have left it anywhere. The steps are
  // therefore counted from here.
  const int start = snes_savestate_menu_selected();
  // A press moves at once at 1000, repeats at 1000 + 350 = 1350 and then every 90, at 1440 and
  // 1530. One millisecond earlier nothing moves. After a release, or on a change of direction as
  // at 1560, the move is again immediate.
  struct Step {
    uint32_t pad, now;
    int moved;  // selection relative to the start
  } steps[] = {{kDown, 1000, 1}, {kDown, 1349, 1}, {kDown, 1350, 2}, {kDown, 1439, 2}, {kDown, 1440, 3},
               {kDown, 1530, 4}, {0, 1540, 4},     {kDown, 1550, 5}, {kUp, 1560, 4}};
  for (const Step& s : steps) {
    snes_savestate_menu_poll_nav(s.pad, s.now);
    // The 13 entries form a ring, so the expected index is taken modulo 13.
    EXPECT_EQ(snes_savestate_menu_selected(), (start + s.moved) % 13) << s.now;
  }
  snes_savestate_menu_handle_key('q', 0);
  // Up was still held at the last step. Polling 0 ends that hold, so the next press starts afresh.
  snes_savestate_menu_poll_nav(0, 2000);
  snes_savestate_menu_poll_nav(kDown, 2010);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
  snes_savestate_menu_poll_nav(0, 2020);
  snes_savestate_menu_poll_nav(kUp, 2030);
  EXPECT_EQ(snes_savestate_menu_selected(), kStateMenuQuick);
  close_menu();
}

TEST(StateMenu, KeysSelectSlotsAndIgnoreRepeats) {
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  const struct {
    int key, index;
  } keys[] = {{'1', 0}, {'9', 8}, {'0', 9}, {'-', 10}, {'=', 11}, {'q', 12}, {'x', 12}};
  // The digits and the two keys after them cover indices 0 to 11, and 'q' is the quick slot at 12.
  // 'x' selects nothing, which shows as the 12 left by 'q'.
  for (const auto& k : keys) {
    snes_savestate_menu_handle_key(k.key, 0);
    EXPECT_EQ(snes_savestate_menu_selected(), k.index) << char(k.key);
  }
  snes_savestate_menu_handle_key('5', 1);
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  snes_savestate_menu_handle_key(27, 1);  // a repeated Escape too
  EXPECT_EQ(snes_savestate_menu_is_open(), 1);
  // Code 8 is Backspace; unlike the repeated Escape above, it arrives as a fresh press and closes
  // the menu.
  snes_savestate_menu_handle_key(8, 0);
  EXPECT_EQ(snes_savestate_menu_is_open(), 0);
  snes_savestate_menu_handle_key('3', 0);  // closed: ignored
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
}

TEST(StateMenu, ButtonHeldAtCloseIsWithheldUntilReleased) {
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  snes_savestate_menu_poll_nav(kB, 0);
  EXPECT_EQ(snes_savestate_menu_is_open(), 0);
  // The button that closed the menu is still down and is masked out, while another one passes. The
  // guard ends only when a call sees kB released, so the second kB in a row is still withheld and
  // the one after the 0 goes through.
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kB | kA), kA);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kB), 0u);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(0), 0u);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kB), kB);
}

TEST(StateMenu, LastSelectionPagesToTheLastThreeRows) {
  fresh_root("paging");
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  // Selects index 12. The page is pulled back to hold three full rows, indices 10 to 12, with the
  // selection on the last.
  snes_savestate_menu_handle_key('q', 0);
  const uint32_t* p = picture();
  EXPECT_TRUE(shows_text(p, 20, 42, "11-13 / 13", 0xFF7F8796u, 0xFF0F1118u));
  // Rows are 112 pixels high and start at y = 52, and the title sits 14 below the top of its row.
  // The selected row has its own text and background colours, as the "QUICK" check shows.
  EXPECT_TRUE(shows_text(p, 32, 52 + 14, "SLOT 11", 0xFFE2E5EBu, 0xFF191D27u));
  EXPECT_TRUE(shows_text(p, 32, 52 + 112 + 14, "SLOT 12", 0xFFE2E5EBu, 0xFF191D27u));
  EXPECT_TRUE(shows_text(p, 32, 52 + 224 + 14, "QUICK", 0xFFFFD24Du, 0xFF2B2830u));
  EXPECT_TRUE(shows_text(p, 242, 52 + 224 + 42, "NEW SLOT", 0xFFFFFFFFu, 0xFF2B2830u));
  snes_savestate_menu_handle_key('1', 0);
  EXPECT_TRUE(shows_text(picture(), 20, 42, "01-03 / 13", 0xFF7F8796u, 0xFF0F1118u));
  close_menu();
}

TEST(StateMenu, EmptySlotSaysSoAndStaysOpen) {
  fresh_root("empty");
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  snes_savestate_menu_handle_key('3', 0);
  // An empty poll first, so that kA on the next one is a new press.
  snes_savestate_menu_poll_nav(0, 0);
  snes_savestate_menu_poll_nav(kA, 10);
  // The status pads the number to two digits and the toast does not; both count from 1. The quick
  // slot has wording of its own in each.
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 03 IS EMPTY");
  EXPECT_STREQ(snes_osd_toast(), "Slot 3 empty");
  EXPECT_EQ(snes_savestate_menu_is_open(), 1);
  EXPECT_TRUE(shows_text(picture(), 20, 436, "SLOT 03 IS EMPTY", 0xFFFFD24Du, 0xFF171B25u));
  snes_savestate_menu_handle_key('q', 0);
  snes_savestate_menu_poll_nav(0, 20);
  snes_savestate_menu_poll_nav(kA, 30);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SLOT IS EMPTY");
  EXPECT_STREQ(snes_osd_toast(), "Quick slot is empty");
  close_menu();
}

// Never reset. The save test can expect exactly 1 because it is the only one that installs this
// function, and it removes it at the end.
int g_compose_calls = 0;
int compose_blue(uint32_t* pixels, size_t capacity, int* width, int* height) {
  ++g_compose_calls;
  // The capacity counts pixels, not bytes. The colour written below has an alpha of 0 on purpose,
  // so the test can see the menu force it to 0xFF.
  if (capacity < 256 * 224) return 0;
  for (size_t i = 0; i < 256 * 224; ++i) pixels[i] = 0x000000FFu;
  *width = 256;
  *height = 224;
  return 1;
}

TEST(StateMenu, SaveWritesTheSlotAndItsThumbnailThenLoadsIt) {
  OverlayMachine m;
  m.frames(3, 0x080);
  fresh_root("save");
  // This hook is global too, which is why the test clears it before ending.
  snes_savestate_menu_set_compose(compose_blue);
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  snes_savestate_menu_handle_key('2', 0);
  snes_savestate_menu_poll_nav(0, 0);
  testing::internal::CaptureStdout();
  snes_savestate_menu_poll_nav(kX, 10);
  // The console line uses the index from 0, so "slot 1" here and "SLOT 02" in the status are the
  // same slot.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("*** Saving slot 1: "), std::string::npos);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 02");
  EXPECT_STREQ(snes_osd_toast(), "Slot 2 saved");
  EXPECT_EQ(g_compose_calls, 1);
  int64_t size = 0;
  ASSERT_TRUE(platform_file_info((slot_path(1) + ".thumb").c_str(), &size, nullptr));
  // 12 bytes of header plus 128 x 112 pixels of 4 bytes: 12 + 57344 = 57356.
  EXPECT_EQ(size, 57356);
  std::ifstream in(slot_path(1) + ".thumb", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last four bytes are the first pixel, 0xFF0000FF stored low byte first. Blue was composed
  // with an alpha of 0, so the file already holds the forced alpha.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
            (std::vector<uint8_t>{'S', 'T', 'H', 'B', 128, 0, 0, 0, 112, 0, 0, 0, 0xFF, 0, 0, 0xFF}));
  // The row shows the thumbnail (blue, alpha forced) and the date.
  const uint32_t* p = picture();
  const int row = 52 + 112;  // index 1 is the second row shown
  // The thumbnail starts 3 pixels below the top of the row at x = 108, and the sample lies 50
  // pixels in from that corner.
  EXPECT_EQ(p[size_t(row + 3 + 50) * 512 + 108 + 50], 0xFF0000FFu);
  EXPECT_FALSE(shows_text(p, 242, row + 42, "NEW SLOT", 0xFFFFFFFFu, 0xFF2B2830u));
  EXPECT_TRUE(shows_text(p, 420, row + 84, "SELECT", 0xFFFFD24Du, 0xFF2B2830u));
  // Later frames change the machine; loading the slot puts it back and closes the menu.
  const std::vector<uint8_t> saved = m.wram();
  close_menu();
  m.frames(5, 0x001);
  // If the frames changed nothing, the comparison after loading would pass without any load having
  // happened.
  ASSERT_NE(m.wram(), saved);
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  EXPECT_EQ(snes_savestate_menu_selected(), 1);
  snes_savestate_menu_poll_nav(0, 20);
  snes_savestate_menu_poll_nav(kA, 30);
  EXPECT_EQ(snes_savestate_menu_is_open(), 0);
  EXPECT_STREQ(snes_osd_toast(), "Slot 2 loaded");
  EXPECT_EQ(m.wram(), saved);
  snes_savestate_menu_set_compose(nullptr);
}

TEST(StateMenu, DamagedSlotFailsToLoadAndLeavesTheMachine) {
  OverlayMachine m;
  m.frames(2);
  fresh_root("damaged");
  RtlEnsureSaveDir();
  // The slot file exists and has a size but holds no valid state. The load must fail without
  // touching memory, which the copy taken next is there to prove.
  write_file(slot_path(4), std::vector<uint8_t>(3000, 0x5A));
  const std::vector<uint8_t> before = m.wram();
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  snes_savestate_menu_handle_key('5', 0);
  snes_savestate_menu_poll_nav(0, 0);
  snes_savestate_menu_poll_nav(kA, 10);
  EXPECT_STREQ(snes_savestate_menu_status(), "LOAD FAILED: SLOT 05");
  EXPECT_EQ(snes_savestate_menu_is_open(), 1);
  EXPECT_EQ(m.wram(), before);
  // The file exists with a size: the row says SAVED in its placeholder box.
  EXPECT_TRUE(shows_text(picture(), 142, 52 + 112 + 46, "SAVED", 0xFF9AA3B2u, 0xFF242A35u));
  close_menu();
}

TEST(StateMenu, UnwritableSaveFolderFailsTheSave) {
  OverlayMachine m;
  const std::string root = fresh_root("unwritable");
  // A path below a regular file cannot be created, even by a user with full rights, so the save
  // fails wherever the test runs.
  write_file(root, {1, 2, 3});  // a file where the folder should be
  RtlSetSaveRoot((root + "/inside").c_str());
  ASSERT_EQ(snes_savestate_menu_open(0), 1);
  snes_savestate_menu_handle_key('7', 0);
  snes_savestate_menu_poll_nav(0, 0);
  snes_savestate_menu_poll_nav(kX, 10);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 07");
  EXPECT_EQ(snes_savestate_menu_is_open(), 1);
  // A negative index is refused with 0.
  EXPECT_EQ(snes_savestate_menu_write_slot(-1), 0);
  close_menu();
}

TEST(StateMenu, BadThumbnailFilesShowThePlaceholder) {
  fresh_root("thumbs");
  RtlEnsureSaveDir();
  // The accepted case is 128 x 112 with 14336 pixels. The others differ from it in one respect
  // each, down to a single pixel too few or too many; the last has no bytes at all. The other
  // magic differs only in its first byte.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {"good", thumb_file(kStateThumbMagic, 128, 112, 14336, 0xFF00FF00u), true},
      {"short", thumb_file(kStateThumbMagic, 128, 112, 14335, 0xFF00FF00u), false},
      {"huge", thumb_file(kStateThumbMagic, 128, 112, 14337, 0xFF00FF00u), false},
      {"other magic", thumb_file(0x42485454, 128, 112, 14336, 0xFF00FF00u), false},
      {"width 129", thumb_file(kStateThumbMagic, 129, 112, 14336, 0xFF00FF00u), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    // Each pass replaces the thumbnail of the same slot and opens the menu again. A picture kept
    // from the "good" case would show up as green in the next one.
    write_file(slot_path(0) + ".thumb", c.bytes);
    ASSERT_EQ(snes_savestate_menu_open(0), 1) << c.what;
    snes_savestate_menu_handle_key('1', 0);
    // Samples inside the thumbnail box of the first row: the file's colour if it was accepted, the
    // placeholder's grey if not.
    const uint32_t box = picture()[size_t(52 + 3 + 10) * 512 + 108 + 10];
    EXPECT_EQ(box, c.accepted ? 0xFF00FF00u : 0xFF242A35u) << c.what;
    close_menu();
  }
}

TEST(StateMenu, ViewportIsTheLargestCentredFourByThree) {
  int x, y, w, h;
  snes_savestate_menu_viewport(1024, 448, &x, &y, &w, &h);
  // The height limits here: 448 x 4 / 3 gives 597, and (1024 - 597) / 2 gives 213, both rounded
  // down. In the next case the width limits: 640 x 3 / 4 = 480, with 240 above and below.
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{213, 0, 597, 448}));
  snes_savestate_menu_viewport(640, 960, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 240, 640, 480}));
  snes_savestate_menu_viewport(0, 960, &x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{0, 0, 0, 0}));
  // Null outputs must be accepted; reaching the end without a crash is the whole check.
  snes_savestate_menu_viewport(640, 480, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
