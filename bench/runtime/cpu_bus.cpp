// Translated code and the interpreter reach memory through the CPU bus on
// every access: measure byte and word reads of ROM, work RAM and battery RAM
// on a plain LoROM board, and work-RAM writes.
#include <benchmark/benchmark.h>

#include <vector>

#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/saves.h"
#include "runtime/machine/snes.h"

namespace {

struct Board {
  Snes* snes = snes_init(g_ram);
  Board() {
    std::vector<uint8_t> rom(0x100000);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 31);
    cart_load(snes->cart, kCartLoRom, rom.data(), uint32_t(rom.size()), 0x2000);
    g_snes = snes;
    g_sram = snes->cart->ram;
    g_sram_size = snes->cart->ram_size;
    g_cpu.ram = g_ram;
  }
  ~Board() {
    g_sram = nullptr;
    g_sram_size = 0;
    snes_free(snes);
  }
};

// A mix of addresses like a game's: mostly ROM and work RAM, some battery RAM.
std::vector<uint32_t> mix() {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < 4096; ++i) {
    uint32_t r = i * 2654435761u;
    switch (r % 8) {
      case 0: case 1: case 2: case 3: out.push_back(uint32_t(0x80 + (r >> 8) % 32) << 16 | 0x8000 | (r >> 12 & 0x7FFF)); break;
      case 4: case 5: out.push_back(0x7E0000 | (r >> 9 & 0xFFFF)); break;
      case 6: out.push_back(r >> 11 & 0x1FFF); break;
      default: out.push_back(0x700000 | (r >> 10 & 0x1FFF)); break;
    }
  }
  return out;
}

}  // namespace

static void BM_Read8Mix(benchmark::State& state) {
  Board board;
  std::vector<uint32_t> addresses = mix();
  uint32_t sum = 0;
  for (auto _ : state) {
    for (uint32_t a : addresses) sum += cpu_read8(&g_cpu, uint8_t(a >> 16), uint16_t(a));
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * int64_t(addresses.size()));
}
BENCHMARK(BM_Read8Mix);

static void BM_Read16Rom(benchmark::State& state) {
  Board board;
  uint32_t sum = 0;
  uint16_t address = 0x8000;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      sum += cpu_read16(&g_cpu, 0x81, address);
      address = uint16_t((address + 2) | 0x8000);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Read16Rom);

static void BM_Write8Wram(benchmark::State& state) {
  Board board;
  uint16_t address = 0;
  for (auto _ : state) {
    for (int i = 0; i < 4096; ++i) {
      cpu_write8(&g_cpu, 0x7E, address, uint8_t(i));
      address = uint16_t(address + 7);
    }
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_Write8Wram);
