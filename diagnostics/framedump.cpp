/*
 * Writes per-frame snapshots of work RAM, picture and PPU state into one folder. FrameDump_Init
 * reads the switches and installs framedump_callback as the runtime's hook, while
 * FrameDump_Present and FrameDump_Ppu are called directly with their data. All three writers ask
 * in_window first, and a non-empty g_framedump_dir is the shared sign that dumping is on.
 */
#include "diagnostics/framedump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hashes.h"
#include "base/paths.h"
#include "base/switches.h"
#include "platform/fs.h"
#include "ppu/ppu.h"
#include "runtime/machine/snes.h"
#include "runtime/service_hooks.h"


namespace {

constexpr size_t kFolderMax = 511;

// Also gates the PPU dump, which needs both this and g_framedump_video.
bool g_framedump_pixels = false;
bool g_framedump_video = false;
uint32_t g_framedump_start = 0;
uint32_t g_framedump_end = 0xFFFFFFFFu;
char g_framedump_dir[kFolderMax + 1];

bool on_switch(const char* name, const char* prefix) {
  const char* value = switch_getenv(name, prefix);
  return value && strcmp(value, "1") == 0;
}

uint32_t frame_switch(const char* name, const char* prefix, uint32_t fallback) {
  const char* value = switch_getenv(name, prefix);
  if (!value) return fallback;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old error would reject a good
  // number.
  errno = 0;
  const unsigned long long v = strtoull(value, &end, 0);
  // Trailing text and empty input are refused, as is a leading minus, which strtoull would accept
  // and wrap: "0x10" gives 16, "12a" gives the fallback.
  if (end == value || *end || errno || v > 0xFFFFFFFFull || value[0] == '-') {
    fprintf(stderr, "framedump: ignoring VARLUNE_%s='%s' (not a frame number)\n", name, value);
    return fallback;
  }
  return uint32_t(v);
}

// A start above the end matches no frame.
bool in_window(uint32_t frame) {
  return g_framedump_dir[0] && frame >= g_framedump_start && frame <= g_framedump_end;
}

// Writes one whole file; a file that cannot be written is skipped.
void write_file(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

// The width pads but never cuts: frame 42 becomes frame_000042. Callers add 64 bytes to the folder
// limit; the longest tail, a ten-digit frame with "_cgram.bin", takes 27 plus the terminator.
void frame_path(char* path, size_t size, uint32_t frame, const char* suffix) {
  snprintf(path, size, "%s/frame_%06u%s", g_framedump_dir, frame, suffix);
}

// Byte by byte, so the BMP header is little-endian on every host: 54 is stored as 36 00 00 00 in
// hexadecimal.
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

}  // namespace

void FrameDump_Init(const char* folder, const char* env_prefix) {
  // Hook and folder are cleared first, so each early return leaves dumping off even if an earlier
  // call had turned it on.
  rtl_set_frame_dump_hook(nullptr);
  g_framedump_dir[0] = 0;
  if (!folder || !*folder || strlen(folder) > kFolderMax) {
    fprintf(stderr, "framedump: folder name too long or empty; no frame dumps\n");
    return;
  }
  if (!platform_dir_create(folder)) {
    fprintf(stderr, "framedump: cannot create '%s': %s; no frame dumps\n", folder, strerror(errno));
    return;
  }
  g_framedump_pixels = on_switch("FRAMEDUMP_PIXELS", env_prefix);
  g_framedump_video = on_switch("FRAMEDUMP_VIDEO", env_prefix);
  g_framedump_start = frame_switch("FRAMEDUMP_START", env_prefix, 0);
  g_framedump_end = frame_switch("FRAMEDUMP_END", env_prefix, 0xFFFFFFFFu);
  // Stored after the switches are read and before the hook goes in, so the callback finds both
  // window and folder ready.
  memcpy(g_framedump_dir, folder, strlen(folder) + 1);
  rtl_set_frame_dump_hook(framedump_callback);
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", g_framedump_dir, g_framedump_start,
          g_framedump_end);
}

void FrameDump_Shutdown() {
  rtl_set_frame_dump_hook(nullptr);
  g_framedump_dir[0] = 0;
}

bool FrameDump_Active() { return g_framedump_dir[0] != 0; }

void framedump_callback(uint32_t frame, uint8_t* wram) {
  if (!wram || !in_window(frame)) return;
  char path[kFolderMax + 64];
  frame_path(path, sizeof(path), frame, ".json");
  if (FILE* f = fopen(path, "wb")) {
    fprintf(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame, kWramSize,
            crc32_compute(wram, kWramSize));
    fclose(f);
  }
  frame_path(path, sizeof(path), frame, "_wram.bin");
  write_file(path, wram, kWramSize);
}

// The pitch is in bytes and is compared in 64 bits; a negative one is refused. The size limits
// also keep the 32-bit arithmetic below in range: 16384 x 16384 x 4 is 2^30.
void FrameDump_Present(uint32_t frame, const uint32_t* pixels, int pitch, int width, int height) {
  if (!g_framedump_pixels || !in_window(frame) || !pixels || width < 1 || width > 16384 || height < 1 ||
      height > 16384 || int64_t(pitch) < int64_t(width) * 4)
    return;
  char path[kFolderMax + 64];
  frame_path(path, sizeof(path), frame, ".bmp");
  FILE* f = fopen(path, "wb");
  if (!f) return;
  const uint32_t image = uint32_t(width) * uint32_t(height) * 4;
  // Fields not set below stay 0, among them the compression field, which means plain uncompressed
  // pixels.
  uint8_t header[54] = {'B', 'M'};
  put32(header + 2, 54 + image);
  // Pixels begin after the 14-byte file header and the 40-byte info header.
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, uint32_t(width));
  put32(header + 22, uint32_t(-height));  // negative: rows from the top
  header[26] = 1;
  header[28] = 32;
  put32(header + 34, image);
  bool ok = fwrite(header, 1, sizeof(header), f) == sizeof(header);
  // Each row is written without its pitch padding; with four bytes per pixel it already meets
  // BMP's four-byte row alignment.
  for (int y = 0; ok && y < height; ++y)
    ok = fwrite(reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(pitch), 4, size_t(width), f) ==
         size_t(width);
  fclose(f);
}

void FrameDump_Ppu(uint32_t frame, const Ppu* ppu) {
  if (!g_framedump_pixels || !g_framedump_video || !ppu || !in_window(frame)) return;
  char path[kFolderMax + 64];
  frame_path(path, sizeof(path), frame, "_vram.bin");
  // sizeof covers the whole memory only while the member is an array; as a pointer it would shrink
  // to the pointer's size.
  write_file(path, ppu->vram, sizeof(ppu->vram));
  frame_path(path, sizeof(path), frame, "_cgram.bin");
  write_file(path, ppu->cgram, sizeof(ppu->cgram));
  frame_path(path, sizeof(path), frame, "_ppu.json");
  FILE* f = fopen(path, "wb");
  if (!f) return;
  const PpuRegisters& r = ppu->regs;
  // Paired registers are packed into one number with the first in the low byte: bg12nba 0x21 and
  // bg34nba 0x43 print as 17185, which is 0x4321.
  fprintf(f,
          "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
          "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
          "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}",
          frame, r.bgmode, unsigned(r.bg12nba | r.bg34nba << 8), r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
          r.bg_hofs[0], r.bg_hofs[1], r.bg_hofs[2], r.bg_hofs[3], r.bg_vofs[0], r.bg_vofs[1], r.bg_vofs[2],
          r.bg_vofs[3], r.tm, r.ts, r.tmw, r.tsw, r.cgadsub, r.cgwsel, r.fixed_color,
          unsigned(r.w12sel | r.w34sel << 8 | r.wobjsel << 16), r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  fclose(f);
}
