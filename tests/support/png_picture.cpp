/*
 * Has stb_image decode the file to three bytes a pixel, whatever its own channel count, and packs
 * each three into one word.
 */
#include "support/png_picture.h"

#include <stb_image.h>

Picture read_png(const std::string& path) {
  Picture p;
  int n = 0;
  stbi_uc* data = stbi_load(path.c_str(), &p.width, &p.height, &n, 3);
  if (!data) return {};
  p.pixels.resize(size_t(p.width) * p.height);
  for (size_t i = 0; i < p.pixels.size(); ++i)
    p.pixels[i] = uint32_t(data[i * 3]) << 16 | uint32_t(data[i * 3 + 1]) << 8 | data[i * 3 + 2];
  stbi_image_free(data);
  return p;
}
