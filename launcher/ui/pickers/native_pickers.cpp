/*
 * Opens the platform's blocking dialogs for games, files, folders and save targets. The public
 * pick calls funnel into pick(), which empties the buffer and hands the patterns over as one
 * filter. Opening a file with patterns goes one step further: the chosen name is checked against
 * them afterwards, and a refusal goes out through notice(). The plain bool calls compare the try
 * result with 1, which hides why nothing was stored. The notice hook is the one thing kept between
 * calls.
 */
#include "launcher/ui/pickers/native_pickers.h"

#include <SDL.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "platform/dialog.h"

namespace {

LauncherPickerNoticeHook s_notice = nullptr;

bool has_text(const char* s) { return s && *s; }

bool is_catch_all(const char* p) { return std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0; }

// An installed hook replaces the message box completely. Without one, stderr is the last resort
// when SDL cannot show the box, so the text is not lost.
void notice(const char* title, const char* text) {
  if (s_notice) {
    s_notice(title, text);
    return;
  }
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr) != 0)
    std::fprintf(stderr, "[launcher] %s: %s\n", title, text);
}

// The patterns as one filter of the desktop dialog; none without patterns.
struct NativeFilter {
  std::string label, patterns;
  // Holds pointers into label and patterns of this same object, so neither string may change, and
  // the object may not be copied or moved, while the dialog uses it.
  PlatformFileFilter filter;
  int count = 0;
};

// Fills `out` in place and skips null and empty patterns: {"*.sfc", "", "*.smc"} becomes
// "*.sfc;*.smc".
void native_filter(NativeFilter* out, const char* const* patterns, int count, const std::string& label) {
  for (int i = 0; patterns && i < count; ++i) {
    if (!has_text(patterns[i])) continue;
    if (!out->patterns.empty()) out->patterns += ';';
    out->patterns += patterns[i];
  }
  out->label = label;
  // The pointers are taken last, because appending to a string can move its text.
  out->filter = {out->label.c_str(), out->patterns.c_str()};
  out->count = out->patterns.empty() ? 0 : 1;
}

// Puts the types in brackets after the description, as in "Game (.sfc, .smc)", or uses the types
// alone when there is none. The fixed buffer bounds the length of the label.
std::string filter_label(const char* const* patterns, int count, const char* description) {
  char types[512];
  launcher_file_types_text(patterns, count, types, sizeof(types));
  std::string label = has_text(description) ? std::string(description) + " (" + types + ")" : types;
  char cut[768];
  fixed_text_copy_utf8(cut, sizeof(cut), label.c_str());
  return cut;
}

int pick(PlatformPickKind kind, const char* title, const char* const* patterns, int count, const char* label,
         const char* start, char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  buffer[0] = 0;
  // A local is enough here, because the dialog blocks until the player has answered.
  NativeFilter filter;
  native_filter(&filter, patterns, count > 0 ? count : 0, label ? label : "");
  return platform_pick(kind, title, filter.count ? &filter.filter : nullptr, filter.count, start, buffer, size);
}

bool selftest_wanted() {
  const char* v = std::getenv("OSTREL_UI_PICKER_SELFTEST");
  return has_text(v) && std::strcmp(v, "0") != 0 && strcasecmp(v, "false") != 0;
}

}  // namespace

bool launcher_native_file_picker_available() { return true; }

void launcher_pickers_set_notice_hook(LauncherPickerNoticeHook hook) { s_notice = hook; }

// Catch-alls are noted but not listed, and repeats are dropped whatever their case: {"*.sfc",
// "*.SFC", "*"} gives ".sfc (other filenames also shown)".
void launcher_file_types_text(const char* const* patterns, int count, char* out, size_t size) {
  if (!out || size == 0) return;
  std::string text;
  bool catch_all = false;
  std::vector<const char*> seen;
  for (int i = 0; patterns && i < count; ++i) {
    const char* p = patterns[i];
    if (!has_text(p)) continue;
    // Tested before the "*." shortening below, which would otherwise show "*.*" as ".*".
    if (is_catch_all(p)) {
      catch_all = true;
      continue;
    }
    bool repeated = false;
    for (const char* s : seen) repeated = repeated || strcasecmp(s, p) == 0;
    if (repeated) continue;
    seen.push_back(p);
    if (!text.empty()) text += ", ";
    text += std::strncmp(p, "*.", 2) == 0 ? p + 1 : p;
  }
  if (text.empty())
    text = "Any file";
  else if (catch_all)
    text += " (other filenames also shown)";
  fixed_text_copy_utf8(out, size < 512 ? size : 512, text.c_str());
}

bool launcher_file_type_accepted(const char* name, const char* const* patterns, int count) {
  // Skips past the last slash or backslash, so a dot in a folder name is not taken for the
  // extension: "roms.v1/game" has none.
  const char* base = name ? name : "";
  for (const char* p = base; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  for (int i = 0; patterns && i < count; ++i) {
    const char* p = patterns[i];
    if (!has_text(p)) continue;
    if (is_catch_all(p)) return true;
    if (dot && std::strncmp(p, "*.", 2) == 0 && strcasecmp(p + 2, dot + 1) == 0) return true;
  }
  return false;
}

bool launcher_pick_rom(char* buffer, size_t size) {
  return pick(kPlatformPickOpen, "Select game file", nullptr, 0, nullptr, nullptr, buffer, size) == 1;
}

int launcher_try_pick_folder_in(const char* title, const char* default_folder, char* buffer, size_t size) {
  return pick(kPlatformPickFolder, has_text(title) ? title : "Select folder", nullptr, 0, nullptr, default_folder,
              buffer, size);
}

int launcher_try_pick_folder(const char* title, char* buffer, size_t size) {
  return launcher_try_pick_folder_in(title, nullptr, buffer, size);
}

bool launcher_pick_folder(const char* title, char* buffer, size_t size) {
  return launcher_try_pick_folder(title, buffer, size) == 1;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  const char* shown = has_text(title) ? title : "Select file";
  if (count < 0) count = 0;
  const std::string label = filter_label(patterns, count, description);
  const int r = pick(kPlatformPickOpen, shown, patterns, count, label.c_str(), nullptr, buffer, size);
  // A failure, a cancel or a call without patterns leaves nothing to check, so the dialog's own
  // answer goes back.
  if (r != 1 || count == 0) return r;
  if (launcher_file_type_accepted(buffer, patterns, count)) return 1;
  // The refused path is wiped, so that an answer of 0 comes with an empty buffer.
  buffer[0] = 0;
  char types[512];
  launcher_file_types_text(patterns, count, types, sizeof(types));
  const std::string text =
      std::string("This file type is not supported here.\nChoose a file with one of these extensions: ") + types;
  notice(shown, text.c_str());
  return 0;
}

bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                        char* buffer, size_t size) {
  return launcher_try_pick_file(title, patterns, count, description, buffer, size) == 1;
}

// The chosen name is not checked against the patterns afterwards, unlike in
// launcher_try_pick_file; the caller gets it as the dialog gave it.
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* default_path,
                                char* buffer, size_t size) {
  if (count < 0) count = 0;
  const std::string label = filter_label(patterns, count, nullptr);
  return pick(kPlatformPickSave, has_text(title) ? title : "Save file", patterns, count, label.c_str(), default_path,
              buffer, size);
}

bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* default_path,
                             char* buffer, size_t size) {
  return launcher_try_pick_save_file(title, patterns, count, default_path, buffer, size) == 1;
}

// Opens a real dialog and waits for it. True says that the test ran, not that a file was chosen.
bool launcher_file_picker_selftest() {
  if (!selftest_wanted()) return false;
  std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available() ? 1 : 0);
  char path[1024];
  const int r = launcher_try_pick_file("Select game file", nullptr, 0, "Any file", path, sizeof(path));
  std::printf("[picker-selftest] result=%d path=[%s]\n", r == 1 ? 1 : 0, r == 1 ? path : "");
  // No desktop dialog could be shown: the launcher would offer its own browser.
  std::printf("[picker-selftest] builtin_fallback=%s\n", r == -2 ? "yes" : "no");
  std::fflush(stdout);
  return true;
}
