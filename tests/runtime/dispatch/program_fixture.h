// A small generated program over a 32 KiB LoROM image, for the program-source
// and image-edit tests: five bodies, one span each, with a dependency, an
// image bound and (optionally) a whole-image body.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "runtime/state/guest_call.h"
#include "runtime/dispatch/program_sources.h"

namespace program_fixture {

// Each Id yields a distinct function, so that bodies and dispatch rows can hold separate pointers.
// The CPU state is ignored.
template <int Id>
int native(CpuState*) {
  return Id;
}

// The values index bodies, spans, footprints and dispatch alike. kWhole must stay last, because
// leaving it out only shortens the counts.
enum Body { kEntryA, kHelper, kEntryB, kEntryC, kWhole, kBodyCount };

// The module and sources records point into this object's own arrays, so a copied or moved Program
// would still refer to the old one. Build it in place and keep it alive while it is registered.
struct Program {
  std::vector<uint8_t> image;
  SnesProgramFacts facts{};
  SnesSourceSpan spans[5]{};
  uint32_t span_refs[5] = {0, 1, 2, 3, 4};
  // The full 0x8000-byte image meets this bound; an image one byte shorter flips it.
  SnesImageBound bounds[1] = {{0x8000, 1}};
  uint32_t deps[1] = {kHelper};
  SnesImageRange footprints[5] = {{0x0000, 0x100}, {0x0200, 0x80}, {0x0400, 0x40}, {0x0600, 0x20}, {0x0800, 0x10}};
  SnesProgramBody bodies[kBodyCount]{};
  CpuDispatchEntry dispatch[kBodyCount]{};
  CpuAotResumeEntry resumes[2]{};
  SnesProgramModule module{};
  SnesProgramSources sources{};

  // `whole`: include the body that depends on the whole image.
  explicit Program(bool whole = false) : image(0x8000) {
    // The factor is odd, so the pattern repeats every 256 bytes. Spans starting at multiples of
    // 0x200 share their leading bytes and hash differently only because their lengths differ.
    for (size_t i = 0; i < image.size(); i++) image[i] = uint8_t(i * 7 + 3);
    memset(&image[0x7FC0], ' ', 21);
    image[0x7FD5] = 0x20;  // LoROM
    // Checksum complement 0x1234 and checksum 0xEDCB, low byte first. They add up to 0xFFFF, as a
    // valid header requires.
    image[0x7FDC] = 0x34;
    image[0x7FDD] = 0x12;
    image[0x7FDE] = 0xCB;
    image[0x7FDF] = 0xED;
    put_word(0x7FFC, 0x8000);
    put_word(0x7FEA, 0x8100);
    put_word(0x7FEE, 0x8180);
    put_word(0x7FFA, 0xFFFF);
    put_word(0x7FFE, 0xFFFF);
    facts = {0, 0x8000, {0x8000, 0x8100, 0x8180, 0, 0}};

    const char* labels[kBodyCount] = {"entry_a", "helper", "entry_b", "entry_c", "whole"};
    static const CpuNativeFn kNatives[kBodyCount] = {native<1>, native<2>, native<3>, native<4>, native<5>};
    const uint32_t body_count = whole ? 5 : 4;
    for (uint32_t b = 0; b < body_count; b++) {
      // Body b sits at image offset b * 0x200, which LoROM shows at 0x8000 and up in bank 0: the
      // helper is at offset 0x200, PC 0x008200.
      const uint32_t offset = b * 0x200;
      spans[b] = {offset, footprints[b].length, footprints[b].length, {}};
      SnesProgramBody& body = bodies[b];
      body.pc = 0x008000 + offset;
      body.span_first = b;
      body.span_count = 1;
      body.footprint_first = b;
      body.footprint_count = 1;
      body.exact_image_size = 0xFFFFFFFFu;
      // Variant 3 means 8-bit M and X. It matches the fourth native slot filled below and the
      // flags set by native_at.
      body.variant = 3;
      body.flags = b == kHelper ? 0 : kProgramBodyEntry;
      body.label = labels[b];
      body.native = kNatives[b];
      dispatch[b] = {body.pc, {nullptr, nullptr, nullptr, kNatives[b]}, 0};
    }
    bodies[kEntryB].dep_first = 0;
    bodies[kEntryB].dep_count = 1;
    bodies[kEntryC].bound_first = 0;
    bodies[kEntryC].bound_count = 1;
    if (whole) {
      bodies[kWhole].flags |= kProgramBodyWholeImage;
      // The body refers to no span, but its row stays in the span table, so five spans are still
      // checked.
      bodies[kWhole].span_count = 0;
    }
    resumes[0] = {0x008010, 3, native<1>};
    // This row lies in the helper, so it disappears when the helper is excluded.
    resumes[1] = {0x008210, 3, native<2>};

    module.id = "main";
    module.dispatch = dispatch;
    module.dispatch_count = body_count;
    module.rom_size = 0x8000;
    module.resumes = resumes;
    module.resume_count = 2;
    sha256_compute(image.data(), image.size(), module.rom_sha256);

    sources.program = &module;
    sources.bodies = bodies;
    sources.body_count = body_count;
    sources.spans = spans;
    sources.span_count = body_count;
    sources.span_refs = span_refs;
    sources.bounds = bounds;
    sources.deps = deps;
    sources.footprints = footprints;
    sources.facts = &facts;
    sources.image_size = 0x8000;
    memcpy(sources.image_sha256, module.rom_sha256, 32);
    for (int i = 0; i < 32; i++) sources.identity[i] = uint8_t(0xA0 + i);
    // Hashes come from the finished image. Tests therefore edit a copy, never this image, to make
    // a span differ.
    for (uint32_t b = 0; b < body_count; b++) sha256_compute(&image[spans[b].offset], spans[b].length, spans[b].sha256);
  }

  void put_word(size_t at, uint16_t v) {
    image[at] = uint8_t(v);
    image[at + 1] = uint8_t(v >> 8);
  }

  // Registers module and sources and applies over `data`.
  void apply(const uint8_t* data, uint64_t size) {
    snes_program_module_register(&module);
    snes_program_sources_register(&sources);
    snes_program_sources_apply(&module, data, size);
  }
  void apply() { apply(image.data(), image.size()); }

  // The fingerprint of a selection with these bad flags over `data`.
  std::string fingerprint(const uint8_t* data, uint64_t size, const std::vector<uint8_t>& bad) const {
    // Layout: 32 bytes of identity, 32 of image hash, then one flag per body in Body order. Four
    // bodies give 68 bytes.
    std::vector<uint8_t> block(64 + bad.size());
    memcpy(block.data(), sources.identity, 32);
    sha256_compute(data, size, block.data() + 32);
    memcpy(block.data() + 64, bad.data(), bad.size());
    return hex(block);
  }
  std::string interpreter_fingerprint(const uint8_t* data, uint64_t size) const {
    std::vector<uint8_t> block(96);
    memcpy(block.data(), sources.identity, 32);
    sha256_compute(data, size, block.data() + 32);
    // The hash of these 16 characters, without the terminator, takes the place of the flags.
    sha256_compute("interpreter-only", 16, block.data() + 64);
    return hex(block);
  }
  static std::string hex(const std::vector<uint8_t>& block) {
    uint8_t digest[32];
    sha256_compute(block.data(), block.size(), digest);
    std::string out;
    char two[3];
    for (uint8_t b : digest) {
      snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  }
};

// Whether native code is selected for the body at `pc` (8-bit widths).
inline bool native_at(uint32_t pc) {
  CpuState cpu{};
  cpu.m_flag = cpu.x_flag = 1;
  return cpu_dispatch_has_entry(&cpu, pc) != 0;
}

}  // namespace program_fixture
