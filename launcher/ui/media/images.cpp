/*
 * Decodes PNG, JPEG and TGA images from files or memory into RGBA bytes and uploads them as OpenGL
 * textures. Both sources have their size checked from the header before any pixels are decoded.
 * The texture loaders free the pixels after the upload, whereas the image functions hand them to
 * the caller, who returns them through launcher_image_free. Everything that touches a texture
 * needs a current OpenGL context.
 */
#include "launcher/ui/media/images.h"

#include <glad/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

// A private copy of stb_image that knows only these three formats, so that a
// GIF or BMP under any name is refused by the probe, and whose switches (the
// flip on load) no other part of the program can change.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_FAILURE_STRINGS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace {

// The paths' limit where they are handed to the system as UTF-16.
constexpr size_t kMaxPathUnits = 1024;

// Counts without converting: continuation bytes add nothing, and a four-byte character counts 2
// for its surrogate pair. "a", U+20AC and U+1F600 make 1 + 1 + 2 = 4.
size_t utf16_units(const char* path) {
  size_t units = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    if ((*p & 0xC0) == 0x80) continue;
    units += *p >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Regular files only: a FIFO or a device would hold the window's thread.
FILE* open_image(const char* path) {
  // A path of 1,023 units still passes; 1,024 is refused.
  if (!path || !*path || utf16_units(path) >= kMaxPathUnits) return nullptr;
  FILE* f = platform_file_open_stream(path, "rb");
  if (f && !platform_stream_is_regular(f)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

bool size_allowed(int w, int h, int max_side) {
  if (w <= 0 || h <= 0) return false;
  // Multiplied in 64 bits, as 65536 x 65536 would overflow an int.
  if (int64_t(w) * h > kLauncherImageMaxPixels) return false;
  // A `max_side` of 0 or less means no limit on the sides.
  return max_side <= 0 || (w <= max_side && h <= max_side);
}

unsigned char* decode_file(FILE* f, int max_side, int* width, int* height) {
  int w = 0, h = 0, channels = 0;
  // Reading the header first refuses an oversized image before memory for its pixels is taken.
  // stb_image puts the file position back, so the load below starts at the same place.
  if (!stbi_info_from_file(f, &w, &h, &channels) || !size_allowed(w, h, max_side)) return nullptr;
  unsigned char* rgba = stbi_load_from_file(f, &w, &h, &channels, 4);
  // The load reports the size anew, so it is checked again before anyone relies on it.
  if (rgba && !size_allowed(w, h, max_side)) {
    stbi_image_free(rgba);
    rgba = nullptr;
  }
  if (rgba) {
    *width = w;
    *height = h;
  }
  return rgba;
}

unsigned char* load_file(const char* path, int max_side, int* width, int* height) {
  FILE* f = open_image(path);
  if (!f) return nullptr;
  unsigned char* rgba = decode_file(f, max_side, width, height);
  fclose(f);
  return rgba;
}

// The first pixel, top left, is the key. Each channel is compared by itself: with key 255, 0, 255
// and tolerance 8, the pixel 250, 5, 250 turns transparent and 240, 0, 255 stays. Only alpha
// changes. There must be at least one pixel, which size_allowed ensures.
void apply_colorkey(unsigned char* rgba, int w, int h, int tolerance) {
  if (tolerance < 0) tolerance = 0;
  const int key[3] = {rgba[0], rgba[1], rgba[2]};
  const size_t count = size_t(w) * size_t(h);
  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = rgba + i * 4;
    if (abs(p[0] - key[0]) <= tolerance && abs(p[1] - key[1]) <= tolerance && abs(p[2] - key[2]) <= tolerance)
      p[3] = 0;
  }
}

void load_texture(LauncherTexture* out, const char* path, bool keyed, int tolerance) {
  if (!out) return;
  *out = LauncherTexture{};
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  // Without a usable limit nothing is loaded, since size_allowed would take 0 as "no limit".
  if (max_side <= 0) return;
  int w = 0, h = 0;
  unsigned char* rgba = load_file(path, max_side, &w, &h);
  if (!rgba) return;
  if (keyed) apply_colorkey(rgba, w, h, tolerance);
  launcher_texture_from_rgba(out, rgba, w, h);
  stbi_image_free(rgba);
}

}  // namespace

// Reads only the header, and leaves the outputs alone on failure.
bool launcher_image_probe_memory(const unsigned char* data, int size, int* width, int* height) {
  int w = 0, h = 0, channels = 0;
  if (!data || size <= 0 || !stbi_info_from_memory(data, size, &w, &h, &channels)) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

unsigned char* launcher_image_decode_memory(const unsigned char* data, int size, int max_side, int* width,
                                            int* height) {
  int w = 0, h = 0, channels = 0;
  // The outputs are not cleared on failure here, unlike in launcher_image_load_rgba, so go by the
  // returned pointer.
  if (!launcher_image_probe_memory(data, size, &w, &h) || !size_allowed(w, h, max_side)) return nullptr;
  unsigned char* rgba = stbi_load_from_memory(data, size, &w, &h, &channels, 4);
  if (rgba && !size_allowed(w, h, max_side)) {
    stbi_image_free(rgba);
    return nullptr;
  }
  if (rgba && width) *width = w;
  if (rgba && height) *height = h;
  return rgba;
}

unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  int w = 0, h = 0;
  // No side limit applies, as the pixels need not become a texture; the limit on the pixel count
  // still does.
  unsigned char* rgba = load_file(path, 0, &w, &h);
  if (rgba && width) *width = w;
  if (rgba && height) *height = h;
  return rgba;
}

void launcher_image_free(unsigned char* rgba) {
  if (rgba) stbi_image_free(rgba);
}

void launcher_texture_load(LauncherTexture* out, const char* path) { load_texture(out, path, false, 0); }

void launcher_texture_load_colorkey(LauncherTexture* out, const char* path, int tolerance) {
  load_texture(out, path, true, tolerance);
}

// Overwrites `out` without deleting a texture it may hold, so free that one first. A name of 0
// afterwards means failure.
void launcher_texture_from_rgba(LauncherTexture* out, const unsigned char* rgba, int width, int height) {
  if (!out) return;
  *out = LauncherTexture{};
  if (!rgba || width <= 0 || height <= 0) return;
  GLuint name = 0;
  glGenTextures(1, &name);
  if (!name) return;
  glBindTexture(GL_TEXTURE_2D, name);
  // The rows are packed without padding.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // No mipmaps are uploaded, and OpenGL's default minifying filter would need them for the texture
  // to be complete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // Leaves no 2D texture bound rather than bringing back the earlier binding.
  glBindTexture(GL_TEXTURE_2D, 0);
  *out = LauncherTexture{name, width, height};
}

void launcher_texture_free(LauncherTexture* texture) {
  if (!texture || !texture->name) return;
  const GLuint name = texture->name;
  glDeleteTextures(1, &name);
  // Makes a second call do nothing; width and height keep their values.
  texture->name = 0;
}
