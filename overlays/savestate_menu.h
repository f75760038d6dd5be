// The save-state menu: twelve numbered slots and the quick slot, each with a
// thumbnail and its date, saved and loaded while the guest is frozen. Opens on
// SELECT+R (or a key), drawn in software into a 512 x 448 picture that the host
// scales over the frozen frame. Keeps the ".thumb" files beside the slot files
// and writes slots for the host's save keys. Pad words are in SNES order.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kStateMenuEntries = 13;
constexpr int kStateMenuQuick = 12;
constexpr int kStateThumbWidth = 128, kStateThumbHeight = 112;
constexpr uint32_t kStateThumbMagic = 0x42485453;  // "STHB"
constexpr int kStateMenuWidth = 512, kStateMenuHeight = 448;
constexpr uint32_t kStateMenuChord = 0x804;  // SELECT + R

// Writes the current game picture (rows packed) when it fits `capacity` pixels; non-zero on success.
using SnesStateMenuCompose = int (*)(uint32_t* pixels, size_t capacity, int* width, int* height);

// Opens on the rising edge of SELECT+R; 1 when it opened.
int snes_savestate_menu_poll_open(uint32_t pad);
// Opens at once; 1 when it opened.
int snes_savestate_menu_open(uint32_t pad);
int snes_savestate_menu_is_open();
int snes_savestate_menu_selected();
// The status line under the slots; "" when there is none.
const char* snes_savestate_menu_status();
void snes_savestate_menu_close();
// Pad navigation, once per pump of the host's modal loop.
void snes_savestate_menu_poll_nav(uint32_t pad, uint32_t now_ms);
// Keys of the open menu: character codes, 8 Backspace, 27 Escape.
void snes_savestate_menu_handle_key(int key, int repeat);
// What the guest may see: buttons held when the menu closed stay hidden until released.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad);
// Saves slot `index` with its thumbnail; 1 on success.
int snes_savestate_menu_write_slot(int index);
// Writes the slot's thumbnail file and refreshes the menu's thumbnails.
void snes_savestate_menu_note_slot_saved(int index);
void snes_savestate_menu_set_compose(SnesStateMenuCompose compose);
// Samples the live frame (pitch = width) into the live thumbnail.
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height);
// The menu picture while open; else 0 with null and 0 x 0.
int snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// The largest 4:3 rectangle centred in width x height.
void snes_savestate_menu_viewport(int width, int height, int* x, int* y, int* w, int* h);

// A netplay layer drives every peer's menu through these.
int snes_savestate_menu_netplay_show();
void snes_savestate_menu_netplay_hide();
void snes_savestate_menu_netplay_cursor(uint32_t index);
void snes_savestate_menu_netplay_status(const char* format, uint32_t index);
int snes_savestate_menu_netplay_write_slot(uint32_t index);
