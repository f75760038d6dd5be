#include "chips/sdd1/sdd1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/machine/dma.h"
#include "support/sdd1_encoder.h"
#include "support/sdd1_reference.h"

namespace {

std::vector<uint8_t> decompress(std::vector<uint8_t> in, uint16_t length, size_t in_size = SIZE_MAX) {
  std::vector<uint8_t> out(length ? length : 65536, 0xEE);
  sdd1_decompress(out.data(), in.data(), in_size == SIZE_MAX ? in.size() : in_size, length);
  return out;
}

// A chip over a 4 MiB ROM whose bytes name their own offset.
struct Chip {
  std::vector<uint8_t> rom = std::vector<uint8_t>(4u << 20);
  Sdd1* s;
  Chip() {
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + (i >> 16));
    s = sdd1_create(rom.data(), uint32_t(rom.size()));
  }
  ~Chip() { sdd1_destroy(s); }
  // Places a block at a ROM offset.
  void put(uint32_t offset, const std::vector<uint8_t>& bytes) { memcpy(rom.data() + offset, bytes.data(), bytes.size()); }
  void enable(uint8_t channels) {
    sdd1_write(s, 0x4800, channels);
    sdd1_write(s, 0x4801, channels);
  }
  // The channel registers $43n2-$43n6, as the DMA unit forwards them.
  void slot(int n, uint32_t address, uint16_t length) {
    const uint16_t base = uint16_t(0x4300 + 16 * n);
    sdd1_dma_channel_write(s, base + 2, uint8_t(address));
    sdd1_dma_channel_write(s, base + 3, uint8_t(address >> 8));
    sdd1_dma_channel_write(s, base + 4, uint8_t(address >> 16));
    sdd1_dma_channel_write(s, base + 5, uint8_t(length));
    sdd1_dma_channel_write(s, base + 6, uint8_t(length >> 8));
  }
  std::vector<uint8_t> dma(int n, uint32_t count) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count && sdd1_dma_active(s, n); ++i) out.push_back(sdd1_dma_get_byte(s, n));
    return out;
  }
};

std::vector<uint8_t> save(Sdd1* s) {
  std::vector<uint8_t> chunk(kSdd1ChunkBytes + 4);
  RtlStateStream st = rtl_memory_stream(chunk.data(), chunk.size(), true);
  EXPECT_EQ(sdd1_saveload(s, &st), 1);
  EXPECT_EQ(st.position, kSdd1ChunkBytes);
  chunk.resize(st.position);
  return chunk;
}

bool load(Sdd1* s, std::vector<uint8_t> chunk) {
  RtlStateStream st = rtl_memory_stream(chunk.data(), chunk.size(), false);
  return sdd1_saveload(s, &st) == 1 && !st.failed;
}

// A load stream that only proves the bytes are there, like the dry run of a
// snapshot load.
void no_move(RtlStateStream* s, void*, size_t length) {
  if (s->position + length > s->capacity) s->failed = 1;
  else s->position += length;
}

}  // namespace

// Each vector worked through by hand, bit by bit, from the decoder's rules.
TEST(Sdd1Decoder, HandTracedVectors) {
  const struct {
    const char* what;
    std::vector<uint8_t> in, out;
  } vectors[] = {
      // 2 bpp, context kind 0: a first LPS flips context 0's MPS, so that
      // plane 0 then alternates 1, 0, 1, 0.
      {"two planes", {0x08, 0x00}, {0xAA, 0x00}},
      // Context kind 2: bit 12's code of length 2 starts at the last bit of
      // the second byte and escapes into the third (LPS after one MPS).
      {"LPS escape across a byte", {0x23, 0x81, 0x6B, 0xDD}, {0x7E, 0x42}},
      // Mode 7 planes: eight bits a byte, the first into bit 0.
      {"eight planes", {0xC5, 0x5A, 0x33}, {0x02, 0x92}},
  };
  for (const auto& v : vectors) EXPECT_EQ(decompress(v.in, uint16_t(v.out.size())), v.out) << v.what;
}

TEST(Sdd1Decoder, InputEndsAtItsSize) {
  // The second byte lies past the input: it reads 0 whatever the buffer holds.
  EXPECT_EQ(decompress({0x08, 0xFF}, 2, 1), (std::vector<uint8_t>{0xAA, 0x00}));
  EXPECT_NE(decompress({0x08, 0xFF}, 2, 2), (std::vector<uint8_t>{0xAA, 0x00}));
  EXPECT_EQ(decompress({0x08}, 2, 0), decompress({0x00}, 2));  // no input at all: zeros throughout
  std::vector<uint8_t> out(2, 0xEE);
  sdd1_decompress(out.data(), nullptr, 100, 2);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0}));
}

TEST(Sdd1Decoder, LengthRules) {
  const std::vector<uint8_t> in = {0x4B, 0x2C, 0x91, 0x77};
  std::vector<uint8_t> four = decompress(in, 4), three = decompress(in, 3);
  // An odd length decodes the last pair's second byte but does not output it.
  EXPECT_EQ(three, std::vector<uint8_t>(four.begin(), four.begin() + 3));
  std::vector<uint8_t> out(4, 0xEE);
  sdd1_decompress(out.data(), in.data(), in.size(), 3);
  EXPECT_EQ(out[3], 0xEE);
  // Length 0 is 65,536 bytes.
  std::vector<uint8_t> big(65537, 0xEE);
  sdd1_decompress(big.data(), in.data(), in.size(), 0);
  EXPECT_EQ(big[65536], 0xEE);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 4), four);
}

TEST(Sdd1Decoder, RunCountTable) {
  const uint8_t* t = sdd1_run_count_table();
  EXPECT_EQ(std::vector<uint8_t>(t, t + 17),
            (std::vector<uint8_t>{0, 0, 1, 0, 3, 1, 2, 0, 7, 3, 5, 1, 6, 2, 4, 0, 15}));
  EXPECT_EQ(t[255], 0);
  EXPECT_EQ(t[128], 127);
}

// The plane order by type: $40 and $80 step to planes 2 and 3 after 128
// bits; $40 goes on to 4 and 5, $80 back to 0 and 1.
TEST(Sdd1Decoder, PlaneTypesStepThroughTheirPlanes) {
  std::mt19937 rng(5);
  std::vector<uint8_t> bits(64);
  for (uint8_t& b : bits) b = uint8_t(rng());
  auto with_type = [&](uint8_t type) {
    std::vector<uint8_t> in = bits;
    in[0] = uint8_t(type | (in[0] & 0x0F));
    return decompress(in, 48);
  };
  auto part = [](const std::vector<uint8_t>& v, int from, int to) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + to);
  };
  const std::vector<uint8_t> two = with_type(0x00), eight = with_type(0x40), four = with_type(0x80);
  EXPECT_EQ(part(two, 0, 16), part(eight, 0, 16));
  EXPECT_NE(part(two, 16, 32), part(eight, 16, 32));
  EXPECT_EQ(part(eight, 0, 32), part(four, 0, 32));
  EXPECT_NE(part(eight, 32, 48), part(four, 32, 48));
}

TEST(Sdd1Decoder, DecodesWhatTheTestCompressorWrites) {
  std::mt19937 rng(11);
  for (uint8_t type : {0x00, 0x40, 0x80, 0xC0}) {
    for (uint8_t info : {0x00, 0x10, 0x20, 0x30}) {
      // Tiles with runs and noise, and an odd length.
      std::vector<uint8_t> data(301);
      for (size_t i = 0; i < data.size(); ++i) data[i] = (rng() % 4) ? uint8_t(i / 37 * 0x11) : uint8_t(rng());
      std::vector<uint8_t> block = sdd1_encode(type, info, data);
      EXPECT_EQ(decompress(block, uint16_t(data.size())), data) << std::hex << int(type) << " " << int(info);
    }
  }
}

// Both decoders, the register one where the CPU has it and the portable one,
// against the bit-by-bit one they replaced: random input of every header,
// sparse and dense and ending mid-code, and compressed blocks of every mode,
// at lengths odd and even up to a whole bank. The DMA path also shows where
// the input ended: the channel's next input address.
static void match_reference(uint32_t seed);
TEST(Sdd1Decoder, MatchesTheReferenceDecoder) {
  for (bool reg : {false, true}) {
    if (reg && !sdd1_register_decoder_available()) continue;
    SCOPED_TRACE(reg ? "register decoder" : "portable decoder");
    sdd1_use_register_decoder(reg);
    match_reference(32);
  }
  sdd1_use_register_decoder(true);
}

static void match_reference(uint32_t seed) {
  std::mt19937 rng(seed);
  auto random_block = [&](uint8_t header, size_t size) {
    std::vector<uint8_t> in(size);
    const unsigned density = rng() % 4;  // sparse input makes long runs, dense input short ones
    for (uint8_t& b : in) {
      b = uint8_t(rng());
      if (density == 1) b &= rng();
      if (density == 2) b &= rng() & rng() & rng();
      if (density == 3) b |= rng();
    }
    in[0] = header;
    return in;
  };
  // The first byte that differs, or the length.
  auto first_difference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    return i;
  };
  auto check = [&](const std::vector<uint8_t>& in, uint32_t length) {
    std::vector<uint8_t> expected(length), got(length);
    sdd1_reference_decode(in.data(), in.size(), expected.data(), length);
    sdd1_decompress(got.data(), in.data(), in.size(), uint16_t(length));
    return first_difference(got, expected);
  };
  for (int n = 0; n < 256; ++n) {
    const uint32_t length = n % 64 == 63 ? 65536 : 1 + rng() % 1500;
    const std::vector<uint8_t> in = random_block(uint8_t(n), 1 + rng() % 400);
    ASSERT_EQ(check(in, length), length) << "random block " << n << ", length " << length;
  }
  for (uint8_t type : {0x00, 0x40, 0x80, 0xC0}) {
    for (uint8_t info : {0x00, 0x10, 0x20, 0x30}) {
      // Flat areas, edges and noise, as tiles have them.
      std::vector<uint8_t> data(4097);
      for (size_t i = 0; i < data.size(); ++i)
        data[i] = (i / 512) % 3 == 0 ? 0 : (rng() % 8) ? uint8_t(0x0F << (i / 97 % 5)) : uint8_t(rng());
      ASSERT_EQ(check(sdd1_encode(type, info, data), uint32_t(data.size())), data.size())
          << std::hex << "compressed, type " << int(type) << " context kind " << int(info);
    }
  }

  Chip c;
  // Through DMA, with the channel's next input address (`cur`) after it.
  auto check_dma = [&](const std::vector<uint8_t>& in, uint32_t length) {
    c.put(0x1000, in);
    std::vector<uint8_t> expected(length);
    const uint32_t end = sdd1_reference_decode(c.rom.data() + 0x1000, c.rom.size() - 0x1000, expected.data(), length);
    c.enable(0x01);
    sdd1_dma_init(c.s, 0, 0xC01000, uint16_t(length));
    const size_t same = first_difference(c.dma(0, length), expected);
    const std::vector<uint8_t> chunk = save(c.s);
    const uint8_t* ch0 = chunk.data() + 6;
    EXPECT_EQ(uint32_t(ch0[5] | ch0[6] << 8 | ch0[7] << 16), 0xC01000 + end);  // cur
    return same;
  };
  for (int n = 0; n < 32; ++n) {
    const uint32_t length = 1 + rng() % 2048;
    ASSERT_EQ(check_dma(random_block(uint8_t(rng()), 64 + rng() % 256), length), length) << "DMA block " << n;
  }

  // Long runs, where whole bytes come out in one step: blank blocks, and
  // stretches of $00, $FF (so MPS 0 and 1) and other bytes, of every length
  // and with a stray byte now and then, decoded in full and cut short inside
  // a stretch.
  for (uint8_t type : {0x00, 0x40, 0x80, 0xC0}) {
    for (uint8_t info : {0x00, 0x10, 0x20, 0x30}) {
      const std::vector<uint8_t> blank = sdd1_encode(type, info, std::vector<uint8_t>(8191));
      ASSERT_EQ(check(blank, 8191), 8191u) << std::hex << "blank, type " << int(type) << " context kind " << int(info);
      std::vector<uint8_t> data(6000);
      for (size_t i = 0; i < data.size();) {
        const uint8_t v = rng() % 3 ? 0x00 : rng() % 2 ? 0xFF : uint8_t(rng());
        for (size_t n = 1 + rng() % 900; n && i < data.size(); --n, ++i) data[i] = rng() % 97 ? v : uint8_t(rng());
      }
      const std::vector<uint8_t> in = sdd1_encode(type, info, data);
      for (uint32_t length : {6000u, 5999u, uint32_t(1 + rng() % 5998)}) {
        ASSERT_EQ(check(in, length), length)
            << std::hex << "flat stretches, type " << int(type) << " context kind " << int(info) << std::dec
            << " length " << length;
      }
      const uint32_t length = 1 + rng() % 6000;
      ASSERT_EQ(check_dma(in, length), length) << std::hex << "flat stretches by DMA, type " << int(type);
    }
  }
}

TEST(Sdd1Chip, Registers) {
  Chip c;
  const uint8_t reset[8] = {0, 0, 0, 0, 0, 1, 2, 3};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(sdd1_read(c.s, uint16_t(0x4800 + r)), reset[r]) << r;
  for (int r = 0; r < 16; ++r) sdd1_write(c.s, uint16_t(0x4800 + r), 0xFF);
  const uint8_t after[16] = {0xFF, 0xFF, 0, 0, 0x8F, 0x8F, 0x8F, 0x8F, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int r = 0; r < 16; ++r) EXPECT_EQ(sdd1_read(c.s, uint16_t(0x4800 + r)), after[r]) << r;
  sdd1_reset(c.s);
  for (int r = 0; r < 8; ++r) EXPECT_EQ(sdd1_read(c.s, uint16_t(0x4800 + r)), reset[r]) << r;
}

TEST(Sdd1Chip, BankMappingAndLoRomWindow) {
  Chip c;
  sdd1_write(c.s, 0x4806, 0x81);  // $E0-$EF: page 1; bit 7 falls out of the offset
  const struct {
    uint32_t address;
    uint32_t offset;
  } mapped[] = {{0xC01234, 0x001234}, {0xDFFFFF, 0x1FFFFF}, {0xE54321, 0x154321}, {0xF00000, 0x300000}};
  for (const auto& m : mapped) {
    EXPECT_EQ(sdd1_mmc_offset(c.s, m.address), m.offset) << std::hex << m.address;
    EXPECT_EQ(sdd1_mmc_read(c.s, m.address), c.rom[m.offset]) << std::hex << m.address;
  }
  sdd1_write(c.s, 0x4807, 0x0F);  // page 15, beyond a 4 MiB ROM
  EXPECT_EQ(sdd1_mmc_offset(c.s, 0xF00000), 0xFFFFFFFFu);
  EXPECT_EQ(sdd1_mmc_read_byte(c.s, 0xF00000), 0);

  const struct {
    uint8_t r4805, r4807, bank;
    uint16_t address;
    uint32_t offset;
  } window[] = {
      {0x00, 0x00, 0x21, 0x8000, 0x108000}, {0x80, 0x00, 0x21, 0x8000, 0x008000},  // bit 7 of $4805 narrows
      {0x80, 0x00, 0xA1, 0x8123, 0x108123}, {0x00, 0x80, 0xA1, 0x8123, 0x008123},  // $4807 for banks $80 up
      {0x80, 0x80, 0x1F, 0xFFFF, 0x0FFFFF}, {0x00, 0x00, 0x3F, 0x8000, 0x1F8000},
      {0x00, 0x00, 0x21, 0x7FFF, 0xFFFFFFFF}, {0x00, 0x00, 0x41, 0x8000, 0xFFFFFFFF},
  };
  for (const auto& w : window) {
    sdd1_write(c.s, 0x4805, w.r4805);
    sdd1_write(c.s, 0x4807, w.r4807);
    EXPECT_EQ(sdd1_lorom_window_offset(c.s, w.bank, w.address), w.offset)
        << std::hex << int(w.bank) << ":" << w.address << " " << int(w.r4805) << " " << int(w.r4807);
  }
  Sdd1* none = sdd1_create(nullptr, 0);
  EXPECT_EQ(sdd1_mmc_offset(none, 0xC00000), 0xFFFFFFFFu);
  EXPECT_EQ(sdd1_lorom_window_offset(none, 0x00, 0x8000), 0xFFFFFFFFu);
  sdd1_write(none, 0x4800, 1);
  sdd1_write(none, 0x4801, 1);
  sdd1_dma_init(none, 0, 0xC00000, 4);  // no ROM: arming does nothing
  EXPECT_FALSE(sdd1_dma_active(none, 0));
  sdd1_destroy(none);
}

TEST(Sdd1Chip, DmaStreams) {
  Chip c;
  std::vector<uint8_t> data(700);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 64 < 40 ? 0 : i);
  c.put(0x210000, sdd1_encode(0x80, 0x00, data));
  sdd1_write(c.s, 0x4805, 0x02);  // $D0-$DF: page 2

  // A channel outside r4800 & r4801 is not armed.
  sdd1_write(c.s, 0x4800, 0x05);
  sdd1_write(c.s, 0x4801, 0x06);
  sdd1_dma_init(c.s, 1, 0xD10000, 700);
  EXPECT_FALSE(sdd1_dma_active(c.s, 1));
  EXPECT_EQ(sdd1_dma_get_byte(c.s, 1), 0);

  sdd1_dma_init(c.s, 2, 0xD10000, 700);
  EXPECT_TRUE(sdd1_dma_active(c.s, 2));
  EXPECT_EQ(sdd1_dma_src_addr(c.s, 2), 0xD10000u);
  EXPECT_EQ(c.dma(2, 1000), data);
  EXPECT_FALSE(sdd1_dma_active(c.s, 2));
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0x02);  // channel 2's bit cleared after the last byte

  // Size 0 is 65,536 bytes.
  c.enable(0x01);
  sdd1_dma_init(c.s, 0, 0xD10000, 0);
  std::vector<uint8_t> all = c.dma(0, 70000);
  EXPECT_EQ(all.size(), 65536u);
  EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 700), data);
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0);

  std::vector<uint8_t> buf(70000, 0xEE);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xD10000, 70000, buf.data(), uint32_t(buf.size())), 65535u);
  EXPECT_EQ(buf[65535], 0xEE);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 65535), std::vector<uint8_t>(all.begin(), all.end() - 1));
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xD10000, 10, buf.data(), 5), 5u);
  EXPECT_EQ(sdd1_decompress_to_buf(c.s, 0xD10000, 0, buf.data(), 5), 0u);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xD10000, 700, buf.data(), 700), 700u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 700), data);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xF00000 | 0xF0000, 4, buf.data(), 4), 4u);
  sdd1_write(c.s, 0x4807, 0x0F);
  EXPECT_EQ(sdd1_test_decompress(c.s, 0xF00000, 4, buf.data(), 4), 0u);  // outside the ROM
}

TEST(Sdd1Chip, CpuReadSlots) {
  Chip c;
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 0, 0, 9};
  c.put(0x8000, sdd1_encode(0xC0, 0x30, data));
  c.slot(3, 0xC08000, 8);
  uint8_t v = 0;
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC08000, &v));  // nothing enabled
  c.enable(0x08);
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC08001, &v));  // only the exact address
  std::vector<uint8_t> got;
  while (sdd1_cpu_read(c.s, 0xC08000, &v)) got.push_back(v);
  EXPECT_EQ(got, data);
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0x00);  // cleared after the last byte

  // Clearing the bit at $4801 drops a stream part-way; arming it again starts over.
  c.enable(0x08);
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC08000, &v));
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC08000, &v));
  sdd1_write(c.s, 0x4801, 0x00);
  EXPECT_FALSE(sdd1_cpu_read(c.s, 0xC08000, &v));
  sdd1_write(c.s, 0x4801, 0x08);
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC08000, &v));
  EXPECT_EQ(v, 1);
}

TEST(Sdd1Chip, ChunkLayoutAndBadChunks) {
  Chip c;
  c.put(0x0000, sdd1_encode(0x00, 0x00, std::vector<uint8_t>(64, 0x55)));
  c.enable(0x21);
  sdd1_write(c.s, 0x4804, 0x03);
  sdd1_dma_init(c.s, 5, 0xC00000, 0);
  std::vector<uint8_t> chunk = save(c.s);
  EXPECT_EQ(std::vector<uint8_t>(chunk.begin(), chunk.begin() + 6), (std::vector<uint8_t>{0x21, 0x21, 3, 1, 2, 3}));
  const uint8_t* ch5 = chunk.data() + 6 + 14 * 5;
  EXPECT_EQ(ch5[0], 1);                                                     // active
  EXPECT_EQ(ch5[1] | ch5[2] << 8 | ch5[3] << 16 | ch5[4] << 24, 0xC00000);  // src, as given
  EXPECT_EQ(ch5[9] | ch5[10] << 8 | ch5[11] << 16, 65536);                  // remaining
  EXPECT_EQ(ch5[13], 0);                                                    // not decoded yet

  auto with = [&](uint32_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> bad = chunk;
    memcpy(bad.data() + at, bytes.data(), bytes.size());
    return bad;
  };
  Chip other;
  other.enable(0x01);
  const std::vector<uint8_t> before = save(other.s);
  for (const auto& bad : {with(6, {2}), with(6 + 14 * 7 + 13, {2}), with(6 + 14 * 2 + 9, {0x01, 0x00, 0x01, 0x00})}) {
    EXPECT_FALSE(load(other.s, bad));
    EXPECT_EQ(save(other.s), before);
  }
  ASSERT_TRUE(load(other.s, chunk));
  EXPECT_EQ(save(other.s), chunk);
}

// Decoded buffers and slot positions are not in the chunk: a load rebuilds
// them from the registers, so streams go on where the state left them.
TEST(Sdd1Chip, StreamsResumeAfterALoad) {
  Chip c;
  std::vector<uint8_t> data(500);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * i >> 5);
  c.put(0x40000, sdd1_encode(0x40, 0x20, data));
  Dma dma{};
  sdd1_attach_dma(c.s, &dma);
  DmaChannel& regs = dma.channels[4];
  regs.a_bank = 0xC4;
  regs.a_address = 0x0000;
  regs.size = 500;
  c.slot(6, 0xC40000, 32);  // a CPU-read stream of the same block
  dma.channels[6].a_bank = 0xC4;
  dma.channels[6].size = 32;
  c.enable(0x50);
  sdd1_dma_init(c.s, 4, 0xC40000, 500);
  std::vector<uint8_t> first = c.dma(4, 200);
  regs.a_address = 200;  // where the DMA unit's A address stands now
  regs.size = 300;
  const std::vector<uint8_t> chunk = save(c.s);

  std::vector<uint8_t> rest = c.dma(4, 300);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, data);
  uint8_t v = 0;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC40000, &v));

  ASSERT_TRUE(load(c.s, chunk));
  EXPECT_EQ(c.dma(4, 300), rest);
  std::vector<uint8_t> cpu;
  while (sdd1_cpu_read(c.s, 0xC40000, &v)) cpu.push_back(v);
  EXPECT_EQ(cpu, std::vector<uint8_t>(data.begin(), data.begin() + 32));

  // A fixed source address tells nothing of the bytes delivered: the stream
  // starts over, and says so.
  regs.fixed = 1;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(load(c.s, chunk));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[sdd1] ch4: DMA source fixed"), std::string::npos);
  EXPECT_EQ(c.dma(4, 300), std::vector<uint8_t>(data.begin(), data.begin() + 300));
}

// The dry run of a snapshot load moves no bytes: the chip must come out of
// it as it went in, buffers and slot positions included, or refuse it.
TEST(Sdd1Chip, DryRunLoadChangesNothing) {
  Chip c;
  c.put(0x40000, sdd1_encode(0x00, 0x10, std::vector<uint8_t>(40, 0x3C)));
  c.slot(0, 0xC40000, 40);
  c.enable(0x01);
  uint8_t v = 0;
  ASSERT_TRUE(sdd1_cpu_read(c.s, 0xC40000, &v));
  std::vector<uint8_t> chunk = save(c.s);
  chunk[1] = 0x00;  // a different r4801 in the image
  RtlStateStream dry = rtl_memory_stream(chunk.data(), chunk.size(), false);
  dry.fn = no_move;
  EXPECT_EQ(sdd1_saveload(c.s, &dry), 1);
  EXPECT_FALSE(dry.failed);
  EXPECT_EQ(sdd1_read(c.s, 0x4801), 0x01);
  int left = 0;
  while (sdd1_cpu_read(c.s, 0xC40000, &v)) ++left;
  EXPECT_EQ(left, 39);

  chunk[6] = 7;  // channel 0 "active" 7
  dry = rtl_memory_stream(chunk.data(), chunk.size(), false);
  dry.fn = no_move;
  sdd1_saveload(c.s, &dry);
  EXPECT_TRUE(dry.failed);
}

TEST(Sdd1Chip, NullObjectAndSwitches) {
  uint8_t v = 0;
  EXPECT_EQ(sdd1_saveload(nullptr, nullptr), 1);
  EXPECT_EQ(sdd1_read(nullptr, 0x4804), 0);
  sdd1_write(nullptr, 0x4801, 1);
  sdd1_dma_channel_write(nullptr, 0x4302, 1);
  sdd1_dma_init(nullptr, 0, 0, 0);
  EXPECT_FALSE(sdd1_dma_active(nullptr, 0));
  EXPECT_EQ(sdd1_dma_get_byte(nullptr, 9), 0);
  EXPECT_FALSE(sdd1_cpu_read(nullptr, 0xC00000, &v));
  EXPECT_EQ(sdd1_mmc_read(nullptr, 0xC00000), 0);
  EXPECT_EQ(sdd1_decompress_to_buf(nullptr, 0, 1, &v, 1), 0u);
  sdd1_reset(nullptr);
  sdd1_destroy(nullptr);
  sdd1_sync();
}

// Read once per process: this case runs in its own process under ctest.
TEST(Sdd1Diagnostics, DebugSwitchTracesEveryBit) {
  setenv("VARLUNE_SDD1_DEBUG", "1", 1);
  if (!sdd1_debug_enabled()) GTEST_SKIP() << "switch already read as off in this process";
  testing::internal::CaptureStderr();
  EXPECT_EQ(decompress({0x08, 0x00}, 2), (std::vector<uint8_t>{0xAA, 0x00}));
  const std::string log = testing::internal::GetCapturedStderr();
  for (const char* line : {
           "[SDD1_BG_PRE] code_num=0 MPScount(BEFORE)=0 LPSind(BEFORE)=0 will_call_getRunCount=1\n",
           "[SDD1_GCR] byte0=08 byte1=00 bit_count=5 code_len=0 codeword=80 ESCAPE\n",
           "[SDD1_GRC] code_num=0 codeword=80 -> LPSind=1 MPScount=0 (table_idx=1)\n",
           "[SDD1_CM] bitplane_type=00 contextBitsInfo=00 bit_number=0 currBitplane=0 currContext=0 -> bit=1\n",
           "[SDD1_DECOMP_TEST] len=2 first16: AA 00 \n",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(Sdd1Diagnostics, MmcMapSwitchTracesThreePages) {
  setenv("VARLUNE_MMC_MAP", "1", 1);
  Chip c;
  testing::internal::CaptureStderr();
  sdd1_mmc_offset(c.s, 0xC2D123);
  sdd1_mmc_offset(c.s, 0xC2E000);
  const std::string log = testing::internal::GetCapturedStderr();
  if (log.empty()) GTEST_SKIP() << "switch already read as off in this process";
  EXPECT_EQ(log, "[MMC_MAP] addr24=C2D123 off=02D123 p4=00 p5=01 p6=02 p7=03\n");
}
