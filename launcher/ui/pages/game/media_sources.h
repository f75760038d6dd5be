// The game page's media blocks for games of more than one file: the
// system-files card, the game-image sources card, the disc selector and the
// DLC block, with the picker requests behind them. Each shows only when the
// host offers its service; picks never block (they come back in a
// continuation, which ignores a cancel). Main thread, inside the ImGui frame.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// The card of a host that supplies a system-files title.
void draw_system_files_card(LauncherModel* model, const LauncherTheme& theme, float width);
// The card of a host that supplies a game-image sources table, one tab per
// source. True when the standard card's tail is to follow (the selected
// source reads and is the primary one).
bool draw_rom_sources_card(LauncherModel* model, const LauncherTheme& theme, float width);
// The disc combo box of a game of two or more discs, boxed on a tabbed
// dashboard.
void draw_disc_selector(LauncherModel* model, const LauncherTheme& theme, float width, bool boxed);
// The DLC block of a host that takes DLC packs.
void draw_dlc_import(LauncherModel* model, const LauncherTheme& theme, float width);

// The picker for source `index` (the built-in browser at once when
// `builtin`); nothing when the source cannot be read.
void request_rom_source_picker(LauncherModel* model, int index, bool builtin);
// The picker for the system media: an extracted folder (`folder` wins), an
// original system backup, else the host's NAND backup; the pick is prepared
// as a job.
void request_system_media(LauncherModel* model, bool folder, bool system_backup);
// The several-files request of the DLC block: picked folders are listed one
// level deep for files matching the DLC patterns, the paths sorted with
// duplicates dropped, and the rest imported as one job.
void request_dlc_picker(LauncherModel* model);
// The console-key block of the system-files card.
void draw_system_media_keys(LauncherModel* model, const LauncherTheme& theme);
