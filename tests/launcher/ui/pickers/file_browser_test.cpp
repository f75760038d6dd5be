/*
 * Drives the built-in file browser and the choice between it and a desktop dialog. A PickRequest
 * goes in through ui_pick, which first tries a fake zenity script and falls back to the browser,
 * or straight into the browser through open_builtin_picker. The browser keeps its state in the
 * global g_picker, so the tests write its folder and name fields directly, press its buttons by
 * function call and read back the message. The answer comes through the request's continuation,
 * which the fixture records in answer_. The global state is reset around each test, because an
 * open request would otherwise carry over.
 */
#include "launcher/ui/pickers/file_browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/ui/pickers/native_pickers.h"
#include "support/fake_dialog.h"
#include <imgui_internal.h>

#include "support/imgui_headless.h"

namespace {

// What the continuation of a request was called with.
struct Answer {
  // Both kinds of continuation count here, so a test can prove that an answer came exactly once or
  // not at all.
  int calls = 0;
  // Tells a cancelled pick from an empty path, since both leave path empty.
  bool null = false;
  std::string path;
  std::vector<std::string> paths;
};

// Gives each test a folder of its own below the helper's directory. HOME is saved because some
// tests point it elsewhere, and the fake dialogs are scripts that the helper installs.
class FileBrowser : public fake_dialog::Helpers {
 protected:
  void SetUp() override {
    Helpers::SetUp();
    // The trailing slash lets file names be appended directly. Some expectations depend on whether
    // the browser keeps it.
    root_ = dir_ + "files/";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    const char* home = getenv("HOME");
    home_ = home ? home : "";
    // Refused file types raise a notice. This hook swallows it, so no message box can hold up the
    // run.
    launcher_pickers_set_notice_hook([](const char*, const char*) {});
    g_picker = BuiltinPickerState{};
    g_native_picker_failed = false;
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    launcher_pickers_set_notice_hook(nullptr);
    // An empty string stands for a HOME that was not set, so the variable is removed again and not
    // left behind as an empty one.
    if (home_.empty())
      unsetenv("HOME");
    else
      setenv("HOME", home_.c_str(), 1);
    Helpers::TearDown();
  }
  std::string file(const std::string& name, const std::string& text = "x") {
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before its path is returned.
    std::ofstream(root_ + name) << text;
    return root_ + name;
  }
  // Sets both continuations, so a test can change the kind freely and still see which answer
  // arrives. They capture the fixture and must not be called after the test has ended.
  PickRequest request(int32_t kind, std::vector<std::string> patterns = {}) {
    PickRequest r;
    r.kind = kind;
    r.patterns = std::move(patterns);
    r.start_path = root_;
    r.on_pick = [this](const char* path) {
      ++answer_.calls;
      answer_.null = path == nullptr;
      answer_.path = path ? path : "";
    };
    r.on_pick_many = [this](std::vector<std::string> paths) {
      ++answer_.calls;
      answer_.paths = std::move(paths);
    };
    return r;
  }
  std::vector<std::string> shown() {
    std::vector<std::string> names;
    for (const PickerEntry& e : builtin_picker_listing()) names.push_back((e.folder ? "[Folder] " : "") + e.display);
    return names;
  }
  // Fills the name field's buffer without drawing a frame, so nothing that happens on a real edit
  // in the field is triggered.
  void type_name(const std::string& name) { snprintf(g_picker.name, sizeof(g_picker.name), "%s", name.c_str()); }

  std::string root_, home_;
  Answer answer_;
};

}  // namespace

// Only a pattern of the form "*.ext" works as a wildcard; any other is compared with the whole
// file name, ignoring case. So "readme" matches README, "a?c" matches only a file of that very
// name, and "x*" and "*sfc" match none of the files here. No patterns, an empty one or "*.*" let
// everything through. The last extension decides: game.sfc.bak ends in .bak and fails "*.sfc".
TEST(PickerMatches, NamesAgainstPatterns) {
  const std::vector<std::string> roms = {"*.sfc", "*.smc"};
  struct Row {
    const char* path;
    std::vector<std::string> patterns;
    bool matches;
  } rows[] = {
      {"/r/GAME.SFC", roms, true},        {"/r/game.sfc.bak", roms, false}, {"/r/x.smc", roms, true},
      {"/r/anything", {}, true},          {"/r/anything", {""}, true},      {"/r/anything", {"*.*"}, true},
      {"/r/README", {"readme"}, true},    {"/r/a?c", {"a?c"}, true},        {"/r/abc", {"a?c"}, false},
      {"/r/x.sfc", {"x*"}, false},        {"/sfc/x", {"*sfc"}, false},      {"C:\\r\\X.SMC", roms, true},
  };
  for (const Row& row : rows) EXPECT_EQ(picker_matches(row.path, row.patterns), row.matches) << row.path;
}

TEST_F(FileBrowser, ADesktopDialogAnswersAtOnceAndNeverOpensTheBrowser) {
  const std::string touched = dir_ + "x";
  // zenity exits with 1 when the user cancels, which is an answer and no reason to open the
  // browser.
  fake("zenity", "exit 1");
  PickRequest r = request(kPickOpen, {"*.sfc"});
  // The title holds a shell command. If it ever went through a shell, the file would appear; it
  // has to reach the dialog letter for letter, and the stat() below has to fail.
  r.title = "$(touch " + touched + ")";
  ui_pick(nullptr, std::move(r));
  EXPECT_EQ(answer_.calls, 1);
  EXPECT_TRUE(answer_.null);
  EXPECT_FALSE(g_picker.open);
  EXPECT_FALSE(g_native_picker_failed);
  EXPECT_NE(args().find("--title=$(touch " + touched + ")\n"), std::string::npos) << args();
  struct stat st;
  EXPECT_NE(stat(touched.c_str(), &st), 0);

  // The dialog returns a .zip although only .sfc was asked for. The refusal is answered like a
  // cancel, so the caller is not left waiting.
  fake("zenity", "printf '/roms/game.zip\\n'");
  ui_pick(nullptr, request(kPickOpen, {"*.sfc"}));
  EXPECT_EQ(answer_.calls, 2);
  EXPECT_TRUE(answer_.null) << "a refused type answers nothing";
  EXPECT_FALSE(g_picker.open);

  // A save dialog opens at the request's start path.
  fake("zenity", "printf '/saves/new.srm\\n'");
  PickRequest save = request(kPickSave, {"*.srm"});
  save.start_path = "/saves/old.srm";
  ui_pick(nullptr, std::move(save));
  EXPECT_EQ(answer_.path, "/saves/new.srm");
  EXPECT_NE(args().find("--filename=/saves/old.srm\n"), std::string::npos) << args();
}

TEST_F(FileBrowser, WithoutADesktopDialogTheBrowserTakesTheRequest) {
  const std::string rom = file("game.sfc");
  // Three ways for the dialog to give no usable answer: no script at all, an exit code other than
  // cancel, and a path with a line break inside. The empty body has to come first, because a
  // script stays installed for the later rounds.
  for (const char* body : {"", "exit 5", "printf '/roms/a\\nb.sfc\\n'"}) {
    if (*body) fake("zenity", body);
    // The flag stays set once a dialog has failed, so each round clears it to prove its own
    // failure.
    g_native_picker_failed = false;
    PickRequest r = request(kPickOpen, {"*.sfc"});
    r.start_path = rom;
    r.filter_description = "SNES ROM";
    ui_pick(nullptr, std::move(r));
    EXPECT_EQ(answer_.calls, 0) << body;
    ASSERT_TRUE(g_picker.open) << body;
    EXPECT_TRUE(g_native_picker_failed);
    EXPECT_STREQ(g_picker.title, "Select file");
    EXPECT_EQ(g_picker.filter_label, "SNES ROM (.sfc)");
    EXPECT_EQ(g_picker.folder, root_.substr(0, root_.size() - 1)) << "a file starts the browser in its folder";
    EXPECT_EQ(g_picker.name, rom) << "with the file in the name field";
  }
  // An answer longer than any path the browser takes is refused, not cut.
  fake("zenity", "head -c 2000 /dev/zero | tr '\\0' a");
  // The script prints 2000 letters. This counts as a refused choice and not as a broken dialog, so
  // the caller gets null and the count rises to 1.
  ui_pick(nullptr, request(kPickOpen));
  EXPECT_EQ(answer_.calls, 1);
  EXPECT_TRUE(answer_.null);
  // The browser is still open from the loop above. Without this reset the next check for an open
  // browser would prove nothing.
  g_picker = BuiltinPickerState{};
  answer_ = {};
  // Several files always take the browser.
  fake("zenity", "printf '/a\\n'");
  ui_pick(nullptr, request(kPickMany));
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, kPickMany);
  EXPECT_EQ(answer_.calls, 0);
}

// The order is the request's start path, then HOME, then the working folder. A start path that
// does not exist is not shortened to its parent but passed over.
TEST_F(FileBrowser, TheStartFolderFallsBackInOrder) {
  setenv("HOME", root_.c_str(), 1);
  PickRequest r = request(kPickFolder);
  r.start_path = root_ + "missing";
  open_builtin_picker(nullptr, std::move(r));
  EXPECT_STREQ(g_picker.title, "Select folder");
  // A folder taken from HOME keeps its trailing slash, while the one cut from a file path above
  // had none.
  EXPECT_EQ(g_picker.folder, root_) << "HOME";
  setenv("HOME", (root_ + "missing").c_str(), 1);
  open_builtin_picker(nullptr, request(kPickSave));
  EXPECT_STREQ(g_picker.title, "Save file");
  PickRequest none = request(kPickSave);
  none.start_path.clear();
  open_builtin_picker(nullptr, std::move(none));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_STREQ(g_picker.folder, cwd) << "HOME names no folder: the current one";
}

TEST_F(FileBrowser, TheListingKeepsFoldersFirstAndMatchingFilesByName) {
  ASSERT_EQ(mkdir((root_ + "zeta").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root_ + "Alpha").c_str(), 0755), 0);
  file("b.SFC");
  file("a.sfc");
  file("game.sfc.bak");
  file("notes.txt");
  // The byte 0xFF is never valid in UTF-8. The row shows the replacement character in its place,
  // but its path keeps the raw byte, or the file could not be opened.
  file("bad\xff name.sfc");
  // A pipe is listed like a file and is only refused when it is opened. The link to itself and the
  // one to a missing target cannot be resolved and are left out, while the link to a folder counts
  // as a folder.
  ASSERT_EQ(mkfifo((root_ + "pipe.sfc").c_str(), 0644), 0);
  ASSERT_EQ(symlink("loop.sfc", (root_ + "loop.sfc").c_str()), 0);
  ASSERT_EQ(symlink("missing", (root_ + "dangling.sfc").c_str()), 0);
  ASSERT_EQ(symlink("zeta", (root_ + "link").c_str()), 0);
  open_builtin_picker(nullptr, request(kPickOpen, {"*.sfc"}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] link", "[Folder] zeta", "a.sfc", "b.SFC",
                                               "bad\xEF\xBF\xBD name.sfc", "pipe.sfc"}));
  const std::vector<PickerEntry>& rows = builtin_picker_listing();
  EXPECT_EQ(rows[5].path, root_ + "bad\xff name.sfc") << "picked by its bytes";

  // The folder kind lists no files at all, even if patterns are given.
  open_builtin_picker(nullptr, request(kPickFolder, {"*.sfc"}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] link", "[Folder] zeta"}));

  // A file added later shows: the folder's time changed.
  open_builtin_picker(nullptr, request(kPickOpen, {}));
  const size_t before = builtin_picker_listing().size();
  file("new.txt");
  // The listing is read again when the folder's modification time changes. Two changes in quick
  // succession could carry the same time, so it is moved five seconds ahead; UTIME_OMIT leaves the
  // access time alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
  utimensat(AT_FDCWD, root_.c_str(), times, 0);
  EXPECT_EQ(builtin_picker_listing().size(), before + 1);
}

TEST_F(FileBrowser, OpeningAFileChecksWhatIsThere) {
  ASSERT_EQ(mkdir((root_ + "sub").c_str(), 0755), 0);
  const std::string inner = root_ + "sub/game.sfc";
  std::ofstream(inner) << "x";
  file("GAME.SFC");
  ASSERT_EQ(mkfifo((root_ + "fifo.sfc").c_str(), 0644), 0);
  open_builtin_picker(nullptr, request(kPickOpen, {"*.sfc"}));
  const std::string refused = "Select an existing file matching: .sfc";
  struct Row {
    // An empty name, a pipe, a missing file and a folder: each is refused with the same message,
    // the browser stays open and no answer is sent.
    std::string typed;
    const char* message;
  } rows[] = {
      {"", refused.c_str()},
      {root_ + "fifo.sfc", refused.c_str()},
      {root_ + "missing.sfc", refused.c_str()},
      {root_ + "sub", refused.c_str()},
  };
  for (const Row& row : rows) {
    type_name(row.typed);
    builtin_picker_press_primary(false);
    EXPECT_STREQ(g_picker.message, row.message) << row.typed;
    EXPECT_EQ(answer_.calls, 0);
  }
  // A bare name is the browsed folder's file, not the working folder's.
  builtin_picker_choose({root_ + "sub", true, "sub", "sub", "sub"});
  // Entering a folder also clears the message left by the last refusal.
  EXPECT_STREQ(g_picker.message, "");
  EXPECT_EQ(g_picker.folder, root_ + "sub");
  type_name("game.sfc");
  builtin_picker_press_primary(false);
  EXPECT_EQ(answer_.calls, 1);
  EXPECT_EQ(answer_.path, inner);
  EXPECT_FALSE(g_picker.open);

  PickRequest plain = request(kPickOpen);
  open_builtin_picker(nullptr, std::move(plain));
  type_name(root_ + "missing");
  builtin_picker_press_primary(false);
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: Any file");
}

// Saving over a file takes two presses: the first only sets overwrite_confirmed and shows the
// question, the second answers. An edit of the name in between has to clear the flag, or the
// consent given for one file would count for another.
TEST_F(FileBrowser, SavingAsksBeforeOverwriting) {
  const std::string existing = file("slot.srm");
  open_builtin_picker(nullptr, request(kPickSave, {"*.srm"}));
  // A name that ends in a slash holds no file name and is treated like an empty one. A relative
  // folder is looked up below the browsed folder.
  struct Row {
    const char* typed;
    const char* message;
  } rows[] = {
      {"", "Type a file name to save as."},
      {"sub/", "Type a file name to save as."},
      {"nowhere/x.srm", "That folder does not exist."},
  };
  for (const Row& row : rows) {
    type_name(row.typed);
    builtin_picker_press_primary(false);
    EXPECT_STREQ(g_picker.message, row.message) << row.typed;
  }
  type_name("slot.srm");
  builtin_picker_press_primary(false);
  EXPECT_TRUE(g_picker.overwrite_confirmed);
  EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
  EXPECT_EQ(answer_.calls, 0);

  // An edit in the name field takes the confirmation back.
  imgui_test::Headless ui;
  auto draw = [] { draw_builtin_rom_picker_contents(nullptr, nullptr, false); };
  // Draws one frame with the ImGui log switched on and returns the text. It is copied before
  // LogFinish, which empties the buffer.
  auto buttons = [&] {
    std::string text;
    ui.frame([&] {
      ImGui::LogToBuffer();
      draw();
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  };
  const std::string asked = buttons();
  EXPECT_EQ(asked.find("Save here"), std::string::npos);
  EXPECT_NE(asked.find("Overwrite"), std::string::npos);
  // The focus asked for takes effect over the next frames, so a few are drawn before the key is
  // sent.
  g_picker.focus_name = true;
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the name field has the keyboard";
  ui.io().AddInputCharacter('x');
  ui.frame(draw);
  EXPECT_FALSE(g_picker.overwrite_confirmed);
  EXPECT_STREQ(g_picker.name, "x") << "the focused field starts with its text selected";
  EXPECT_NE(buttons().find("Save here"), std::string::npos) << "the primary button asks no more";

  type_name("slot.srm");
  // The edit took the consent back, so this press only asks again and the next one saves.
  builtin_picker_press_primary(false);
  builtin_picker_press_primary(false);
  EXPECT_EQ(answer_.calls, 1);
  EXPECT_EQ(answer_.path, existing);

  open_builtin_picker(nullptr, request(kPickSave));
  type_name("new.srm");
  builtin_picker_press_primary(false);
  EXPECT_EQ(answer_.path, root_ + "new.srm") << "a new name needs no confirmation";
}

TEST_F(FileBrowser, ChoosingSeveralFiles) {
  const std::string a = file("a.sfc"), b = file("b.sfc");
  PickRequest r = request(kPickMany, {"*.sfc"});
  r.folder_allowed = true;
  open_builtin_picker(nullptr, std::move(r));
  // A copy, so the rows stay the same while the choices change the browser's state.
  const std::vector<PickerEntry> rows = builtin_picker_listing();
  ASSERT_EQ(rows.size(), 2u);
  // Choosing a row toggles it. The selection runs b, then b a, then a once b is unticked, then a
  // b: a file ticked again goes to the end.
  builtin_picker_choose(rows[1]);
  builtin_picker_choose(rows[0]);
  builtin_picker_choose(rows[1]);
  builtin_picker_choose(rows[1]);
  EXPECT_EQ(g_picker.selection, (std::vector<std::string>{a, b})) << "unticking keeps the rest in order";
  builtin_picker_finish_many(g_picker.selection);
  EXPECT_EQ(answer_.paths, (std::vector<std::string>{a, b}));

  open_builtin_picker(nullptr, request(kPickMany));
  // With several files a cancel is an empty list and not null, and the continuation is still
  // called.
  builtin_picker_finish_many({});
  EXPECT_EQ(answer_.calls, 2);
  EXPECT_TRUE(answer_.paths.empty()) << "Cancel answers an empty list";
}

TEST_F(FileBrowser, FolderKindAndTheFinishingCalls) {
  open_builtin_picker(nullptr, request(kPickFolder));
  // Overwriting the field stands for a folder that vanished after the browser opened; it is
  // checked again at the press.
  snprintf(g_picker.folder, sizeof(g_picker.folder), "%s", (root_ + "gone").c_str());
  builtin_picker_press_primary(false);
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
  snprintf(g_picker.folder, sizeof(g_picker.folder), "%s", root_.c_str());
  builtin_picker_press_primary(false);
  EXPECT_EQ(answer_.path, root_);

  // A continuation may open the browser again; the new request stands.
  PickRequest first = request(kPickOpen);
  // The state has to be closed before the continuation runs. If the browser closed itself
  // afterwards, it would wipe out the request that was just opened.
  first.on_pick = [this](const char*) {
    ++answer_.calls;
    open_builtin_picker(nullptr, request(kPickSave));
  };
  open_builtin_picker(nullptr, std::move(first));
  builtin_picker_finish(nullptr);
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, kPickSave);
  // Replacing a request drops the old continuation without calling it.
  const int calls = answer_.calls;
  open_builtin_picker(nullptr, request(kPickOpen));
  EXPECT_EQ(answer_.calls, calls);
}

TEST_F(FileBrowser, BadFoldersAndLongTexts) {
  imgui_test::Headless ui;
  auto draw = [] { draw_builtin_rom_picker_contents(nullptr, nullptr, false); };
  open_builtin_picker(nullptr, request(kPickOpen));
  // The field is changed behind the browser's back, and the failure only shows once a frame tries
  // to list the folder.
  snprintf(g_picker.folder, sizeof(g_picker.folder), "%s", (root_ + "none").c_str());
  ui.frame(draw);
  EXPECT_STREQ(g_picker.message, "Unable to open this folder.");
  EXPECT_TRUE(builtin_picker_listing().empty());

  // 1023 characters and the terminator make 1024 bytes. The frame only has to get through drawing
  // such a folder.
  std::string long_folder(1023, 'a');
  long_folder[0] = '/';
  memcpy(g_picker.folder, long_folder.c_str(), long_folder.size() + 1);
  ui.frame(draw);

  // A row whose path would not fit the name field is refused, not cut.
  open_builtin_picker(nullptr, request(kPickOpen));
  // The folder's own length is subtracted, so the whole path is 1100 characters wherever the
  // temporary folder lies. The entry is handed over directly, since no such file needs to exist.
  const std::string too_long = root_ + std::string(1100 - root_.size(), 'b');
  builtin_picker_choose({too_long, false, "b", "b", "b"});
  EXPECT_STREQ(g_picker.name, "");
  EXPECT_STRNE(g_picker.message, "");
}

TEST_F(FileBrowser, TheModalDrawsTwentyThousandEntries) {
  for (int i = 0; i < 20000; ++i) std::ofstream(root_ + "f" + std::to_string(i) + ".sfc");
  // ImGui hides the part of a label after "##" and takes "###" as the start of an id, so such file
  // names have to get through the list without upsetting it.
  file("odd ## name.sfc");
  file("x###y.sfc");
  imgui_test::Headless ui;
  open_builtin_picker(nullptr, request(kPickOpen, {"*.sfc"}));
  EXPECT_EQ(builtin_picker_listing().size(), 20002u);
  bool popup = false;
  for (int i = 0; i < 3; ++i)
    ui.frame([&] {
      draw_builtin_picker_modal(nullptr, nullptr);
      // Asked inside the frame and right after drawing, because a popup's id depends on the window
      // that is current. The last of the three frames decides.
      popup = ImGui::IsPopupOpen("##builtin_picker_modal");
    });
  EXPECT_TRUE(g_picker.open);
  EXPECT_TRUE(popup);
}
