// Controller paks (the "n64" profile): the pak kind combo the devices panel
// shows under each player, the pak card with the Transfer Pak body (its
// Game Boy cartridge, from the host's library or a file, and its battery
// save), and the "tpak" panel that shows the pak cards on their own. All
// pak state is the model's and changes through its operations.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

struct LauncherPakKind {
  int32_t kind;
  const char* label;
  void (*body)(LauncherModel* model, const LauncherTheme* theme, int32_t port);  // null: no card
};

// {0 "None"}, {1 "Transfer Pak"}, {2 "Rumble Pak"}; a kind not listed shows
// as the first.
const LauncherPakKind& pak_kind_row(int32_t kind);

void pak_kind_picker(LauncherModel* model, int32_t port, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme* theme, int32_t port, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme* theme, int32_t port);
// The cartridge picture for the host's colour index: 0 (empty slot) when
// not inspected or negative, else at most 4.
int32_t pak_picture_index(bool inspected, int32_t colour);

bool avail_tpak(const LauncherModel* model);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
