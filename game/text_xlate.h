// Text translation while the game runs: one loaded translation table
// (game/xlate_table.h) and a selected language, applied through ROM patches
// (guarded edits of the cartridge image), RAM patches (work RAM, every frame)
// and VRAM patches (video memory, after the game wrote there). Language texts
// become the game's bytes through the table's glyphs, along a chain of
// fallback languages. A patch whose bytes are not where it expects them
// (another revision, other text on screen) is skipped silently; every other
// failure leaves its reason in the last error and the previous state in
// force. No exception leaves these calls. Game thread only.
//
// A game module that offers translations calls init, set_language and, once
// per frame, on_frame; the PPU calls on_vram_write for every video-memory
// word the guest writes (installed as its VRAM word hook).
#pragma once
#include <cstddef>
#include <cstdint>

// Loads the table at `path` (replacing any) with `language` (null or empty:
// "off"). 0 with the reason in the last error: "missing translation table
// path", or the table's own error.
int snes_text_xlate_init_c(const char* path, const char* language);
// Selects a language (null or empty: "off") and applies the ROM and VRAM
// patches anew on the next frame; "off" puts the ROM's own bytes back.
void snes_text_xlate_set_language_c(const char* language);
// The selected language while a table is loaded, else "off", into `buffer`
// (cut to `capacity` - 1 characters and terminated); the characters written.
int snes_text_xlate_identity_c(char* buffer, int capacity);
void snes_text_xlate_shutdown_c();
void snes_text_xlate_on_frame_c();
// Costs one test while no table is loaded.
void snes_text_xlate_on_vram_write_c(uint16_t vram_word_address);
// Valid until the next call that changes the translation.
const char* snes_text_xlate_last_error_c();
// Command "stats" (or null): one JSON line of the state; anything else gives
// {"ok":false,"error":"unsupported xlate command"}. Cut to `size`; returns the
// full length the text needs, or 0 for no buffer.
int snes_text_xlate_debug_json_c(const char* command, char* buffer, size_t size);
