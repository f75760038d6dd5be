// The Custom Content view and its name dialog in the main frame, drawn
// without back ends over a fake importer; picks are taken by a hook and
// answered by the test.
#include "launcher/ui/pages/content/custom_content.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/content/custom_content.h"
#include "launcher/model/host_tables.h"
#include "tests/launcher/ui/frame/frame_fixture.h"

namespace {

// Plays the importer behind the Custom Content page, so each test can script its answers and then
// look at what was drawn, clicked and called. Free functions fill a table of C callbacks and share
// one Importer through s_imp; the fixture points the host at that table before the model is made.
// A test changes the importer, draws frames with show(), finds text through the glyph quads ImGui
// produced, and clicks at those positions. Pick requests land in s_picks instead of opening a
// picker, and answer() runs their callback. Each request has to be taken out before the next
// answer(), which accepts exactly one.
struct Call {
  std::string what, a, b, c;
};

// A scriptable importer: its rows, the status it reports and what it was asked.
struct Importer {
  std::vector<OstrelLauncherCCustomContentType> types;
  std::vector<OstrelLauncherCCustomContentEntry> entries;
  int32_t entry_count = -2;  // -2: the number of entries
  OstrelLauncherCCustomContentStatus status{};
  std::vector<OstrelLauncherCCustomContentReviewItem> fields;
  std::vector<OstrelLauncherCCustomContentOption> options;
  // Nonzero accepts the request and zero refuses it; the wording of a refusal comes from error,
  // which may stay empty.
  int32_t import_answer = 1, remove_answer = 1;
  std::string error;
  bool fill_all = false;  // every text of every row filled to its end
  std::vector<Call> calls;
  std::vector<OstrelLauncherCCustomContentSelection> submitted;
};
// The callbacks ignore their context argument and reach the importer through this pointer without
// a null check, so they may run only between SetUp, which sets it, and TearDown, which clears it.
Importer* s_imp = nullptr;

// N is deduced from the destination array, so a text that does not fit is cut to N - 1 bytes and
// still ends in a zero.
template <size_t N>
void put(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text);
}
// Overwrites every byte, terminators and integers included: no text in the row has an end of its
// own, and a 32-bit number becomes 0x78787878. Callers must set the numbers they depend on again
// afterwards.
template <typename Row>
void fill(Row* row) {
  std::memset(static_cast<void*>(row), 'x', sizeof(*row));
}

int32_t type_count(void*) { return int32_t(s_imp->types.size()); }
// An index out of range returns 0 and leaves the row untouched, as in the other getters here.
int32_t type_get(void*, int32_t i, OstrelLauncherCCustomContentType* row) {
  if (i < 0 || size_t(i) >= s_imp->types.size()) return 0;
  *row = s_imp->types[size_t(i)];
  return 1;
}
// Any value but -2 is passed on as it is, so a test can claim 1000 entries while holding two, or
// report -1.
int32_t entry_count(void*) { return s_imp->entry_count == -2 ? int32_t(s_imp->entries.size()) : s_imp->entry_count; }
int32_t entry_get(void*, int32_t i, OstrelLauncherCCustomContentEntry* row) {
  if (i < 0 || size_t(i) >= s_imp->entries.size()) return 0;
  *row = s_imp->entries[size_t(i)];
  if (s_imp->fill_all) {
    // Filling comes after the copy and wipes it, so the two flags are set back to plain 1 here.
    fill(row);
    row->removable = 1;
    row->active = 1;
  }
  return 1;
}
// Logs the type, path and name, leaving out the unnamed argument. Accepting moves the scripted
// state to 1, which the next poll reports; refusing leaves the state alone.
int32_t import_start(void*, const char* type, const char* path, const char*, const char* name) {
  s_imp->calls.push_back({"import", type, path, name});
  if (s_imp->import_answer) s_imp->status.state = 1;
  return s_imp->import_answer;
}
int32_t poll(void*, OstrelLauncherCCustomContentStatus* status) {
  *status = s_imp->status;
  if (s_imp->fill_all) {
    // Saved before fill(), which would otherwise turn both numbers into 0x78787878 and lose the
    // state the test asked for.
    const int32_t state = s_imp->status.state, progress = s_imp->status.progress;
    fill(status);
    status->state = state;
    status->progress = progress;
  }
  return 1;
}
int32_t open_folder(void*, const char* id) {
  s_imp->calls.push_back({"open", id, "", ""});
  return 1;
}
const char* last_error(void*) { return s_imp->error.c_str(); }
int32_t review_count(void*) { return int32_t(s_imp->fields.size()); }
int32_t review_get(void*, int32_t i, OstrelLauncherCCustomContentReviewItem* row) {
  if (i < 0 || size_t(i) >= s_imp->fields.size()) return 0;
  *row = s_imp->fields[size_t(i)];
  return 1;
}
// The review item is ignored, so all choice fields share one list of options. How many of them a
// field offers is set apart from this, in its option_count.
int32_t option_get(void*, const OstrelLauncherCCustomContentReviewItem*, int32_t j,
                   OstrelLauncherCCustomContentOption* row) {
  if (j < 0 || size_t(j) >= s_imp->options.size()) return 0;
  *row = s_imp->options[size_t(j)];
  return 1;
}
// Copies the array, so a test can look at the values after the call has returned. The scripted
// state does not move: a test that wants the review to end has to change it itself.
int32_t review_submit(void*, const OstrelLauncherCCustomContentSelection* values, int32_t count) {
  s_imp->submitted.assign(values, values + count);
  return 1;
}
int32_t review_cancel(void*) {
  s_imp->calls.push_back({"cancel", "", "", ""});
  return 1;
}
// Logs the id but keeps the row in entries, so the same entry is still listed, and can be removed
// again, whatever the answer was.
int32_t remove_entry(void*, const OstrelLauncherCCustomContentEntry* e) {
  s_imp->calls.push_back({"remove", e->id, "", ""});
  return s_imp->remove_answer;
}

// Outlives a single test, which is why SetUp empties it.
std::vector<PickRequest> s_picks;
void take_pick(LauncherModel*, PickRequest r) { s_picks.push_back(std::move(r)); }

// The id doubles as the label. A nonzero folder makes a type that picks a folder instead of a
// file, and a nonzero no_file one that is imported without any pick.
OstrelLauncherCCustomContentType type(const char* id, int32_t folder, const char* patterns = "",
                                      int32_t no_file = 0) {
  OstrelLauncherCCustomContentType t{};
  put(t.id, id);
  put(t.label, id);
  put(t.file_patterns, patterns);
  put(t.file_description, "Packs");
  t.folder = folder;
  t.no_file = no_file;
  return t;
}

OstrelLauncherCCustomContentEntry entry(const char* id, const char* name) {
  OstrelLauncherCCustomContentEntry e{};
  put(e.id, id);
  put(e.name, name);
  return e;
}

// The kinds used here are 0 for a text value, 1 for a choice among options and 2 for a file found
// with Browse.
OstrelLauncherCCustomContentReviewItem field(const char* key, const char* label, int32_t kind) {
  OstrelLauncherCCustomContentReviewItem f{};
  put(f.id, key);
  put(f.name, label);
  f.kind = kind;
  return f;
}

class CustomContent : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    s_imp = &imp_;
    s_picks.clear();
    // From here on a pick is recorded rather than shown; TearDown has to take the hook out again
    // because it is not part of the fixture object.
    content_pages_set_pick_hook(take_pick);
    table_.type_count = type_count;
    table_.type_get = type_get;
    table_.entry_count = entry_count;
    table_.entry_get = entry_get;
    table_.import_start = import_start;
    table_.poll = poll;
    table_.open_folder = open_folder;
    table_.last_error = last_error;
    table_.review_count = review_count;
    table_.review_get = review_get;
    table_.option_get = option_get;
    table_.review_submit = review_submit;
    table_.review_cancel = review_cancel;
    table_.remove = remove_entry;
    // These ids decide which types count as music: "music" gets the music pack title and
    // "music_dir" the music folder title, the latter only when the type really is a folder type.
    music_.pack_type = "music";
    music_.folder_type = "music_dir";
    host_.custom_content = &table_;
    host_.music = &music_;
  }
  void TearDown() override {
    content_pages_set_pick_hook(nullptr);
    // The picker's state is global too, so it is reset to keep one test's picker out of the next.
    g_picker = BuiltinPickerState{};
    s_imp = nullptr;
    Frame::TearDown();
  }
  // Two frames (the page's card takes its height from the frame before);
  // the text of the second.
  std::string show() {
    frame();
    return frame();
  }
  // The model on view 10.
  LauncherModel& open_page() {
    LauncherModel& model = init();
    launcher_model_set_view(&model, kLauncherViewCustomContent);
    EXPECT_EQ(model.view, kLauncherViewCustomContent);
    return model;
  }
  // The screen position of the first glyph of the nth `word` as the last
  // frame drew it (spaces draw nothing), in the windows whose name holds
  // `where`.
  static ImVec2 text_at(const std::string& word, const char* where = "", int nth = 0) {
    // Spaces leave no quad in the vertex buffer, so they are dropped from the searched word as
    // well: "Open folder" is looked up as "Openfolder".
    std::string bare;
    for (char c : word)
      if (c != ' ') bare += c;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      // ImGui keeps windows it no longer draws in this list, and their old vertices with them; the
      // Active test skips those.
      if (!w->Active || !std::strstr(w->Name, where)) continue;
      std::string text;
      // Holds one position per byte of text, not per glyph, so an offset returned by find() can
      // index it directly even after a character of several bytes.
      std::vector<ImVec2> at;
      const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
      // A glyph is four vertices, with opposite corners at i and i + 2, and is recognised by its
      // texture coordinates. Other shapes are passed one vertex at a time until a glyph lines up;
      // after a match, 3 here and 1 from the loop step over the whole quad.
      for (int i = 0; i + 3 < v.Size; ++i) {
        const ImFontGlyph* g = glyph_at(ImGui::GetFont(), v[i].uv, v[i + 2].uv);
        if (!g) continue;
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, g->Codepoint);
        text += utf8;
        for (size_t k = 0; utf8[k]; ++k) at.push_back(v[i].pos);
        i += 3;
      }
      // The count in nth runs on from one window to the next. Texts drawn one after another join
      // without a separator, so a search can span two widgets: "ImportCancel" finds an Import
      // button directly followed by Cancel.
      for (size_t found = text.find(bare); found != std::string::npos; found = text.find(bare, found + 1))
        if (nth-- == 0) return at[found];
    }
    return ImVec2(-1, -1);
  }
  // The colour of the first glyph of `word`.
  static ImU32 colour_of(const std::string& word, int nth = 0) {
    const ImVec2 p = text_at(word, "", nth);
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
      const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
      for (int i = 0; w->Active && i < v.Size; ++i)
        if (v[i].pos.x == p.x && v[i].pos.y == p.y && glyph_at(ImGui::GetFont(), v[i].uv, v[i + 2].uv))
          return v[i].col;
    }
    return 0;
  }
  static ImU32 packed(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }
  void click_text(const std::string& word, const char* where = "", int nth = 0) {
    const ImVec2 p = text_at(word, where, nth);
    // A missing word gives x = -1 and fails here. The assertion leaves only this helper, so the
    // test itself goes on without the click.
    ASSERT_GE(p.x, 0) << word << " is not drawn";
    // Moves off the glyph's top-left corner, so that the click lands inside the widget.
    click(ImVec2(p.x + 2, p.y + 4));
  }
  // The pick the page asked for, answered with `path`.
  void answer(const char* path) {
    ASSERT_EQ(s_picks.size(), 1u);
    // The request is moved out and the list emptied before the callback runs, so a new request
    // made by the callback would be kept. A null path stands for a cancelled pick.
    PickRequest r = std::move(s_picks.back());
    s_picks.clear();
    r.on_pick(path);
  }

  // GoogleTest builds a new fixture object for each test, so the importer and both tables start
  // from their defaults every time.
  Importer imp_;
  OstrelLauncherCCustomContent table_{};
  OstrelLauncherCMusicTable music_{};
};

TEST_F(CustomContent, ImportButtonsFollowTheTypesAndOpenFolderMovesUp) {
  // The type with the empty id is a file type; if it were counted, "Import..." would be drawn and
  // the check below would fail.
  imp_.types = {type("", 0), type("dir", 1), type("dir2", 1)};  // an empty id is left out
  open_page();
  std::string text = show();
  EXPECT_TRUE(has(text, "Custom Content"));
  EXPECT_TRUE(has(text, "Import folder..."));
  EXPECT_FALSE(has(text, "Import...")) << text;
  EXPECT_EQ(text_at("Open folder").y, text_at("Import folder...").y) << "beside it";
  EXPECT_TRUE(has(text, "No custom content installed yet."));

  // Added while the page is already open: the button has to appear without leaving the view.
  imp_.types.push_back(type("pack", 0));
  text = show();
  const ImVec2 file = text_at("Import..."), folder = text_at("Import folder..."), open = text_at("Open folder");
  EXPECT_EQ(file.y, folder.y);
  EXPECT_EQ(folder.y, open.y);
  EXPECT_LT(file.x, folder.x);
  EXPECT_LT(folder.x, open.x);
  click_text("Open folder");
  ASSERT_EQ(imp_.calls.size(), 1u);
  EXPECT_EQ(imp_.calls[0].what, "open");
  EXPECT_EQ(imp_.calls[0].a, "") << "the content root";

  // Without the type operations only Open folder stays.
  table_.type_get = nullptr;
  // The host holds a pointer to table_, so clearing a callback takes effect without a new init().
  text = show();
  EXPECT_FALSE(has(text, "Import folder..."));
  EXPECT_TRUE(has(text, "Open folder"));
}

// The name is the path's last component with trailing separators ignored. A file type also loses
// its last extension: "/packs/foo.pack.zip" gives "foo.pack.zip", then "foo.pack". If nothing
// usable is left, as with ".zip", "." or "..", the name is "Custom content".
TEST_F(CustomContent, APickSuggestsTheLastComponentAndOpensTheNameDialog) {
  const struct {
    int32_t folder;
    const char* path;
    const char* name;
  } cases[] = {
      {0, "/packs/foo.pack.zip", "foo.pack"},     // the last extension only
      {1, "/packs/Level One/", "Level One"},      // a folder ending in a separator
      {1, "C:\\packs\\Tunes\\\\", "Tunes"},       // Windows separators
      {1, "/packs/a.b.c", "a.b.c"},               // a folder keeps its dots
      {0, "/packs/.zip", "Custom content"},       // nothing before the extension
      {0, "x/", "x"},
      {1, ".", "Custom content"},
      {1, "/packs/..", "Custom content"},
      {0, "/packs/\xFF\xFE.zip", "\xFF\xFE"},     // not UTF-8: kept as it is
  };
  LauncherModel& model = open_page();
  for (const auto& c : cases) {
    content_pick(&model, type("t", c.folder));
    answer(c.path);
    EXPECT_STREQ(model.content_name, c.name) << c.path;
    EXPECT_STREQ(model.content_path, c.path);
    EXPECT_STREQ(model.content_type_id, "t");
    EXPECT_EQ(model.content_naming_open, 1);
    // No frame is drawn in this loop, so the dialog is closed by hand before the next case.
    model.content_naming_open = 0;
  }
  // A long name is cut to 127 bytes at a character's start.
  std::string long_name;
  // Each é takes two bytes, 200 in all. A cut at 127 would split the 64th character, so 63 whole
  // ones stay: 126 bytes.
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";  // é
  content_pick(&model, type("t", 1));
  answer(("/p/" + long_name).c_str());
  EXPECT_EQ(std::strlen(model.content_name), 126u);
  EXPECT_EQ(std::string(model.content_name), long_name.substr(0, 126));
  EXPECT_TRUE(imp_.calls.empty()) << "nothing imported before the dialog";
}

TEST_F(CustomContent, PickRequestsTitlesPatternsAndWhatACancelOrALongPathDoes) {
  LauncherModel& model = open_page();
  const struct {
    OstrelLauncherCCustomContentType type;
    int32_t kind;
    const char* title;
  } cases[] = {
      {type("pack", 0, " *.zip ,\t*.pack\t,, ,"), kPickOpen, "Import custom content"},
      {type("dir", 1), kPickFolder, "Import custom content folder"},
      {type("music", 0, "*.zip"), kPickOpen, "Import music pack"},
      {type("music_dir", 1), kPickFolder, "Import music folder"},
      {type("music_dir", 0), kPickOpen, "Import custom content"},  // the folder id on a file type
  };
  for (const auto& c : cases) {
    content_pick(&model, c.type);
    ASSERT_EQ(s_picks.size(), 1u) << c.title;
    EXPECT_EQ(s_picks[0].kind, c.kind) << c.title;
    EXPECT_EQ(s_picks[0].title, c.title);
    EXPECT_EQ(s_picks[0].filter_description, "Packs");
    s_picks.clear();
  }
  content_pick(&model, cases[0].type);
  // The commas make five pieces: " *.zip ", "\t*.pack\t", an empty one, a blank one and an empty
  // one. Two are left after trimming.
  EXPECT_EQ(s_picks[0].patterns, (std::vector<std::string>{"*.zip", "*.pack"})) << "trimmed, empty pieces dropped";

  answer(nullptr);  // cancelled
  content_pick(&model, cases[0].type);
  // An empty path is treated like a cancel: no dialog, no stored path.
  answer("");
  EXPECT_EQ(model.content_naming_open, 0);
  EXPECT_EQ(model.content_path[0], 0);

  // These are 1023 and 1024 bytes long with the slash, on either side of the limit: the first is
  // the longest path accepted.
  const std::string fits = "/" + std::string(1022, 'p'), too_long = "/" + std::string(1023, 'p');
  content_pick(&model, cases[0].type);
  answer(too_long.c_str());
  EXPECT_STREQ(model.content_message, "The selected path is too long to import.");
  EXPECT_EQ(model.content_naming_open, 0);
  content_pick(&model, cases[0].type);
  answer(fits.c_str());
  EXPECT_EQ(model.content_path, fits);
  EXPECT_EQ(model.content_message[0], 0) << "the message is cleared";
  EXPECT_EQ(model.content_naming_open, 1);
}

TEST_F(CustomContent, MusicAndNoFileTypesImportAtOnce) {
  imp_.types = {type("music", 0, "*.zip"), type("gen", 0, "", 1)};
  // The page is not opened first, because the pick itself has to switch to the Custom Content
  // view.
  LauncherModel& model = init();
  content_pick(&model, imp_.types[0]);
  answer("/music/Tunes.zip");
  EXPECT_EQ(model.view, kLauncherViewCustomContent);
  EXPECT_EQ(model.content_naming_open, 0);
  ASSERT_EQ(imp_.calls.size(), 1u);
  EXPECT_EQ(imp_.calls[0].what, "import");
  EXPECT_EQ(imp_.calls[0].a, "music");
  EXPECT_EQ(imp_.calls[0].b, "/music/Tunes.zip");
  // The suggested name goes straight to the importer, as a music type skips the name dialog.
  EXPECT_EQ(imp_.calls[0].c, "Tunes");

  // The accepted import left the state at 1. Setting it to 0 and polling brings the model back to
  // idle before the second import.
  imp_.status.state = 0;
  launcher_model_custom_content_poll(&model);
  launcher_model_set_view(&model, kLauncherViewDashboard);
  content_pick(&model, imp_.types[1]);
  EXPECT_TRUE(s_picks.empty()) << "no picker";
  EXPECT_EQ(model.view, kLauncherViewCustomContent);
  ASSERT_EQ(imp_.calls.size(), 2u);
  EXPECT_EQ(imp_.calls[1].a, "gen");
  EXPECT_EQ(imp_.calls[1].b, "");
}

TEST_F(CustomContent, TheNameDialogImportsRefusesAndCancels) {
  imp_.types = {type("pack", 0)};
  LauncherModel& model = open_page();
  content_pick(&model, imp_.types[0]);
  answer("/p/foo.pack.zip");
  std::string text = show();
  show();
  ASSERT_NE(window("Import custom content"), nullptr);
  EXPECT_TRUE(has(text, "foo.pack"));
  EXPECT_TRUE(has(text, "/p/foo.pack.zip"));
  EXPECT_TRUE(has(text, "This content will be checked before anything is installed."));
  EXPECT_FLOAT_EQ(window("Import custom content")->Size.x, 520);
  // ImGui's active item is the one taking keyboard input, so comparing ids proves that the player
  // can type at once.
  EXPECT_EQ(ImGui::GetActiveID(), window("Import custom content")->GetID("##content_name")) << "the name is focused";

  // An empty name greys Import (the field let go first: while it is being
  // edited it holds the text itself).
  ImGui::ClearActiveID();
  model.content_name[0] = 0;
  show();
  // The joined word singles out the button; "Import" alone would also match the dialog's title,
  // "Import custom content".
  click_text("ImportCancel", "Import custom content");
  EXPECT_TRUE(imp_.calls.empty());

  put(model.content_name, "Mine");
  // A refused start leaves the state unchanged and the name in place, so the same dialog can be
  // tried again below.
  imp_.import_answer = 0;
  imp_.error = "The pack is damaged.";
  show();
  click_text("ImportCancel", "Import custom content");
  ASSERT_EQ(imp_.calls.size(), 1u);
  EXPECT_EQ(imp_.calls[0].c, "Mine");
  EXPECT_EQ(model.content_naming_open, 1) << "a refusal keeps the dialog";
  EXPECT_TRUE(has(show(), "The pack is damaged."));

  imp_.import_answer = 1;
  click_text("ImportCancel", "Import custom content");
  EXPECT_EQ(model.content_naming_open, 0);
  frames(2);
  EXPECT_EQ(window("Import custom content"), nullptr);

  content_pick(&model, imp_.types[0]);
  // The import accepted above left the state at 1; back to idle before the dialog opens again.
  imp_.status.state = 0;
  answer("/p/other.zip");
  frames(2);
  click_text("Cancel", "Import custom content");
  EXPECT_EQ(model.content_naming_open, 0);
  frames(2);
  EXPECT_EQ(window("Import custom content"), nullptr);
}

TEST_F(CustomContent, TheStatusBlockFollowsTheStateAndPercent) {
  open_page();
  // States 1, 2 and 3 are running, complete and failed. An empty message falls back to the
  // standard title for the state, while "Unpacking" replaces it. Each state has its own theme
  // colour.
  const struct {
    int32_t state, progress;
    const char* title;
    const char* shown;
    KvqColor LauncherTheme::*colour;
  } cases[] = {
      {1, -50, "", "Importing custom content...", &LauncherTheme::accent},
      {1, 40, "Unpacking", "Unpacking", &LauncherTheme::accent},
      {2, -1, "", "Import complete.", &LauncherTheme::good},
      {3, -1, "", "Import failed.", &LauncherTheme::warn},
  };
  for (const auto& c : cases) {
    // Clears the whole status, so that a message from the case before cannot hide the fallback
    // title.
    imp_.status = {};
    imp_.status.state = c.state;
    imp_.status.progress = c.progress;
    put(imp_.status.message, c.title);
    const std::string text = show();
    EXPECT_TRUE(has(text, c.shown)) << c.shown;
    EXPECT_EQ(colour_of(c.shown), packed(theme_.*c.colour)) << c.shown;
  }
  imp_.status = {};
  imp_.status.state = 1;
  imp_.status.progress = -50;  // the model takes it as none
  EXPECT_TRUE(has(show(), "Working..."));
  // Progress above the range is held at 100, just as a negative one shows "Working..." in place of
  // a percentage.
  imp_.status.progress = 1000;
  EXPECT_TRUE(has(show(), "100%"));
  imp_.status.progress = 40;
  put(imp_.status.detail, "Reading the pack");
  const std::string text = show();
  EXPECT_TRUE(has(text, "40%"));
  EXPECT_TRUE(has(text, "Reading the pack"));
}

TEST_F(CustomContent, TheReviewEditsTheValueRowsAndSubmitsOrCancels) {
  imp_.fields = {field("title", "Title", 0), field("slot", "Slot", 1), field("cover", "", 2)};
  put(imp_.fields[0].summary, "Old title");
  put(imp_.fields[0].description, "Shown in the list.");
  // Has to agree with the three options set up below, since the page learns the number from the
  // field and not from the list.
  imp_.fields[1].option_count = 3;
  put(imp_.fields[1].summary, "zz");  // matches no choice
  put(imp_.fields[2].text_a, "*.png,,*.jpg");
  put(imp_.fields[2].text_b, "Pictures");
  imp_.options.resize(3);
  put(imp_.options[0].value, "a");
  put(imp_.options[0].label, "Slot A");
  put(imp_.options[1].value, "b");
  put(imp_.options[2].value, "c");
  put(imp_.options[2].label, "Slot C");
  // State 4 asks for a review; the model then loads the fields and keeps editable copies in
  // review_selections.
  imp_.status.state = 4;
  LauncherModel& model = open_page();
  std::string text = show();
  ASSERT_TRUE(model.review_loaded);
  EXPECT_TRUE(has(text, "Review your content"));
  EXPECT_TRUE(has(text, "Check the details below, then choose Import."));
  EXPECT_TRUE(has(text, "Old title"));
  EXPECT_TRUE(has(text, "Shown in the list."));
  EXPECT_TRUE(has(text, "zz")) << "the raw text when no choice matches";
  EXPECT_TRUE(has(text, "cover")) << "the key stands in for an empty label";
  // Changes the model's copy, not the importer's field: what the page shows and later submits
  // comes from that copy.
  put(model.review_selections[1].summary, "b");
  // The field's label "Slot" and the combo's text "b" are drawn next to each other and so read as
  // one word.
  EXPECT_TRUE(has(show(), "Slotb")) << "a choice without a label shows its value";
  put(model.review_selections[1].summary, "c");
  EXPECT_TRUE(has(show(), "SlotSlotC"));

  // The combo lists the choices and writes the picked value.
  click_text("Slot C", "/custom_content_page");
  // The open list is a window of its own, whose name ImGui starts with "##Combo_", so the search
  // is limited to that.
  click_text("Slot A", "##Combo_");
  EXPECT_STREQ(model.review_selections[1].summary, "a");

  click_text("Browse...");
  ASSERT_EQ(s_picks.size(), 1u);
  EXPECT_EQ(s_picks[0].title, "cover");
  EXPECT_EQ(s_picks[0].patterns, (std::vector<std::string>{"*.png", "", "*.jpg"})) << "split as given";
  EXPECT_EQ(s_picks[0].filter_description, "Pictures");
  // Copied because answer() moves the request away; its callback is run twice more below, with a
  // cancel and with a path of 1024 bytes.
  PickRequest browse = s_picks[0];
  answer("/pics/cover.png");
  EXPECT_STREQ(model.review_selections[2].value, "/pics/cover.png");
  browse.on_pick(nullptr);
  EXPECT_STREQ(model.review_selections[2].value, "/pics/cover.png") << "a cancel changes nothing";
  browse.on_pick(("/" + std::string(1023, 'p')).c_str());
  EXPECT_STREQ(model.content_message, "The selected path is too long.");
  EXPECT_STREQ(model.review_selections[2].value, "/pics/cover.png");
  EXPECT_TRUE(has(show(), "The selected path is too long."));

  click_text("ImportCancel", "/custom_content_page");
  // Untouched fields are submitted along with the edited ones: the title still holds the text it
  // was loaded with.
  ASSERT_EQ(imp_.submitted.size(), 3u);
  EXPECT_STREQ(imp_.submitted[0].id, "title");
  EXPECT_STREQ(imp_.submitted[0].summary, "Old title");
  EXPECT_STREQ(imp_.submitted[1].summary, "a");
  EXPECT_STREQ(imp_.submitted[2].value, "/pics/cover.png");
  // The fake's state is still 4 at this point, so this 1 was set by the model itself when the
  // submit was accepted.
  EXPECT_EQ(model.content_status.state, 1);

  // The state has to leave 4 and come back for the review to open a second time, now to be
  // cancelled.
  imp_.status.state = 1;
  show();
  imp_.status.state = 4;
  show();
  click_text("Cancel", "/custom_content_page");
  ASSERT_FALSE(imp_.calls.empty());
  EXPECT_EQ(imp_.calls.back().what, "cancel");
  // As with the submit, the fake did not change its state; the model went back to idle on its own.
  EXPECT_EQ(model.content_status.state, 0);
}

TEST_F(CustomContent, InstalledEntriesOpenTheirFoldersAndAreRemovedThroughTheDialog) {
  imp_.entries = {entry("e1", "First pack"), entry("e2", "")};
  put(imp_.entries[0].tag, "Music");
  put(imp_.entries[0].status, "Needs an update");
  imp_.entries[0].active = 1;
  put(imp_.entries[0].note, "Old format");
  put(imp_.entries[0].details, "Made for an older release.");
  imp_.entries[0].removable = 1;
  put(imp_.entries[1].status, "Installed");
  // Reads past the second row are refused by entry_get, so the page must cope with a count that
  // promises too much.
  imp_.entry_count = 1000;  // more than it can read
  LauncherModel& model = open_page();
  std::string text = show();
  EXPECT_TRUE(has(text, "First pack(Music)"));
  EXPECT_TRUE(has(text, "e2")) << "the id stands in for an empty name";
  EXPECT_TRUE(has(text, "Old format (?)"));
  // The first entry is active and its status takes the warning colour; the second is not, so its
  // status is muted.
  EXPECT_EQ(colour_of("Needs an update"), packed(theme_.warn));
  EXPECT_EQ(colour_of("Installed", 1), packed(theme_.text_muted)) << "after the heading";

  click_text("Open folder", "/custom_content_page");  // the page's own: the root
  // Match 0 is the page's own button and match 1 the first entry's, which is why the call below
  // carries "e1" and not the empty root id.
  click_text("folder", "/custom_content_page", 1);  // a small button clips its p
  ASSERT_EQ(imp_.calls.size(), 2u);
  EXPECT_EQ(imp_.calls[1].a, "e1");

  click_text("Remove...");
  text = show();
  ASSERT_NE(window("Remove content"), nullptr);
  EXPECT_TRUE(has(text, "Remove First pack?"));
  // With error still empty, a refused removal shows the page's standard message; further down, a
  // text in error takes its place.
  imp_.remove_answer = 0;
  click_text("RemoveCancel", "Remove content");
  EXPECT_EQ(imp_.calls.back().what, "remove");
  EXPECT_EQ(imp_.calls.back().a, "e1");
  EXPECT_STREQ(model.content_message, "Could not remove this pack.");
  frames(2);
  EXPECT_EQ(window("Remove content"), nullptr) << "closed either way";

  imp_.error = "The pack is in use.";
  // The button is still there because the fake never drops the row.
  click_text("Remove...");
  show();
  click_text("RemoveCancel", "Remove content");
  EXPECT_STREQ(model.content_message, "The pack is in use.");

  // A negative count is shown as an empty list, although two rows still exist.
  imp_.entry_count = -1;
  EXPECT_TRUE(has(show(), "No custom content installed yet."));
}

// Rows whose every text fills its field: each is ended inside it, so
// nothing past a row is read (the sanitizers watch) and what shows is cut.
TEST_F(CustomContent, RowsFilledToTheirEndsAreReadInsideThem) {
  OstrelLauncherCCustomContentType t;
  fill(&t);
  // fill() left both flags nonzero, which would make this a folder type that needs no file; zero
  // brings back the normal file pick.
  t.folder = 0;
  t.no_file = 0;
  imp_.types = {t};
  imp_.entries.resize(1);
  imp_.fill_all = true;
  imp_.status.state = 1;
  imp_.status.progress = 5;
  LauncherModel& model = open_page();
  const std::string text = show();
  // The importer's name has no terminator, so 127 characters is what is left once the row's text
  // is ended inside its field.
  EXPECT_TRUE(has(text, std::string(127, 'x'))) << "an entry's name";
  content_pick(&model, t);
  answer("/p/a.zip");
  // The type's id is cut in the same way, here to 95 characters, before the model stores it.
  EXPECT_EQ(std::strlen(model.content_type_id), 95u);

  // Unavailable: nothing is drawn, not even on view 10.
  table_.entry_get = nullptr;
  model.view = kLauncherViewCustomContent;
  show();
  EXPECT_EQ(child("custom_content_page"), nullptr);
}

}  // namespace
