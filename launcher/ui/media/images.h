// Image files as OpenGL textures or RGBA pixels (PNG, JPEG and TGA only).
// Every loader zeroes its output first, so a failure of any kind (a missing
// or unreadable file, another format, a header that does not parse, a size
// that is refused) is silent and leaves a zeroed record or a null buffer.
// A header is probed before anything is decoded, so a file that declares a
// huge picture is refused without allocating for it. Paths are UTF-8.
#pragma once
#include <cstdint>

// A zero name means no image. The caller owns the texture.
struct LauncherTexture {
  uint32_t name;
  int width;
  int height;
};

// Pictures of more pixels than this are refused whatever their sides.
constexpr int64_t kLauncherImageMaxPixels = 16777216;

// RGBA, 4 bytes a pixel, rows top to bottom; free with launcher_image_free.
// Each out pointer may be null.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* rgba);

// The texture loaders need the caller's current OpenGL context.
void launcher_texture_load(LauncherTexture* out, const char* path);
// Pixels whose RGB each differ from the top-left pixel's by at most
// `tolerance` (below 0 counts as 0) become transparent.
void launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int tolerance);
void launcher_texture_from_rgba(LauncherTexture* out, const unsigned char* rgba, int width, int height);
// Deletes once: the name becomes 0, width and height stay.
void launcher_texture_free(LauncherTexture* texture);

// The header's size of a PNG, JPEG or TGA in memory without decoding it;
// false for anything else. For the fuzz target and the loaders above.
bool launcher_image_probe_memory(const unsigned char* data, int size, int* width, int* height);
// The decode of the loaders: probe, size limits (`max_side` 0 for none),
// decode to RGBA. Null on any failure.
unsigned char* launcher_image_decode_memory(const unsigned char* data, int size, int max_side, int* width,
                                            int* height);
