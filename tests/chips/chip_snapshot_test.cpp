// The DSP-1 and the S-DD1 inside whole-machine snapshots: state that crosses
// a save and a load, and chunks the chips could not have written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "chips/dsp1/dsp1.h"
#include "chips/sdd1/sdd1.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/snes.h"
#include "runtime/state/snapshot.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/sdd1_encoder.h"

namespace {

// Calls the saver twice: a null buffer of size 0 gets the size needed, then the second call fills
// a buffer of that size and must report the same count.
std::vector<uint8_t> save_image() {
  std::vector<uint8_t> image(RtlSaveSnapshotToMemory(nullptr, 0));
  EXPECT_GT(image.size(), 0u);
  EXPECT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), image.size());
  return image;
}

bool load_image(const std::vector<uint8_t>& image) { return RtlLoadSnapshotFromMemory(image.data(), image.size()); }

// Offset of the one place where the pattern occurs. A second match fails the test, because callers
// patch bytes relative to this offset and could otherwise damage the wrong chunk.
size_t find(const std::vector<uint8_t>& image, const std::vector<uint8_t>& pattern) {
  auto at = std::search(image.begin(), image.end(), pattern.begin(), pattern.end());
  EXPECT_NE(at, image.end());
  EXPECT_EQ(std::search(at + 1, image.end(), pattern.begin(), pattern.end()), image.end()) << "pattern not unique";
  return size_t(at - image.begin());
}

// CPU reads reach the chip at $8000 and above.
constexpr uint32_t kBlock = 0xC04000, kCpuBlock = 0xC09000;

std::vector<uint8_t> pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  // In each 16 bytes the first nine hold the seed and the other seven hold i * seed cut to 8 bits.
  // With seed 3, byte 4 is 3 and byte 9 is 27.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i % 16 < 9) ? seed : i * seed);
  return v;
}

std::vector<uint8_t> sdd1_rom() {
  return RomBuilder(RomMap::kLoRom, 0x10000)
      .title("SDD1 STATE")
      .map_byte(0x22)
      .chipset(0x43)
      .reset(0x8000)
      .put_offset(kBlock & 0xFFFF, sdd1_encode(0x80, 0x10, pattern(300, 3)))
      .put_offset(kCpuBlock & 0xFFFF, sdd1_encode(0xC0, 0x00, pattern(24, 5)))
      .build();
}

// Channel 0 set up to move 300 decompressed bytes to work RAM $00100 through $2180.
void arm_dma(Snes* s, uint8_t control) {
  // B-bus address $80 selects $2180, the next three bytes are the source address, low byte first,
  // and $012C is the 300-byte count.
  const uint8_t regs[] = {control, 0x80, uint8_t(kBlock), uint8_t(kBlock >> 8), uint8_t(kBlock >> 16), 0x2C, 0x01};
  for (int i = 0; i < 7; ++i) snes_write(s, uint32_t(0x4300 + i), regs[i]);
  snes_write(s, 0x2181, 0x00);
  snes_write(s, 0x2182, 0x01);
  snes_write(s, 0x2183, 0x00);
  // Bit 0 stands for channel 0 in both registers. The bit in $4801 drops once the block is done,
  // which the tests check.
  snes_write(s, 0x4800, 0x01);
  snes_write(s, 0x4801, 0x01);
  dma_startDma(s->dma, 0x01, false);
}

std::vector<uint8_t> finish_dma(Snes* s) {
  while (s->dma->channels[0].dma_enabled) dma_transferNextByte(s->dma, nullptr, nullptr);
  return std::vector<uint8_t>(s->wram + 0x100, s->wram + 0x100 + 300);
}

}  // namespace

TEST(ChipSnapshot, DmaLoadedMidTransferDeliversTheWholeBlock) {
  BootedMachine m(sdd1_rom());
  ASSERT_EQ(m.cart()->type, kCartSdd1);
  Snes* s = m.snes;
  arm_dma(s, 0x00);
  // 120 steps cannot finish a 300-byte block, so the image has to carry the decompressor's
  // position as well as the DMA registers.
  for (int i = 0; i < 120; ++i) dma_transferNextByte(s->dma, nullptr, nullptr);
  const std::vector<uint8_t> image = save_image();

  EXPECT_EQ(finish_dma(s), pattern(300, 3));
  EXPECT_EQ(snes_read(s, 0x004801), 0x00);
  // Wiped so that bytes left by the first run cannot satisfy the comparison after the load.
  memset(s->wram + 0x100, 0, 300);

  ASSERT_TRUE(load_image(image));
  EXPECT_EQ(snes_read(s, 0x004801), 0x01);
  EXPECT_EQ(finish_dma(s), pattern(300, 3));
}

TEST(ChipSnapshot, CpuReadStreamServesItsBytesAfterALoad) {
  BootedMachine m(sdd1_rom());
  Snes* s = m.snes;
  const uint8_t regs[] = {uint8_t(kCpuBlock), uint8_t(kCpuBlock >> 8), uint8_t(kCpuBlock >> 16), 24, 0};
  // $4322 to $4326 are channel 2's source address and size, hence bit 2 ($04) in the two writes
  // below. No DMA is started; CPU reads pull the data instead.
  for (int i = 0; i < 5; ++i) snes_write(s, uint32_t(0x4322 + i), regs[i]);
  snes_write(s, 0x4800, 0x04);
  snes_write(s, 0x4801, 0x04);
  const std::vector<uint8_t> image = save_image();

  auto stream = [&] {
    std::vector<uint8_t> got;
    // The address stays the same: each read there returns the next decompressed byte until all 24
    // are served.
    for (int i = 0; i < 24; ++i) got.push_back(snes_read(s, kCpuBlock));
    return got;
  };
  EXPECT_EQ(stream(), pattern(24, 5));
  EXPECT_EQ(snes_read(s, 0x004801), 0x00);
  EXPECT_NE(snes_read(s, kCpuBlock), pattern(24, 5)[0]);  // plain ROM again

  // Loaded over a stream part-way through, and over a chip just reset.
  ASSERT_TRUE(load_image(image));
  // Ten bytes are used up first, so the load has to take the stream back to its first byte.
  for (int i = 0; i < 10; ++i) snes_read(s, kCpuBlock);
  ASSERT_TRUE(load_image(image));
  EXPECT_EQ(stream(), pattern(24, 5));
  cart_reset(m.cart());
  ASSERT_TRUE(load_image(image));
  EXPECT_EQ(stream(), pattern(24, 5));
}

TEST(ChipSnapshot, BadSdd1ChunkIsRefusedBeforeAnythingChanges) {
  BootedMachine m(sdd1_rom());
  Snes* s = m.snes;
  // Distinctive values for $4800 and $4801, so that the chunk can be found in the image by its
  // opening bytes.
  snes_write(s, 0x4800, 0x5A);
  snes_write(s, 0x4801, 0xA5);
  std::vector<uint8_t> image = save_image();
  const size_t chunk = find(image, {0x5A, 0xA5, 0, 1, 2, 3});
  // The live state now differs from the image, so a load that failed only after changing something
  // would show in the comparison with `before`.
  snes_write(s, 0x4801, 0x00);
  s->wram[0x42] = 0x99;
  const std::vector<uint8_t> before = save_image();

  image[chunk + 6 + 14 * 3 + 13] = 2;  // channel 3 "ready" 2
  EXPECT_FALSE(load_image(image));
  EXPECT_EQ(save_image(), before);
  // With 1 in the same byte the image loads, so the refusal depended on that value alone.
  image[chunk + 6 + 14 * 3 + 13] = 1;
  EXPECT_TRUE(load_image(image));
  EXPECT_EQ(snes_read(s, 0x004801), 0xA5);
}

TEST(ChipSnapshot, Dsp1CommandCrossesASaveAndBadChunksAreRefused) {
  BootedMachine m(RomBuilder(RomMap::kLoRom).title("DSP1 STATE").chipset(0x03).reset(0x8000).build());
  ASSERT_EQ(m.cart()->type, kCartDsp1LoRom);
  Snes* s = m.snes;
  Dsp1* dsp = m.cart()->dsp1;
  const uint8_t marker[8] = {0xD5, 0x91, 0x7E, 0x00, 0x3C, 0xC3, 0x55, 0xAA};
  for (int i = 0; i < 8; ++i) dsp1_write_data_ram(dsp, uint16_t(0x40 + i), marker[i]);
  // Moves the master clock on before each access, giving the chip time to take or offer the next
  // byte.
  auto step = [&] { s->master_clock += 4000; };
  auto data = [&](uint8_t v) {
    step();
    snes_write(s, 0x308000, v);
  };
  // $10 of $3000: the first word goes in before the save.
  data(0x10);
  // Words go low byte first, so $00 then $30 makes $3000.
  data(0x00);
  data(0x30);
  std::vector<uint8_t> image = save_image();
  EXPECT_EQ(memcmp(image.data(), "SHP1", 4), 0);

  auto finish = [&] {
    // The second input word, the exponent 0, completes the command. It is sent after the save, so
    // the loaded chip must still remember the command and its first word.
    data(0x00);
    data(0x00);
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) {
      step();
      // Bit 7 of the status register must be set before each result byte is read.
      EXPECT_EQ(snes_read(s, 0x30C000) & 0x80, 0x80);
      out.push_back(snes_read(s, 0x308000));
    }
    return out;
  };
  // $3000 / $8000 is 0.375, whose reciprocal 2.667 is 0.6667 x 4; $5556 / $8000 is that 0.6667.
  const std::vector<uint8_t> result = {0x56, 0x55, 0x02, 0x00};  // $5556 x 2^2
  EXPECT_EQ(finish(), result);
  ASSERT_TRUE(load_image(image));
  EXPECT_EQ(finish(), result);

  // The marker was written at data RAM address $40, so stepping back $40 gives the start of data
  // RAM, from which the offsets below count.
  const size_t chunk = find(image, std::vector<uint8_t>(marker, marker + 8)) - 0x40;
  const std::vector<uint8_t> before = save_image();
  const struct {
    uint32_t at;
    uint8_t value;
  } bad[] = {{612 + 60, 4}, {612 + 64, 4}, {612 + 71, 1}};  // phase, input index, countdown byte 3
  for (const auto& b : bad) {
    // A fresh copy each time, so every bad value is tested alone.
    std::vector<uint8_t> damaged = image;
    damaged[chunk + b.at] = b.value;
    EXPECT_FALSE(load_image(damaged)) << b.at;
    EXPECT_EQ(save_image(), before) << b.at;
  }
}
