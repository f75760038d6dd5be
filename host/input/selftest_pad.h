// The self-test pad: a virtual gamepad (OVERLAY_SELFTEST_PAD = the frame to
// start at) that drives the pad paths of the save-state browser and rewind
// and checks that each opened and closed from the pad. A failure turns the
// exit code into 4.
#pragma once
#include <cstdint>

// Attaches the pad when the switch names a frame; before the gamepads are opened.
void OverlaySelftestPadAttach();
// Once per loop iteration; acts once per frame number.
void OverlaySelftestPadMainTick(uint32_t frame);
// From the browser's and rewind's loops, with their event pumps so far.
void OverlaySelftestPadTick(uint32_t pump);
// A modal loop opened (counted for the drill's verdict).
void OverlaySelftestPadNoteOpen(bool rewind);
// Presses a pad binding code on the virtual pad: 1..99 a button, 100..999 an
// axis to either end, 1000 and up a chord of buttons 0..14.
void SelftestPadBinding(int32_t code);
void SelftestPadReleaseAll();
bool OverlaySelftestPadFailed();

// SDL's side.
bool host_sdl_selftest_pad_attach();
bool host_sdl_selftest_pad_exists();
// Whether device `index` may be opened: any while no self-test pad exists, else only it.
bool host_sdl_selftest_pad_allows(int index);
void host_sdl_selftest_pad_button(int button, bool down);
void host_sdl_selftest_pad_axis(int axis, int16_t value);
