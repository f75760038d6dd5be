/*
 * Keeps each hook list in a function-local static, built at the first call, so registration works
 * even during static initialization.
 */
#include "mods/runtime/hooks.h"

namespace Varlune {

std::vector<ResetCallback>& reset_callbacks() {
  static std::vector<ResetCallback> list;
  return list;
}

std::vector<FrameCallback>& frame_callbacks() {
  static std::vector<FrameCallback> list;
  return list;
}

std::vector<ApuWriteFilter>& apu_write_callbacks() {
  static std::vector<ApuWriteFilter> list;
  return list;
}

std::vector<InputTransform>& input_transforms() {
  static std::vector<InputTransform> list;
  return list;
}

uint32_t& synthetic_sram_size() {
  static uint32_t size = 0;
  return size;
}

bool request_synthetic_sram(uint32_t size) {
  // A power of two shares no bit with its predecessor: 2048 & 2047 is 0, while 3000 & 2999 is not.
  if (size < 1024 || size > 131072 || (size & (size - 1)) != 0) return false;
  uint32_t& requested = synthetic_sram_size();
  if (requested == 0) requested = size;
  return requested == size;
}

}  // namespace Varlune
