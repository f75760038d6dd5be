// A Cx4 over its own small ROM (and optional cartridge RAM), with programs
// placed as instruction words and run clock by clock through the core.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "chips/cx4/cx4.h"
#include "chips/cx4/cx4_core.h"

namespace cx4_test {

// Chip-bus address of the first program page in the fixtures.
constexpr uint32_t kProgram = 0x008000;

// ROM offset behind a chip-bus ROM address.
inline uint32_t rom_offset(uint32_t address) { return (address >> 16 & 0x3F) << 15 | (address & 0x7FFF); }

struct Chip {
  std::vector<uint8_t> rom, ram;
  Cx4* c = nullptr;

  explicit Chip(uint32_t rom_size = 0x10000, uint32_t ram_size = 0) : rom(rom_size), ram(ram_size) {
    c = cx4_create(rom.data(), rom_size, ram_size ? ram.data() : nullptr, ram_size);
    cx4_synthesize_data_rom(c->data_rom);
    c->data_rom_ready = 1;
  }
  ~Chip() { cx4_destroy(c); }
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  void put_words(uint32_t address, std::initializer_list<uint16_t> words) {
    uint32_t offset = rom_offset(address);
    for (uint16_t w : words) {
      rom.at(offset++) = uint8_t(w);
      rom.at(offset++) = uint8_t(w >> 8);
    }
  }
  void write24(uint16_t reg, uint32_t value) {
    for (int k = 0; k < 3; ++k) cx4_write(c, uint16_t(reg + k), uint8_t(value >> (8 * k)));
  }
  // Starts `words` at PC 0 of program bank 0 from `kProgram` through the
  // S-CPU registers, as a program would: the page is preloaded while halted
  // (asking for page 1 puts the load in page 0, the other page), then the
  // start. The budget is left at 0.
  void start(std::initializer_list<uint16_t> words) {
    put_words(kProgram, words);
    write24(0x7F49, kProgram);
    cx4_write(c, 0x7F4D, 0);
    cx4_write(c, 0x7F4E, 0);
    cx4_write(c, 0x7F48, 1);
    c->budget = 0;
    run(1);
    ASSERT_EQ(c->page_address[c->cache_page], kProgram);
    cx4_write(c, 0x7F4F, 0);
    c->budget = 0;
  }
  // One instruction; returns the Cx4 clocks it took.
  int64_t step() {
    c->budget = 0;
    cx4_execute(c);
    return -c->budget;
  }
  void steps(int n) {
    for (int k = 0; k < n; ++k) step();
  }
  // `clocks` Cx4 clocks through the clock loop.
  void run(int64_t clocks) {
    c->budget += clocks;
    c->in_sync = 1;
    cx4_run(c, uint64_t(clocks) + 4096);
    c->in_sync = 0;
  }
  std::vector<uint8_t> chunk() {
    std::vector<uint8_t> bytes(kCx4ChunkBytes);
    RtlStateStream s = rtl_memory_stream(bytes.data(), bytes.size(), true);
    EXPECT_EQ(cx4_saveload(c, &s), 1);
    return bytes;
  }
};

}  // namespace cx4_test
