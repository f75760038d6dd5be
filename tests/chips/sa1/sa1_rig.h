// An SA-1 over its own ROM and BW-RAM, driven as the cartridge drives it:
// S-CPU accesses, syncs to master-clock targets, programs placed in ROM or
// I-RAM by the test image assembler.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "chips/sa1/sa1.h"
#include "support/rom_builder.h"

struct Sa1Rig {
  std::vector<uint8_t> rom;
  std::vector<uint8_t> bwram;
  Sa1* s = nullptr;

  // ROM filled with `fill` (STP by default, so a stray jump halts).
  explicit Sa1Rig(uint32_t rom_size = 0x10000, uint32_t bwram_size = 0x10000, uint8_t fill = 0xDB)
      : rom(rom_size, fill), bwram(bwram_size) {
    s = sa1_create(rom.empty() ? nullptr : rom.data(), uint32_t(rom.size()), bwram.empty() ? nullptr : bwram.data(),
                   uint32_t(bwram.size()));
  }
  ~Sa1Rig() { sa1_destroy(s); }
  Sa1Rig(const Sa1Rig&) = delete;
  Sa1Rig& operator=(const Sa1Rig&) = delete;

  // Code assembled for a low-bank ROM address ($00-$3F:8000-$FFFF) with the
  // power-on block registers, or for I-RAM ($00:0000-$07FF).
  void place(const Asm& code) {
    std::vector<uint8_t> bytes = code.assemble();
    uint32_t a = code.origin();
    for (size_t i = 0; i < bytes.size(); ++i, ++a) {
      if ((a & 0xFFFF) < 0x0800) s->iram[a & 0x7FF] = bytes[i];
      else rom[((a >> 16) & 0x3F) << 15 | (a & 0x7FFF)] = bytes[i];
    }
  }

  void w(uint16_t address, uint8_t value) { sa1_cpu_write(s, 0x00, address, value); }
  uint8_t r(uint16_t address, uint8_t open_bus = 0xEE) { return sa1_cpu_read(s, 0x00, address, open_bus); }

  // The S-CPU sets the reset vector and releases the SA-1.
  void start(uint16_t pc) {
    w(0x2203, uint8_t(pc));
    w(0x2204, uint8_t(pc >> 8));
    w(0x2200, 0x00);
  }
  void run_to(uint64_t target) { sa1_sync(s, target); }
  void run(uint64_t clocks) { sa1_sync(s, s->position + clocks); }
  uint64_t now() const { return s->position; }

  static std::vector<uint8_t> chunk_of(Sa1* sa1) {
    std::vector<uint8_t> chunk(kSa1ChunkSize);
    RtlStateStream st = rtl_memory_stream(chunk.data(), chunk.size(), true);
    sa1_saveload(sa1, &st);
    return chunk;
  }
  std::vector<uint8_t> save() const { return chunk_of(s); }

  // Runs `body` as SA-1 code at $00:0600 (I-RAM) to its STP, from a fresh
  // interpreter state; the SA-1 is released first when still in reset.
  template <typename Body>
  void exec(Body body) {
    Asm a(0x000600);
    body(a);
    a.stp();
    place(a);
    if (s->regs.reset_line) {
      start(0x0600);
    } else {
      Interp816* p = s->cpu;
      p->PB = 0;
      p->PC = 0x0600;
      p->stopped = p->waiting = 0;
      s->resume_pending = 0;
    }
    run(4000);
  }
  // One register write and one read as the SA-1 makes them.
  void sa1_write(uint16_t address, uint8_t value) {
    exec([&](Asm& a) { a.lda(Am::Imm, value).sta(Am::Abs, address); });
  }
  uint8_t sa1_read(uint16_t address) {
    exec([&](Asm& a) { a.lda(Am::Imm, 0xFF).sta(Am::Abs, 0x222A).lda(Am::Abs, address).sta(Am::Abs, 0x07FF); });
    return s->iram[0x7FF];
  }
  bool load(std::vector<uint8_t> chunk) {
    RtlStateStream st = rtl_memory_stream(chunk.data(), chunk.size(), false);
    return sa1_saveload(s, &st) == 1 && !st.failed;
  }
};
