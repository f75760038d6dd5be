// Pick requests and the launcher's own file browser. A page describes the
// file or folder it needs in a PickRequest and hands it to ui_pick, which
// asks the desktop's dialog first; for several files, or when no desktop
// dialog can be shown, the built-in ImGui browser takes the same request.
// The answer reaches the requester once, through the request's continuation:
// a path (or list), or null (an empty list) on cancel. Invalid choices never
// finish the browser; they only set its message line. One browser exists at
// a time (g_picker). Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

enum PickKind : int32_t { kPickOpen = 0, kPickMany = 1, kPickSave = 2, kPickFolder = 3 };

using PickContinuation = std::function<void(const char* path)>;
using PickManyContinuation = std::function<void(std::vector<std::string> paths)>;

struct PickRequest {
  int32_t kind = kPickOpen;
  std::string title;                  // empty: the default title
  std::vector<std::string> patterns;  // empty: every file
  std::string filter_description;     // "SNES ROM (.sfc .smc .fig .swc)"
  std::string start_path;             // file or folder the browser starts at
  bool embedded = false;              // drawn inside the setup wizard
  PickContinuation on_pick;
  bool folder_allowed = false;  // kind 1: "Use this folder" too
  PickManyContinuation on_pick_many;
};

struct BuiltinPickerState {
  bool open = false;
  bool embedded = false;
  bool focus_name = false;
  int32_t kind = kPickOpen;
  char title[96] = "Select file";
  char folder[1024] = {};
  char name[1024] = {};
  char message[256] = {};
  bool overwrite_confirmed = false;
  std::vector<std::string> patterns;
  std::string filter_label;
  PickContinuation on_pick;
  bool folder_allowed = false;
  std::vector<std::string> selection;
  PickManyContinuation on_pick_many;
};

// One row of the listing: the entry's path and whether it is a folder, with
// its name as the folder holds it (bytes) and as shown (UTF-8, a byte that
// starts no character as U+FFFD).
struct PickerEntry {
  std::string path;
  bool folder;
  std::string name;
  std::string key;  // the name with ASCII letters lower-cased, for sorting
  std::string display;
};

extern BuiltinPickerState g_picker;
extern char g_pick_buf[1024];
// Set the first time a desktop dialog fails; the game page adapts to it.
extern bool g_native_picker_failed;

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_description, PickContinuation on_pick);
void ui_pick_save_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                       const char* filter_description, PickContinuation on_pick);
void ui_pick_folder(LauncherModel* model, const char* title, PickContinuation on_pick);

void open_builtin_picker(LauncherModel* model, PickRequest request);
// Draws the browser into the current window; `modal` when that window is the
// browser's popup (finishing then closes it).
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool modal);
// The browser's popup, centred and 720 wide, while an unembedded browser is
// open; the main frame calls it in its modal stack.
void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme* theme);
void builtin_picker_finish(const char* path);
// What the rows and the primary button of the open browser do.
void builtin_picker_choose(const PickerEntry& entry);
void builtin_picker_press_primary(bool modal);
// The open browser's listing of its folder as it stands: folders first, then
// by lower-cased name; re-read only when the folder changed.
const std::vector<PickerEntry>& builtin_picker_listing();
void builtin_picker_finish_many(std::vector<std::string> paths);

// Whether the file name of `path` matches one of the patterns: "*", "*.*"
// and "" match all, "*rest" matches names ending in rest, any pattern matches
// a name equal to it; ASCII letters compared without case. An empty list
// matches every name.
bool picker_matches(const char* path, const std::vector<std::string>& patterns);
