// The game's picture on the game page: the hero box art (one picture scaled
// into the art area, or a drawn cartridge when there is none), and the
// artwork gallery of disc-based consoles with its cover-download button and
// status line. Main thread, inside the ImGui frame.
#pragma once
#include <imgui.h>

#include "launcher/ui/media/images.h"

struct LauncherModel;
struct LauncherTheme;

// One picture at the cursor, `height` high at most and fitted into `width`,
// centred and outlined; without a texture (name 0 or no size) the placeholder
// box with the drawn cartridge, in the current theme's colours.
void hero_boxart_centered(const LauncherTexture& texture, float height, float width);

// The gallery of the game's artwork folder, for disc-based consoles. Not
// built yet: it takes no space and draws nothing.
void draw_artwork_gallery(LauncherModel* model, float height, float width);
// The cover status line over the bottom of the picture whose bottom-right
// corner is `corner`. Not built yet: draws nothing.
void draw_cover_line(const LauncherTheme& theme, ImVec2 corner, float left, float right);
// The cover-download button at the art area's top-right corner. Not built
// yet: draws nothing.
void draw_cover_buttons(LauncherModel* model, const LauncherTheme& theme, ImVec2 origin, float width);
// Loads the downloaded cover into g_boxart when it passes the cover checks.
// Not built yet: changes nothing.
void cover_show(const LauncherModel* model);
