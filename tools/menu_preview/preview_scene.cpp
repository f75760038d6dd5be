/*
 * Plays the host for the menu and the browser and does the drawing that needs only the CPU.
 * Creation fills a map of settings, then hands both overlays a set of callbacks with the scene as
 * their user pointer. Input given to the menu comes back through those callbacks, which change the
 * map, the menu's backdrop or the quit flag. A software frame is the test picture with one overlay
 * rendered on top, in 0xAARRGGBB pixels that the PNG writer unpacks into bytes.
 */
#include "tools/menu_preview/preview_scene.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstring>

namespace {

int get_value(void* user, const OstrelRuntimeUiItem* item, int32_t* value) {
  auto* scene = static_cast<PreviewScene*>(user);
  const auto it = scene->values.find(item->id);
  // An id missing from the map returns 0 and leaves *value untouched.
  if (it == scene->values.end()) return 0;
  *value = it->second;
  return 1;
}

int set_value(void* user, const OstrelRuntimeUiItem* item, int32_t value) {
  auto* scene = static_cast<PreviewScene*>(user);
  scene->values[item->id] = value;
  // 13 is the length of the prefix, which matches both menu_dim and menu_opacity. The new value is
  // already stored, so the call below reads it from the map along with the other one.
  if (strncmp(item->id, "display.menu_", 13) == 0) {
    ostrel_runtime_ui_set_backdrop(scene->menu, float(scene->values["display.menu_dim"]) / 100.0f,
                                   float(scene->values["display.menu_opacity"]) / 100.0f);
  }
  return 1;
}

int activate(void* user, const OstrelRuntimeUiItem* item) {
  auto* scene = static_cast<PreviewScene*>(user);
  if (strcmp(item->id, "system.resume") == 0) ostrel_runtime_ui_close(scene->menu);
  // Only raises the flag; the window loop sees it before its next pass and does the closing.
  if (strcmp(item->id, "system.quit") == 0) scene->quit = true;
  return 1;
}

// Slots 1, 2 and 4 hold states; slot 5's thumbnail cannot be read.
int slot_info(void*, int32_t slot, OstrelStateBrowserSlot* out) {
  // `slot` counts from 0, so 0, 1 and 3 are the slots numbered 1, 2 and 4.
  out->occupied = slot == 0 || slot == 1 || slot == 3;
  if (out->occupied) {
    out->modified = 1765000000 + int64_t(slot) * 86400;
    snprintf(out->detail, sizeof(out->detail), "CHAPTER %d", slot + 2);
  }
  if (slot == 1) snprintf(out->label, sizeof(out->label), "AUTOSAVE");
  return 1;
}

int thumbnail(void*, int32_t slot, uint32_t* pixels, int32_t width, int32_t height) {
  if (slot != 0 && slot != 1 && slot != 3) return 0;
  preview_test_picture(pixels, width, height);
  // Puts slot * 60 in the red byte, 0, 60 or 180, so the pictures differ by slot; the mask keeps
  // alpha, green and blue.
  for (int32_t i = 0; i < width * height; ++i) pixels[i] = (pixels[i] & 0xFF00FFFFu) | uint32_t(slot * 60) << 16;
  return 1;
}

// Action 1 succeeds on any slot, the others only on an occupied one.
int slot_action(void*, int32_t slot, int32_t action) { return action == 1 || slot == 0 || slot == 1 || slot == 3; }

const OstrelStateBrowserHint kHints[] = {
    {0, nullptr, "SLOT", 1}, {1, nullptr, "LOAD", 2}, {2, nullptr, "SAVE", 3}, {4, "ESC", "BACK", 4}};

}  // namespace

PreviewScene* preview_scene_create(bool large) {
  // The braces zero the members, so `quit` starts false.
  auto* scene = new PreviewScene{};
  scene->values = {
      {"display.fullscreen", 0},       {"display.window_scale", 3},     {"display.view_mode", 0},
      {"display.widescreen_hud", 0},   {"display.menu_dim", 60},        {"display.menu_opacity", 100},
      {"graphics.integer_scale", 1},   {"graphics.linear_filter", 0},   {"graphics.texture_filter", 0},
      {"graphics.fmv_filter", 1},      {"graphics.resolution_scale", 2}, {"graphics.color_correction", 0},
      {"graphics.lcd_ghosting", 0},    {"audio.enabled", 1},            {"audio.volume", 80},
      {"system.state_slot", 1},        {"system.pause_in_menu", 1},
  };
  OstrelRuntimeUiStandardDesc sd{};
  sd.desc.subtitle = "GORVASH";
  sd.desc.user = scene;
  sd.desc.get_value = get_value;
  sd.desc.set_value = set_value;
  sd.desc.activate = activate;
  sd.desc.system_id = "snes";
  sd.desc.accept_label = "Enter";
  sd.desc.back_label = "Esc";
  sd.desc.flags = large ? kRuntimeUiLargeLayout : 0;
  // Sets bits 0 to 21.
  sd.flags = (uint64_t(1) << 22) - 1;  // every standard item
  sd.view_mode_flags = 2 | 4;
  scene->menu = ostrel_runtime_ui_create_standard(&sd);

  OstrelStateBrowserDesc bd{};
  bd.version = 1;
  bd.slot_count = 5;
  bd.thumb_width = 128;
  bd.thumb_height = 112;
  bd.hints = kHints;
  bd.hint_count = std::size(kHints);
  bd.subtitle = "UP/DOWN CHOOSE  ENTER LOAD  S SAVE";
  bd.user = scene;
  bd.slot_info = slot_info;
  bd.thumbnail = thumbnail;
  bd.action = slot_action;
  scene->browser = ostrel_state_browser_create(&bd);
  // Tested after both attempts, so a failure of either releases the whole scene.
  if (!scene->menu || !scene->browser) {
    preview_scene_destroy(scene);
    return nullptr;
  }
  ostrel_state_browser_set_open_key_label(scene->browser, "TAB");
  return scene;
}

void preview_scene_destroy(PreviewScene* scene) {
  if (!scene) return;
  // The overlays go before the scene, because they were given its address for their callbacks.
  ostrel_runtime_ui_destroy(scene->menu);
  ostrel_state_browser_destroy(scene->browser);
  delete scene;
}

void preview_test_picture(uint32_t* pixels, int32_t width, int32_t height) {
  static constexpr uint32_t kBars[] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000, 0xC000C0, 0xC00000, 0x0000C0, 0x202020};
  // 64-bit counters keep x * 255 and y * width from overflowing.
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint32_t rgb;
      if (y < height * 3 / 4) {
        // x is below width, so the index stays within 0 to 7; at width 1280 each bar is 160 pixels
        // wide.
        rgb = kBars[x * 8 / width];
      } else {
        // Dividing by width - 1 makes the last column exactly 255; a width of 1 divides by 1
        // instead.
        const uint32_t v = uint32_t(x * 255 / (width > 1 ? width - 1 : 1));
        rgb = v << 16 | v << 8 | v;
      }
      pixels[y * width + x] = 0xFF000000u | rgb;
    }
  }
}

void preview_scene_draw_soft(PreviewScene* scene, bool browser, uint32_t* pixels, int32_t width, int32_t height) {
  preview_test_picture(pixels, width, height);
  if (browser) {
    // With the browser closed, the bare test picture remains.
    if (ostrel_state_browser_is_open(scene->browser))
      ostrel_state_browser_render_argb8888(scene->browser, pixels, width, height, width * 4);
  } else {
    ostrel_runtime_ui_render_argb8888(scene->menu, pixels, width, height, width * 4);
  }
}

bool preview_write_png(const char* path, const uint32_t* pixels, int32_t width, int32_t height) {
  std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    // Shifts take the channels out of the pixel's value, so the result does not depend on the
    // machine's byte order.
    rgba[i * 4 + 0] = uint8_t(pixels[i] >> 16);
    rgba[i * 4 + 1] = uint8_t(pixels[i] >> 8);
    rgba[i * 4 + 2] = uint8_t(pixels[i]);
    // The file is opaque whatever alpha the overlay left behind.
    rgba[i * 4 + 3] = 0xFF;
  }
  return stbi_write_png(path, width, height, 4, rgba.data(), width * 4) != 0;
}
