/*
 * Paints the selector's band straight into the caller's frame and keeps nothing between calls.
 * Each call reads the registry afresh, so the highlight, the status and the blinking arrows follow
 * whatever it reports at that moment. All sizes are multiples of one scale factor, chosen from the
 * frame's width.
 */
#include "overlays/variant_selector.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "mods/variant_registry.h"
#include "overlays/overlay_draw.h"

namespace {

// The cast matters because toupper is undefined for negative values, which bytes above 127 have
// where char is signed. text must not be null.
std::string upper(const char* text) {
  std::string out = text;
  for (char& c : out) c = char(toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void snes_variant_selector_draw(uint32_t* pixels, int pitch, int width, int height) {
  const uint32_t count = snes_variant_selector_group_size();
  // An empty group has to stop here, since count - 1 below would wrap around.
  if (!snes_variant_selector_visible() || !pixels || width <= 0 || height <= 0 || pitch < 4 || count == 0) return;
  const int row = pitch / 4;
  const int s = width > 511 ? 2 : 1;
  const int glyph = 8 * s;
  const auto centred = [&](size_t chars) {
    const int x = (width - int(chars) * glyph) / 2;
    return x < 0 ? 0 : x;
  };
  snes_ovl_fill_rect(pixels, row, height, 0, 4 * s, width, 26 * s, 0xC0101018);
  const SnesVariant* shown = snes_variant_selector_shown();
  const uint32_t highlight = uint32_t(snes_variant_selector_highlight_index());
  const bool on_active = shown == snes_variant_active();
  const std::string name = upper(shown->display_name);
  const int name_x = centred(name.size());
  snes_ovl_draw_text(pixels, row, height, name_x, 7 * s, name.c_str(), on_active ? 0xFF6BE06B : 0xFFF0F0F0, s);
  // The arrows stay steady while another variant is highlighted. On the active one they blink:
  // shown for frame values 0 to 15, gone for 16 to 31.
  if (count > 1 && (!on_active || !(snes_variant_selector_frame() & 16))) {
    snes_ovl_draw_text(pixels, row, height, name_x - 2 * glyph, 7 * s, "<", 0xFFFFD24D, s);
    snes_ovl_draw_text(pixels, row, height, name_x + int(name.size()) * glyph + glyph, 7 * s, ">", 0xFFFFD24D, s);
  }
  char line[200];
  uint32_t colour;
  if (on_active) {
    snprintf(line, sizeof(line), "PLAYING  PROFILE %d", snes_variant_active_profile());
    colour = 0xFF8A8A96;
  } else if (shown->ready) {
    snprintf(line, sizeof(line), "PROFILE %d/%d  A: PLAY  B: BACK", snes_variant_selector_highlight_profile(), 3);
    colour = 0xFFF0F0F0;
  } else {
    snprintf(line, sizeof(line), "%s", upper(shown->status).c_str());
    colour = 0xFFFF8A6B;
  }
  snes_ovl_draw_text(pixels, row, height, centred(strlen(line)), 17 * s, line, colour, s);
  // Dots are 4 wide and 6 apart before scaling, with no gap after the last: three dots at scale 1
  // take 2 * 6 + 4 = 16 pixels.
  const int total = int(count - 1) * 6 * s + 4 * s;
  const int x0 = (width - total) / 2;
  for (uint32_t i = 0; i < count; ++i)
    snes_ovl_fill_rect(pixels, row, height, x0 + int(i) * 6 * s, 27 * s, 4 * s, 2 * s,
                       i == highlight ? 0xFFFFD24D : 0xFF8A8A96);
}
