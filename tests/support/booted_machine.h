// A machine started from a ROM image the way the runtime starts one
// (SnesInit: g_snes, g_ppu, g_cpu and the battery RAM all set), torn down
// again at the end of the test.
//
//   BootedMachine m(RomBuilder().title("BUS").build());
//   ASSERT_TRUE(m.snes);
#pragma once
#include <cstdint>
#include <vector>

struct Snes;
struct Cart;

struct BootedMachine {
  explicit BootedMachine(const std::vector<uint8_t>& rom);
  ~BootedMachine();
  BootedMachine(const BootedMachine&) = delete;
  BootedMachine& operator=(const BootedMachine&) = delete;

  Cart* cart() const;

  Snes* snes = nullptr;
};
