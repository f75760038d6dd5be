// Input scripts ("--script FILE"): a run without a player. Lines press
// buttons for some frames, wait, poke work RAM (once, for several frames or
// around every frame), load and save state slots, reset, wait for a value in
// work RAM, dump the machine, toggle turbo, take screenshots and quit.
#pragma once
#include <cstdint>

// Bit 0: a press touches player 1; bit 1: player 2 (they count as connected).
extern uint32_t g_script_controllers;
// The run should end; with `g_script_failed` it ends as failed (exit code 3).
extern bool g_script_quit;
extern bool g_script_failed;
// Why a failed run ends, when it is not a timed-out until or a bad line.
extern const char* g_script_failure;

// Reads the script; one that cannot be opened (missing, no regular file,
// over 64 MiB) is reported with the reason and fails the run. Messages name it `shown` (the path as the player gave it)
// when that is set.
void LoadScript(const char* path, const char* shown = nullptr);
// Once per simulated frame (a state slot that cannot be saved or loaded
// fails the run): re-applies the forced pokes, advances the script
// and returns the buttons to press (bits 0-11 player 1, 12-23 player 2).
uint32_t TickScript();
// After each frame: writes every forced poke again.
void ApplyScriptForcePokes();
// The bytes of an even number (at least 2) of hex digits that fit in work RAM
// from `address`, in a new heap buffer, their count in `length`; else null.
uint8_t* ParseHexBytes(uint32_t address, const char* text, int* length);
// A button mask: names joined by "+", "," or "|", optionally led by "p1:" or
// "p2:" (player 2 shifts the mask up by 12); 0 for an empty or overlong part.
uint32_t ParseButtonMask(const char* text);
// Forgets the script and its forced pokes.
void ScriptClear();
