// The save blocks of the game card drawn without back ends: the battery save
// row with its Import and Clear, the password line, the name that is cut to
// the room, and the native save import block of a game-image source.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model/content/save_import.h"
#include "launcher/model/media_options.h"
#include "launcher/ui/pages/game/save_import.h"
#include "launcher/ui/pickers/file_browser.h"
#include "tests/launcher/ui/frame/frame_fixture.h"

namespace {

// Fixture that draws the save row in a hand-placed window, moves and clicks a simulated mouse, and
// checks the result in the drawn text, the model, the global picker state and the files on disk. A
// test fills host_ first, calls init to build the model from it, and only then draws. Changing
// host_ later takes another init, as the tests that switch a path off show. The user's answer to
// the file picker is played by calling builtin_picker_finish, with a path for a pick and nullptr
// for a cancel.
class SaveRow : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    const char* display = getenv("DISPLAY");
    display_ = display ? display : "";
    // The environment belongs to the whole process, so the old value is kept in display_ and put
    // back in TearDown. With DISPLAY gone, Import opens the built-in picker, whose state the tests
    // can read.
    unsetenv("DISPLAY");
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
    save_ = dir_ + "saves/save.srm";
    // host_ holds a bare pointer into save_, so save_ must not be reassigned while the host is in
    // use. Only the path is set here; the file appears when make_save writes it.
    host_.native_save_path = save_.c_str();
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
    Frame::TearDown();
  }
  // The row in a window `width` wide, two frames; the text drawn.
  std::string row(float width = 380) {
    // The first frame's text is thrown away, because ImGui settles layout and hover from the frame
    // before.
    one(width);
    return one(width);
  }
  std::string one(float width) {
    ImGui::NewFrame();
    // Position and size are forced in every frame, so the points worked out by import_at and
    // clear_at stay true.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 400));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_save_row(&m(), theme_);
    ImGui::End();
    ImGui::Render();
    return drawn_text();
  }
  // Clicks at `at` over three frames.
  void click(ImVec2 at, float width = 380) {
    // ImGui fires a button when the mouse is released over the item it was pressed on, so hover,
    // press and release each need a frame of their own. The width must be the one the point was
    // computed for, or the buttons stand elsewhere.
    ui_.io().MousePos = at;
    one(width);
    ui_.io().MouseDown[0] = true;
    one(width);
    ui_.io().MouseDown[0] = false;
    one(width);
  }
  // Import and Clear stand 168 + spacing_sm from the right edge, 84 each.
  ImVec2 import_at(float width = 380) {
    const float right = width - ImGui::GetStyle().WindowPadding.x;
    // The 40 pixels lead from the left edge of an 84 wide button to about its middle.
    return ImVec2(right - 168 - theme_.spacing_sm + 40, line_y());
  }
  ImVec2 clear_at(float width = 380) {
    const float right = width - ImGui::GetStyle().WindowPadding.x;
    // Clear fills the last 84 pixels, so the point lies 44 pixels left of the content's right
    // edge.
    return ImVec2(right - 84 + 40, line_y());
  }
  // This hits the first line of the window only, so whatever a test clicks with it must be drawn
  // first.
  float line_y() const { return ImGui::GetStyle().WindowPadding.y + 15; }
  void make_save(size_t bytes) {
    mkdir((dir_ + "saves").c_str(), 0700);
    // Each save has its own letter, 'o' for the old one, 'n' for the new and 'w' for the wrong
    // size, so a later read tells which file ended up where.
    write("saves/save.srm", std::string(bytes, 'o'));
  }

  std::string display_, save_;
};

TEST_F(SaveRow, NoSaveYetThenAnImportOfTheRightSizeKeepsTheOldOneAsBak) {
  host_.native_save_size = 8192;
  init(nullptr);
  std::string text = row();
  EXPECT_TRUE(has(text, "Save"));
  EXPECT_TRUE(has(text, "no save yet"));
  // Clear is greyed without a save: a click does nothing.
  click(clear_at());
  EXPECT_TRUE(m().native_save_message[0] == 0);

  // The file is made after init and without a second one, so the row has to notice a save that
  // appears while the launcher runs.
  make_save(8192);
  const std::string good = write("mine.srm", std::string(8192, 'n'));
  click(import_at());
  ASSERT_TRUE(g_picker.open) << "Import asks through the picker";
  EXPECT_STREQ(g_picker.title, "Import SRAM save");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.srm", "*.sav"}));
  EXPECT_EQ(g_picker.filter_label, "Battery save (.srm .sav) (.srm, .sav)");
  // The import runs inside this call: the message and both files are checked before another frame
  // is drawn.
  builtin_picker_finish(good.c_str());
  EXPECT_STREQ(m().native_save_message, "Imported 8192 native save bytes.");
  EXPECT_EQ(read("saves/save.srm"), std::string(8192, 'n'));
  EXPECT_EQ(read("saves/save.srm.bak"), std::string(8192, 'o'));
  text = row();
  EXPECT_TRUE(has(text, "save.srm"));
  EXPECT_TRUE(has(text, "Imported 8192 native save bytes."));

  // 100 bytes against the 8192 of native_save_size: the size is checked before the save in place
  // is touched.
  const std::string wrong = write("wrong.srm", std::string(100, 'w'));
  click(import_at());
  builtin_picker_finish(wrong.c_str());
  EXPECT_STREQ(m().native_save_message, "Save import rejected: 100 bytes; expected 8192 native save bytes.");
  EXPECT_EQ(read("saves/save.srm"), std::string(8192, 'n')) << "the save is kept";
  click(import_at());
  builtin_picker_finish(nullptr);
  EXPECT_STREQ(m().native_save_message, "Save import rejected: 100 bytes; expected 8192 native save bytes.")
      << "a cancel changes nothing";

  click(clear_at());
  EXPECT_EQ(launcher_native_save_size(save_.c_str()), -1) << "Clear is lit with a save";
  // Clear moves the current save to the single backup, so the 'n' bytes replace the 'o' bytes that
  // the import had put there.
  EXPECT_EQ(read("saves/save.srm.bak"), std::string(8192, 'n'));
}

TEST_F(SaveRow, ImportIsGreyedWithoutASavePath) {
  // An empty path and a null one differ: empty keeps the row with Import greyed, null removes the
  // row altogether.
  host_.native_save_path = "";
  init(nullptr);
  EXPECT_TRUE(has(row(), "no save yet"));
  click(import_at());
  EXPECT_FALSE(g_picker.open);
  host_.native_save_path = nullptr;
  init(nullptr);
  EXPECT_EQ(row(), "\n") << "no battery save offered: no row";
}

TEST_F(SaveRow, ALongNameIsCutAtACharacterBoundaryToTheRoom) {
  // Two-byte characters stand at the front and three-byte ones near the end, so short and long
  // cuts both pass through places where a cut by bytes would split a character.
  const std::string name = "\xC3\xA9\xC3\xA9\xC3\xA9-a-long-battery-save-name-\xE2\x82\xAC\xE2\x82\xAC.srm";
  init(nullptr);
  // A frame has to run first, since ImGui::CalcTextSize measures with the current font.
  row();
  char out[192];
  save_row_fit_name(name.c_str(), 10000, out, sizeof(out));
  EXPECT_EQ(std::string(out), name) << "fits whole";
  const float full = ImGui::CalcTextSize(name.c_str()).x;
  // Starting one pixel below the full width means the name never fits whole, so every round must
  // end in the ellipsis.
  for (float room = full - 1; room > 0; room -= 3) {
    save_row_fit_name(name.c_str(), room, out, sizeof(out));
    const std::string s = out;
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.substr(s.size() - 3), "\xE2\x80\xA6") << room;
    // The ellipsis is kept even where it is wider than the room, so the bound is the larger of the
    // two widths.
    EXPECT_LE(ImGui::CalcTextSize(out).x, std::max(room, ImGui::CalcTextSize("\xE2\x80\xA6").x)) << room;
    const std::string kept = s.substr(0, s.size() - 3);
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
    if (!kept.empty()) {
      // UTF-8 continuation bytes have the form 10xxxxxx. A cut after the first byte of E2 82 AC
      // would leave 0x82 as the next byte, and 0x82 & 0xC0 is 0x80, which fails here.
      EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << "cut inside a character";
    }
  }
  save_row_fit_name(name.c_str(), 1, out, sizeof(out));
  EXPECT_STREQ(out, "\xE2\x80\xA6") << "no byte fits";

  // Drawn: a narrow card shows the cut name.
  mkdir((dir_ + "saves").c_str(), 0700);
  const std::string path = write("saves/" + name, "x");
  host_.native_save_path = path.c_str();
  init(nullptr);
  EXPECT_TRUE(has(row(), "-a-long"));
  EXPECT_FALSE(has(row(), ".srm")) << "cut before its end";
}

TEST_F(SaveRow, EditWithNoPasswordStartsEmptyAndCancelKeepsIt) {
  // Static because host_ keeps the pointer after the test body ends, while TearDown still runs.
  static std::string password_path;
  password_path = write("password.txt", "");
  host_.password_text_path = password_path.c_str();
  // Without the battery row the password line is the first in the window, which is where line_y()
  // points.
  host_.native_save_path = nullptr;
  init(nullptr);
  std::string text = row();
  EXPECT_TRUE(has(text, "Password"));
  EXPECT_TRUE(has(text, "(Not set)"));
  const float right = 380 - ImGui::GetStyle().WindowPadding.x;
  click(ImVec2(right - 40, line_y()));
  text = row();
  EXPECT_FALSE(has(text, "(Not set)")) << "editing";
  ImGuiWindow* w = window("card");
  ASSERT_NE(w, nullptr);
  ImGuiInputTextState* state = ImGui::GetInputTextState(w->GetID("##pwedit"));
  // ImGui keeps this state only for the active field, so null is accepted too. TextA counts the
  // closing zero, so a size of 1 is an empty text.
  EXPECT_TRUE(!state || state->TextA.Size <= 1) << "an empty field";
  EXPECT_TRUE(has(text, "Cancel"));
  // Cancel (the last 84 pixels) ends editing without a change.
  click(ImVec2(right - 40, line_y()));
  EXPECT_TRUE(has(row(), "(Not set)"));
  EXPECT_EQ(read("password.txt"), "");
}

// A host's save import for source 0: its offer and what it was asked.
struct Imports {
  static int32_t get(void*, int32_t source, OstrelLauncherCSaveImport* offer) {
    // Only source 0 has an offer; 0 tells the caller that there is none.
    if (source != 0) return 0;
    *offer = row;
    return 1;
  }
  static int32_t preview(void*, int32_t, const char*) { return 1; }
  static int32_t import(void*, int32_t, int32_t) { return 1; }
  static int32_t one(void*) { return 1; }
  static int32_t source(void*, int32_t, OstrelLauncherCRomSource*) { return 1; }
  static int32_t set(void*, int32_t, const char*) { return 1; }
  // Shared by all tests in the process, so each one resets it before filling it in.
  static inline OstrelLauncherCSaveImport row{};
};

// A preview asks for its block to come into view; the block scrolls to its
// top once the import is over, and only then.
TEST_F(SaveRow, AFinishedImportScrollsItsBlockIntoView) {
  Imports::row = OstrelLauncherCSaveImport{};
  Imports::row.id = 1;
  static OstrelLauncherCSaveImports table{};
  table.get = Imports::get;
  table.preview_file = Imports::preview;
  table.import_candidate = Imports::import;
  host_.save_imports = &table;
  static OstrelLauncherCRomSources sources{nullptr, Imports::one, Imports::source, Imports::set, nullptr};
  host_.rom_sources = &sources;
  init(nullptr);
  float scroll = -1;
  const auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Dummy(ImVec2(10, 600));  // the card above the block
    draw_native_save_import(&m(), theme_, 0, 380);
    // Room below the block: without it the scroll range would end before the block could reach the
    // top of the 200 pixel view.
    ImGui::Dummy(ImVec2(10, 600));
    scroll = ImGui::GetScrollY();
    ImGui::End();
    ImGui::Render();
  };
  launcher_model_save_import_preview(&m(), 0, "/saves/card.mcr");
  ASSERT_TRUE(m().save_scroll_requested);
  // ImGui applies a requested scroll when the window next begins, so one frame would not be enough
  // to see it.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(scroll, 0) << "not while the preview waits";
  // The test ends the operation by hand, as no host is there to report that the preview is done.
  m().save_operation = kLauncherSaveIdle;
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(m().save_scroll_requested);
  // The filler above is 600 pixels high, so a block at the top of the view means a scroll near
  // 600.
  EXPECT_GT(scroll, 500) << "the block at the top of the view";
}

TEST_F(SaveRow, TheImportBlockIsGreyedWhileAnImportIsPendingAndSaysAMessageOnce) {
  Imports::row = OstrelLauncherCSaveImport{};
  Imports::row.id = 1;
  Imports::row.state = 1;
  std::strcpy(Imports::row.path, "/saves/card.mcr");
  std::strcpy(Imports::row.detail, "This save belongs to another region.");
  static OstrelLauncherCSaveImports table{};
  table.get = Imports::get;
  table.preview_file = Imports::preview;
  table.import_candidate = Imports::import;
  host_.save_imports = &table;
  static OstrelLauncherCRomSources sources{nullptr, Imports::one, Imports::source, Imports::set, nullptr};
  host_.rom_sources = &sources;
  init(nullptr);
  const auto block = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    draw_native_save_import(&m(), theme_, 0, 380);
    ImGui::End();
    ImGui::Render();
    return drawn_text();
  };
  g_native_picker_failed = true;  // the desktop picker could not run
  // The model's message and the offer's detail carry the same sentence, and the block must print
  // it only once.
  std::strcpy(m().save_message, Imports::row.detail);
  m().save_pending_source = 0;
  std::string text = block();
  EXPECT_TRUE(has(text, "card.mcr"));
  // The drawn text comes without spaces, so a plain find needs the sentence without them.
  const std::string once = "Thissavebelongstoanotherregion.";
  ASSERT_NE(text.find(once), std::string::npos);
  EXPECT_EQ(text.find(once, text.find(once) + 1), std::string::npos) << "the note, not twice";
  EXPECT_TRUE(has(text, "Browse (built-in)"));

  // Pending: Choose Save, Clear and Browse (built-in) do nothing.
  for (int32_t state : {1, 2}) {
    m().save_operation = state;
    // The sweep presses every 6 pixels down a column at x 100, so the test need not know where
    // each button stands.
    for (float y = 0; y < 200; y += 6) {
      ui_.io().MousePos = ImVec2(100, y);
      block();
      ui_.io().MouseDown[0] = true;
      block();
      ui_.io().MouseDown[0] = false;
      block();
    }
    EXPECT_FALSE(g_picker.open) << state;
    EXPECT_EQ(m().save_operation, state);
  }
  m().save_operation = 0;
  // Stops at the first press that opens the picker, so no further click lands on it.
  for (float y = 0; y < 200 && !g_picker.open; y += 6) {
    ui_.io().MousePos = ImVec2(100, y);
    block();
    ui_.io().MouseDown[0] = true;
    block();
    ui_.io().MouseDown[0] = false;
    block();
  }
  ASSERT_TRUE(g_picker.open) << "idle: Choose Save asks";
  EXPECT_FALSE(m().save_scroll_requested);
  EXPECT_STREQ(g_picker.title, "Choose a native save");
  builtin_picker_finish("/saves/other.mcr");
  EXPECT_EQ(m().save_operation, kLauncherSavePreview) << "the pick goes to a preview";
  EXPECT_STREQ(m().save_pending_path, "/saves/other.mcr");
  host_.save_imports = nullptr;
  init(nullptr);
  EXPECT_EQ(block(), "\n") << "no offer, no block";
}

}  // namespace
