#include "launcher/ui/pickers/file_browser.h"

#include <dirent.h>
#include <fcntl.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/pickers/native_pickers.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

BuiltinPickerState g_picker;
char g_pick_buf[1024];
bool g_native_picker_failed = false;

namespace {

constexpr size_t kPathMax = sizeof(BuiltinPickerState::folder) - 1;

// The listing of the folder last drawn, kept while the folder itself is
// unchanged (same file, same modification time) and asked the same way.
struct Listing {
  std::string folder;
  int32_t kind = -1;
  std::vector<std::string> patterns;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  bool opened = false;
  std::vector<PickerEntry> entries;
};
Listing s_listing;

bool is_folder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_regular(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string current_folder() {
  char cwd[4096];
  return getcwd(cwd, sizeof(cwd)) ? cwd : "/";
}

std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// Names are bytes; the screen needs UTF-8, so a byte that starts no valid
// character is shown as U+FFFD.
std::string utf8_display(const std::string& bytes) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      uint32_t cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok && c != 0) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void set_message(const char* text) { fixed_text_copy_utf8(g_picker.message, sizeof(g_picker.message), text); }

// Texts of at most kPathMax bytes only: a longer path would be stored cut and
// name another file.
bool store_path(char (&field)[1024], const std::string& path) {
  if (path.size() > kPathMax) {
    set_message("That path is too long to use here.");
    return false;
  }
  std::memcpy(field, path.c_str(), path.size() + 1);
  return true;
}

void refresh_listing() {
  Listing& l = s_listing;
  const std::string folder = g_picker.folder;
  struct stat st;
  const bool found = !folder.empty() && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (found && l.opened && l.folder == folder && l.kind == g_picker.kind && l.patterns == g_picker.patterns &&
      l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
      l.mtime.tv_nsec == st.st_mtim.tv_nsec)
    return;
  l = Listing{};
  l.folder = folder;
  l.kind = g_picker.kind;
  l.patterns = g_picker.patterns;
  DIR* dir = found ? opendir(folder.c_str()) : nullptr;
  if (!dir) return;
  l.opened = true;
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime = st.st_mtim;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The type follows links; a loop or a dangling link has none and is left out.
    bool folder_entry = e->d_type == DT_DIR;
    if (e->d_type != DT_DIR && e->d_type != DT_REG) {
      struct stat es;
      if (fstatat(dirfd(dir), e->d_name, &es, 0) != 0) continue;
      folder_entry = S_ISDIR(es.st_mode);
    }
    PickerEntry entry{join(folder, name), folder_entry, name, lower(name), ""};
    if (!entry.folder && (g_picker.kind == kPickFolder || !picker_matches(entry.path.c_str(), g_picker.patterns)))
      continue;
    entry.display = utf8_display(name);
    l.entries.push_back(std::move(entry));
  }
  closedir(dir);
  std::sort(l.entries.begin(), l.entries.end(), [](const PickerEntry& a, const PickerEntry& b) {
    if (a.folder != b.folder) return a.folder;
    return a.key < b.key;
  });
}

ImVec4 colour(const LauncherTheme* theme, KvqColor LauncherTheme::*member) {
  const LauncherTheme* t = theme ? theme : g_th;
  if (!t) return ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const KvqColor& c = t->*member;
  return ImVec4(c.r, c.g, c.b, c.a);
}

void open_folder(const std::string& path) {
  if (!store_path(g_picker.folder, path)) return;
  g_picker.name[0] = 0;
  g_picker.message[0] = 0;
}

void finish(bool modal, const char* path) {
  if (modal) ImGui::CloseCurrentPopup();
  builtin_picker_finish(path);
}

void finish_many(bool modal, std::vector<std::string> paths) {
  if (modal) ImGui::CloseCurrentPopup();
  builtin_picker_finish_many(std::move(paths));
}

}  // namespace

void builtin_picker_press_primary(bool modal) {
  const std::string folder = g_picker.folder;
  const std::string name = g_picker.name;
  if (g_picker.kind == kPickFolder) {
    if (is_folder(folder))
      finish(modal, folder.c_str());
    else
      set_message("Open an existing folder first.");
    return;
  }
  if (g_picker.kind == kPickSave) {
    if (name.empty() || name.back() == '/') {
      set_message("Type a file name to save as.");
      return;
    }
    const std::string path = name[0] == '/' ? name : join(folder, name);
    if (path.size() > kPathMax) {
      set_message("That path is too long to use here.");
      return;
    }
    const std::string parent = parent_of(path);
    if (!is_folder(parent.empty() ? folder : parent)) {
      set_message("That folder does not exist.");
      return;
    }
    if (!exists(path) || g_picker.overwrite_confirmed) {
      finish(modal, path.c_str());
      return;
    }
    g_picker.overwrite_confirmed = true;
    set_message("That file already exists. Press Overwrite to replace it.");
    return;
  }
  // A typed name is taken in the folder on screen, as the save form does.
  const std::string path = name.empty() || name[0] == '/' ? name : join(folder, name);
  if (path.size() <= kPathMax && is_regular(path) && picker_matches(path.c_str(), g_picker.patterns)) {
    finish(modal, path.c_str());
    return;
  }
  if (g_picker.filter_label.empty()) {
    set_message("Select an existing file of the right type.");
    return;
  }
  char text[256];
  std::snprintf(text, sizeof(text), "Select an existing file matching: %s", g_picker.filter_label.c_str());
  set_message(text);
}

namespace {

const char* primary_label() {
  if (g_picker.kind == kPickFolder) return "Use this folder";
  if (g_picker.kind == kPickSave) return g_picker.overwrite_confirmed ? "Overwrite" : "Save here";
  return "Use selected file";
}

void draw_rows(bool many) {
  const std::vector<PickerEntry>& entries = s_listing.entries;
  const float row_h = many ? ImGui::GetFrameHeight() : 0.0f;
  ImGuiListClipper clipper;
  clipper.Begin(int(entries.size()));
  const PickerEntry* chosen = nullptr;
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const PickerEntry& e = entries[size_t(i)];
      ImGui::PushID(e.path.c_str(), e.path.c_str() + e.path.size());
      if (e.folder) {
        if (text_selectable(("[Folder] " + e.display).c_str(), "row", false, ImVec2(0, row_h))) chosen = &e;
      } else if (many) {
        bool ticked = std::find(g_picker.selection.begin(), g_picker.selection.end(), e.path) != g_picker.selection.end();
        if (text_checkbox(e.display.c_str(), "row", &ticked)) chosen = &e;
      } else if (text_selectable(e.display.c_str(), "row", e.path == g_picker.name, ImVec2(0, row_h))) {
        chosen = &e;
      }
      ImGui::PopID();
    }
  }
  // After the rows: a folder row replaces the listing they are drawn from.
  if (chosen) {
    const PickerEntry entry = *chosen;
    builtin_picker_choose(entry);
  }
}

}  // namespace

bool picker_matches(const char* path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  const char* base = path ? path : "";
  for (const char* p = base; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const size_t n = std::strlen(base);
  auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // Whether the last `len` bytes of the name equal `tail`, letters folded.
  auto ends_with = [&](const char* tail, size_t len) {
    if (len > n) return false;
    for (size_t i = 0; i < len; ++i)
      if (folded(base[n - len + i]) != folded(tail[i])) return false;
    return true;
  };
  for (const std::string& p : patterns) {
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p.size() == n && ends_with(p.c_str(), n)) return true;
    if (p[0] == '*' && ends_with(p.c_str() + 1, p.size() - 1)) return true;
  }
  return false;
}

void ui_pick(LauncherModel* model, PickRequest request) {
  if (request.kind != kPickMany && launcher_native_file_picker_available()) {
    std::vector<const char*> list;
    for (const std::string& p : request.patterns) list.push_back(p.c_str());
    const char* const* patterns = list.empty() ? nullptr : list.data();
    const int count = int(list.size());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* start = request.start_path.empty() ? nullptr : request.start_path.c_str();
    const char* description = request.filter_description.empty() ? nullptr : request.filter_description.c_str();
    int r = -2;
    if (request.kind == kPickFolder)
      r = launcher_try_pick_folder_in(title, start, g_pick_buf, sizeof(g_pick_buf));
    else if (request.kind == kPickSave)
      r = launcher_try_pick_save_file(title, patterns, count, start, g_pick_buf, sizeof(g_pick_buf));
    else if (request.kind == kPickOpen)
      r = launcher_try_pick_file(title, patterns, count, description, g_pick_buf, sizeof(g_pick_buf));
    if (r == 0 || r == 1) {
      // The continuation may ask again, which rewrites g_pick_buf.
      const std::string path = r == 1 ? g_pick_buf : "";
      if (request.on_pick) request.on_pick(r == 1 ? path.c_str() : nullptr);
      return;
    }
    g_native_picker_failed = true;
  }
  open_builtin_picker(model, std::move(request));
}

namespace {

void pick_file_of_kind(LauncherModel* model, int32_t kind, const char* title, std::vector<std::string> patterns,
                       const char* filter_description, PickContinuation on_pick) {
  PickRequest r;
  r.kind = kind;
  r.title = title ? title : "";
  r.patterns = std::move(patterns);
  r.filter_description = filter_description ? filter_description : "";
  r.on_pick = std::move(on_pick);
  ui_pick(model, std::move(r));
}

}  // namespace

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                  const char* filter_description, PickContinuation on_pick) {
  pick_file_of_kind(model, kPickOpen, title, std::move(patterns), filter_description, std::move(on_pick));
}

void ui_pick_save_file(LauncherModel* model, const char* title, std::vector<std::string> patterns,
                       const char* filter_description, PickContinuation on_pick) {
  pick_file_of_kind(model, kPickSave, title, std::move(patterns), filter_description, std::move(on_pick));
}

void ui_pick_folder(LauncherModel* model, const char* title, PickContinuation on_pick) {
  PickRequest r;
  r.kind = kPickFolder;
  r.title = title ? title : "";
  r.on_pick = std::move(on_pick);
  ui_pick(model, std::move(r));
}

void open_builtin_picker(LauncherModel* model, PickRequest request) {
  g_picker = BuiltinPickerState{};
  g_picker.open = true;
  // A kind the browser has no form for is asked as one file to open.
  g_picker.kind = request.kind >= kPickOpen && request.kind <= kPickFolder ? request.kind : kPickOpen;
  g_picker.embedded = request.embedded;
  g_picker.patterns = std::move(request.patterns);
  g_picker.on_pick = std::move(request.on_pick);
  g_picker.folder_allowed = request.folder_allowed;
  g_picker.on_pick_many = std::move(request.on_pick_many);

  std::vector<const char*> list;
  for (const std::string& p : g_picker.patterns) list.push_back(p.c_str());
  char types[512];
  launcher_file_types_text(list.data(), int(list.size()), types, sizeof(types));
  const std::string label =
      request.filter_description.empty() ? std::string(types) : request.filter_description + " (" + types + ")";
  char cut[768];
  fixed_text_copy_utf8(cut, sizeof(cut), label.c_str());
  g_picker.filter_label = cut;

  const char* title = !request.title.empty()       ? request.title.c_str()
                      : g_picker.kind == kPickFolder ? "Select folder"
                      : g_picker.kind == kPickSave   ? "Save file"
                                                     : "Select file";
  fixed_text_copy_utf8(g_picker.title, sizeof(g_picker.title), title);

  std::string start;
  const char* rom = model ? launcher_model_rom_path(model) : nullptr;
  const char* appimage = std::getenv("OSTREL_APPIMAGE_PATH");
  const char* home = std::getenv("HOME");
  if (exists(request.start_path))
    start = request.start_path;
  else if (rom && is_regular(rom))
    start = rom;
  else if (appimage && *appimage && is_folder(parent_of(appimage)))
    start = parent_of(appimage);
  else if (home && *home)
    start = home;
  if (is_regular(start)) {
    if (g_picker.kind != kPickFolder && start.size() <= kPathMax)
      std::memcpy(g_picker.name, start.c_str(), start.size() + 1);
    start = parent_of(start);
  }
  if (!is_folder(start) || start.size() > kPathMax) start = current_folder();
  if (start.size() <= kPathMax) std::memcpy(g_picker.folder, start.c_str(), start.size() + 1);
  g_picker.focus_name = true;
}

void builtin_picker_choose(const PickerEntry& entry) {
  if (entry.folder) {
    open_folder(entry.path);
    return;
  }
  if (g_picker.kind == kPickMany) {
    auto it = std::find(g_picker.selection.begin(), g_picker.selection.end(), entry.path);
    if (it == g_picker.selection.end())
      g_picker.selection.push_back(entry.path);
    else
      g_picker.selection.erase(it);
    return;
  }
  if (g_picker.kind != kPickFolder && store_path(g_picker.name, entry.path)) g_picker.message[0] = 0;
}

const std::vector<PickerEntry>& builtin_picker_listing() {
  refresh_listing();
  return s_listing.entries;
}

void builtin_picker_finish(const char* path) {
  const std::string answer = path ? path : "";
  PickContinuation done = std::move(g_picker.on_pick);
  g_picker = BuiltinPickerState{};
  if (done) done(path ? answer.c_str() : nullptr);
}

void builtin_picker_finish_many(std::vector<std::string> paths) {
  PickManyContinuation done = std::move(g_picker.on_pick_many);
  g_picker = BuiltinPickerState{};
  if (done) done(std::move(paths));
}

void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool modal) {
  (void)model;
  const ImVec4 muted = colour(theme, &LauncherTheme::text_muted);
  ImGui::TextColored(colour(theme, &LauncherTheme::accent), "%s", g_picker.title);
  if (g_picker.kind != kPickMany)
    ImGui::TextColored(muted, "%s", "Built-in browser (no desktop file-picker service required)");
  if (!g_picker.filter_label.empty()) ImGui::TextColored(muted, "Showing: %s", g_picker.filter_label.c_str());
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::TextUnformatted("Folder");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof(g_picker.folder),
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_folder(g_picker.folder))
      g_picker.message[0] = 0;
    else
      set_message("That folder does not exist or cannot be opened.");
  }
  if (ImGui::Button("Up", ImVec2(82, 30))) {
    const std::string parent = parent_of(g_picker.folder);
    if (!parent.empty() && parent != g_picker.folder) open_folder(parent);
  }
  ImGui::SameLine();
  if (ImGui::Button("Home", ImVec2(82, 30))) {
    const char* home = std::getenv("HOME");
    if (home) open_folder(home);
  }

  refresh_listing();
  if (!s_listing.opened && !g_picker.message[0]) set_message("Unable to open this folder.");
  if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true)) draw_rows(g_picker.kind == kPickMany);
  ImGui::EndChild();
  if (!g_picker.open) return;  // a row cannot finish, but stay safe

  if (g_picker.kind == kPickOpen || g_picker.kind == kPickSave) {
    ImGui::TextUnformatted(g_picker.kind == kPickOpen ? "File" : "Save as");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (g_picker.focus_name) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus_name = false;
    }
    if (ImGui::InputText("##builtin_picker_selected", g_picker.name, sizeof(g_picker.name)))
      g_picker.overwrite_confirmed = false;
  }
  if (g_picker.kind != kPickMany) {
    if (g_picker.message[0]) ImGui::TextColored(colour(theme, &LauncherTheme::warn), "%s", g_picker.message);
    ImGui::Dummy(ImVec2(0, 6));
    if (ImGui::Button(primary_label(), ImVec2(180, 34))) {
      builtin_picker_press_primary(modal);
      return;
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110, 34))) finish(modal, nullptr);
    return;
  }
  ImGui::Text("%zu selected", g_picker.selection.size());
  if (ImGui::Button("Add selected", ImVec2(160, 34)) && !g_picker.selection.empty()) {
    finish_many(modal, g_picker.selection);
    return;
  }
  if (g_picker.folder_allowed) {
    ImGui::SameLine();
    if (ImGui::Button("Use this folder", ImVec2(160, 34))) {
      finish_many(modal, {std::string(g_picker.folder)});
      return;
    }
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(110, 34))) finish_many(modal, {});
}

void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme* theme) {
  if (!g_picker.open || g_picker.embedded) return;
  ImGui::OpenPopup("##builtin_picker_modal");
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
  if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr, ImGuiWindowFlags_NoMove)) {
    draw_builtin_rom_picker_contents(model, theme, true);
    ImGui::EndPopup();
  }
}
