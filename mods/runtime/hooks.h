// What trusted plugins attach to a running game: callbacks at reset and at
// every frame, filters of the CPU's writes to the APU ports, transforms of
// the players' pad words, and a battery-save size for a cartridge without
// one. Lists keep registration order and hold each function once.
#pragma once
#include <cstdint>
#include <vector>

struct RiruDurInputContext;

namespace Varlune {

using ResetCallback = void (*)();
using FrameCallback = void (*)();
using ApuWriteFilter = int (*)(uint16_t address, uint8_t value);
using InputTransform = uint16_t (*)(uint16_t word, const RiruDurInputContext* context);

std::vector<ResetCallback>& reset_callbacks();
std::vector<FrameCallback>& frame_callbacks();
std::vector<ApuWriteFilter>& apu_write_callbacks();
std::vector<InputTransform>& input_transforms();
// The battery-save size asked for, 0 for none.
uint32_t& synthetic_sram_size();

// Appends `function` unless it is null (false) or listed already (true).
template <class Function>
bool register_callback(std::vector<Function>& list, Function function) {
  if (!function) return false;
  for (Function listed : list)
    if (listed == function) return true;
  list.push_back(function);
  return true;
}

// A power of two from 1 KiB to 128 KiB; the first accepted size stays.
bool request_synthetic_sram(uint32_t size);

}  // namespace Varlune
