// The game's picture on the game page: the hero box art (one picture scaled
// into the art area, or a drawn cartridge when there is none), and the
// artwork gallery of disc-based consoles with its cover-download button and
// status line. Main thread, inside the ImGui frame.
#pragma once
#include <imgui.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/ui/media/images.h"

struct LauncherModel;
struct LauncherTheme;

// The pictures of one game's artwork folder: "<root>/<id>", the id being the
// disc serial. Only regular files directly in the folder (no links, no
// sub-folders) ending in .png, .jpg, .jpeg or .tga in any case, of at most
// 32 MiB, count; the list is ordered front, back, disc, other, then by path.
namespace launcher_artwork {

constexpr uintmax_t kFileMax = uintmax_t(32) << 20;
// What the gallery keeps uploaded at once, summed over its pictures.
constexpr int64_t kPixelBudget = int64_t(32) << 20;

using Catalog = std::vector<std::filesystem::path>;

// `base` normalised, a trailing separator dropped, joined with "artwork".
std::filesystem::path root(std::filesystem::path base);
// The absolute, normal folder of a valid id (1..64 of A-Z a-z 0-9 - . _, not
// starting with '.'); empty for any other id.
std::filesystem::path folder(const std::filesystem::path& root, const std::string& id);
// The accepted pictures in order; empty for a bad id, a missing folder or a
// listing that fails part way (never a partial list).
Catalog scan(const std::filesystem::path& root, const std::string& id);
// 0 "front", 1 "back", 2 "disc", 3 other, from the lower-cased file name.
int rank(const std::filesystem::path& p);

}  // namespace launcher_artwork

// What the gallery loaded for one disc serial.
struct ArtworkGallery {
  std::string key;
  launcher_artwork::Catalog catalog;
  std::vector<LauncherTexture> textures;  // the pictures that loaded, in catalog order
  int index = 0;
  bool popup_open = false;
  // Frees every texture and forgets the catalog and the key.
  void clear();
};
extern ArtworkGallery g_artwork;

// The cover's path ("launcher-cover.jpg" in the game folder; empty while the
// game folder is unknown), the status line and when it goes, and whether
// curl is there (-1 not asked yet).
extern std::string g_cover_path;
extern char g_cover_line[200];
extern double g_cover_line_until;
extern int g_cover_tool;

// The game folder (ending with its separator) followed by `name`; empty
// without a game folder.
std::string user_file(const LauncherModel* model, const char* name);

// One picture at the cursor, `height` high at most and fitted into `width`,
// centred and outlined; without a texture (name 0 or no size) the placeholder
// box with the drawn cartridge, in the current theme's colours.
void hero_boxart_centered(const LauncherTexture& texture, float height, float width);

// The gallery of the game's artwork folder in the art area at the cursor,
// `height` high and `width` wide: arrows and a counter for two pictures or
// more, a click on the picture opens the "Cover gallery" modal.
void draw_artwork_gallery(LauncherModel* model, float height, float width);
// The cover status line over the bottom of the picture whose bottom-right
// corner is `corner`, for 8 s after it was set.
void draw_cover_line(const LauncherTheme& theme, ImVec2 corner, float left, float right);
// The cover-download button at the top-right corner of the art area that
// starts at `origin` (window position) and is `width` wide, offered only
// while the game has no picture; it also takes a finished fetch's result.
void draw_cover_buttons(LauncherModel* model, const LauncherTheme& theme, ImVec2 origin, float width);
// A disc game's art area: the gallery, and on "psx" the cover line and the
// cover-download button over it; the cursor ends below the gallery.
void draw_disc_art_area(LauncherModel* model, const LauncherTheme& theme, float height, float width);
// Loads the downloaded cover into g_boxart when it passes the cover checks
// and loads; otherwise the box art stays.
void cover_show(const LauncherModel* model);

// The loaders the game page's pictures (gallery, cover, source art) go
// through; a freed texture is zeroed.
void artwork_texture_load(LauncherTexture* out, const char* path);
void artwork_texture_free(LauncherTexture* texture);
// Test seam: what those call (null: launcher_texture_load and
// launcher_texture_free).
using ArtworkLoadFn = void (*)(LauncherTexture* out, const char* path);
using ArtworkFreeFn = void (*)(LauncherTexture* texture);
void artwork_set_loader_for_test(ArtworkLoadFn load, ArtworkFreeFn free);
