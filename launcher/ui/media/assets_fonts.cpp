/*
 * Turns asset names into full paths and sets up ImGui's fonts, style and display size for the
 * launcher. The path half hangs on one stored folder, which asset() sends through a resolver that
 * remembers its last answer. The drawing half starts at apply_scale: it clears the shared atlas,
 * adds the base font and then those merged into it, builds, replaces the texture and ends with the
 * style. apply_logical_display corrects ImGui's input values for one frame at a time.
 */
#include "launcher/ui/media/assets_fonts.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "launcher/ui/launcher_platform_sdl.h"
#include "launcher/ui/media/emoji.h"
#include "launcher/ui/theme.h"

namespace {

std::string s_assets_directory;

// The resolver's cache: the last input and its answer.
bool s_have = false;
std::string s_key;
std::string s_val;

// asset() sizes its buffer as this plus one, so an answer always fits: at most 4087 + 7 = 4094
// characters with "/assets" added, 4095 without.
constexpr size_t kResolveMax = 4095;
constexpr size_t kAssetsParentMax = 4087;  // room for "/assets"

bool s_noted = false;  // the emoji backend note, once per process

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_open(const char* path) {
  if (!path || !*path) return false;
  FILE* f = std::fopen(path, "rbe");
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Expects backslashes already turned into slashes: "C:/x" counts as absolute, "C:x" does not.
// Setting bit 0x20 folds the drive letter to lower case.
bool absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return true;
  return p.size() >= 3 && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' && p[2] == '/';
}

ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

// Inclusive pairs ended by a zero. The atlas keeps the pointer until Build, so these arrays must
// outlive apply_scale's calls.
const uint16_t kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const uint16_t kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                  0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

void launcher_backend_set_assets_directory(const char* folder) { s_assets_directory = folder ? folder : ""; }
const char* launcher_backend_assets_directory() { return s_assets_directory.c_str(); }

size_t launcher_assets_dir_resolve(const char* folder, char* out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  if (!folder || !*folder) return 0;
  // The cache compares the text as passed, before trimming. An "assets" folder created later goes
  // unnoticed until another input replaces the entry.
  if (!s_have || s_key != folder) {
    const size_t n = std::strlen(folder);
    if (n > kResolveMax) return 0;
    std::string v(folder, n);
    while (v.size() > 1 && (v.back() == '/' || v.back() == '\\')) v.pop_back();
    if (v.size() <= kAssetsParentMax && is_folder(v + "/assets")) v += "/assets";
    s_key = folder;
    s_val = v;
    s_have = true;
  }
  // The terminator needs a byte too: an answer of 10 characters fails with size 10 and passes with
  // 11.
  if (s_val.size() >= size) return 0;
  std::memcpy(out, s_val.c_str(), s_val.size() + 1);
  return s_val.size();
}

std::string normalized_path(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string asset(const char* path) {
  const std::string p = normalized_path(path);
  if (absolute(p)) return p;
  if (s_assets_directory.empty()) {
    std::string base;
    // SDL allocates this text and the caller frees it. Null leaves the base empty, so the path
    // stays relative.
    if (char* b = SDL_GetBasePath()) {
      base = normalized_path(b);
      SDL_free(b);
    }
    if (!base.empty() && base.back() != '/' && !p.empty()) base += '/';
    return base + p;
  }
  char resolved[kResolveMax + 1];
  if (!launcher_assets_dir_resolve(s_assets_directory.c_str(), resolved, sizeof(resolved))) return p;
  namespace fs = std::filesystem;
  const fs::path folder(resolved);
  fs::path full;
  // With the folder resolved to "/opt/game/assets", "assets/a.png" gives "/opt/game/assets/a.png"
  // and "data/b" gives "/opt/game/data/b".
  if (p.compare(0, 7, "assets/") == 0)
    full = folder / p.substr(7);
  else
    full = folder.parent_path() / p;
  return full.generic_string();
}

void merge_font_if_present(const char* path, float size, float density, const uint16_t* ranges) {
  if (!can_open(path)) return;
  ImFontConfig cfg;
  cfg.MergeMode = true;
  cfg.OversampleH = cfg.OversampleV = 2;
  cfg.PixelSnapH = true;
  ImGui::GetIO().Fonts->AddFontFromFileTTF(path, size * density, &cfg, ranges);
}

void launcher_style_from_theme(const LauncherTheme* t) {
  // Starting from a fresh style drops whatever the last theme set, so repeated calls do not build
  // up.
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  if (t) {
    style.WindowPadding = ImVec2(t->window_padding, t->window_padding);
    style.FramePadding = ImVec2(t->spacing_md, t->spacing_sm);
    style.ItemSpacing = ImVec2(t->spacing_md, t->spacing_sm);
    style.WindowRounding = style.ChildRounding = t->window_rounding;
    style.FrameRounding = style.GrabRounding = t->frame_rounding;
    style.ChildBorderSize = style.FrameBorderSize = 1.0f;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = col(t->text);
    c[ImGuiCol_TextDisabled] = col(t->text_muted);
    c[ImGuiCol_WindowBg] = col(t->background);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = col(t->panel);
    c[ImGuiCol_Border] = col(t->border);
    c[ImGuiCol_FrameBg] = col(t->control);
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = col(t->control_hovered);
    c[ImGuiCol_ScrollbarBg] = col(t->panel);
    c[ImGuiCol_ScrollbarGrab] = col(t->border);
    c[ImGuiCol_ScrollbarGrabHovered] = col(t->control_hovered);
    c[ImGuiCol_CheckMark] = col(t->accent);
    c[ImGuiCol_Button] = col(t->control);
    c[ImGuiCol_ButtonHovered] = col(t->control_hovered);
    c[ImGuiCol_ButtonActive] = col(t->accent);
    c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = col(t->control_hovered);
    c[ImGuiCol_HeaderActive] = col(t->accent);
    c[ImGuiCol_Separator] = col(t->border);
    // 1.86 has no link colour; its navigation highlight is the cursor.
    c[ImGuiCol_NavHighlight] = col(t->focus_ring);
  }
  ImGui::GetStyle() = style;
}

void apply_scale(const LauncherTheme* theme, float display_scale, const char* base_font, const char* jp_font,
                 const char* symbol_font, const char* emoji_font) {
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas* atlas = io.Fonts;
  // Frees the fonts of the previous scale; an ImFont pointer kept from before is invalid after
  // this.
  atlas->Clear();
  const float density = display_scale > 0 ? display_scale : 1.0f;
  const float size = theme ? theme->font_size : 13.0f;
  ImFontConfig cfg;
  cfg.OversampleH = cfg.OversampleV = 2;
  ImFont* font = nullptr;
  if (can_open(base_font)) font = atlas->AddFontFromFileTTF(base_font, size * density, &cfg, kRanges);
  if (!font) {
    ImFontConfig fallback;
    // Without a size the built-in font would be 13 pixels at any density, and the global scale
    // below would shrink it.
    fallback.SizePixels = size * density;
    font = atlas->AddFontDefault(&fallback);
  }
  if (can_open(jp_font)) {
    ImFontConfig jp;
    jp.MergeMode = true;
    jp.OversampleH = jp.OversampleV = 2;
    atlas->AddFontFromFileTTF(jp_font, size * density, &jp, atlas->GetGlyphRangesJapanese());
  }
  // These ranges overlap the base ranges at U+2010 to U+2027; where both fonts have a glyph, the
  // one added first wins.
  merge_font_if_present(symbol_font, size, density, kSymbolRanges);
  // The monochrome emoji lie above U+FFFF, out of reach of 16-bit ImWchar.
  (void)emoji_font;
  // Sprites live in the atlas's pixels, like the glyphs beside them.
  emoji_atlas_add_glyphs(font, size * density, int(size * density + 0.5f));
  // Glyphs must be registered before this packs the atlas; the sprites are uploaded after it, once
  // the texture is laid out.
  atlas->Build();
  emoji_atlas_upload(atlas);
  emoji_atlas_clear_dirty();
  // A 16 unit font at density 2 is rasterised at 32 pixels and drawn at half scale, 16 units
  // again.
  io.FontGlobalScale = 1.0f / density;
  io.FontDefault = font;
  if (!s_noted) {
    s_noted = true;
    std::fprintf(stderr, "[ovu] color emoji backend: %s; flags: %s\n", ostrel_emoji_backend_name(),
                 ostrel_emoji_flags_available() ? "bundled sheet" : "provider");
  }
  // Null until a renderer back end is initialised, when there is no texture to replace yet.
  if (io.BackendRendererUserData) {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }
  launcher_style_from_theme(theme);
}

void apply_logical_display(const LauncherPlatform* p) {
  if (!p || !p->window || p->window_per_logical == 1.0f || p->logical_width <= 0 || p->logical_height <= 0) return;
  ImGuiIO& io = ImGui::GetIO();
  if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
    io.DisplaySize = ImVec2(0, 0);
    return;
  }
  io.DisplaySize = ImVec2(float(p->logical_width), float(p->logical_height));
  io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
  const char* driver = SDL_GetCurrentVideoDriver();
  bool global = false;
  // The names are matched as prefixes. Under any other driver io.MousePos is left alone here.
  for (const char* name : {"windows", "cocoa", "x11", "DIVE", "VMAN"})
    if (driver && std::strncmp(driver, name, std::strlen(name)) == 0) global = true;
  if (global && SDL_GetKeyboardFocus() == p->window) {
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(p->window, &wx, &wy);
    // Desktop position minus window origin gives window units: 300 of them at 1.5 per logical unit
    // become 200.
    io.MousePos = ImVec2(float(gx - wx) / p->window_per_logical, float(gy - wy) / p->window_per_logical);
  }
}
