// What the machine calls above itself: services of the mod runtime, mod audio,
// the replay session, frame dumps, text translation, run-ahead and the host
// report. The services install their hooks when they start; a hook that is
// unset (or set to null) costs one test and does nothing, so the machine and
// its tests run without any of them. Set them from the game thread, between
// frames. Each hook is kept in the unit that calls it.
#pragma once
#include <cstdint>

// Once per frame that is not speculative, after the frame's sound is written.
using RtlFrameTickHook = void (*)();
void rtl_set_frame_tick_hook(RtlFrameTickHook tick);

// Every guest write to an APU port ($2140-$217F) outside a guest scope;
// non-zero swallows the write.
using RtlApuWriteFilter = int (*)(uint16_t address, uint8_t value);
void rtl_set_apu_write_filter(RtlApuWriteFilter filter);

// The battery size of a cartridge that declares none (0: none), asked when a
// cartridge is loaded.
using RtlSyntheticSramSizeHook = uint32_t (*)();
void rtl_set_synthetic_sram_size_hook(RtlSyntheticSramSizeHook size);

// Extra voices: stopped at a reset and when a state is loaded from outside
// the rollback ring; mixed into every block of device audio under the audio
// lock, after MSU-1.
using RtlAudioStopHook = void (*)();
void rtl_set_extra_audio_stop_hook(RtlAudioStopHook stop_all);
// Runs the stop hook when one is set.
void rtl_extra_audio_stop_all();
using RtlAudioMixHook = void (*)(int16_t* out, int32_t frames, int32_t rate, int32_t channels);
void rtl_set_extra_audio_mix_hook(RtlAudioMixHook mix);

// The game's SPC player object and its reset, run under the audio lock at
// every machine reset (RtlReset); null forgets it.
using RtlSpcPlayerReset = void (*)(void* player);
void rtl_set_spc_player(void* player, RtlSpcPlayerReset reset);

// A snapshot was loaded into the machine (files, slots, rollback and run-ahead
// images alike).
using RtlStateLoadedHook = void (*)();
void rtl_set_state_loaded_hook(RtlStateLoadedHook loaded);

// After every frame, with the frame's number and the work RAM.
using RtlFrameDumpHook = void (*)(uint32_t frame, uint8_t* wram);
void rtl_set_frame_dump_hook(RtlFrameDumpHook dump);

// Every VRAM word the guest writes (not the raster replay's writes).
using PpuVramWordHook = void (*)(uint16_t vram_word_address);
void ppu_set_vram_word_hook(PpuVramWordHook written);

// Whether run-ahead is configured: the APU then stops pacing itself against
// the audio device, whose reads the repeated frames would skew.
void rtl_set_runahead_configured(bool on);

// Breadcrumbs for the host report. Without a hook the text goes to standard
// error, so that a failure stays visible to tools and tests.
using RtlBreadcrumbHook = void (*)(const char* text);
void rtl_set_breadcrumb_hook(RtlBreadcrumbHook crumb);
void rtl_breadcrumb(const char* format, ...) __attribute__((format(printf, 1, 2)));
