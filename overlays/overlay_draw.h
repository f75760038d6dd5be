// The overlays' drawing kit: clipped rectangles, outlines, discs, text in the
// built-in 8x8 font, round button badges and two nearest-neighbour scalers.
// Pictures are 32-bit 0xAARRGGBB with packed rows (pitch = width pixels)
// unless a pitch in bytes is given. Nothing allocates or fails; everything
// clips to its target.
#pragma once
#include <cstdint>

// The built-in font: codes 32..126, 8 bytes a glyph (row r from the top, bit b
// the column b from the left).
extern const uint8_t FONT8X8[95 * 8];
// Its first 59 glyphs, codes 32..90: the text here draws a..z with A..Z and
// any other code as '?'.
extern const uint8_t (&FONT8)[59 * 8];

void snes_ovl_fill_rect(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
void snes_ovl_stroke_rect(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
void snes_ovl_fill_disc(uint32_t* pixels, int width, int height, int cx, int cy, int r, uint32_t colour);
void snes_ovl_draw_char(uint32_t* pixels, int width, int height, int x, int y, int ch, uint32_t colour, int scale);
// One 8 x 8 glyph (8 row bytes as in the font), each dot scale x scale.
void snes_ovl_draw_glyph(uint32_t* pixels, int width, int height, int x, int y, const uint8_t* rows, uint32_t colour,
                         int scale);
void snes_ovl_draw_text(uint32_t* pixels, int width, int height, int x, int y, const char* text, uint32_t colour,
                        int scale);
// A ringed dark disc with a letter in a 19 x 19 cell at (x, y).
void snes_ovl_draw_button(uint32_t* pixels, int width, int height, int x, int y, int glyph, uint32_t colour);
// The source scaled, aspect kept, centred into the whole destination.
void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* src,
                         int src_width, int src_height);
// The source scaled into (x, y, w, h) of the destination, blended by its alpha.
void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* src,
                              int src_width, int src_height, int x, int y, int w, int h);
// A whole frame copied nearest-neighbour into the top-left w x h of the destination.
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch, int w, int h, const uint32_t* src, int src_pitch,
                            int src_width, int src_height);
