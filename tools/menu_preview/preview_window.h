// The menu preview's window and its one-frame OpenGL drawing (SDL2, OpenGL
// 3.3 core, Dear ImGui's SDL2 and OpenGL 3 back ends).
#pragma once
#include <cstdint>

#include "tools/menu_preview/preview_scene.h"

// Runs the window until it is closed or the menu's "Quit game" goes through:
// Tab toggles the menu (or the browser), the arrows, Enter and Escape are its
// actions; clicks go to ImGui or, with `soft`, to the menu's pointer handler.
// The exit code: 0, or 1 when no window could be opened.
int preview_run_window(PreviewScene* scene, bool soft, bool browser);
// Draws one frame of the ImGui menu over the test picture, width x height,
// into an offscreen target and writes it as a PNG; false with a message on
// standard error.
bool preview_png_imgui(PreviewScene* scene, const char* path, int32_t width, int32_t height);
