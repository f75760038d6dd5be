// The game's widescreen settings and the policy that runs once per drawn
// frame. The settings are the host's [Graphics] Widescreen switch and the
// game's own [Gorvash] WidescreenAspect and WidescreenHudAnchored; widescreen
// starts only when a configuration file named both the switch and the
// aspect, so a fresh installation plays in 4:3. The policy widens the game's
// own tests by the frame's extra columns, installs the hooks in the game's
// code on first use, feeds the background margins, keeps the margins inside
// the current room and anchors the HUD sprites to the picture's edges; a
// frame without background content for the side columns shows none.
//
// Environment switches (read once): VARLUNE_WS_SPRITES, _SHOTS, _SPAWN,
// _CULL, _SPAWN_OBJECTS, _ROOM_EDGES and _HUD_STAGE_GUARD turn their part
// off when their value starts with '0'; a non-empty VARLUNE_WS_OBJLOG names
// the object log, written while play goes on (no log when it cannot open).
#pragma once
#include <cstdint>

#include "mods/settings_provider.h"

// The widescreen state and record the launcher's widescreen provider uses
// are the mod runtime's (SnesWidescreenState, SnesWidescreenModRecord).

// Registers the two [Gorvash] keys; before any configuration file is read.
void GorvWidescreenRegisterConfig();
// After every configuration file was read: the switch stays on only when a
// file named it and the aspect; an unset aspect becomes Fit.
void GorvWidescreenAfterConfig();
// The frame size for a window drawable of `output_width` x `output_height`.
void GorvWidescreenPrepareFrame(int output_width, int output_height, int* frame_width, int* frame_height);
const SnesWidescreenModRecord* GorvWidescreenMod();
// This frame's widenings, hooks, margins, room edges and HUD; before the
// picture is drawn.
void GorvWidescreenApplyFramePolicy();

// The frame width for a widescreen state: the native width widened to the
// aspect (Fit: the window's, else 4:3), between 4:3 and 32:9, even, at least
// the native width and at most `max_width` (which wins).
int SnesWidescreenFrameWidth(const SnesWidescreenState* state, int window_width, int window_height, int native_width,
                             int native_height, int max_width);

// Back to the start of a run: settings unset, hooks untried, switches unread,
// the object log closed, the margins' machine forgotten.
void GorvWidescreenPolicyReset();
