// A PNG a program wrote, read back as 0x00RRGGBB pixels for comparison.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  bool operator==(const Picture& o) const = default;
};

// An empty picture when the file is missing or not an image.
Picture read_png(const std::string& path);
