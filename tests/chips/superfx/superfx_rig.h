// A Super FX on its own ROM and RAM, for driving the GSU step by step.
#pragma once
#include <cstdint>
#include <vector>

#include "chips/superfx/superfx.h"
#include "support/gsu_asm.h"

struct GsuRig {
  std::vector<uint8_t> rom, ram;
  SuperFx* s;

  explicit GsuRig(uint32_t rom_size = 0x20000, uint32_t ram_size = 0x10000) : rom(rom_size), ram(ram_size) {
    s = superfx_create(rom.data(), rom_size, ram.data(), ram_size);
  }
  ~GsuRig() { superfx_destroy(s); }
  GsuRig(const GsuRig&) = delete;
  GsuRig& operator=(const GsuRig&) = delete;

  // Bytes at a GSU address of banks $00-$3F.
  void put(uint8_t bank, uint16_t address, const std::vector<uint8_t>& bytes) {
    const uint32_t at = uint32_t(bank) << 15 | (address & 0x7FFF);
    for (size_t i = 0; i < bytes.size(); ++i) rom[(at + i) % rom.size()] = bytes[i];
  }
  void load(const GsuAsm& g, uint8_t bank = 0) { put(bank, g.origin(), g.assemble()); }

  // The S-CPU writes R15 and so starts the GSU.
  void start(uint16_t pc) {
    superfx_cpu_write_io(s, 0x301E, uint8_t(pc));
    superfx_cpu_write_io(s, 0x301F, uint8_t(pc >> 8));
  }
  // Steps until STOP; the number of steps, or -1 when it still runs.
  int run(int max_steps = 100000) {
    for (int i = 0; i < max_steps; ++i) {
      if (!superfx_is_running(s)) return i;
      superfx_run_one(s);
    }
    return superfx_is_running(s) ? -1 : max_steps;
  }
  // Master clocks one step spends.
  int64_t step_cost() {
    const int64_t before = s->budget;
    superfx_run_one(s);
    return before - s->budget;
  }
  // Steps until the opcode about to run is `opcode`.
  bool run_until_next(uint8_t opcode, int max_steps = 1000) {
    for (int i = 0; i < max_steps && superfx_is_running(s); ++i) {
      if (s->pipeline == opcode) return true;
      superfx_run_one(s);
    }
    return false;
  }
};
