/*
 * Builds cartridge images in memory, loads them into an emulated SNES and checks the board type,
 * sizes, address mapping and messages that come back. The loader tests go through snes_loadRom
 * with images from RomBuilder and compare the captured output. The mapping, state and clock tests
 * call cart_load directly with a patterned ROM, so they pick the board themselves and no header is
 * needed. Machine owns the console, and most table tests create a fresh one per row so that
 * nothing carries over between rows. The fuzz test does the opposite and reuses one console, so
 * that loads replace one another. The last test checks the assembler and image builder that the
 * others depend on.
 */
#include "runtime/machine/cart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "chips/cx4/cx4.h"
#include "chips/dsp1/dsp1.h"
#include "chips/sa1/sa1.h"
#include "runtime/machine/snes.h"
#include "support/rom_builder.h"

namespace {

using Image = std::vector<uint8_t>;

// Owns one console and the work RAM it runs on. Member order matters: wram is initialised first
// because snes_init takes its address, and the destructor body frees the console before the vector
// is destroyed.
struct Machine {
  std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize + 64);
  Snes* snes = snes_init(wram.data());
  ~Machine() { snes_free(snes); }
  Cart* cart() const { return snes->cart; }
};

// Loads an image and returns what the loader printed.
std::string load(Machine& m, const Image& image, bool* ok = nullptr) {
  // Capturing ends before the function returns, so messages from later failing assertions still
  // reach the real stdout. Passing no ok pointer drops the result, which suits callers that check
  // the cartridge or the text instead.
  testing::internal::CaptureStdout();
  bool loaded = snes_loadRom(m.snes, image.data(), uint32_t(image.size()));
  std::string out = testing::internal::GetCapturedStdout();
  if (ok) *ok = loaded;
  return out;
}

// Makes misplaced reads visible, because nearby pages and banks hold different bytes at the same
// offset. Offset 0x8123 holds 0x81 * 3 + 0x23 = 422, which is 0xA6 after truncation. The factor 7
// separates 64 KiB banks, where the other two terms repeat: offset 0 holds 0 and offset 0x10000
// holds 7.
Image pattern(uint32_t size) {
  Image image(size);
  for (uint32_t i = 0; i < size; ++i) image[i] = uint8_t((i >> 16) * 7 + (i >> 8) * 3 + i);
  return image;
}

}  // namespace

TEST(CartLoad, RefusesImagesOutsideTheSizeBounds) {
  Machine m;
  bool ok = true;
  EXPECT_EQ(load(m, Image(32767), &ok), "Failed to load rom: rom to small (32767 bytes)\n");
  EXPECT_FALSE(ok);

  // Rounding anything above 16 MiB up to a power of two would overflow.
  std::string out = load(m, Image((16u << 20) + 513), &ok);
  EXPECT_FALSE(ok);
  // A search that starts at position 0 can match nowhere but at the start, so this tests the
  // prefix and leaves the rest of the message open.
  EXPECT_EQ(out.rfind("Failed to load rom: rom too large", 0), 0u) << out;
  // The 513 extra bytes above stay over 16 MiB even with a 512-byte copier header taken off. A
  // single extra byte tests the limit itself.
  out = load(m, Image((16u << 20) + 1), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out.rfind("Failed to load rom: rom too large", 0), 0u) << out;

  // Exactly 16 MiB is still accepted, and being a power of two already, it keeps its size.
  load(m, RomBuilder(RomMap::kLoRom, 16u << 20).build(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.cart()->rom_size, 16u << 20);
}

// The two refusals come from different checks: 100 bytes fails on size, while the second image is
// big enough but describes a DSP board the loader rejects. Both must leave the old ROM buffer,
// type and RAM contents alone, so a loader may not release anything before the new image has
// passed every check.
TEST(CartLoad, FailureKeepsThePreviousCartridge) {
  Machine m;
  bool ok = false;
  load(m, RomBuilder().ram_size_code(3).chipset(0x02).build(), &ok);
  ASSERT_TRUE(ok);
  uint8_t* rom = m.cart()->rom;
  m.cart()->ram[5] = 0x77;
  load(m, Image(100), &ok);
  EXPECT_FALSE(ok);
  load(m, RomBuilder().chipset(0x05).map_byte(0x30).maker(0xB2).build(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(m.cart()->rom, rom);
  EXPECT_EQ(m.cart()->type, kCartLoRom);
  EXPECT_EQ(m.cart()->ram[5], 0x77);
}

TEST(CartLoad, MirrorsToAPowerOfTwo) {
  struct Case {
    uint32_t image, rom, repeat_from;
  };
  // The part beyond the last full power of two is repeated to fill the ROM. For 3 MiB, the last 1
  // MiB block starts at 2 MiB and is copied again to 3 MiB, giving 4 MiB. For 0xC000 bytes, the
  // 0x4000 bytes at 0x8000 appear again at 0xC000.
  for (Case c : {Case{3u << 20, 4u << 20, 2u << 20}, Case{3u << 19, 2u << 20, 1u << 20},
                 Case{0x8000 + 0x4000, 0x10000, 0x8000}}) {
    Machine m;
    Image image = pattern(c.image);
    // Keep the pattern but make the $7FC0 header the clear winner.
    Image header = RomBuilder().build();
    // The copy starts 16 bytes before the header at $7FC0 to bring the extended header fields
    // along, and ends at 0x7FFF with the vectors.
    std::copy(header.begin() + 0x7FB0, header.end(), image.begin() + 0x7FB0);
    bool ok = false;
    load(m, image, &ok);
    ASSERT_TRUE(ok) << c.image;
    Cart* cart = m.cart();
    EXPECT_EQ(cart->rom_size, c.rom);
    EXPECT_EQ(cart->rom_image_size, c.image);
    EXPECT_EQ(memcmp(cart->rom, image.data(), c.image), 0);
    EXPECT_EQ(memcmp(cart->rom + c.image, image.data() + c.repeat_from, c.rom - c.image), 0) << c.image;
  }
}

TEST(CartLoad, OddLengthsFillEveryPowerOfTwoGap) {
  Machine m;
  Image image = RomBuilder(RomMap::kLoRom, 0x8000).build();
  image.push_back(0xAB);  // one stray byte
  bool ok = false;
  load(m, image, &ok);
  ASSERT_TRUE(ok);
  // 0x8001 bytes round up to 0x10000, which leaves 0x7FFF bytes to fill, the largest gap possible
  // for that size.
  EXPECT_EQ(m.cart()->rom_size, 0x10000u);
  // Each gap repeats the block just before it (1, 2, 4, ... bytes), all of
  // which by then hold the stray byte.
  for (uint32_t i = 0x8000; i < 0x10000; ++i) ASSERT_EQ(m.cart()->rom[i], 0xAB) << i;
}

TEST(CartLoad, StripsACopierHeaderFoundByScoring) {
  Machine m;
  Image image = RomBuilder().title("COPIED").copier_header().build();
  ASSERT_EQ(image.size(), 0x8000u + 512);
  image[0] = 0x5A;  // junk in the copier header
  bool ok = false;
  std::string out = load(m, image, &ok);
  ASSERT_TRUE(ok);
  // The title is found only if the header is read 512 bytes further into the file, at 0x7FC0 +
  // 512. The space after it is padding of the fixed-width name.
  EXPECT_NE(out.find("name=COPIED "), std::string::npos);
  EXPECT_EQ(m.cart()->rom_size, 0x8000u);
  EXPECT_EQ(m.cart()->rom_image_size, 0x8000u);
  EXPECT_EQ(memcmp(m.cart()->rom, image.data() + 512, 0x8000), 0);
}

TEST(CartLoad, ChoosesTheBestHeaderAndPrintsTheLoaderLine) {
  Machine m;
  // The same header at $7FC0 and $FFC0, both reset vectors on a SEI: the
  // scores tie and the earlier place wins.
  Image image = RomBuilder(RomMap::kHiRom).title("TWICE").code(Asm(0x008000).sei()).put_offset(0, {0x78}).build();
  // Code at $8000 sits at file offset 0x8000 in HiROM layout but at offset 0 in LoROM layout. That
  // is why the SEI opcode $78 was also put at offset 0: the copied header's reset vector then
  // finds the same first instruction.
  std::copy(image.begin() + 0xFFC0, image.end(), image.begin() + 0x7FC0);
  std::string out = load(m, image);
  EXPECT_EQ(m.cart()->type, kCartLoRom) << out;
  image[0x7FC0 + 0x3C] = 0x00;  // the $7FC0 reset vector loses bit 15: HiROM wins
  image[0x7FC0 + 0x3D] = 0x00;
  out = load(m, image);
  EXPECT_EQ(m.cart()->type, kCartHiRom) << out;

  // A HiROM image with only its own header loads as HiROM.
  out = load(m, RomBuilder(RomMap::kHiRom).title("HIGH").code(Asm(0x008000).sei()).build());
  // The name field is 21 characters wide, so the four letters of HIGH are followed by 17 spaces.
  // The whole line is compared, which also pins kCartHiRom to the value 2.
  EXPECT_EQ(out, "[snes_load] name=HIGH" + std::string(17, ' ') + " coproc=0 chips=0 maker=01 -> cartType=2\n");
  EXPECT_EQ(m.cart()->type, kCartHiRom);

  // Nothing scores above 0: the $7FC0 candidate, with unprintable name bytes shown as dots.
  Image junk(0x10000, 0xFF);
  junk[0x7FC0] = 0x01;
  out = load(m, junk);
  EXPECT_EQ(m.cart()->type, kCartLoRom);
  // The name bytes $01 and $FF both print as dots. The value 15 is the high half of a chipset byte
  // of $FF.
  EXPECT_NE(out.find("[snes_load] name=..................... coproc=15"), std::string::npos) << out;
}

TEST(CartLoad, BoardDetection) {
  struct Case {
    const char* what;
    RomMap map;
    uint8_t map_byte, chipset, maker;
    int sub_type;  // -1: version-1 header
    int type;      // -1: refused
    const char* message;
  };
  // Neighbouring rows differ in the field that decides. Map $30 with chipset $05 is a DSP-1 board
  // for maker 01 but is refused for maker B2. A custom chipset $Fx becomes a Cx4 either through
  // sub-type $10 or, without one, through the $F3 header shape, while sub-type 7 loads as plain
  // LoROM with a warning.
  const Case cases[] = {
      {"plain LoROM", RomMap::kLoRom, 0x20, 0x00, 0x01, -1, kCartLoRom, nullptr},
      {"plain HiROM", RomMap::kHiRom, 0x31, 0x02, 0x01, -1, kCartHiRom, nullptr},
      {"Super FX", RomMap::kLoRom, 0x20, 0x13, 0x01, -1, kCartSuperFx, nullptr},
      {"SA-1", RomMap::kLoRom, 0x23, 0x35, 0x01, -1, kCartSa1, nullptr},
      {"Cx4 by header shape", RomMap::kLoRom, 0x20, 0xF3, 0x01, -1, kCartCx4, nullptr},
      {"Cx4 by sub-type", RomMap::kLoRom, 0x30, 0xF5, 0x01, 0x10, kCartCx4, nullptr},
      {"DSP-1 LoROM slow", RomMap::kLoRom, 0x20, 0x03, 0x01, -1, kCartDsp1LoRom, nullptr},
      {"DSP-1 LoROM fast", RomMap::kLoRom, 0x30, 0x05, 0x01, -1, kCartDsp1LoRom, nullptr},
      {"DSP-1 HiROM", RomMap::kHiRom, 0x31, 0x05, 0x01, -1, kCartDsp1HiRom, nullptr},
      {"S-DD1", RomMap::kLoRom, 0x32, 0x43, 0x01, -1, kCartSdd1, nullptr},
      {"DSP board of maker B2", RomMap::kLoRom, 0x30, 0x05, 0xB2, -1, -1,
       "Failed to load rom: unsupported NEC DSP board (map=30, cartridge type=05)\n"},
      {"DSP on map 2", RomMap::kLoRom, 0x22, 0x03, 0x01, -1, -1,
       "Failed to load rom: unsupported NEC DSP board (map=22, cartridge type=03)\n"},
      {"unknown custom chip", RomMap::kLoRom, 0x20, 0xF0, 0x01, 0x07, kCartLoRom,
       "Warning! Unmodelled custom coprocessor ($FFBF sub-type 07) — its register window is unbacked; expect "
       "off-rails reads.\n"},
  };
  for (const Case& c : cases) {
    Machine m;
    RomBuilder b(c.map);
    b.map_byte(c.map_byte).chipset(c.chipset).maker(c.maker).code(Asm(0x008000).sei());
    if (c.sub_type >= 0) b.sub_type(uint8_t(c.sub_type));
    bool ok = false;
    std::string out = load(m, b.build(), &ok);
    EXPECT_EQ(ok, c.type >= 0) << c.what << ": " << out;
    if (c.type >= 0) {
      EXPECT_EQ(m.cart()->type, c.type) << c.what;
      char line[128];
      // The chipset byte is printed as two halves: $35 gives coproc=3 chips=5.
      snprintf(line, sizeof(line), "coproc=%d chips=%d maker=%02x -> cartType=%d\n", c.chipset >> 4,
               c.chipset & 15, c.maker, c.type);
      EXPECT_NE(out.find(line), std::string::npos) << c.what << ": " << out;
    } else {
      // The console is new for this row, so a refused image must leave it without a cartridge.
      EXPECT_EQ(m.cart()->type, kCartNone) << c.what;
    }
    if (c.message) {
      // The message has to come first in the output. For the row that warns and still loads, this
      // places the warning ahead of the loader line.
      EXPECT_EQ(out.rfind(c.message, 0), 0u) << c.what << ": " << out;
    }
  }
}

TEST(CartLoad, BatteryRamSizing) {
  struct Case {
    const char* what;
    uint8_t chipset, ram_code;
    int exp_code;  // >= 0: version-3 header with this expansion RAM code
    uint32_t ram;
  };
  // A size code n stands for 1024 << n bytes, so code 3 gives 8192. Code 12 would give 4 MiB and
  // is cut to 262144. On Super FX the expansion code is preferred, so codes 6 and 4 together give
  // 16384, and a code of 0 falls back to 64 KiB instead of meaning 1 KiB.
  const Case cases[] = {
      {"LoROM without chips ignores its RAM size", 0x00, 3, -1, 0},
      {"LoROM with chips", 0x02, 3, -1, 8192},
      {"RAM size code is capped at 256 KiB", 0x02, 12, -1, 262144},
      {"Super FX without a usable size", 0x13, 0, -1, 65536},
      {"Super FX whose expansion RAM code is 0", 0x13, 0, 0, 65536},
      {"Super FX with its RAM size", 0x13, 5, -1, 32768},
      {"Super FX expansion RAM wins", 0x13, 6, 4, 16384},
      {"Cx4 never", 0xF3, 3, -1, 0},
      {"DSP-1 with RAM", 0x03, 1, -1, 2048},
      {"DSP-1 without RAM", 0x03, 0, -1, 0},
      {"SA-1 with RAM", 0x35, 4, -1, 16384},
  };
  for (const Case& c : cases) {
    Machine m;
    RomBuilder b;
    b.chipset(c.chipset).ram_size_code(c.ram_code).code(Asm(0x008000).sei());
    if (c.exp_code >= 0) b.extended("01", "TEST", uint8_t(c.exp_code));
    bool ok = false;
    std::string out = load(m, b.build(), &ok);
    ASSERT_TRUE(ok) << c.what << ": " << out;
    EXPECT_EQ(m.cart()->ram_size, c.ram) << c.what;
    // A size of zero must go with a null pointer, and any other size with a real buffer.
    EXPECT_EQ(m.cart()->ram != nullptr, c.ram != 0) << c.what;
  }
}

TEST(CartMap, RomPointersByBoard) {
  Image rom = pattern(0x100000);  // 1 MiB
  struct Case {
    uint8_t type;
    int ram;
    uint8_t bank;
    uint16_t address;
    int64_t offset;  // -1: null
  };
  // Offsets are written before wrapping to the ROM size. LoROM packs 32 KiB per bank, so $01:8123
  // is 1 * 0x8000 + 0x123 = 0x8123, while HiROM uses whole 64 KiB banks, so $41:1234 is 0x11234.
  // Rows that differ only in RAM size show that $70:0000 is ROM on a LoROM board without battery
  // RAM and gives null once RAM is there.
  const Case cases[] = {
      {kCartLoRom, 0, 0x00, 0x8000, 0x0000},     {kCartLoRom, 0, 0x80, 0xFFFF, 0x7FFF},
      {kCartLoRom, 0, 0x01, 0x8123, 0x8123},     {kCartLoRom, 0, 0x00, 0x7FFF, -1},
      {kCartLoRom, 0, 0x40, 0x1234, 0x201234},   // wraps in 1 MiB: 0x201234 & 0xFFFFF
      {kCartLoRom, 0, 0x70, 0x0000, 0x380000},   {kCartLoRom, 0x2000, 0x70, 0x0000, -1},
      {kCartLoRom, 0x2000, 0xF5, 0x7FFF, -1},    {kCartLoRom, 0x2000, 0xF5, 0x8000, 0x3A8000},
      {kCartHiRom, 0, 0x00, 0x8000, 0x8000},     {kCartHiRom, 0, 0xC1, 0x0000, 0x10000},
      {kCartHiRom, 0, 0x41, 0x1234, 0x11234},    {kCartHiRom, 0, 0x3F, 0x7FFF, -1},
      {kCartSuperFx, 0, 0x00, 0x8000, -1},       {kCartCx4, 0, 0x00, 0x8000, 0x0000},
      {kCartCx4, 0, 0x40, 0x0000, 0x200000},     {kCartCx4, 0, 0x00, 0x6000, -1},
      {kCartDsp1LoRom, 0, 0x20, 0x8000, -1},     {kCartDsp1LoRom, 0, 0x1F, 0x8000, 0xF8000},
      {kCartDsp1HiRom, 0, 0x00, 0x6000, -1},     {kCartDsp1HiRom, 0, 0x00, 0x8000, 0x8000},
      {kCartDsp1HiRom, 0x800, 0x20, 0x6000, -1}, {kCartDsp1HiRom, 0x800, 0xC0, 0x6000, 0x6000},
      {kCartSa1, 0, 0x00, 0x8000, 0x0000},       {kCartSdd1, 0, 0x00, 0x4800, -1},
      {kCartSa1, 0, 0x00, 0x2300, -1},           {kCartSa1, 0, 0xC1, 0x2345, 0x12345},
      {kCartSdd1, 0, 0xC1, 0x2345, 0x12345},     {kCartSdd1, 0, 0xF0, 0x0000, -1},  // page 3 is beyond 1 MiB
      {kCartSdd1, 0, 0x01, 0x8000, 0x8000},
  };
  for (const Case& c : cases) {
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), c.type, rom.data(), uint32_t(rom.size()), c.ram));
    cart_reset(m.cart());
    const uint8_t* p = cart_getRomPtr(m.cart(), c.bank, c.address);
    if (c.offset < 0) {
      EXPECT_EQ(p, nullptr) << int(c.type) << " " << std::hex << int(c.bank) << ":" << c.address;
    } else {
      // The null marker has to be tested before this mask, since -1 & 0xFFFFF would turn into the
      // valid offset 0xFFFFF. The mask does the 1 MiB wrap, taking 0x201234 to 0x1234.
      EXPECT_EQ(p, m.cart()->rom + (c.offset & 0xFFFFF)) << int(c.type) << " " << std::hex << int(c.bank) << ":"
                                                          << c.address;
    }
  }
  // Work RAM banks never give a ROM pointer, whatever the board.
  for (uint8_t type = kCartNone; type <= kCartSdd1; ++type) {
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), type, rom.data(), uint32_t(rom.size()), 0x2000));
    for (uint32_t address : {0x0000u, 0x8000u, 0xFFFFu}) {
      EXPECT_EQ(cart_getRomPtr(m.cart(), 0x7E, uint16_t(address)), nullptr) << int(type);
      EXPECT_EQ(cart_getRomPtr(m.cart(), 0x7F, uint16_t(address)), nullptr) << int(type);
    }
  }
}

TEST(CartMap, BatteryRamWindowsReadAndWrite) {
  Image rom = pattern(0x80000);
  struct Case {
    uint8_t type;
    uint32_t ram;
    uint8_t bank;
    uint16_t address;
    int64_t offset;  // -1: not battery RAM
  };
  // LoROM RAM advances 32 KiB per bank and HiROM RAM 8 KiB per bank, then both wrap at the RAM
  // size. On LoROM, $71:0005 is 0x8005 with 128 KiB but wraps to 5 with 32 KiB. On HiROM, $81:6001
  // is 0x2000 + 1 = 0x2001.
  const Case cases[] = {
      {kCartLoRom, 0x2000, 0x70, 0x0005, 0x0005}, {kCartLoRom, 0x8000, 0x71, 0x0005, 0x0005},
      {kCartLoRom, 0x20000, 0x71, 0x0005, 0x8005}, {kCartLoRom, 0x2000, 0xFD, 0x7FFF, 0x1FFF},
      {kCartLoRom, 0x2000, 0x7D, 0x8000, -1},      {kCartLoRom, 0x2000, 0x30, 0x6000, -1},
      {kCartHiRom, 0x2000, 0x20, 0x6001, 0x0001},  {kCartHiRom, 0x8000, 0x81, 0x6001, 0x2001},
      {kCartHiRom, 0x2000, 0x40, 0x6001, -1},      {kCartHiRom, 0x2000, 0x00, 0x8000, -1},
      {kCartDsp1HiRom, 0x800, 0x30, 0x7801, 0x0001}, {kCartDsp1LoRom, 0x800, 0xF0, 0x0801, 0x0001},
      {kCartSdd1, 0x2000, 0x70, 0x0003, 0x0003},   {kCartSa1, 0x2000, 0x70, 0x0003, -1},
  };
  for (const Case& c : cases) {
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), c.type, rom.data(), uint32_t(rom.size()), c.ram));
    Cart* cart = m.cart();
    cart_write(cart, c.bank, c.address, 0xA5);
    std::string where = std::to_string(c.type) + " " + std::to_string(c.bank) + ":" + std::to_string(c.address);
    if (c.offset >= 0) {
      EXPECT_EQ(cart->ram[c.offset], 0xA5) << where;
      EXPECT_EQ(cart_read(cart, c.bank, c.address), 0xA5) << where;
    } else {
      // Looks at the whole RAM, not one byte, so a write that lands at a wrong offset is caught
      // too. This counts on cart_load handing out zeroed RAM.
      for (uint32_t i = 0; i < cart->ram_size; ++i) ASSERT_EQ(cart->ram[i], 0) << where;
    }
  }
  // ROM is never written.
  Machine m;
  ASSERT_TRUE(cart_load(m.cart(), kCartLoRom, rom.data(), uint32_t(rom.size()), 0));
  cart_write(m.cart(), 0x00, 0x8000, 0x99);
  EXPECT_EQ(cart_read(m.cart(), 0x00, 0x8000), rom[0]);
}

TEST(CartMap, CoprocessorRoutesAndWindows) {
  Image rom = pattern(0x200000);
  {
    // DSP-1 on LoROM: the window depends on the ROM size; address bit 14 picks the register.
    Machine small, large;
    // Both cartridges use the same source bytes and differ only in length, so the size alone moves
    // the DSP window from $30:8000 to $60:0000.
    ASSERT_TRUE(cart_load(small.cart(), kCartDsp1LoRom, rom.data(), 0x100000, 0));
    ASSERT_TRUE(cart_load(large.cart(), kCartDsp1LoRom, rom.data(), 0x200000, 0));
    EXPECT_TRUE(cart_is_dsp1_window(small.cart(), 0x30, 0x8000));
    EXPECT_TRUE(cart_is_dsp1_window(small.cart(), 0xB0, 0xC000));
    EXPECT_FALSE(cart_is_dsp1_window(small.cart(), 0x60, 0x0000));
    EXPECT_TRUE(cart_is_dsp1_window(large.cart(), 0x60, 0x0000));
    EXPECT_TRUE(cart_is_dsp1_window(large.cart(), 0xEF, 0x7FFF));
    EXPECT_FALSE(cart_is_dsp1_window(large.cart(), 0x30, 0x8000));
    EXPECT_EQ(cart_getRomPtr(large.cart(), 0x30, 0x8000), large.cart()->rom + 0x180000);
    // Bank $60 at 32 KiB per bank is 0x300000, which wraps in 2 MiB to 0x100000. The upper half of
    // the bank stays ROM although the lower half belongs to the DSP.
    EXPECT_EQ(cart_getRomPtr(large.cart(), 0x60, 0x8000), large.cart()->rom + 0x100000);
  }
  {
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), kCartDsp1HiRom, rom.data(), 0x100000, 0));
    EXPECT_TRUE(cart_is_dsp1_window(m.cart(), 0x80, 0x6000));
    // On this board $20:6000 is where battery RAM appears, so the DSP window must not reach into
    // these banks.
    EXPECT_FALSE(cart_is_dsp1_window(m.cart(), 0x20, 0x6000));
    EXPECT_FALSE(cart_is_dsp1_window(m.cart(), 0x00, 0x8000));
    EXPECT_FALSE(cart_is_dsp1_window(m.cart(), 0x00, 0x5FFF));
  }
  {
    // Super FX: ROM in LoROM layout below bank $40, linear above; RAM in $70/$71 and $6000-$7FFF.
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), kCartSuperFx, rom.data(), 0x200000, 0x20000));
    Cart* cart = m.cart();
    EXPECT_EQ(cart_read(cart, 0x01, 0x8000), rom[0x8000]);
    EXPECT_EQ(cart_read(cart, 0xC1, 0x2345), rom[0x12345]);
    EXPECT_EQ(cart_read(cart, 0x00, 0x5000), 0);
    cart_write(cart, 0x71, 0x0010, 0x42);
    // Bank $71 continues straight after the 64 KiB of bank $70, hence 0x10000 + 0x10. The
    // $6000-$7FFF window, by contrast, shows the same first 8 KiB from banks $00 and $3F.
    EXPECT_EQ(cart->ram[0x10010], 0x42);
    EXPECT_EQ(cart_read(cart, 0xF1, 0x0010), 0x42);
    cart_write(cart, 0x00, 0x6010, 0x43);
    EXPECT_EQ(cart->ram[0x10], 0x43);
    EXPECT_EQ(cart_read(cart, 0x3F, 0x6010), 0x43);
    cart_write(cart, 0x01, 0x8000, 0x00);
    // The pattern holds 0x80 at this offset, so the zero written above would show if it got
    // through.
    EXPECT_EQ(cart->rom[0x8000], rom[0x8000]);
  }
  {
    // S-DD1: banks $C0-$FF through the chip's pages, LoROM below.
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), kCartSdd1, rom.data(), 0x200000, 0x2000));
    cart_reset(m.cart());
    Cart* cart = m.cart();
    // The upper two bits below $C0 select one of four 1 MiB pages and the low four bits a 64 KiB
    // bank in it. Bank $D1 is page 1, bank 1: 0x100000 + 0x10000 + 2.
    EXPECT_EQ(cart_read(cart, 0xD1, 0x0002), rom[0x110002]);
    EXPECT_EQ(cart_read(cart, 0xE0, 0x0000), 0);  // page 2 lies beyond 2 MiB
    EXPECT_EQ(cart_read(cart, 0x81, 0x9000), rom[0x9000]);
    // Reads of $F0-$FF go through the chip's pages, writes to the battery window.
    cart_write(cart, 0xF0, 0x0001, 0x31);
    EXPECT_EQ(cart->ram[1], 0x31);
    EXPECT_EQ(cart_read(cart, 0xF0, 0x0001), 0);
    EXPECT_EQ(cart_read(cart, 0x70, 0x0001), 0x31);
  }
  {
    // SA-1: every access goes to the chip, which answers the open bus $FF
    // where nothing is mapped.
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), kCartSa1, rom.data(), 0x100000, 0x2000));
    EXPECT_EQ(cart_read(m.cart(), 0x00, 0x8000), rom[0]);
    EXPECT_EQ(cart_read(m.cart(), 0x50, 0x0000), 0xFF);
    EXPECT_EQ(cart_read(m.cart(), 0x00, 0x2301), 0xFF);
  }
  {
    Machine m;
    EXPECT_EQ(cart_read(m.cart(), 0x00, 0x8000), 0);  // no cartridge
  }
}

TEST(CartMap, HostPointersStayInsideTheRomBuffer) {
  Image rom = pattern(0x8000);
  Machine m;
  ASSERT_TRUE(cart_load(m.cart(), kCartLoRom, rom.data(), uint32_t(rom.size()), 0));
  // $00:FFFF is the last byte of a 32 KiB ROM. Callers may read a word or more through a ROM
  // pointer, so the bytes after the end must exist and match what a wrapped address would give.
  const uint8_t* last = cart_getRomPtr(m.cart(), 0x00, 0xFFFF);
  ASSERT_EQ(last, m.cart()->rom + 0x7FFF);
  // The bytes past the end read as the wrap would: the start of the image.
  for (uint32_t i = 1; i <= kCartRomGuardTail; ++i) EXPECT_EQ(last[i], rom[i - 1]);
}

TEST(CartMap, PlainRomPagesAgreeWithRomPointers) {
  Image rom = pattern(0x100000);
  for (uint8_t type : {kCartLoRom, kCartHiRom, kCartCx4, kCartDsp1LoRom, kCartDsp1HiRom, kCartSa1, kCartSdd1}) {
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), type, rom.data(), uint32_t(rom.size()), 0x2000));
    Cart* cart = m.cart();
    int plain = 0;
    // The table has one entry per 8 KiB page, indexed by bank << 3 | address >> 13. Page 12 is
    // bank 1 at $8000, and step 0x0123 then checks $01:8123. A null entry means the address needs
    // the full decode, so it is skipped here.
    for (unsigned page = 0; page < 2048; ++page) {
      const uint8_t* base = cart->rom_pages[page];
      if (!base) continue;
      ++plain;
      uint8_t bank = uint8_t(page >> 3);
      // The first, an inner and the last byte of the page: together they show that the pointer
      // holds for the full 8 KiB.
      for (uint32_t step : {0u, 0x0123u, 0x1FFFu}) {
        uint16_t address = uint16_t((page & 7) << 13 | step);
        ASSERT_EQ(base + step, cart_getRomPtr(cart, bank, address)) << int(type) << " page " << page;
        ASSERT_FALSE(cart_is_dsp1_window(cart, bank, address));
      }
    }
    // Without this count the loop would pass on a table of nulls. SA-1 and S-DD1 must have no
    // entries at all, because their ROM mapping goes through the chip.
    bool expect_plain = type != kCartSa1 && type != kCartSdd1;
    EXPECT_EQ(plain > 0, expect_plain) << int(type);
    // Battery windows and the gap at $6000-$7FFF always take the full decode.
    EXPECT_EQ(cart->rom_pages[0x00 << 3 | 3], nullptr) << int(type);
    if (type == kCartLoRom || type == kCartDsp1LoRom) {
      EXPECT_EQ(cart->rom_pages[0x70 << 3], nullptr);
    }
    if (type == kCartHiRom) {
      EXPECT_EQ(cart->rom_pages[0xA0 << 3 | 3], nullptr);
    }
  }
}

TEST(CartState, SaveloadCarriesBatteryRamAndTheSa1BusAddress) {
  Image rom = pattern(0x8000);
  {
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), kCartLoRom, rom.data(), uint32_t(rom.size()), 0x800));
    // A saving stream without a buffer only counts bytes. A LoROM cartridge must add exactly its
    // 0x800 bytes of RAM and nothing more.
    RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
    cart_saveload(m.cart(), &count);
    EXPECT_EQ(count.position, 0x800u);
  }
  Machine m;
  ASSERT_TRUE(cart_load(m.cart(), kCartSa1, rom.data(), uint32_t(rom.size()), 0x800));
  // The last RAM byte is marked, so a state that stops short of the full RAM would be noticed.
  m.cart()->ram[0x7FF] = 0x3C;
  m.cart()->cpu_bus_address = 0x123456;
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  cart_saveload(m.cart(), &count);
  // The extra 4 bytes are the bus address. The bound is a minimum because the SA-1 adds state of
  // its own.
  ASSERT_GE(count.position, 0x800u + 4);
  std::vector<uint8_t> buffer(count.position);
  RtlStateStream save = rtl_memory_stream(buffer.data(), buffer.size(), true);
  cart_saveload(m.cart(), &save);
  // Both values are wiped between saving and loading, otherwise the checks below would pass even
  // if loading did nothing.
  m.cart()->ram[0x7FF] = 0;
  m.cart()->cpu_bus_address = 0;
  // From here to the end of the test this variable hides the load helper.
  RtlStateStream load = rtl_memory_stream(buffer.data(), buffer.size(), false);
  cart_saveload(m.cart(), &load);
  EXPECT_EQ(m.cart()->ram[0x7FF], 0x3C);
  EXPECT_EQ(m.cart()->cpu_bus_address, 0x123456u);
}

// Chips start at the machine's clock after a reset or a load, never at 0: the
// machine clock runs on across an in-game reset, and a chip at 0 would have to
// step through the whole past at its next sync.
TEST(CartLife, ResetAndLoadAnchorEveryChipAtTheMachineClock) {
  Image rom = pattern(0x100000);
  // Reads a chip's clock. For the Cx4 and DSP-1 it saves the clock into an 8-byte stream laid over
  // the variable, which has room for one clock only. If the cartridge has none of the three chips,
  // the all-ones start value comes back and cannot be mistaken for 0.
  auto clock_of = [](Cart* cart) -> uint64_t {
    uint64_t position = ~0ull;
    RtlStateStream save = rtl_memory_stream(reinterpret_cast<uint8_t*>(&position), 8, true);
    if (cart->cx4) cx4_saveload_clock(cart->cx4, &save);
    if (cart->dsp1) dsp1_saveload_clock(cart->dsp1, &save);
    if (cart->sa1) position = sa1_master_clock(cart->sa1);
    return position;
  };
  for (uint8_t type : {kCartCx4, kCartDsp1LoRom, kCartDsp1HiRom, kCartSa1}) {
    Machine m;
    // Set before cart_load so that the load has a clock to pick up. The value needs more than 32
    // bits, so a clock cut to 32 bits would fail the comparison.
    m.snes->master_clock = 100000000000ull;
    ASSERT_TRUE(cart_load(m.cart(), type, rom.data(), uint32_t(rom.size()), 0x2000));
    EXPECT_EQ(clock_of(m.cart()), 100000000000ull) << int(type);
    m.snes->master_clock += 1364;
    cart_reset(m.cart());
    EXPECT_EQ(clock_of(m.cart()), 100000001364ull) << int(type);
    // Another clock source is followed too.
    uint64_t other = 77;
    // This variable is destroyed before the console, so the source must be changed again before
    // the loop body ends, as happens below.
    cart_set_master_clock_source(m.cart(), &other);
    cart_reset(m.cart());
    EXPECT_EQ(clock_of(m.cart()), 77u) << int(type);
    // A null source counts as time 0 and does not bring back the machine's own clock.
    cart_set_master_clock_source(m.cart(), nullptr);
    cart_reset(m.cart());
    EXPECT_EQ(clock_of(m.cart()), 0u) << int(type);
  }
  // Types without a clocked chip, and no cartridge at all, reset quietly.
  for (uint8_t type : {kCartNone, kCartLoRom, kCartSdd1}) {
    Machine m;
    ASSERT_TRUE(cart_load(m.cart(), type, rom.data(), uint32_t(rom.size()), 0x2000));
    cart_reset(m.cart());
  }
  cart_reset(nullptr);
}

// Random and damaged images either load or fail with a message; nothing
// reads outside its buffers (run under the sanitizers).
TEST(CartFuzz, RandomAndTruncatedImagesLoadOrFailCleanly) {
  // The fixed seed makes each run produce the same images, so a failing round can be repeated.
  // Adding or removing a call to the generator changes all images after it.
  std::mt19937 rng(20261217);
  // Stops at the end of the image as well as after count bytes, so callers can name a header range
  // that a short image does not have.
  auto random_bytes = [&](Image& image, uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count && from + i < image.size(); ++i) image[from + i] = uint8_t(rng());
  };
  Image valid = RomBuilder(RomMap::kHiRom, 0x30000).chipset(0x02).ram_size_code(3).build();
  Machine m;  // each load replaces the previous cartridge, or keeps it on failure
  int loaded = 0;
  uint32_t types = 0;
  for (int round = 0; round < 240; ++round) {
    Image image;
    switch (round % 4) {
      case 0:  // random length and bytes
        image.resize(rng() % 0x50000);
        random_bytes(image, 0, uint32_t(image.size()));
        break;
      case 1:  // a valid image cut short
        // The cut can fall anywhere from 0 to 0x2FFFF bytes, so some images are too small to load
        // and others lose only part of their contents.
        image.assign(valid.begin(), valid.begin() + long(rng() % valid.size()));
        break;
      case 2:  // a valid image whose header bytes are random
        image = valid;
        // Both places where the loader looks for a header are overwritten, extended fields
        // included.
        random_bytes(image, 0xFFB0, 0x50);
        random_bytes(image, 0x7FB0, 0x50);
        break;
      default: {  // a valid header of a random board shape, size and RAM, random contents
        // Pairs of map byte and chipset. The last one, $22 with $05, is a DSP board the loader
        // refuses, so this branch produces failures too. The draw below uses the row count 10 and
        // must change with the table.
        static const uint8_t kShapes[][2] = {{0x20, 0x02}, {0x21, 0x00}, {0x20, 0x13}, {0x20, 0xF3}, {0x20, 0x03},
                                             {0x31, 0x05}, {0x23, 0x35}, {0x32, 0x43}, {0x20, 0xF0}, {0x22, 0x05}};
        const uint8_t* shape = kShapes[rng() % 10];
        RomMap map = (shape[0] & 0xF) == 1 ? RomMap::kHiRom : RomMap::kLoRom;
        // Adds up to four 32 KiB blocks and up to two stray bytes, so sizes that need mirroring
        // are common. The largest HiROM image is 0x10000 + 0x20000 + 2 = 0x30002 bytes.
        uint32_t size = (map == RomMap::kHiRom ? 0x10000u : 0x8000u) + (rng() % 5) * 0x8000u + rng() % 3;
        RomBuilder b(map, size);
        b.map_byte(shape[0]).chipset(shape[1]).ram_size_code(uint8_t(rng() % 10)).code(Asm(0x008000).sei());
        if (rng() % 2) b.sub_type(rng() % 2 ? 0x10 : uint8_t(rng()));
        image = b.build();
        // Starts at 0x10 to keep the SEI at the start of a LoROM image, which the reset vector
        // points to, and ends well before the header.
        random_bytes(image, 0x10, 0x400);
        break;
      }
    }
    uint8_t* previous = m.cart()->rom;
    bool ok = false;
    std::string out = load(m, image, &ok);
    ASSERT_FALSE(out.empty());
    if (!ok) {
      EXPECT_NE(out.find("Failed to load rom: "), std::string::npos) << out;
      EXPECT_EQ(m.cart()->rom, previous);
      continue;
    }
    Cart* cart = m.cart();
    ++loaded;
    types |= 1u << cart->type;
    // A stripped copier header may make the ROM 512 bytes smaller than the file. The subtraction
    // cannot go below zero, because an image that loaded has at least 32 KiB.
    ASSERT_GE(cart->rom_size, image.size() - 512);
    // A power of two has a single bit set, so clearing its lowest bit leaves 0. The address wrap
    // by masking depends on this.
    ASSERT_EQ(cart->rom_size & (cart->rom_size - 1), 0u);
    // Touch every page of the map, and read a word through each ROM pointer.
    uint32_t sum = 0;
    for (uint32_t bank = 0; bank < 256; ++bank) {
      // The step is one byte short of 8 KiB, so the addresses drift across page edges: bank 0
      // visits $0000, $1FFF, $3FFE and so on up to $FFF8. The start varies with the bank's low
      // four bits to shift those positions, and each of the eight pages is still hit.
      for (uint32_t address = bank & 0xF; address < 0x10000; address += 0x1FFF) {
        sum += cart_read(cart, uint8_t(bank), uint16_t(address));
        cart_write(cart, uint8_t(bank), uint16_t(address), uint8_t(sum));
        // The pointer may be the last byte of the ROM, in which case p[1] falls in the guard bytes
        // behind it.
        if (const uint8_t* p = cart_getRomPtr(cart, uint8_t(bank), uint16_t(address))) sum += p[0] + p[1];
      }
    }
    (void)sum;
  }
  // The mix must reach the mapping code of most boards.
  EXPECT_GT(loaded, 100);
  // One bit was set per board type that loaded. Without these two limits the test could pass while
  // nearly all images were refused.
  EXPECT_GE(__builtin_popcount(types), 8) << std::hex << types;
}

TEST(RomBuilderAsm, ResolvesLabelsAndSizesImmediates) {
  using enum Am;
  Asm a(0x008000);
  // The operand width follows the processor flags: LDA starts with 8 bits, REP #$30 makes A and
  // the index registers 16 bits wide, and SEP #$20 takes only A back to 8, so CMP has a single
  // operand byte. The label "end" is used before it is defined, so its address must be filled in
  // later.
  a.label("top").lda(Imm, 0x12).rep(0x30).lda(Imm, 0x1234).ldx(Imm, 0x5678).sep(0x20).cmp(Imm, 0x01)
      .bne("top").jmp("end").jsl(0x7E1234).label("end").sta(Long, 0x7E0010).brl("top");
  // Branch distances count from the next instruction. BNE ends at offset 16, so reaching "top"
  // takes -16, or $F0. BRL ends at offset 30 and needs -30, stored as $E2 $FF. The label "end" is
  // at offset 23, which gives JMP the operand $8017.
  std::vector<uint8_t> expect = {0xA9, 0x12, 0xC2, 0x30, 0xA9, 0x34, 0x12, 0xA2, 0x78, 0x56, 0xE2, 0x20,
                                 0xC9, 0x01, 0xD0, 0xF0, 0x4C, 0x17, 0x80, 0x22, 0x34, 0x12, 0x7E, 0x8F,
                                 0x10, 0x00, 0x7E, 0x82, 0xE2, 0xFF};
  EXPECT_EQ(a.assemble(), expect);
  EXPECT_EQ(a.address_of("end"), 0x008017u);
  EXPECT_THROW(Asm(0x8000).bra("nowhere").assemble(), std::logic_error);
  // Storing to an immediate operand does not exist on this processor, and the error comes at once,
  // without a call to assemble.
  EXPECT_THROW(Asm(0x8000).sta(Imm, 1), std::logic_error);
  EXPECT_THROW(RomBuilder().put(0x7E0000, {1}), std::logic_error);
  // $00:FFFF is the last byte of the default 32 KiB image, so the second byte has no place to go.
  EXPECT_THROW(RomBuilder().put(0x00FFFF, {1, 2}), std::logic_error);
}
