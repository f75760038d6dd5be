/*
 * Shows a game's cover pictures with paging and an enlarged view, and can fetch a cover in the
 * background. draw_disc_art_area drives a frame: draw_artwork_gallery rebuilds g_artwork when the
 * disc serial changes and falls back to g_boxart when it holds no picture, then for the "psx"
 * profile a status line and a fetch button are laid over it. The fetch job is polled on later
 * frames, and a saved cover reaches g_boxart through cover_show. Both globals own their textures,
 * which have to be freed before they are replaced.
 */
#include "launcher/ui/pages/game/artwork.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "launcher/model/cover_fetch.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/media/assets_fonts.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace fs = std::filesystem;

ArtworkGallery g_artwork;
std::string g_cover_path;
char g_cover_line[200];
// In seconds on the clock of ImGui::GetTime(). The line is hidden once that clock has passed it.
double g_cover_line_until = 0;
// -1 means not asked yet, 0 that the download tool is absent, 1 that it is available. Once asked,
// the answer is kept.
int g_cover_tool = -1;

namespace {

ArtworkLoadFn g_load = nullptr;
ArtworkFreeFn g_free = nullptr;


const char* tr(const char* text) { return launcher_i18n_text(text); }

// Handles ASCII alone, so the result does not depend on the locale and other bytes pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Accepts 1 to 64 letters, digits, '-', '.' and '_', without a leading dot. That rules out
// separators and "..", so root / id names one folder directly below the root.
bool id_ok(const std::string& id) {
  if (id.empty() || id.size() > 64 || id[0] == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool picture_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = ascii_lower(c);
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga";
}

void set_cover_line(int32_t state) {
  std::snprintf(g_cover_line, sizeof(g_cover_line), "%s", tr(launcher_cover_state_text(state)));
  g_cover_line_until = ImGui::GetTime() + 8.0;
}

bool game_folder_known(const LauncherModel* m) {
  const char* dir = m ? launcher_model_user_dir(m) : nullptr;
  return dir && *dir;
}

// The size that fits a picture into (bw, bh) keeping its shape; none for a
// picture without size.
ImVec2 fitted(const LauncherTexture& t, float bw, float bh) {
  if (t.width <= 0 || t.height <= 0) return ImVec2(0, 0);
  // The smaller ratio wins, so both sides fit: 200 x 100 in a box of 100 x 100 gives 100 x 50.
  // Small pictures are enlarged, as 50 x 50 in a box 100 wide and 200 high becomes 100 x 100.
  const float s = std::min(bh / float(t.height), bw / float(t.width));
  return ImVec2(float(t.width) * s, float(t.height) * s);
}

const LauncherTheme& current_theme() {
  // Built on the first call and kept, so the returned reference stays valid while g_th is null.
  static const LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  return g_th ? *g_th : fallback;
}

ImU32 packed(const KvqColor& c) { return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a)); }

ImTextureID texture_id(const LauncherTexture& t) {
  return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.name));
}

// The box s wide and h high with a cartridge in its middle: body, three
// contacts standing out of its top edge and the label.
void draw_placeholder(ImVec2 at, float s, float h) {
  const LauncherTheme& t = current_theme();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + s, at.y + h), packed(t.panel_hovered), 6);
  dl->AddRect(at, ImVec2(at.x + s, at.y + h), packed(t.border), 6, 0, 1);
  // The body is sized from the width alone and then centred. For a box 100 wide and 140 high it is
  // 52 x 54.08 and starts 24 from the left and 42.96 from the top.
  const float r = 0.52f * s, ch = 1.04f * r;
  const float left = at.x + (s - r) / 2, top = at.y + (h - ch) / 2;
  const float right = left + r, bottom = top + ch;
  dl->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), packed(t.accent_dim), 0.1f * r);
  for (int i = 0; i < 3; ++i) {
    // The contacts start at 0.2, 0.44 and 0.68 of the body's width and are 0.12 wide, so the last
    // ends at 0.8 and the margins match.
    const float x = left + (0.2f + 0.24f * float(i)) * r;
    dl->AddRectFilled(ImVec2(x, top - 0.05f * ch), ImVec2(x + 0.12f * r, top + 0.1f * ch), packed(t.accent),
                      0.03f * r);
  }
  dl->AddRectFilled(ImVec2(left + 0.16f * r, top + 0.3f * ch), ImVec2(right - 0.16f * r, bottom - 0.16f * ch),
                    packed(t.panel), 0.04f * r);
}

}  // namespace

void hero_boxart_centered(const LauncherTexture& texture, float height, float width) {
  const float h = std::max(height, 0.0f), w = std::max(width, 0.0f);
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  if (texture.name && texture.width > 0 && texture.height > 0) {
    // Tries the full height first and turns to the width if that is too wide. A square picture
    // with h 200 and w 100 would be 200 wide, so it becomes 100 x 100, placed at the top of the
    // area.
    ImVec2 size(h * float(texture.width) / float(texture.height), h);
    if (size.x > w) size = ImVec2(w, w * float(texture.height) / float(texture.width));
    const ImVec2 a(cursor.x + (w - size.x) / 2, cursor.y);
    const ImVec2 b(a.x + size.x, a.y + size.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(texture_id(texture), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    dl->AddRect(a, b, packed(current_theme().border), 4, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(a.x, cursor.y));
    // Drawing through the draw list takes up no layout space, so a Dummy of the same size reserves
    // it.
    ImGui::Dummy(size);
    return;
  }
  // The placeholder's width is 0.72 of the height, limited by w: h 200 and w 300 give a box 144
  // wide.
  const float s = std::min(w, 0.72f * h);
  const ImVec2 a(cursor.x + (w - s) / 2, cursor.y);
  draw_placeholder(a, s, h);
  ImGui::SetCursorScreenPos(a);
  ImGui::Dummy(ImVec2(s, h));
}

namespace launcher_artwork {

fs::path root(fs::path base) {
  base = base.lexically_normal();
  // After a trailing separator the filename is empty, so "/opt/app/" is first taken back to
  // "/opt/app" and gives "/opt/app/artwork".
  if (!base.empty() && base.filename().empty()) base = base.parent_path();
  return base / "artwork";
}

fs::path folder(const fs::path& root, const std::string& id) {
  // An empty path stands for a refused id. scan answers it with an empty catalog.
  if (!id_ok(id)) return {};
  std::error_code ec;
  fs::path p = fs::absolute(root / id, ec);
  if (ec) return {};
  return p.lexically_normal();
}

// Lower ranks come first in the gallery. The tests run in order and the first match counts, so
// "Disc-Front.png" gets 0, not 2.
int rank(const fs::path& p) {
  std::string name = p.filename().string();
  for (char& c : name) c = ascii_lower(c);
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

Catalog scan(const fs::path& root, const std::string& id) {
  const fs::path dir = folder(root, id);
  if (dir.empty()) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A folder that does not exist or cannot be opened simply yields no pictures.
  if (ec) return {};
  Catalog out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    // An entry whose status or size cannot be read is left out; the rest
    // still make a gallery.
    std::error_code entry_ec;
    // symlink_status looks at the entry itself and does not follow a link, so links are left out
    // along with folders, even when they lead to a picture.
    const fs::file_status st = it->symlink_status(entry_ec);
    if (entry_ec || fs::is_symlink(st) || !fs::is_regular_file(st)) continue;
    if (!picture_extension(it->path())) continue;
    const uintmax_t size = it->file_size(entry_ec);
    if (entry_ec || size > kFileMax) continue;
    out.push_back(it->path());
  }
  // A failing increment turns the iterator into the end one, so the loop stops without reaching
  // the check inside it. This one catches that case, and a partly read folder gives no catalog.
  if (ec) return {};
  std::vector<std::pair<int, std::string>> keys;
  keys.reserve(out.size());
  for (const fs::path& p : out) keys.emplace_back(rank(p), p.string());
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts positions by precomputed keys, rank first and then path, so the key strings are built
  // once. "a.png", "back.png" and "front.jpg" come out as front, back, a. Each position occurs
  // once, so each path can be moved out afterwards.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  Catalog sorted;
  sorted.reserve(out.size());
  for (size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace launcher_artwork

// The textures are freed before the vector drops their names, which would otherwise be lost. With
// the key empty again, the next draw of a disc that has a serial rebuilds the gallery.
void ArtworkGallery::clear() {
  for (LauncherTexture& t : textures) artwork_texture_free(&t);
  textures.clear();
  catalog.clear();
  key.clear();
  index = 0;
  popup_open = false;
}

// The output is reset first, so a loader that fails without writing leaves name 0, which callers
// take as "no picture".
void artwork_texture_load(LauncherTexture* out, const char* path) {
  *out = {};
  if (g_load)
    g_load(out, path);
  else
    launcher_texture_load(out, path);
}

// The reset afterwards keeps the old name from being drawn or freed a second time.
void artwork_texture_free(LauncherTexture* t) {
  if (g_free)
    g_free(t);
  else
    launcher_texture_free(t);
  *t = {};
}

// Load and free belong together. Textures still held when the pair changes would be freed by the
// wrong function, so the gallery and g_boxart should be emptied first.
void artwork_set_loader_for_test(ArtworkLoadFn load, ArtworkFreeFn free) {
  g_load = load;
  g_free = free;
}

std::string user_file(const LauncherModel* m, const char* name) {
  if (!game_folder_known(m)) return {};
  // No separator is added, so the folder text has to end with its own.
  return std::string(launcher_model_user_dir(m)) + name;
}

namespace {

fs::path artwork_root(const LauncherModel* m) {
  // The host's folder is taken as the root itself; "artwork" is added to the launcher's asset
  // folder alone.
  if (m->host.artwork_dir && *m->host.artwork_dir) return fs::path(m->host.artwork_dir);
  return launcher_artwork::root(fs::path(asset("")));
}

// Builds the gallery for a new key: the catalog, then each picture that loads
// while the sum of pixels stays within the budget.
void rebuild(const LauncherModel* m, const std::string& key) {
  g_artwork.clear();
  // Set before the scan, so that a game without pictures is not scanned again on each frame.
  g_artwork.key = key;
  g_artwork.catalog = launcher_artwork::scan(artwork_root(m), key);
  int64_t pixels = 0;
  for (const fs::path& p : g_artwork.catalog) {
    LauncherTexture t{};
    artwork_texture_load(&t, p.string().c_str());
    if (!t.name) continue;
    const int64_t n = int64_t(t.width) * int64_t(t.height);
    // A picture over the remaining budget is freed and skipped, but smaller ones after it may
    // still fit. The sum is 64-bit, so large sizes do not overflow it. Because of the skips,
    // textures[i] need not belong to catalog[i].
    if (t.width <= 0 || t.height <= 0 || pixels + n > launcher_artwork::kPixelBudget) {
      artwork_texture_free(&t);
      continue;
    }
    pixels += n;
    g_artwork.textures.push_back(t);
  }
}

// The picture fitted into (bw, bh) at the cursor, as the invisible button `id`.
bool picture_button(const char* id, const LauncherTexture& t, ImVec2 at, float bw, float bh) {
  const ImVec2 size = fitted(t, bw, bh);
  // Without a size no item is submitted, so a hover test by the caller would speak of the item
  // before.
  if (size.x <= 0 || size.y <= 0) return false;
  ImGui::SetCursorPos(ImVec2(at.x + (bw - size.x) / 2, at.y));
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton(id, size);
  ImGui::GetWindowDrawList()->AddImage(texture_id(t), a, ImVec2(a.x + size.x, a.y + size.y), ImVec2(0, 0),
                                       ImVec2(1, 1));
  return pressed;
}

void draw_gallery_modal(const LauncherTexture& shown) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
  // This text is also the popup's ID and has to match the OpenPopup in draw_artwork_gallery, so it
  // is left untranslated. The close box clears popup_open.
  if (!ImGui::BeginPopupModal("Cover gallery", &g_artwork.popup_open, ImGuiWindowFlags_NoSavedSettings)) return;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Keeps two rows free below the picture for the Close button, and at least 1 for the picture in
  // a tiny window.
  const float bh = std::max(1.0f, avail.y - 2 * ImGui::GetFrameHeightWithSpacing());
  const ImVec2 at = ImGui::GetCursorPos();
  picture_button("##large_cover", shown, at, avail.x, bh);
  // Placed from the height of the box, not of the picture, so the button stays put when the shapes
  // differ.
  ImGui::SetCursorPos(ImVec2(at.x, at.y + bh + ImGui::GetStyle().ItemSpacing.y));
  if (ImGui::Button(tr("Close"))) {
    g_artwork.popup_open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void draw_artwork_gallery(LauncherModel* m, float height, float width) {
  if (!m) return;
  const float h = std::max(height, 1.0f), w = std::max(width, 1.0f);
  const std::string key = m->disc_info.serial;
  // Loading happens on a change of serial alone. An empty serial equals the key of a cleared
  // gallery, so such a disc is not scanned and g_boxart is shown if there is one.
  if (key != g_artwork.key) rebuild(m, key);

  const int count = int(g_artwork.textures.size());
  if (count == 0 && !g_boxart.name) {
    hero_boxart_centered(LauncherTexture{}, h, w);
    ImGui::TextDisabled("%s", tr("No readable cover images in this folder."));
    return;
  }
  if (g_artwork.index < 0 || g_artwork.index >= std::max(count, 1)) g_artwork.index = 0;
  const LauncherTexture& shown = count ? g_artwork.textures[size_t(g_artwork.index)] : g_boxart;
  const float frame_h = ImGui::GetFrameHeight();
  // With two or more pictures, room for an arrow and a gap of 4 is kept on both sides. A width of
  // 300 and arrows of 20 leave 300 - 2 * 24 = 252.
  const float a = count >= 2 ? frame_h + 4 : 0;
  const float bw = std::max(1.0f, w - 2 * a);
  const ImVec2 start = ImGui::GetCursorPos();

  if (picture_button("##enlarge_cover", shown, ImVec2(start.x + a, start.y), bw, h)) {
    g_artwork.popup_open = true;
    ImGui::OpenPopup("Cover gallery");
  }
  // The size test is needed because picture_button submits nothing for a picture without size, and
  // the hover would then belong to an earlier item.
  if (ImGui::IsItemHovered() && fitted(shown, bw, h).x > 0) ImGui::SetTooltip("%s", tr("Click to enlarge"));

  if (count >= 2) {
    ImGui::SetCursorPos(ImVec2(start.x, start.y + h / 2));
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left))
      g_artwork.index = (g_artwork.index + count - 1) % count;
    ImGui::SetCursorPos(ImVec2(start.x + w - frame_h, start.y + h / 2));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g_artwork.index = (g_artwork.index + 1) % count;
  }
  ImGui::SetCursorPos(start);
  // Reserves the whole area from the starting point, so what follows stands at the same height
  // whatever the picture's shape.
  ImGui::Dummy(ImVec2(w, h));
  if (count >= 2) ImGui::TextDisabled("%u / %u", unsigned(g_artwork.index + 1), unsigned(count));

  // The index is read again because an arrow may have changed it since `shown` was chosen.
  draw_gallery_modal(count ? g_artwork.textures[size_t(g_artwork.index)] : g_boxart);
}

// The box grows upward from corner.y by the height of the wrapped text, so a longer message covers
// more of the picture instead of running below it.
void draw_cover_line(const LauncherTheme& t, ImVec2 corner, float left, float right) {
  if (!g_cover_line[0] || ImGui::GetTime() > g_cover_line_until) return;
  // The 12 is the padding of 6 on both sides. The same wrap width is used for measuring and for
  // drawing, so the box fits the text.
  const float wrap = std::max(1.0f, right - left - 12);
  const ImVec2 ts = ImGui::CalcTextSize(g_cover_line, nullptr, false, wrap);
  const float bottom = corner.y, top = bottom - ts.y - 10;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  KvqColor fill = t.panel;
  fill.a *= 0.92f;
  dl->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), packed(fill), 4);
  dl->AddRect(ImVec2(left, top), ImVec2(right, bottom), packed(t.border), 4, 0, 1);
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(left + 6, top + 5), packed(t.text), g_cover_line,
              nullptr, wrap);
}

// The button floats over the picture, so the cursor is saved and put back on both ways out past
// this point.
void draw_cover_buttons(LauncherModel* m, const LauncherTheme& t, ImVec2 origin, float width) {
  if (!m) return;
  const ImVec2 saved = ImGui::GetCursorPos();
  if (g_cover_tool < 0) g_cover_tool = launcher_cover_tool_available() ? 1 : 0;

  const int32_t polled = launcher_cover_job_poll(nullptr);
  // The finished job is handled before the test whether a fetch is still offered, so its result is
  // shown even if the button then disappears. cover_show runs first, so has_picture below already
  // counts the new cover.
  if (launcher_cover_job_take_finished()) {
    if (polled == kLauncherCoverSaved) cover_show(m);
    set_cover_line(polled);
  }
  const bool folder_known = game_folder_known(m);
  if (folder_known && g_cover_path.empty()) g_cover_path = user_file(m, "launcher-cover.jpg");

  const bool has_picture = !g_artwork.textures.empty() || g_boxart.name != 0;
  const char* tmpl = m->host.cover_url_template;
  if (!launcher_cover_fetch_offered(tmpl, has_picture ? 1 : 0)) {
    ImGui::SetCursorPos(saved);
    return;
  }
  const bool running = polled == kLauncherCoverFetching;
  const bool enabled = g_cover_tool == 1 && !running && folder_known;

  ImGui::SetCursorPos(ImVec2(origin.x + width - 30, origin.y));
  const ImVec2 a = ImGui::GetCursorScreenPos();
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::InvisibleButton("##cover_fetch", ImVec2(30, 30));
  ImGui::EndDisabled();
  // A disabled item reports no hover by default. The flag lets it be noticed all the same.
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const float alpha = enabled ? 1.0f : 0.45f;
  // Takes the colour by value, so fading the copy leaves the theme untouched.
  auto col = [alpha](KvqColor c) {
    c.a *= alpha;
    return packed(c);
  };
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b(a.x + 30, a.y + 30);
  dl->AddRectFilled(a, b, col(hovered && enabled ? t.control_hovered : t.control), t.frame_rounding);
  dl->AddRect(a, b, col(t.border), t.frame_rounding, 0, 1);
  const ImU32 glyph = col(!enabled ? t.text_muted : hovered ? t.accent : t.text);
  const float cx = a.x + 15, cy = a.y + 15;
  dl->AddLine(ImVec2(cx, cy - 8), ImVec2(cx, cy + 3), glyph, 2);
  dl->AddLine(ImVec2(cx - 5, cy - 2), ImVec2(cx, cy + 3.5f), glyph, 2);
  dl->AddLine(ImVec2(cx + 5, cy - 2), ImVec2(cx, cy + 3.5f), glyph, 2);
  const ImVec2 tray[4] = {ImVec2(cx - 8, cy + 4), ImVec2(cx - 8, cy + 8), ImVec2(cx + 8, cy + 8),
                          ImVec2(cx + 8, cy + 4)};
  dl->AddPolyline(tray, 4, glyph, 0, 2);

  if (pressed && enabled) {
    char serials[2][16] = {};
    const char* list[2] = {};
    int n = 0;
    if (m->disc_info.serial[0]) {
      // Copies at most 15 characters, which with the ending zero fills the 16. The list holds
      // pointers into this local array.
      std::snprintf(serials[n], sizeof(serials[n]), "%.15s", m->disc_info.serial);
      list[n] = serials[n];
      ++n;
    }
    if (n > 0) {
      // The line changes to fetching just when the job did start; otherwise the earlier text
      // stays.
      if (launcher_cover_job_start(tmpl, list, n, g_cover_path.c_str(), nullptr, nullptr))
        set_cover_line(kLauncherCoverFetching);
    } else {
      set_cover_line(kLauncherCoverNoSerial);
    }
  }
  {
    // Gives the reason the button is disabled, the unknown folder before the missing tool, so the
    // tip names the first thing to solve.
    const char* tip = !folder_known ? "The game folder is not known, so a cover cannot be saved."
                      : g_cover_tool == 1
                          ? "Downloads this game's cover and saves it in the\ngame folder (launcher-cover.jpg)."
                          : launcher_cover_state_text(kLauncherCoverNoCurl);
    tooltip_after_delay(tr(tip));
  }
  ImGui::SetCursorPos(saved);
}

// The old picture is let go last. A file that fails the check or does not load leaves g_boxart as
// it was.
void cover_show(const LauncherModel* m) {
  g_cover_path = user_file(m, "launcher-cover.jpg");
  if (g_cover_path.empty()) return;
  int w = 0, h = 0;
  if (!launcher_cover_check_file(g_cover_path.c_str(), &w, &h)) return;
  LauncherTexture t{};
  artwork_texture_load(&t, g_cover_path.c_str());
  if (!t.name) return;
  artwork_texture_free(&g_boxart);
  g_boxart = t;
}

void draw_disc_art_area(LauncherModel* m, const LauncherTheme& t, float h, float W) {
  const ImVec2 origin = ImGui::GetCursorPos();
  // Taken before the gallery moves the cursor. The status line is drawn in screen coordinates,
  // while the button is placed in window coordinates, so both forms are kept.
  const ImVec2 screen = ImGui::GetCursorScreenPos();
  draw_artwork_gallery(m, h, W);
  if (!m->profile || !m->profile->id || std::strcmp(m->profile->id, "psx") != 0) return;
  const ImVec2 after = ImGui::GetCursorPos();
  draw_cover_line(t, ImVec2(screen.x + W, screen.y + h), screen.x, screen.x + W);
  draw_cover_buttons(m, t, origin, W);
  // Puts the cursor back below the gallery, so what comes next is laid out the same with or
  // without the overlays.
  ImGui::SetCursorPos(after);
}
