/*
 * Takes the emulated picture from the PPU to the window. PreparePpuFrame sizes the frame and binds
 * the PPU to its buffers, CaptureSimulationFrame draws into them and may derive an enhanced field,
 * and DrawPpuFrameWithPerf turns the result into one presentation: compose, blend, keep a copy,
 * add the on-screen display, dump, upload. The steps share the statics below, so a presentation
 * reads whatever the last capture left there and can be repeated for the same frame. The same
 * buffers feed the thumbnails for savestates and rewind.
 */
#include "host/render/presentation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/framedump.h"
#include "diagnostics/headless_capture.h"
#include "base/hashes.h"
#include "host/config/config.h"
#include "host/host_state.h"
#include "base/die.h"
#include "host/game_host.h"
#include "host/host_report.h"
#include "host/loop/main_loop.h"
#include "host/render/frame_filters.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/renderer.h"
#include "host/render/secondary_views.h"
#include "host/sdl/sdl_layer.h"
#include "base/paths.h"
#include "host/session/host_env.h"
#include "overlays/osd.h"
#include "overlays/overlay_draw.h"
#include "overlays/rewind.h"
#include "overlays/savestate_menu.h"
#include "ppu/hd/hd_capture.h"
#include "ppu/ppu.h"
#include "runtime/dispatch/execution_mode.h"
#include "runtime/frame/frame_present.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"

// Columns added on each side of the 256-column picture, set by PreparePpuFrame.
int g_ws_extra = 0;
bool g_ws_active = false;
int g_ppu_render_flags = 0;
uint32_t* g_my_pixels = nullptr;
// Bytes per row; 1024 is 256 pixels of 4 bytes.
int g_my_pixels_pitch = 1024;
double g_present_alpha = 1;
// 2 while a hi-res frame is presented, otherwise 1. ComposeOsd reads it to keep its panels in
// proportion.
int g_present_horizontal_scale = 1;
// True when the last composed picture did not come straight from the PPU; the captured HD frame is
// then not used with it.
bool g_custom_frame = false;
// Tells whether s_enhanced_field belongs to the latest capture; each capture clears it first.
bool g_enhanced_field_valid = false;

namespace {

// In bytes: the widest frame PreparePpuFrame accepts, 2048 columns, doubled for hi-res and 240
// lines high, needs exactly this much.
constexpr size_t kStagingMax = 3932160;
constexpr int kMaxLines = 240;

HostFrameOutputs s_outputs;
uint32_t* s_companion = nullptr;
size_t s_frame_capacity = 0;  // pixels
size_t s_companion_capacity = 0;
uint32_t* s_enhanced_field = nullptr;
size_t s_enhanced_capacity = 0;
uint32_t* s_staging = nullptr;
size_t s_staging_capacity = 0;  // bytes
// The last staged picture, blended but without the on-screen display.
uint32_t* s_kept = nullptr;
int s_kept_width = 0, s_kept_height = 0;
uint32_t* s_thumb_scratch = nullptr;
size_t s_thumb_capacity = 0;  // pixels
// Used when neither the renderer nor the window reports a size.
int s_last_output_width = 0, s_last_output_height = 0;
OstrelFrameBlend* s_blend = nullptr;
SnesHdCapture* s_hd_capture = nullptr;
// The on-screen display's layer over the HD picture (premultiplied, alpha in
// the top byte), frame-sized.
uint32_t* s_hd_osd = nullptr;
size_t s_hd_osd_capacity = 0;  // pixels
bool s_hd_osd_active = false;
int s_hd_osd_width = 0, s_hd_osd_height = 0;
// The presentation frame blended last; a picture of the same frame (a pause,
// a frozen overlay) is blended again without becoming the previous frame.
int64_t s_blend_frame = -1;

// Grows a pixel buffer to `pixels`; false (and the old buffer kept) when it cannot.
bool grow(uint32_t** buffer, size_t* capacity, size_t pixels) {
  if (pixels <= *capacity) return true;
  // The result goes through a temporary because a failed realloc leaves the old block allocated,
  // and the caller goes on owning it.
  auto* grown = static_cast<uint32_t*>(realloc(*buffer, pixels * 4));
  if (!grown) return false;
  // Only the new tail is cleared. Older pixels stay, laid out for the width they were drawn at.
  memset(grown + *capacity, 0, (pixels - *capacity) * 4);
  *buffer = grown;
  *capacity = pixels;
  return true;
}

bool widescreen_game() { return g_game && g_game->widescreen; }
bool game_info_presents() { return g_rtl_game_info && g_rtl_game_info->present; }
// Columns of the PPU's picture in the output frame.
int source_width() { return widescreen_game() ? g_snes_width : 256; }

bool frame_blend_allowed() { return g_config.frame_blend == 1 && !(g_game && g_game->no_frame_blend); }

// A game that draws its own frames without a hi-res hook stays at single width, even when the PPU
// has hi-res lines. True also guarantees that g_game and g_snes are set.
bool hires_path() {
  return g_game && (!g_game->draw_frame || g_game->compose_hires) && g_snes && PpuHiresFrame(g_snes->ppu);
}

// ---- Screenshots and the presentation log ----

struct ScreenshotSwitches {
  // The environment is read once; later changes to it have no effect.
  bool read;
  const char* path;  // SCREENSHOT
  long frame;        // SCREENSHOT_FRAME
  bool taken;
  const char* dir;  // SCREENSHOT_DIR
  const char* log;  // PRESENT_LOG
  // Inclusive frame range for the log and the picture directory; the single screenshot ignores it.
  long from, to;
  FILE* log_file;
  // Counts presentations, not frames, so repeated presentations of one frame get separate files
  // and rows.
  uint32_t index;
} s_shots;

// Base 0 accepts prefixes: "0x10" is 16 and "010" is 8. Text after the number is ignored; no
// digits or an overflow gives the fallback.
long number_switch(const char* name, long fallback) {
  const char* text = HostGetenv(name);
  if (!text) return fallback;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 0);
  return end == text || errno ? fallback : v;
}

// An empty variable counts as unset.
const char* text_switch(const char* name) {
  const char* text = HostGetenv(name);
  return text && *text ? text : nullptr;
}

void read_screenshot_switches() {
  if (s_shots.read) return;
  s_shots.read = true;
  s_shots.path = text_switch("SCREENSHOT");
  s_shots.frame = number_switch("SCREENSHOT_FRAME", 1);
  s_shots.dir = text_switch("SCREENSHOT_DIR");
  s_shots.log = text_switch("PRESENT_LOG");
  s_shots.from = number_switch("SCREENSHOT_FROM", 0);
  s_shots.to = number_switch("SCREENSHOT_TO", 2147483647);
}

void screenshots(const uint32_t* pixels, int pitch, int width, int height) {
  read_screenshot_switches();
  const uint32_t frame = g_present_frame;
  // At or after the wanted frame, so a skipped number still yields a picture. The flag is set
  // before writing, so a failed write is not repeated on every later frame.
  if (s_shots.path && !s_shots.taken && int64_t(frame) >= s_shots.frame) {
    s_shots.taken = true;
    WritePpm(s_shots.path, pixels, pitch, width, height, frame, true);
  }
  if (!(s_shots.dir || s_shots.log) || int64_t(frame) < s_shots.from || int64_t(frame) > s_shots.to) return;
  if (!s_shots.log_file) {
    char path[4096];
    // With only a directory given, the log still gets written, as presents.csv inside it.
    if (s_shots.log) {
      snprintf(path, sizeof(path), "%s", s_shots.log);
    } else {
      snprintf(path, sizeof(path), "%s/presents.csv", s_shots.dir);
    }
    // Retried at the next presentation when it cannot be opened.
    s_shots.log_file = fopen(path, "w");
    if (s_shots.log_file) fputs("present,frame,alpha,crc32,luma\n", s_shots.log_file);
  }
  // Advances even when the log could not be opened, so file names and later log rows keep the same
  // numbering.
  const uint32_t index = s_shots.index++;
  if (s_shots.log_file) {
    // The standard CRC-32 of the rows chained together, and the mean of R + G + B over 3.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
      // Width * 4 bytes rather than the pitch, so padding between rows cannot change the checksum.
      crc = crc32_update(crc, row, size_t(width) * 4);
      for (int x = 0; x < width; ++x) sum += ((row[x] >> 16) & 0xFF) + ((row[x] >> 8) & 0xFF) + (row[x] & 0xFF);
    }
    // Ranges from 0 to 255: a white picture sums 765 per pixel, and 765 / 3 is 255.
    const double luma = width > 0 && height > 0 ? double(sum) / (double(width) * height) / 3 : 0;
    fprintf(s_shots.log_file, "%u,%u,%.4f,%08x,%.3f\n", index, frame, g_present_alpha, ~crc, luma);
    // Flushed per row, so the log reaches up to the last presentation even if the process dies.
    fflush(s_shots.log_file);
  }
  if (s_shots.dir) {
    char path[4096];
    snprintf(path, sizeof(path), "%s/present_%06u.ppm", s_shots.dir, index);
    WritePpm(path, pixels, pitch, width, height, frame, false);
  }
}

}  // namespace

// Sizes are divided by `divisor`, and horizontal ones are multiplied by the scale because hi-res
// pixels are half as wide. With divisor 2, a 100x20 image lands at (2, 2) as 50x10 on a normal
// frame and at (4, 2) as 100x10 on a hi-res one.
void ComposeOsd(uint32_t* pixels, int pitch, int width, int height, int divisor) {
  if (divisor < 1) divisor = 1;
  const int scale = g_present_horizontal_scale;
  const uint32_t* image = nullptr;
  int w = 0, h = 0;
  // Draws each panel at the same rectangle in the picture and in the HD layer. The layer is only
  // touched when PrepareHdOsd has activated it, so that call must come first.
  const auto place = [&](int x, int y, int rw, int rh) {
    snes_ovl_blit_panel_rect(pixels, pitch, width, height, image, w, h, x, y, rw, rh);
    if (s_hd_osd_active) HdOsdRect(s_hd_osd, image, w, h, x, y, rw, rh, s_hd_osd_width, s_hd_osd_height);
  };
  if (snes_osd_image(&image, &w, &h)) place(scale * 4 / divisor, 4 / divisor, scale * w / divisor, h / divisor);
  if (snes_osd_volume_image(&image, &w, &h)) {
    // The volume panel is right-aligned with the same margin and centred vertically.
    const int rw = scale * w / divisor, rh = h / divisor;
    place(width - scale * 4 / divisor - rw, (height - rh) / 2, rw, rh);
  }
  snes_osd_present_done();
}

namespace {

bool present_player_views() {
  return SnesSecondaryViewsPresent(g_window, g_my_pixels, source_width(), g_snes_height,
                                   g_game ? g_game->view_compose : nullptr) != 0;
}

// Without the test, a counter of 0 would give 4294967295.
uint32_t dump_frame_number() { return snes_frame_counter ? snes_frame_counter - 1 : 0; }

// Expects the compose stage to be running. Both presentation paths come here once after BeginDraw,
// even when they got no surface, so that EndDraw stays paired with it.
void end_presentation(HostProfileStage* stage) {
  ProfileEnd(kStageCompose, stage);
  ProfileStart(stage);
  g_renderer_funcs.EndDraw();
  if (!present_player_views()) Die("Unable to present a player view");
  ProfileEnd(kStageUploadPresent, stage);
  host_profile_note_presentation();
}

// The game's own presentation surface; true when it answered.
bool present_game_surface(HostProfileStage* stage) {
  int out_w = 0, out_h = 0;
  if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&out_w, &out_h);
  SnesHostSurface surface{};
  // A refusal comes before BeginDraw, so the caller can still start the ordinary presentation.
  if (!g_game->present(g_my_pixels, source_width(), g_snes_height, out_w, out_h, &surface)) return false;
  // The pitch is compared in 64 bits, and the size limits keep the row and buffer arithmetic below
  // in range.
  if (!surface.pixels || surface.width < 1 || surface.width > 16384 || surface.height < 1 || surface.height > 16384 ||
      surface.pitch < uint64_t(surface.width) * 4)
    Die("Invalid game presentation surface");
  // The game's surface is shown at its own size, so a doubling left by an earlier hi-res frame has
  // to be undone before BeginDraw.
  g_present_horizontal_scale = 1;
  varlune_opengl_set_horizontal_scale(1);
  uint32_t* pixels = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(surface.width, surface.height, &pixels, &pitch);
  if (pixels) {
    ++s_outputs.external_compositions;
    for (int y = 0; y < surface.height; ++y)
      memcpy(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * pitch,
             reinterpret_cast<const uint8_t*>(surface.pixels) + size_t(y) * surface.pitch, size_t(surface.width) * 4);
    const SnesHdFrame* hd = g_game->external_hd && g_game->hd_frame_source ? g_game->hd_frame_source() : nullptr;
    // Must precede ComposeOsd, which draws into the layer prepared here.
    PrepareHdOsd(hd, surface.width, surface.height);
    ComposeOsd(pixels, pitch, surface.width, surface.height, 1);
    if (s_hd_osd_active) varlune_opengl_set_hd(hd, s_hd_osd, surface.width * 4);
    FrameDump_Present(g_present_frame, pixels, pitch, surface.width, surface.height);
  }
  end_presentation(stage);
  return true;
}

}  // namespace

HostFrameOutputs host_frame_outputs() { return s_outputs; }

void PreparePpuFrame() {
  int out_w = 0, out_h = 0;
  if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&out_w, &out_h);
  // The renderer's answer comes first, then the window's size, then the last size that was known.
  if ((out_w <= 0 || out_h <= 0) && g_window) host_sdl_window_size(g_window, &out_w, &out_h);
  if (out_w <= 0 || out_h <= 0) {
    out_w = s_last_output_width;
    out_h = s_last_output_height;
  } else {
    s_last_output_width = out_w;
    s_last_output_height = out_h;
  }
  int width = g_game && g_game->frame_width >= 1 ? g_game->frame_width : 256;
  int height = g_game && g_game->frame_height >= 1 ? g_game->frame_height : 224;
  if (g_game && g_game->prepare_frame) g_game->prepare_frame(out_w, out_h, &width, &height);
  // Checked after the hook, which may have changed both values. A size out of range is replaced by
  // 256 or 224, not clamped to the limit.
  const int cap = widescreen_game() ? 800 : 2048;
  if (width < 1 || width > cap) width = 256;
  if (height < 1 || height > kMaxLines) height = 224;
  g_snes_width = width;
  g_snes_height = height;
  // A width of 352 gives 48 columns per side.
  const int extra = widescreen_game() || game_info_presents() ? (width - 256) / 2 : 0;
  g_ws_extra = extra;
  g_ws_active = extra != 0;
  g_ppu_render_flags = (PpuSpanRendererEnabled() ? 1 : 0) | (g_config.no_sprite_limits ? 8 : 0);
  // Without widescreen the PPU buffer keeps 256 columns per row, whatever width the frame has.
  g_my_pixels_pitch = widescreen_game() ? width * 4 : 1024;
  // Room for the full 240 lines, whatever height was chosen.
  const size_t pixels = size_t(g_my_pixels_pitch / 4) * kMaxLines;
  if (!grow(&g_my_pixels, &s_frame_capacity, pixels) || !grow(&s_companion, &s_companion_capacity, pixels))
    Die("Out of memory for the output frame");
  if (!g_snes || !g_snes->ppu) return;
  Ppu* ppu = g_snes->ppu;
  // The pointers are passed again for every frame because grow may have moved the buffers; binding
  // must therefore follow it.
  PpuBeginDrawing(ppu, g_my_pixels, uint32_t(g_my_pixels_pitch), uint32_t(g_ppu_render_flags));
  PpuSetExtraSpace(ppu, uint16_t(widescreen_game() ? extra : 0));
  // The same condition as in hires_path: no companion surface where no hi-res composition would
  // read it.
  const bool bare_override = g_game && g_game->draw_frame && !g_game->compose_hires;
  PpuBindHiresSurface(ppu, bare_override ? nullptr : s_companion, uint32_t(g_my_pixels_pitch));
  // Capture is for OpenGL output with mode 7 enabled, and only when the game has no HD source of
  // its own. Otherwise an existing capture is detached from the PPU but kept, ready to be bound
  // again.
  if (g_config.mode7_enabled == 1 && !(g_game && g_game->hd_frame_source) &&
      g_config.output_method == kConfigOutputOpenGL) {
    if (!s_hd_capture) s_hd_capture = SnesHdCaptureCreate();
    if (s_hd_capture) {
      SnesHdCaptureSetSampling(s_hd_capture, g_config.mode7_supersample);
      SnesHdCaptureBind(s_hd_capture, ppu, uint32_t(height));
    }
  } else if (s_hd_capture) {
    SnesHdCaptureBind(s_hd_capture, nullptr, 0);
  }
}

void CaptureSimulationFrame(uint32_t frame) {
  g_enhanced_field_valid = false;
  const bool pixels = PpuPixelsRequested();
  if (pixels) {
    PreparePpuFrame();
    if (g_game && g_game->before_draw) g_game->before_draw(frame);
  }
  // Called even when no pixels are wanted; only the preparation, the hooks and the enhanced field
  // are skipped then.
  if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  if (!pixels) return;
  if (g_game && g_game->after_draw) g_game->after_draw(g_my_pixels, frame);
  if (g_game && g_game->after_draw2) g_game->after_draw2(g_my_pixels, frame);
  // Hi-res frames get no enhanced field; their composition works from the PPU surfaces instead.
  if (!varlune_execution_optimized_allowed(varlune_execution_mode()) || !game_info_presents() ||
      (g_snes && PpuHiresFrame(g_snes->ppu)))
    return;
  const int width = g_snes_width, height = g_snes_height;
  // On failure the flag is still false, so the presentation falls back to the other sources.
  if (!grow(&s_enhanced_field, &s_enhanced_capacity, size_t(width) * height)) return;
  memset(s_enhanced_field, 0, size_t(width) * height * 4);
  const int src_w = source_width();
  // Centres the PPU picture by padding or cropping. With 256 source columns, a width of 352 copies
  // all of them to column 48, and a width of 240 copies 240 starting at source column 8.
  const int copy_w = src_w < width ? src_w : width;
  const int src_x = (src_w - copy_w) / 2, dst_x = (width - copy_w) / 2;
  for (int y = 0; y < height; ++y)
    memcpy(s_enhanced_field + size_t(y) * width + dst_x,
           reinterpret_cast<const uint8_t*>(g_my_pixels) + size_t(y) * g_my_pixels_pitch + size_t(src_x) * 4,
           size_t(copy_w) * 4);
  RtlPresentSurface request{s_enhanced_field, uint64_t(width) * 4, width, height, g_ppu_render_flags,
                            int16_t(g_ws_extra), 1};
  // The buffer already holds the PPU picture when the game gets it. It counts as a field only on
  // an answer of 1.
  if (g_rtl_game_info->present(&request) == 1) {
    g_enhanced_field_valid = true;
    ++s_outputs.enhanced_fields_produced;
  }
}

void RunaheadCapture(uint32_t* frames, int visible) {
  if (visible) {
    CaptureSimulationFrame(*frames + 1);
    return;
  }
  // A hidden frame still runs the draw, with pixels off. The earlier request is put back so that
  // the next capture is unaffected.
  const uint8_t previous = PpuSetPixelsRequested(0);
  if (g_rtl_game_info && g_rtl_game_info->draw_ppu_frame) g_rtl_game_info->draw_ppu_frame();
  PpuSetPixelsRequested(previous);
}

void NoteStateFrame() {
  if (g_snes && !g_snes->hidden_frame && g_my_pixels) {
    const bool field = g_enhanced_field_valid;
    int width = field || widescreen_game() ? g_snes_width : 256;
    const int height = g_snes_height;
    const uint32_t* source = field ? s_enhanced_field : g_my_pixels;
    // A hi-res frame is halved to frame width first; the scratch holds the
    // double-width picture and, after it, the reduced one.
    if (hires_path()) {
      const size_t frame = size_t(g_snes_width) * height;
      int w = 0, h = 0;
      // Growing to three frames here matters: ComposeStateThumbnail asks for two frames of the
      // same scratch, finds enough room and so does not move the block its destination points
      // into. For 256x224 the reduced picture starts at pixel 114688.
      if (grow(&s_thumb_scratch, &s_thumb_capacity, frame * 3) &&
          ComposeStateThumbnail(s_thumb_scratch + frame * 2, frame, &w, &h)) {
        source = s_thumb_scratch + frame * 2;
        width = w;
      }
    }
    snes_savestate_menu_note_frame(source, width, height);
    snes_rewind_note_framebuffer(source, width, height);
  }
  // Outside the condition, so hidden frames are noted too, and after the picture when there is
  // one.
  snes_rewind_note_frame();
}

// Tries the hi-res picture, the enhanced field, the game's drawing and the plain PPU picture, in
// that order. `capacity` is in pixels and the result is tightly packed. On 0 the width and height
// are not set.
int ComposeStateThumbnail(uint32_t* destination, size_t capacity, int* width, int* height) {
  const int w = g_enhanced_field_valid || widescreen_game() ? g_snes_width : 256, h = g_snes_height;
  if (!destination || capacity < size_t(w) * h) return 0;
  const bool hires = hires_path();
  if (hires) {
    // Bytes per row: two 4-byte pixels for each column.
    const int pitch = g_snes_width * 8;
    if (!grow(&s_thumb_scratch, &s_thumb_capacity, size_t(g_snes_width) * 2 * h) ||
        !ComposeHiresFrame(s_thumb_scratch, pitch))
      return 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t a = s_thumb_scratch[size_t(y) * g_snes_width * 2 + 2 * x];
        const uint32_t b = s_thumb_scratch[size_t(y) * g_snes_width * 2 + 2 * x + 1];
        // Averages three channels at once: the masks drop each low bit so that nothing spills into
        // the next channel, and the last term adds 1 back when both low bits were set. 0xFF and
        // 0x01 give 127 + 0 + 1 = 128. The top byte becomes 0.
        destination[size_t(y) * w + x] = ((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F) + (a & b & 0x010101);
      }
  } else if (g_enhanced_field_valid) {
    memcpy(destination, s_enhanced_field, size_t(w) * h * 4);
  } else if (!g_game || !g_game->draw_frame ||
             !g_game->draw_frame(destination, w * 4, g_my_pixels, w, h, 1.0)) {
    for (int y = 0; y < h; ++y)
      memcpy(destination + size_t(y) * w, reinterpret_cast<const uint8_t*>(g_my_pixels) + size_t(y) * g_my_pixels_pitch,
             size_t(w) * 4);
  }
  *width = w;
  *height = h;
  return 1;
}

// `destination` needs twice g_snes_width pixels per row. The game's composition goes first; if it
// answers 0, the built-in one runs over the same sources.
int ComposeHiresFrame(uint32_t* destination, int pitch) {
  if (!g_snes || !g_snes->ppu) return 0;
  const Ppu* ppu = g_snes->ppu;
  SnesHostHiresSources sources{g_my_pixels, ppu->hires.pixels, ppu->hires.line_flags, g_my_pixels_pitch,
                               int32_t(ppu->hires.pitch), source_width(), g_snes_height};
  if (g_game && g_game->compose_hires &&
      g_game->compose_hires(destination, pitch, &sources, g_snes_width, g_snes_height, g_present_alpha))
    return 1;
  return host_compose_hires(destination, pitch, &sources, g_snes_width, g_snes_height);
}

// Uses the first source that applies: hi-res, enhanced field, the game's drawing, then the PPU
// picture. The counters in s_outputs record which one it was.
void RtlDrawPpuFrame(uint32_t* destination, int pitch) {
  g_custom_frame = false;
  const int width = g_snes_width, height = g_snes_height;
  // The scale is tested as well because only a surface begun at double width can hold a hi-res
  // picture.
  if (g_present_horizontal_scale == 2 && hires_path()) {
    if (!ComposeHiresFrame(destination, pitch)) Die("Invalid hi-res frame surface");
    ++s_outputs.hires_compositions;
    g_custom_frame = g_game->compose_hires != nullptr;
    return;
  }
  if (g_enhanced_field_valid) {
    for (int y = 0; y < height; ++y)
      memcpy(reinterpret_cast<uint8_t*>(destination) + size_t(y) * pitch, s_enhanced_field + size_t(y) * width,
             size_t(width) * 4);
    ++s_outputs.enhanced_compositions;
    g_custom_frame = true;
    return;
  }
  if (g_game && g_game->draw_frame &&
      g_game->draw_frame(destination, pitch, g_my_pixels, width, height, g_present_alpha)) {
    g_custom_frame = true;
    ++s_outputs.game_compositions;
    return;
  }
  ++s_outputs.ppu_compositions;
  // The PPU draws 256 columns for a game without widescreen: never copy more
  // than it drew, nor more than the surface holds.
  const int columns = widescreen_game() ? width : (width < 256 ? width : 256);
  RtlWidescreenPresent(destination, pitch, g_my_pixels, columns, height);
}

void DrawPpuFrameWithPerf() {
  HostProfileStage stage;
  ProfileStart(&stage);
  // When the game supplies its own surface, that path completes the presentation, and blending,
  // the kept copy and screenshots are skipped.
  if (g_game && g_game->present && g_my_pixels && present_game_surface(&stage)) return;
  // Set before BeginDraw, which needs the doubled width, and before RtlDrawPpuFrame, which picks
  // its source by it.
  g_present_horizontal_scale = hires_path() ? 2 : 1;
  varlune_opengl_set_horizontal_scale(g_present_horizontal_scale);
  const int width = g_snes_width * g_present_horizontal_scale, height = g_snes_height;
  uint32_t* surface = nullptr;
  int surface_pitch = 0;
  g_renderer_funcs.BeginDraw(width, height, &surface, &surface_pitch);
  ProfileEnd(kStageSurfaceAcquire, &stage);
  ProfileStart(&stage);
  // Nothing to compose, but the draw that was begun must still be ended.
  if (!surface || !g_my_pixels) {
    end_presentation(&stage);
    return;
  }
  const size_t bytes = size_t(width) * height * 4;
  uint32_t* target = surface;
  int pitch = surface_pitch;
  bool staged = false;
  // Composing happens in a tightly packed staging buffer when it fits. Otherwise the picture is
  // drawn straight into the renderer's surface, without blending or a kept copy.
  if (bytes <= kStagingMax) {
    // The static counts bytes while grow counts pixels, hence the conversion both ways.
    size_t capacity_pixels = s_staging_capacity / 4;
    if (grow(&s_staging, &capacity_pixels, bytes / 4)) {
      s_staging_capacity = capacity_pixels * 4;
      target = s_staging;
      pitch = width * 4;
      staged = true;
    }
  }
  RtlDrawPpuFrame(target, pitch);
  const bool blending = staged && s_blend && frame_blend_allowed();
  if (blending) {
    if (s_blend_frame == int64_t(g_present_frame)) {
      ostrel_frame_blend_apply_holding(s_blend, target, width, height, pitch);
    } else {
      ostrel_frame_blend_apply(s_blend, target, width, height, pitch);
      s_blend_frame = g_present_frame;
    }
  }
  // Kept after blending and before the on-screen display, so the copy has no panels in it. If
  // realloc fails, the older picture stays with its matching size.
  if (staged) {
    uint32_t* kept = static_cast<uint32_t*>(realloc(s_kept, bytes));
    if (kept) {
      s_kept = kept;
      memcpy(s_kept, target, bytes);
      s_kept_width = width;
      s_kept_height = height;
    }
  }
  const SnesHdFrame* hd = nullptr;
  // The HD frame goes only with a single-width, unblended picture. The capture is also ruled out
  // by g_custom_frame, which RtlDrawPpuFrame has just set.
  if (g_present_horizontal_scale == 1 && g_config.mode7_enabled == 1 && !blending) {
    if (g_game && g_game->hd_frame_source) {
      hd = g_game->hd_frame_source();
    } else if (!g_custom_frame) {
      hd = SnesHdCaptureFrame(s_hd_capture);
    }
  }
  // Before ComposeOsd, so that the panels also reach the HD layer.
  PrepareHdOsd(hd, width, height);
  if (!HeadlessCapture_Enabled()) ComposeOsd(target, pitch, width, height, 2);
  if (g_config.output_method == kConfigOutputOpenGL && s_hd_osd_active) varlune_opengl_set_hd(hd, s_hd_osd, width * 4);
  // The dumps and screenshots read the picture after ComposeOsd, so any panels drawn are in them.
  FrameDump_Present(dump_frame_number(), target, pitch, width, height);
  FrameDump_Ppu(dump_frame_number(), g_snes ? g_snes->ppu : nullptr);
  screenshots(target, pitch, width, height);
  if (staged)
    for (int y = 0; y < height; ++y)
      memcpy(reinterpret_cast<uint8_t*>(surface) + size_t(y) * surface_pitch, target + size_t(y) * width,
             size_t(width) * 4);
  end_presentation(&stage);
}

void PrepareHdOsd(const SnesHdFrame* frame, int width, int height) {
  // Cleared first, so that each early return leaves no layer from an earlier frame in use.
  s_hd_osd_active = false;
  if (g_config.mode7_enabled != 1 || width < 1 || height < 1) return;
  if (s_blend && frame_blend_allowed()) return;
  SnesHdView view{};
  // The sizes must agree because full rows of `width` pixels are copied from the view below.
  const bool matches = frame && SnesHdFrameView(frame, &view) && view.width == uint32_t(width) &&
                       view.line_count == uint32_t(height);
  // A frame of another size gets no layer. With no frame at all, a layer is made only for a game
  // with its own GL surface, and it starts transparent.
  if (!matches && (frame || !(g_game && g_game->gl_hd_surface))) return;
  if (!grow(&s_hd_osd, &s_hd_osd_capacity, size_t(width) * height)) return;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = s_hd_osd + size_t(y) * width;
    if (matches) {
      memcpy(row, view.lines[y].overlay, size_t(width) * 4);
    } else {
      memset(row, 0, size_t(width) * 4);
    }
  }
  s_hd_osd_width = width;
  s_hd_osd_height = height;
  s_hd_osd_active = true;
}

// Scales the image to the rectangle by nearest pixel and blends it over the layer. The image has
// straight alpha, while the layer is premultiplied.
void HdOsdRect(uint32_t* layer, const uint32_t* image, int image_width, int image_height, int x, int y, int width,
               int height, int layer_width, int layer_height) {
  if (!layer || !image || image_width < 1 || image_height < 1 || width < 1 || height < 1) return;
  // Only the drawn range is clipped. Source positions still count from the unclipped x and y, so a
  // panel over the edge is cut off, not squeezed.
  const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  // The sum is formed in 64 bits first, as x + width could overflow an int.
  const int x1 = int64_t(x) + width > layer_width ? layer_width : x + width;
  const int y1 = int64_t(y) + height > layer_height ? layer_height : y + height;
  for (int ly = y0; ly < y1; ++ly) {
    // With 20 image rows shown in 10, row 3 of the rectangle reads image row 6.
    const uint32_t* src = image + size_t(int64_t(ly - y) * image_height / height) * image_width;
    uint32_t* dst = layer + size_t(ly) * layer_width;
    for (int lx = x0; lx < x1; ++lx) {
      const uint32_t s = src[int64_t(lx - x) * image_width / width];
      const uint32_t a = s >> 24, d = dst[lx], da = d >> 24;
      // White at alpha 128 over an empty pixel gives alpha 128 and channels of 255 * 128 / 255 =
      // 128; over an opaque pixel, alpha stays 128 + 127 = 255.
      uint32_t out = (a + da * (255 - a) / 255) << 24;
      for (int shift = 0; shift < 24; shift += 8)
        out |= ((((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (255 - a)) / 255) << shift;
      dst[lx] = out;
    }
  }
}

// The layer stays owned here. The pointer may go stale when PrepareHdOsd grows the buffer and at
// host_hd_shutdown.
const uint32_t* host_hd_osd(int* width, int* height) {
  *width = s_hd_osd_active ? s_hd_osd_width : 0;
  *height = s_hd_osd_active ? s_hd_osd_height : 0;
  return s_hd_osd_active ? s_hd_osd : nullptr;
}

void host_hd_capture_reset() { SnesHdCaptureReset(s_hd_capture); }

void host_hd_shutdown() {
  SnesHdCaptureDestroy(s_hd_capture);
  s_hd_capture = nullptr;
  free(s_hd_osd);
  s_hd_osd = nullptr;
  // Must go to 0 with the pointer, or the next grow would report enough room in a null buffer.
  s_hd_osd_capacity = 0;
  s_hd_osd_active = false;
}

// Writes a binary PPM of 3 bytes per pixel, dropping the top byte. `pitch` is in bytes.
bool WritePpm(const char* path, const uint32_t* pixels, int pitch, int width, int height, uint32_t frame,
              bool announce) {
  FILE* f = fopen(path, "wb");
  if (!f) {
    host_report_breadcrumb("screenshot: cannot open %s", path);
    return false;
  }
  fprintf(f, "P6\n%d %d\n255\n", width, height);
  // The extra byte keeps the request above zero: malloc(0) may return null, which would count as a
  // failure.
  uint8_t* row = static_cast<uint8_t*>(malloc(size_t(width) * 3 + 1));
  bool ok = row != nullptr;
  for (int y = 0; ok && y < height; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * pitch);
    for (int x = 0; x < width; ++x) {
      row[x * 3] = uint8_t(src[x] >> 16);
      row[x * 3 + 1] = uint8_t(src[x] >> 8);
      row[x * 3 + 2] = uint8_t(src[x]);
    }
    ok = fwrite(row, 1, size_t(width) * 3, f) == size_t(width) * 3;
  }
  free(row);
  // fclose comes first in the expression so that the file is closed after an earlier failure too,
  // and an error while flushing counts as a failed write.
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    host_report_breadcrumb("screenshot: cannot write %s", path);
  } else if (announce) {
    host_report_breadcrumb("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
  }
  return ok;
}

// Null and 0 by 0 until a staged picture has been kept. The next presentation may move the buffer.
const uint32_t* host_presentation_kept(int* width, int* height) {
  *width = s_kept ? s_kept_width : 0;
  *height = s_kept ? s_kept_height : 0;
  return s_kept;
}

void FrameBlendConfigure() {
  const bool wanted = frame_blend_allowed();
  // Created on first use and kept when blending is switched off again.
  if (wanted && !s_blend) {
    s_blend = ostrel_frame_blend_create();
    if (!s_blend) {
      fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
      // Turning the setting off makes frame_blend_allowed false, so the rest of the code acts as
      // if blending had not been requested.
      g_config.frame_blend = 0;
    }
  }
  host_frame_blend_reset();
  if (wanted && g_config.frame_blend == 1) host_report_breadcrumb("frame blending on ([Graphics] FrameBlend)");
}

void host_frame_blend_reset() {
  ostrel_frame_blend_reset(s_blend);
  // -1 equals no frame number, so the next picture takes the ordinary blend path and not the
  // holding one.
  s_blend_frame = -1;
}

void host_frame_blend_shutdown() {
  ostrel_frame_blend_destroy(s_blend);
  s_blend = nullptr;
  s_blend_frame = -1;
}

void host_presentation_shutdown() {
  g_present_horizontal_scale = 1;
  varlune_opengl_set_horizontal_scale(1);
  // The PPU lets go of both surfaces before they are freed; otherwise it would keep pointers to
  // released memory.
  if (g_snes && g_snes->ppu) {
    PpuBindHiresSurface(g_snes->ppu, nullptr, 0);
    PpuBeginDrawing(g_snes->ppu, nullptr, 0, 0);
  }
  free(g_my_pixels);
  free(s_companion);
  free(s_enhanced_field);
  free(s_staging);
  free(s_kept);
  free(s_thumb_scratch);
  g_my_pixels = s_companion = s_enhanced_field = s_staging = s_kept = s_thumb_scratch = nullptr;
  // Zeroed together with the pointers, so that a later PreparePpuFrame allocates afresh.
  s_frame_capacity = s_companion_capacity = s_enhanced_capacity = s_staging_capacity = s_thumb_capacity = 0;
  if (s_shots.log_file) fclose(s_shots.log_file);
  s_shots.log_file = nullptr;
}
