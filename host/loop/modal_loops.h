// The modal overlay loops: the rewind filmstrip and the save-state browser
// freeze the guest, pause audio, show the cursor, pump their own events and
// present the frozen picture with their overlay; on return nothing held
// during the loop leaks into the game.
#pragma once
#include <cstdint>

// Pad bits held when a modal loop ended; the main loop hides them from the
// guest until they are released.
extern uint32_t g_overlay_release_mask;

// A pending rewind request opens the filmstrip and runs it until it closes;
// 1 when it ran. A committed snapshot changes the state generation.
int RunRewindRequest(bool* running);
// Opens the save-state browser on its pad chord or a pending hotkey.
void StateMenuPollOpen(uint32_t input);
// Runs the open browser until it closes.
void RunSavestateMenuLoop(bool* running);
// One presentation of the frozen picture with the browser's or the filmstrip's picture over it.
void PresentFrozenWithOverlay();
// The filmstrip's keys: Enter or Space commit, Escape closes, Left and Right
// step unless player 1's keyboard pad owns them.
void RewindKeyDown(int32_t key, int repeat);
// Entering a modal loop: modal on, cursor shown, audio paused.
void ModalBegin();
// Leaving it: modal off, queued audio dropped, the device paused or resumed
// by the pause flag, held pad bits added to the release mask, a clock reset.
void ModalEnd();
// Whether a modal request waits (it is served even while paused).
bool ModalRequestPending();

// The save-state browser's drills, once each on the frame their switch names:
// OVERLAY_SELFTEST_LOADAT loads the selected slot through the browser;
// OVERLAY_SELFTEST opens it, presents 30 frozen passes and closes it (with
// OVERLAY_SELFTEST_SAVEONLY it saves, with OVERLAY_SELFTEST_SAVELOAD it saves
// and loads first).
void OverlaySelftestTick(uint32_t frame);

// SDL's side: drains the events for a modal loop. Device events first; a
// released key bound to a pad command releases it; a pressed key goes to
// `key_down`; a quit clears *running. The keyboard players are read again.
void PumpOverlayEvents(bool* running, void (*key_down)(int32_t key, int repeat));
