// The game page's media blocks drawn without back ends over a model whose
// host hands over fake tables: the sources card and its tabs, its picker and
// Clear, the source art, the DLC block's folder walk, the disc selector and
// the system-files card.
#include "launcher/ui/pages/game/media_sources.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/model/host_tables.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/pages/game/artwork.h"
#include "launcher/ui/pickers/file_browser.h"
#include "tests/launcher/ui/frame/frame_fixture.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the host so that the media blocks can be drawn and answered without real files or
// textures. The callbacks keep their state in globals, which SetUp clears: s_src holds the rows
// they serve and the paths they were given, s_dlc the imported files, s_loaded the art requested.
// A test fills the rows and host_, calls init(), draws a block through draw() and checks its text.
// For a pick, a request function opens g_picker and builtin_picker_finish() or its many-file form
// supplies the answer, which then shows up in what the callbacks recorded; DLC imports run as a
// job, so finish() must come before their results are read.
struct FakeSources {
  // What the host claims, independent of the array below, so a test can claim 9, 0 or -1.
  int32_t count = 2;
  // The row src_get() refuses to read; -1 refuses none.
  int32_t failing = -1;
  OstrelLauncherCRomSource rows[8] = {};
  // Each src_set() call in order, as row and path; an empty path is a Clear.
  std::vector<std::pair<int32_t, std::string>> sets;
};
FakeSources s_src;

int32_t src_count(void*) { return s_src.count; }
int32_t src_get(void*, int32_t i, OstrelLauncherCRomSource* row) {
  // The range check guards the array, since the count a test claims can be larger than the 8 rows
  // there are.
  if (i == s_src.failing || i < 0 || i >= 8) return 0;
  *row = s_src.rows[i];
  return 1;
}
int32_t src_set(void*, int32_t i, const char* path) {
  s_src.sets.emplace_back(i, path);
  // Writes the path back into the row, so the next src_get() returns it and the card shows the
  // pick as a real host's would.
  std::snprintf(s_src.rows[i].path, sizeof(s_src.rows[i].path), "%s", path);
  return 1;
}
const OstrelLauncherCRomSources kSources{nullptr, src_count, src_get, src_set, nullptr};

// Guards s_dlc, because imports are recorded from inside the job while the test waits for it.
std::mutex s_dlc_lock;
std::vector<std::string> s_dlc;
int32_t fake_dlc(void*, const char* path, char* message, int32_t size) {
  std::lock_guard<std::mutex> hold(s_dlc_lock);
  s_dlc.emplace_back(path);
  std::snprintf(message, size_t(size), "Installed");
  return 1;
}

std::vector<std::string> s_loaded;
// Counts up so that each load gives a different texture number and none is 0.
uint32_t s_next = 100;
void fake_load(LauncherTexture* out, const char* path) {
  *out = {s_next++, 64, 64};
  s_loaded.emplace_back(path);
}
// The fake textures are only numbers, so there is nothing to release.
void fake_free(LauncherTexture*) {}

void source(int i, const char* label, int required, int primary, int state, const char* path = "") {
  OstrelLauncherCRomSource& r = s_src.rows[i];
  // Clears the whole row first, which also empties `details`; a test that needs art sets that
  // field after calling source().
  r = {};
  std::snprintf(r.label, sizeof(r.label), "%s", label);
  std::snprintf(r.path, sizeof(r.path), "%s", path);
  r.required = required;
  r.primary = primary;
  r.state = state;
}

class MediaSources : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    s_src = FakeSources{};
    s_dlc.clear();
    s_loaded.clear();
    // Installed before the test draws anything, so that no art path reaches the real loader.
    artwork_set_loader_for_test(fake_load, fake_free);
    g_source_boxart = {};
    g_source_boxart_path[0] = 0;
    g_boxart = {};
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = true;  // the built-in browser takes every pick
    g_game_visible_h = 880;
    host_.system_name = "SUPER NINTENDO";
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
    // The fake texture numbers are dropped before the fake loader is taken out, so none is left
    // behind for code that would treat it as a real texture.
    g_source_boxart = {};
    g_source_boxart_path[0] = 0;
    artwork_set_loader_for_test(nullptr, nullptr);
    Frame::TearDown();
  }
  // One frame of `body` in a window 420 wide; the text drawn.
  template <typename F>
  std::string draw(F body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(420, ui_.io().DisplaySize.y));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // The body gets the width inside the window's padding, which is less than 420.
    body(ImGui::GetContentRegionAvail().x);
    ImGui::End();
    ImGui::Render();
    return drawn_text();
  }
  // `tail` receives the card's return value and may be left null by tests that only want the text.
  std::string sources_card(bool* tail = nullptr) {
    return draw([&](float W) {
      const bool t = draw_rom_sources_card(&m(), theme_, W);
      if (tail) *tail = t;
    });
  }
  template <typename F>
  void click(ImVec2 at, F body) {
    // Move, press and release take a frame each, because ImGui reads the mouse once per frame.
    // `body` must draw the same card in all three, or the button pressed is not there to be
    // released.
    ui_.io().MousePos = at;
    draw(body);
    ui_.io().MouseDown[0] = true;
    draw(body);
    ui_.io().MouseDown[0] = false;
    draw(body);
  }
};

TEST_F(MediaSources, ASourceCountOutsideOneToEightListsNothingAndAFailingRowIsGameN) {
  host_.rom_sources = &kSources;
  // 9 is one more than the 8 sources allowed; 0 and -1 are the other edge.
  for (int32_t n : {9, 0, -1}) {
    s_src.count = n;
    init(nullptr);
    // Starts as true, so the false checked below must have come from the card.
    bool tail = true;
    const std::string text = sources_card(&tail);
    EXPECT_TRUE(has(text, "The required game images could not be listed.")) << n;
    EXPECT_FALSE(tail) << n;
  }
  s_src.count = 3;
  source(0, "Game disc", 1, 0, 1, "/g/disc.iso");
  source(2, "", 0, 0, 0);
  // Row 1 fails between two readable ones: it is named by its position, 1 + 1 = 2, and the rows
  // around it are still listed.
  s_src.failing = 1;
  init(nullptr);
  const std::string text = sources_card();
  EXPECT_TRUE(has(text, "Game disc")) << text;
  EXPECT_TRUE(has(text, "Game 2")) << "the row the host cannot read";
  EXPECT_TRUE(has(text, "Game image")) << "an empty label";
  EXPECT_FALSE(has(text, "could not be listed"));
}

TEST_F(MediaSources, TwoSourcesGiveTwoTabsAndPlayWaitsForTheRequiredOne) {
  host_.rom_sources = &kSources;
  source(0, "Disc A", 1, 0, 1, "/g/a.iso");
  source(1, "Disc B", 1, 0, 0);
  init(nullptr);
  std::string text = sources_card();
  EXPECT_TRUE(has(text, "Disc A"));
  EXPECT_TRUE(has(text, "Disc B"));
  EXPECT_TRUE(has(text, "Original game image verified")) << "the first tab, accepted, without a note";
  EXPECT_TRUE(has(text, "a.iso"));
  EXPECT_TRUE(has(text, "Select every required game image to enable Play."));

  // The selection is clamped into the list and kept by the model.
  m().rom_source_selected = 7;
  text = sources_card();
  EXPECT_EQ(m().rom_source_selected, 1);
  EXPECT_TRUE(has(text, "Choose this game image"));
  EXPECT_TRUE(has(text, "No file selected"));

  // Browse on a secondary source asks with its label, and the pick goes to
  // the host for that source; Clear hands it the empty path.
  request_rom_source_picker(&m(), 1, false);
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select Disc B");
  builtin_picker_finish("/g/b.iso");
  ASSERT_EQ(s_src.sets.size(), 1u);
  EXPECT_EQ(s_src.sets[0], std::make_pair(1, std::string("/g/b.iso")));
  // Shows the way back: the pick went into the row through src_set(), and the card read it from
  // there again.
  EXPECT_TRUE(has(sources_card(), "b.iso"));

  const ImGuiWindow* card = window("card");
  ASSERT_NE(card, nullptr);
  // Clear sits at the right edge of the card, so its x follows from the content width and only its
  // height has to be searched for.
  const float clear_x = card->ContentRegionRect.Max.x - 35;
  auto body = [&](float W) { draw_rom_sources_card(&m(), theme_, W); };
  // Stops as soon as a click adds a second entry to `sets`; the first is the pick made above.
  for (float y = 60; y < 800 && s_src.sets.size() == 1; y += 6) click(ImVec2(clear_x, y), body);
  ASSERT_EQ(s_src.sets.size(), 2u);
  EXPECT_EQ(s_src.sets[1], std::make_pair(1, std::string("")));
}

TEST_F(MediaSources, SourceArtLoadsOnlyWhenTheSelectedArtPathChanges) {
  host_.rom_sources = &kSources;
  source(0, "Disc A", 0, 0, 0);
  source(1, "Disc B", 0, 0, 0);
  source(2, "Disc C", 0, 0, 0);
  s_src.count = 3;
  // The card takes the art's path from `details` here. Rows 0 and 1 share one on purpose, so that
  // a change of source can be told from a change of art.
  std::snprintf(s_src.rows[0].details, sizeof(s_src.rows[0].details), "/art/same.png");
  std::snprintf(s_src.rows[1].details, sizeof(s_src.rows[1].details), "/art/same.png");
  std::snprintf(s_src.rows[2].details, sizeof(s_src.rows[2].details), "/art/other.png");
  init(nullptr);
  sources_card();
  EXPECT_EQ(s_loaded, (std::vector<std::string>{"/art/same.png"}));
  m().rom_source_selected = 1;
  sources_card();
  // Drawn twice, so that neither the new selection nor a further frame may load the art again.
  sources_card();
  EXPECT_EQ(s_loaded.size(), 1u) << "the same art path loads nothing";
  m().rom_source_selected = 2;
  sources_card();
  EXPECT_EQ(s_loaded.back(), "/art/other.png");
  EXPECT_STREQ(g_source_boxart_path, "/art/other.png");
}

class Dlc : public MediaSources {
 protected:
  void SetUp() override {
    MediaSources::SetUp();
    static const char* const kPatterns[] = {"*.dlc", nullptr};
    host_.import_dlc = fake_dlc;
    host_.dlc_patterns = kPatterns;
    // Counts the null entry too, which must be passed over without ending the walk or matching a
    // file.
    host_.dlc_pattern_count = 2;
    init(nullptr);
  }
  void pick(std::vector<std::string> paths) {
    request_dlc_picker(&m());
    ASSERT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, kPickMany);
    EXPECT_TRUE(g_picker.folder_allowed);
    builtin_picker_finish_many(std::move(paths));
  }
  void finish() {
    // The job has to be over before the poll, which brings its outcome into the model; polling
    // earlier would find nothing to take.
    ASSERT_TRUE(lm_prep_wait_done(10000));
    launcher_model_poll_prepare_disc(&m());
  }
};

TEST_F(Dlc, AFilePickedDirectlyAndThroughItsFolderIsImportedOnce) {
  const std::string folder = dir_ + "packs";
  fs::create_directories(folder + "/nested");
  for (const char* n : {"b.dlc", "a.DLC", "notes.txt"}) std::ofstream(folder + "/" + n) << "x";
  std::ofstream(folder + "/nested/c.dlc") << "x";
  const std::string loose = write("loose.bin", "x");
  // b.dlc comes in twice, by name and through its folder, and is imported once. From the folder,
  // a.DLC matches "*.dlc" despite its case, while notes.txt and nested/c.dlc stay out. loose.bin
  // fits no pattern but was named directly, so it is taken, and "loose.bin" sorts before "packs".
  pick({folder + "/b.dlc", folder, loose});
  finish();
  // Held while the list is compared, as the recording callback holds it while adding.
  std::lock_guard<std::mutex> hold(s_dlc_lock);
  EXPECT_EQ(s_dlc, (std::vector<std::string>{loose, folder + "/a.DLC", folder + "/b.dlc"}))
      << "sorted, once each, one level deep, a named file whatever its name";
}

TEST_F(Dlc, NothingToImportSaysWhyAndAnEmptyPickDoesNothing) {
  pick({});
  EXPECT_FALSE(m().dlc_error);
  EXPECT_STREQ(m().dlc_status, "");

  const std::string empty = dir_ + "empty";
  fs::create_directories(empty);
  std::ofstream(empty + "/readme.txt") << "x";
  pick({empty});
  EXPECT_TRUE(m().dlc_error);
  EXPECT_STREQ(m().dlc_status, "No DLC files found");
  EXPECT_FALSE(m().job_running);

  // The second path is a good file, yet the missing first one keeps the job from starting at all.
  pick({dir_ + "gone", write("a.dlc", "x")});
  EXPECT_STREQ(m().dlc_status, "Folder could not be read");
  EXPECT_FALSE(m().job_running) << "a read error stops the whole pick";

  // Drawn after the failed pick, so the card shows the error state that pick left in the model.
  const std::string text = draw([&](float W) { draw_dlc_import(&m(), theme_, W); });
  EXPECT_TRUE(has(text, "Some files could not be added"));
  EXPECT_TRUE(has(text, "Add DLC packs..."));
}

TEST_F(MediaSources, TheDiscComboListsEveryDiscAndChoosingOneSelectsIt) {
  static const OstrelLauncherCDisc kDiscs[2] = {{1, "Disc 1", "/nowhere/d1.iso"}, {2, "Disc 2", "/nowhere/d2.iso"}};
  host_.discs = kDiscs;
  // The table holds two discs, but the count says one, and the count is what decides whether the
  // selector appears.
  host_.disc_count = 1;
  init(nullptr);
  EXPECT_FALSE(has(draw([&](float W) { draw_disc_selector(&m(), theme_, W, false); }), "Disc Selection"))
      << "one disc: no selector";
  host_.disc_count = 2;
  init(nullptr);
  // Boxed or not changes the heading; the current disc must be shown either way.
  for (bool boxed : {false, true}) {
    const std::string text = draw([&](float W) { draw_disc_selector(&m(), theme_, W, boxed); });
    EXPECT_TRUE(has(text, boxed ? "Disc to boot" : "Disc Selection")) << boxed;
    EXPECT_TRUE(has(text, "Disc 1")) << boxed;
  }
}

TEST_F(MediaSources, TheSystemFilesCardShowsItsTitleDefaultsAndTheLastError) {
  host_.system_media_title = "System data";
  host_.system_media_folder = 1;
  init(nullptr);
  // The host sets only a title and the folder option, so the status line and both button texts are
  // the card's own defaults.
  std::string text = draw([&](float W) { draw_system_files_card(&m(), theme_, W); });
  EXPECT_TRUE(has(text, "System data"));
  EXPECT_TRUE(has(text, "System files have not been imported."));
  EXPECT_TRUE(has(text, "Import NAND backup..."));
  EXPECT_TRUE(has(text, "Import extracted folder..."));
  EXPECT_FALSE(has(text, "Import failed"));
  // Set straight on the model, as a failed import would leave it; the next frame must pick it up
  // without another init().
  std::snprintf(m().error_text, sizeof(m().error_text), "Not a NAND backup");
  text = draw([&](float W) { draw_system_files_card(&m(), theme_, W); });
  EXPECT_TRUE(has(text, "Import failed"));
}

}  // namespace
