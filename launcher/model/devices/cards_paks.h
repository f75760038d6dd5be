// Memory cards, host card slots, player and card tabs, the multitap and
// Transfer Paks as the launcher model keeps them, with the two launch gates
// they give (an unusable host card, an unreadable or refused pak), and the
// cards-locked flag that the preparation worker polls from its own thread.
//
// Card kind 2 keeps card files the player chooses; kind 3 asks the host's
// card slot service, whose operations answer 0 for success. A path of 512
// bytes or more is refused, never cut. Paths are strict UTF-8; the file
// helpers fail with EINVAL on anything else.
#pragma once
#include <cstdint>
#include <cstdio>

#include "launcher/model/cards/memcard_image.h"
#include "launcher/model/launcher_model.h"

// Memory-card files.
// Inspects the card file of slot 0 or 1 with the host's inspect_memcard;
// a slot without a path or without the operation is left uninspected.
void lm_inspect_memcard(LauncherModel* model, int32_t slot);
// Card kind 3: launcher_model_select_card_path (assign). Otherwise takes the
// path for slot 0 or 1 (null: none) and inspects it; false when refused.
bool launcher_model_set_memcard_path(LauncherModel* model, int32_t slot, const char* path);
// Card kind 3: the service creates it. Otherwise a freshly formatted card
// file is created at the path and selected as the slot's new card.
void launcher_model_new_memcard(LauncherModel* model, int32_t slot, const char* path);
// Bit i for block i + 1 in use; sample masks (37, 9) for a card nothing
// inspected, 0 for a new card or when the host's inspection is what counts.
uint16_t launcher_model_memcard_blocks_used(const LauncherModel* model, int32_t slot);
int32_t launcher_model_memcard_slot_count(const LauncherModel* model, int32_t n);
void launcher_model_toggle_memcard(LauncherModel* model, int32_t slot);
// Whether slot 1 holds a card the player could bring to a match: switched
// on with a card file (host card slots: or the host's default card) that no
// inspection found unusable.
bool launcher_model_slot1_card_usable(const LauncherModel* model);
// Test seam: the formatter the model calls; null restores
// ostrelui_memcard_format_file.
void lm_memcard_formatter_install(int (*format)(const char* path));

// Host card slots (card kind 3).
// How launcher_model_select_card_path takes a host card file.
enum LauncherCardPathMode : int32_t {
  kLauncherCardAssign = 0,
  kLauncherCardCreate = 1,
  kLauncherCardImport = 2,
};
// Puts a card file into host card slot 0 or 1 (created or imported first as
// `mode` says) through the host's service, then inspects it again; false with
// the slot's message set when anything refuses.
bool launcher_model_select_card_path(LauncherModel* model, int32_t slot, const char* path, int32_t mode);
bool launcher_model_import_card_path(LauncherModel* model, int32_t slot, const char* path);
// What the host's service says of the card in slot 0 or 1. A switched-on
// slot without a card gets the host's default card first.
void lm_inspect_host_card(LauncherModel* model, int32_t slot);
// 1 or 2 with a usable service (slots, assign, a count of 1 or 2), else 0.
int32_t launcher_model_host_card_slot_count(const LauncherModel* model);
bool launcher_model_host_card_enabled(const LauncherModel* model, int32_t slot);
void launcher_model_toggle_host_card(LauncherModel* model, int32_t slot);
void launcher_model_refresh_host_cards(LauncherModel* model);
// The first slot whose inspected card is unusable, or -1.
int32_t launcher_model_host_card_blocking_slot(const LauncherModel* model);

void lm_set_cards_locked(LauncherModel* model, bool locked);
bool lm_cards_locked(const LauncherModel* model);

// Players and tabs.
// 1..8: the host's players, 2 when a one-player "psx" game has the mouse in
// port 2; "psx" without the multitap shows at most 2.
int32_t launcher_model_visible_player_count(const LauncherModel* model);
int32_t launcher_model_player_tabs(const LauncherModel* model);
// The port (0..7) of the n-th shown player, or -1.
int32_t launcher_model_controller_port(const LauncherModel* model, int32_t n);
int32_t launcher_model_player_tab(const LauncherModel* model);
void launcher_model_set_player_tab(LauncherModel* model, int32_t tab);
const OstrelLauncherCFixedController* launcher_model_fixed_controller(const LauncherModel* model, int32_t port);
bool launcher_model_dashboard_tabbed(const LauncherModel* model);
int32_t launcher_model_card_tabs(const LauncherModel* model);
int32_t launcher_model_card_tab(const LauncherModel* model);
void launcher_model_set_card_tab(LauncherModel* model, int32_t tab);

// Multitap, analog pads on it, and the virtual stylus.
bool launcher_model_multitap_available(const LauncherModel* model);
bool launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
bool launcher_model_multitap_analog_available(const LauncherModel* model);
bool launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
bool launcher_model_virtual_stylus_available(const LauncherModel* model);
bool launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);

// Transfer Paks on ports 0 .. launcher_model_pak_ports - 1; other ports are
// ignored.
// The host's pak kind per port (4 entries, written by the launcher) and the
// number of kinds; a null list resets both. Answers the stored count.
int32_t ostrel_launcher_set_n64_pak_options(int32_t count, int32_t* choices);
int32_t launcher_model_n64_pak_options();
int32_t launcher_model_n64_pak_kind(const LauncherModel* model, int32_t port);
void launcher_model_set_n64_pak_kind(LauncherModel* model, int32_t port, int32_t kind);
bool launcher_model_tpak_enabled(const LauncherModel* model, int32_t port);
void launcher_model_toggle_tpak(LauncherModel* model, int32_t port);
void launcher_model_set_tpak_rom(LauncherModel* model, int32_t port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int32_t port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int32_t port);
void launcher_model_refresh_tpak_files(LauncherModel* model);
void lm_refresh_tpak_files(LauncherModel* model, int32_t port);
// Non-empty, a regular file that opens for reading and holds a byte.
bool launcher_model_tpak_file_readable(const char* path);
// The first port whose Transfer Pak files cannot be used, or -1.
int32_t launcher_model_tpak_blocking_port(const LauncherModel* model);
// At start: forgets a pak port's last check, looks at its files again and,
// with the host's inspect_pak and a cartridge, checks it.
void lm_refresh_pak(LauncherModel* model, int32_t port);

// UTF-8 file helpers.
// A malloc'ed copy of a strict UTF-8 path, or null with EINVAL (not UTF-8,
// null) or ENOMEM.
char* lm_native_save_path_wide(const char* path);
// fopen of a UTF-8 path, closed on exec; the mode has at most 3 characters
// (EINVAL otherwise). The open never waits for a FIFO's peer.
FILE* lm_fopen_utf8(const char* path, const char* mode);
