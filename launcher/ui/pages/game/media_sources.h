// The game page's media blocks for games of more than one file: the
// system-files card, the game-image sources card, the disc selector and the
// DLC block, with the picker requests behind them. This host offers none of
// them; until they are built they draw nothing and take no space.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The card of a host that supplies a system-files title.
void draw_system_files_card(LauncherModel* model, const LauncherTheme& theme, float width);
// The card of a host that supplies a game-image sources table. True when the
// standard card's tail is to follow (the primary image's tab, readable).
bool draw_rom_sources_card(LauncherModel* model, const LauncherTheme& theme, float width);
// The disc combo box of a game of two or more discs, boxed on a tabbed
// dashboard.
void draw_disc_selector(LauncherModel* model, const LauncherTheme& theme, float width, bool boxed);
// The DLC block of a host that takes DLC packs.
void draw_dlc_import(LauncherModel* model, const LauncherTheme& theme, float width);
