// The "game" panel of the Home view: the game's art, identity and verdict,
// the choice of the game image and what still keeps Play greyed (a missing
// BIOS, an unverified image, an error, the MSU-1 patch offer), with the
// battery save row at its bottom. It reads and changes launcher state only
// through the model; picks never block (they go through ui_pick and come
// back in a continuation). Main thread, inside the ImGui frame.
#pragma once
#include <string>

#include "launcher/ui/pickers/file_browser.h"

struct LauncherModel;
struct LauncherTheme;

// The whole panel, a bordered child "game": the size the parent gives when
// `fill_height`, else as high as its content.
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool fill_height);
// The panel registry's draw of the "game" row: the Home layout's fill flag.
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);

// The disc verdict line, the checklist "verdict_checklist" and the disc note
// of disc-based consoles.
void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width, bool show_disc_selector,
                        bool reveal_note);

// A request for one game image: the title (else "Select game file"), the
// non-null patterns in order, the description, the start path (the current
// image when it is a regular file, else OSTREL_DISC_HINT when that is one)
// and the embedded flag; no continuation.
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns,
                             int pattern_count, const char* filter_description, bool embedded);
// The same request with a continuation that hands a picked path to
// launcher_model_set_rom (a cancel does nothing), run through ui_pick.
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int pattern_count,
                        const char* filter_description, bool embedded);

// The patterns a game-image pick offers: the host's when it gives at least
// one, else the console profile's, else none (count 0, no description).
struct GamePagePatterns {
  const char* const* patterns;
  int count;
  const char* description;
};
GamePagePatterns game_page_patterns(const LauncherModel* model);

// The art height the standard card gives the picture in a card `width`
// wide; below 96 the card draws no art.
float game_page_art_height(const LauncherModel* model, float width);

// The extracted-folder search: the file `required` inside `folder` (the
// exact name, else the one entry equal to it ignoring ASCII case) becomes
// the game image; otherwise the model's error text says why.
void game_page_use_extracted_folder(LauncherModel* model, const char* folder, const std::string& required);
// Whether the host's required folder file name can be looked for: not
// empty, no '/', '\' or ':', and neither "." nor "..".
bool game_page_required_name_ok(const char* name);
