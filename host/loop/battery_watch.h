// Battery save during play: once the battery RAM has changed and then stayed
// as it is for two seconds of play, it is written (atomically, as at exit),
// so that a crash or a kill loses at most those seconds of in-game saves.
// The write at exit stays; the game's `before_sram_write` decides both.
// Main thread, between frames.
#pragma once
#include <cstdint>

// Takes the battery RAM as it is now as written; `frame_rate` (frames a
// second of play) sets how many quiet frames make two seconds.
void host_battery_watch_start(double frame_rate);
// After each frame of play. Nothing is written in a speculative frame or
// while a guest call is open. True when this call wrote the save.
bool host_battery_watch_frame();
// Quiet frames needed before a write (2 seconds of play).
uint32_t host_battery_watch_quiet_frames();
