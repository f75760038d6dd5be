// The "save" panel: what the console keeps between plays. Launcher-managed
// memory cards (card kind 2) show the two card slots (picture, switch, card
// file, used blocks, Browse and New), host-managed cards (kind 3) the host's
// slots, other consoles the game page's save row; with a memory-card
// service the panel also opens the Memory Card Manager.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

bool avail_save(const LauncherModel* model);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);

void draw_memcard_slot(LauncherModel* model, const LauncherTheme* theme, int32_t slot);
// 15 squares, bit i of `mask` for block i + 1.
void memcard_block_strip(const LauncherTheme* theme, uint16_t mask);
void memcard_browse_new(LauncherModel* model, const LauncherTheme* theme, int32_t slot, float width, float height);
void draw_host_card_slot(LauncherModel* model, const LauncherTheme* theme, int32_t slot);
