// The menu preview's scene: a test picture, the standard settings menu over a
// make-believe host (every item, values kept in memory) and the state browser
// over five made-up slots. Nothing here needs a window.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "overlays/runtime_ui.h"
#include "overlays/state_browser.h"

struct PreviewScene {
  std::map<std::string, int32_t> values;
  OstrelRuntimeUi* menu;
  OstrelStateBrowser* browser;
  bool quit;  // the menu's "Quit game" went through
};

// Null when the menu or the browser cannot be made. `large`: the menu's
// large-screen layout.
PreviewScene* preview_scene_create(bool large);
void preview_scene_destroy(PreviewScene* scene);
// Colour bars over a grey ramp, the same for every run.
void preview_test_picture(uint32_t* pixels, int32_t width, int32_t height);
// The test picture with the software menu, or the browser, drawn over it.
void preview_scene_draw_soft(PreviewScene* scene, bool browser, uint32_t* pixels, int32_t width, int32_t height);
// A frame of 0xAARRGGBB pixels as a PNG file; false when it cannot be written.
bool preview_write_png(const char* path, const uint32_t* pixels, int32_t width, int32_t height);
