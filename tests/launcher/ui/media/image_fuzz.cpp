// libFuzzer target over the launcher's image header probe and decode: any
// bytes either decode within the size limits or are refused, never read or
// allocate out of bounds (address and undefined-behaviour sanitizers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "launcher/ui/media/images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  int w = 0, h = 0;
  const bool probed = launcher_image_probe_memory(data, int(size), &w, &h);
  int dw = 0, dh = 0;
  unsigned char* rgba = launcher_image_decode_memory(data, int(size), 16384, &dw, &dh);
  if (rgba) {
    if (!probed || dw <= 0 || dh <= 0 || int64_t(dw) * dh > kLauncherImageMaxPixels) abort();
    // Touch the last pixel: the buffer holds what the size says.
    volatile unsigned char last = rgba[(size_t(dw) * dh - 1) * 4 + 3];
    (void)last;
    launcher_image_free(rgba);
  }
  return 0;
}
