/*
 * Drives the chip through its two host addresses, data and status, and checks the bytes, status
 * bits and busy cycles it answers with. Chip pairs a device with a hand-moved master clock; its
 * command method feeds the input words low byte first and collects the outputs, waiting out the
 * countdown between words. Time passes for the device when a test syncs it to a later clock, so an
 * access without a tick before it meets whatever wait is left. The save and load helpers move
 * whole state chunks, which later cases inspect or patch byte by byte.
 */
#include "chips/dsp1/dsp1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chips/dsp1/dsp1_engine.h"

namespace {

constexpr uint8_t kData = 0, kStatus = 1;
// Master clocks that make exactly two DSP cycles from a zero remainder.
constexpr uint64_t kTwoCycles = 6;

// A chip whose clock the test moves by hand.
struct Chip {
  Dsp1* d = dsp1_create();
  uint64_t now = 1000;
  Chip() {
    dsp1_set_master_clock(d, now);
  }
  ~Chip() { dsp1_destroy(d); }

  void tick(uint64_t clocks) {
    now += clocks;
    dsp1_sync(d, now);
  }
  uint8_t status() { return dsp1_read(d, kStatus); }
  void write(uint8_t v) { dsp1_write(d, kData, v); }
  uint8_t read() { return dsp1_read(d, kData); }
  // Lets the countdown run out.
  void wait() { tick(600 * 3); }

  // Sends a command and its words, then reads its outputs; the busy time
  // after the last input byte goes to `busy`.
  std::vector<int16_t> command(uint8_t c, std::vector<int16_t> in, uint32_t* busy = nullptr) {
    // No wait comes before the command byte, so the chip must be idle here. Each later wait of
    // 1800 clocks makes 636 DSP cycles, more than the largest countdown a chunk may hold, 529. $0A
    // goes on streaming after its four words, so its test drives the port by hand.
    write(c);
    for (int16_t w : in) {
      wait();
      write(uint8_t(w));
      write(uint8_t(uint16_t(w) >> 8));
    }
    // Read before any wait, while the countdown started by the last byte is still whole.
    if (busy) *busy = dsp1_busy_cycles(d);
    int outputs = 0;
    dsp1_hle_command_shape(c, nullptr, &outputs);
    std::vector<int16_t> out;
    for (int i = 0; i < outputs; ++i) {
      wait();
      uint8_t lo = read(), hi = read();
      out.push_back(int16_t(lo | hi << 8));
    }
    wait();
    return out;
  }
};

std::vector<uint8_t> save(Dsp1* d) {
  std::vector<uint8_t> chunk(kDsp1ChunkBytes + 8);
  RtlStateStream s = rtl_memory_stream(chunk.data(), chunk.size(), true);
  EXPECT_EQ(dsp1_saveload(d, &s), 1);
  EXPECT_EQ(s.position, kDsp1ChunkBytes);
  chunk.resize(s.position);
  return chunk;
}

bool load(Dsp1* d, std::vector<uint8_t> chunk) {
  RtlStateStream s = rtl_memory_stream(chunk.data(), chunk.size(), false);
  return dsp1_saveload(d, &s) == 1 && !s.failed;
}

}  // namespace

TEST(Dsp1Port, StatusWalkOfAProduct) {
  Chip c;
  EXPECT_EQ(c.status(), 0x84);
  EXPECT_EQ(c.read(), 0);
  // Each step: an action, then the status expected after it.
  enum Kind { kWrite, kRead, kTick };
  // In the status, 0x80 is RQM, 0x10 is DRS, set between the two bytes of a word, and 0x04 is DRC,
  // set while a single command byte is expected. The six ticks add up to 12.7 cycles, so none
  // gains a third cycle from the remainder, and a 4-cycle wait is still busy after one tick and
  // over after two.
  const struct {
    Kind kind;
    int value;  // byte written, byte read, or master clocks
    uint8_t status;
  } steps[] = {
      {kWrite, 0x00, 0x00}, {kTick, kTwoCycles, 0x80},
      {kWrite, 0x00, 0x90}, {kWrite, 0x40, 0x00}, {kTick, kTwoCycles, 0x80},  // first input, low then high byte
      {kWrite, 0x00, 0x90}, {kWrite, 0x40, 0x00},                              // second input: the command runs
      {kTick, kTwoCycles, 0x00}, {kTick, kTwoCycles, 0x80},                    // busy for 4 cycles
      {kRead, 0x00, 0x90}, {kRead, 0x20, 0x04},                                // $2000, then 3 busy cycles
      {kTick, kTwoCycles, 0x04}, {kTick, kTwoCycles, 0x84},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    if (s.kind == kWrite) {
      c.write(uint8_t(s.value));
    } else if (s.kind == kRead) {
      EXPECT_EQ(c.read(), s.value) << "step " << i;
    } else {
      c.tick(uint64_t(s.value));
    }
    EXPECT_EQ(c.status(), s.status) << "step " << i;
  }
  EXPECT_EQ(dsp1_command_count(c.d, 0x00), 1u);
  EXPECT_EQ(dsp1_host_writes(c.d), 5u);
}

TEST(Dsp1Port, NopCommandOnlyDropsRqm) {
  Chip c;
  c.write(0x80);
  EXPECT_EQ(c.status(), 0x04);
  c.tick(kTwoCycles);
  EXPECT_EQ(c.status(), 0x84);
  // $80 leaves the port in its command phase, so the next byte starts a new command.
  EXPECT_EQ(c.command(0x00, {0x4000, 0x4000}), std::vector<int16_t>{0x2000});
}

TEST(Dsp1Port, UnknownCommandStopsTheChipAndIsReportedOnce) {
  Chip c;
  // The count belongs to the process, not to a chip: it may already be raised here, and the second
  // chip below adds to the same number. The messages come with the first refusal in the process,
  // so they are checked when the count was 0.
  const uint64_t before = dsp1_unsupported_count(0x01);
  testing::internal::CaptureStderr();
  c.write(0x01);
  std::string first = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dsp1_unsupported_count(0x01), before + 1);
  EXPECT_EQ(dsp1_command_count(c.d, 0x01), 1u);
  EXPECT_TRUE(dsp1_hle_failed(c.d));
  EXPECT_EQ(dsp1_hle_failed_command(c.d), 0x01);
  if (before == 0) {
    EXPECT_NE(first.find("[dsp1-host] master=1000 W=01 sr=84 phase=0 command=00"), std::string::npos) << first;
    EXPECT_NE(first.find("[dsp1] unsupported or invalid command 01; counted, protocol stopped"), std::string::npos);
  }

  // Stopped: status $04 whatever time passes, data reads 0, writes ignored.
  c.wait();
  EXPECT_EQ(c.status(), 0x04);
  testing::internal::CaptureStderr();
  c.write(0x00);
  EXPECT_EQ(c.read(), 0);
  Chip other;
  other.write(0x01);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.status(), 0x04);
  EXPECT_EQ(dsp1_unsupported_count(0x01), before + 2);

  char line[512] = {};
  FILE* f = fmemopen(line, sizeof(line) - 1, "w");
  dsp1_report_unsupported(f);
  fclose(f);
  const std::string report = line;
  EXPECT_EQ(report.rfind("{\"varlune_dsp1\":{\"compiled_backend\":\"HLE\",\"unsupported_commands\":", 0), 0u) << report;
  EXPECT_NE(report.find("\"01\":" + std::to_string(before + 2)), std::string::npos) << report;
  EXPECT_NE(report.find("},\"scope\":\"physical command refusals; all instances and speculative work\"}}\n"),
            std::string::npos);

  dsp1_reset(c.d);
  EXPECT_EQ(c.status(), 0x84);
  EXPECT_EQ(c.command(0x00, {0x4000, 0x4000}), std::vector<int16_t>{0x2000});
}

TEST(Dsp1Port, AccessesAtOneClockShortenTheBusyTime) {
  Chip c;
  c.write(0x10);
  c.wait();
  c.write(0x00);
  c.write(0x40);
  c.wait();
  // This last word starts the 40-cycle countdown. Each further data access at the clock of the one
  // before it takes 6 cycles off, 40 to 34 to 28, though no time has passed.
  c.write(0x00);
  c.write(0x00);
  ASSERT_EQ(dsp1_busy_cycles(c.d), 40u);
  // Two more data accesses at the clock of the last write.
  dsp1_read(c.d, kData);
  EXPECT_EQ(dsp1_busy_cycles(c.d), 34u);
  dsp1_write(c.d, kData, 0);
  EXPECT_EQ(dsp1_busy_cycles(c.d), 28u);
  dsp1_read(c.d, kStatus);  // status reads do not count
  EXPECT_EQ(dsp1_busy_cycles(c.d), 28u);
  dsp1_sync(c.d, c.now - 1);  // another clock, without time passing
  dsp1_read(c.d, kData);
  EXPECT_EQ(dsp1_busy_cycles(c.d), 28u);
  // The read above was the first access at the new clock and cut nothing; these four follow it and
  // cut 6 each, 28 - 24 = 4.
  for (int i = 0; i < 4; ++i) dsp1_read(c.d, kData);
  EXPECT_EQ(dsp1_busy_cycles(c.d), 4u);
  // The last cut ends the wait, so this read takes the first word's high
  // byte (the write above skipped its low byte) and the next byte waits.
  EXPECT_EQ(dsp1_read(c.d, kData), 0x7F);  // 1 / $4000 is $7FFF x 2^1
  EXPECT_EQ(dsp1_busy_cycles(c.d), 2u);
  EXPECT_EQ(c.status(), 0x00);
}

TEST(Dsp1Port, BusyTimesOfThePerspectiveCommands) {
  const struct {
    uint16_t first, azimuth;
    uint32_t cycles;
  } setups[] = {{0x0EE0, 0x8000, 505}, {0x0EE0, 0x00C0, 517}, {0x0EE0, 0x1234, 521},
                {0x0880, 0x8000, 529}, {0x0800, 0x00C0, 483}, {0x0123, 0x00C0, 503}};
  for (const auto& s : setups) {
    Chip c;
    uint32_t busy = 0;
    c.command(0x02, {int16_t(s.first), 0, 0, 0x100, 0x100, int16_t(s.azimuth), 0x1000}, &busy);
    EXPECT_EQ(busy, s.cycles) << std::hex << s.first << " " << s.azimuth;
  }
  // Rows that differ by one in a coordinate hold both sides of a step in the timing: a y of 0x0BD0
  // takes 298 cycles and 0x0BD1 takes 338. The first word and azimuth of the earlier $02 also
  // change the time of $06, so each row carries them.
  const struct {
    uint16_t f, a, x, y;
    uint32_t cycles;
  } projections[] = {
      {0x0800, 0x1234, 0x5555, 0x0B0F, 336}, {0x0800, 0x1234, 0x5555, 0x0B10, 334},
      {0x0EE0, 0x00C0, 0x0430, 0, 327},      {0x0EE0, 0x8000, 0x0100, 0, 339},
      {0x0EE0, 0x1234, 0x0000, 0, 334},      {0x0EE0, 0x8000, 0x0EE0, 0x0BD0, 321},
      {0x0EE0, 0x00C0, 0x0EE0, 0x0A50, 342}, {0x0EE0, 0x00C0, 0x0EE0, 0x0B10, 346},
      {0x0EE0, 0x00C0, 0x0EE0, 0x0BD0, 346}, {0x0EE0, 0x00C0, 0x0EE0, 0x0C00, 344},
      {0x0EE0, 0x1234, 0x0EE0, 0x0BD0, 298}, {0x0EE0, 0x1234, 0x0EE0, 0x0BD1, 338},
      {0x0EE0, 0x00C0, 0x0E60, 0x0080, 351}, {0x0EE0, 0x00C0, 0x0E60, 0x007F, 353},
      {0x0EE0, 0x8000, 0x0E60, 0, 353},      {0x0EE0, 0x1234, 0x0E60, 0, 356},
      {0x0EE0, 0x1234, 0x0431, 0, 338},      {0x0123, 0x00C0, 0x0EE0, 0x0A50, 338},
  };
  for (const auto& p : projections) {
    Chip c;
    c.command(0x02, {int16_t(p.f), 0, 0, 0x100, 0x100, int16_t(p.a), 0x1000});
    uint32_t busy = 0;
    c.command(0x06, {int16_t(p.x), int16_t(p.y), 0}, &busy);
    EXPECT_EQ(busy, p.cycles) << std::hex << p.f << " " << p.a << " " << p.x << " " << p.y;
  }
}

TEST(Dsp1Port, GroundLinesStreamUntilAWrite) {
  Chip c;
  c.command(0x02, {0, 0, 0, 0x100, 0x100, 0x1000, 0x2800});
  // A second engine state, set up with the same seven words, computes each expected line directly,
  // so the port is compared with the engine instead of with constants.
  Dsp1HleState engine{};
  int16_t setup[7] = {0, 0, 0, 0x100, 0x100, 0x1000, 0x2800}, out[4];
  ASSERT_TRUE(dsp1_hle_execute_state(&engine, 0x02, setup, 7, out, 4, nullptr));

  c.write(0x0A);
  c.wait();
  c.write(20);
  c.write(0);
  // The line number 20 was sent once; the chip raises it by itself after each fourth output word.
  for (int16_t line = 20; line < 23; ++line) {
    int16_t l = line;
    ASSERT_TRUE(dsp1_hle_execute_state(&engine, 0x0A, &l, 1, out, 4, nullptr));
    for (int w = 0; w < 4; ++w) {
      c.wait();
      uint8_t lo = c.read(), hi = c.read();
      EXPECT_EQ(int16_t(lo | hi << 8), out[w]) << "line " << line << " word " << w;
    }
    // The last byte of a line starts a 121-cycle wait for the next one. DRC stays clear, which
    // tells this from the end of a command, where the status is 0x04.
    EXPECT_EQ(dsp1_busy_cycles(c.d), 121u);
    EXPECT_EQ(c.status(), 0x00);  // the next line is on its way
  }
  // A byte written during the output ends the stream after its last byte.
  c.wait();
  c.read();
  c.write(0xEE);
  for (int i = 0; i < 6; ++i) {
    c.wait();
    c.read();
  }
  EXPECT_EQ(dsp1_busy_cycles(c.d), 3u);
  EXPECT_EQ(c.status(), 0x04);
  c.wait();
  EXPECT_EQ(c.command(0x00, {0x4000, 0x4000}), std::vector<int16_t>{0x2000});
}

TEST(Dsp1Port, ClockConvertsWithoutOverflow) {
  Dsp1* d = dsp1_create();
  auto remainder = [&] {
    std::vector<uint8_t> chunk = save(d);
    uint32_t r;
    memcpy(&r, chunk.data() + 512 + 76 + 12 + 8, 4);
    return r;
  };
  // The DSP runs 7600000 cycles in 21477272 master clocks. One clock adds 7600000, short of a
  // whole cycle, so all of it stays as remainder.
  dsp1_sync(d, 1);
  EXPECT_EQ(remainder(), 7600000u);
  dsp1_sync(d, 1);  // no time passed
  EXPECT_EQ(remainder(), 7600000u);
  dsp1_sync(d, 0);  // back in time: only the position moves
  EXPECT_EQ(dsp1_master_clock(d), 0u);
  EXPECT_EQ(remainder(), 7600000u);

  // A gap whose product with the DSP rate does not fit 64 bits.
  dsp1_reset(d);
  // 10^13 x 7600000 is 7.6 x 10^19, above 2^64 at about 1.8 x 10^19, so the expected value is
  // worked out in 128 bits. It counts from a zero remainder, which the reset has to provide.
  const uint64_t far = 10'000'000'000'000ull;
  dsp1_sync(d, far);
  EXPECT_EQ(remainder(), uint32_t((unsigned __int128)far * 7600000 % 21477272));
  dsp1_set_master_clock(d, 5);
  EXPECT_EQ(dsp1_master_clock(d), 5u);

  uint8_t bytes[8];
  RtlStateStream s = rtl_memory_stream(bytes, 8, true);
  EXPECT_EQ(dsp1_saveload_clock(d, &s), 1);
  EXPECT_EQ(s.position, 8u);
  dsp1_set_master_clock(d, 77);
  s = rtl_memory_stream(bytes, 8, false);
  EXPECT_EQ(dsp1_saveload_clock(d, &s), 1);
  EXPECT_EQ(dsp1_master_clock(d), 5u);
  dsp1_destroy(d);
}

TEST(Dsp1Port, ChunkLayoutAndRoundTrip) {
  Chip c;
  c.command(0x02, {0, 0, 0, 0x100, 0x100, 0x1000, 0x2800});
  dsp1_write_data_ram(c.d, 0x1FF, 0xAB);
  // $06 follows a finished $02, so the chunk has to carry the perspective parameters together with
  // a half-received word.
  c.write(0x06);
  c.wait();
  c.write(0x34);  // one byte into the inputs: DRC 0, DRS 1
  std::vector<uint8_t> chunk = save(c.d);
  EXPECT_EQ(chunk[511], 0xAB);
  EXPECT_EQ(chunk[512 + 67], 0);  // DRC
  EXPECT_EQ(chunk[512 + 69], 1);  // DRS
  EXPECT_EQ(chunk[512 + 72], 1);  // RQM
  const uint8_t* block = chunk.data() + 612;
  EXPECT_EQ(block[36], 1);     // parameters ready
  EXPECT_EQ(block[60], 1);     // phase: inputs
  EXPECT_EQ(block[61], 0x06);  // command
  EXPECT_EQ(block[64], 1);     // input byte index
  EXPECT_EQ(block[38], 0x34);  // first input word, low byte

  // Finish the command on a second chip loaded from the chunk: same result.
  Chip copy;
  ASSERT_TRUE(load(copy.d, chunk));
  EXPECT_EQ(dsp1_read_data_ram(copy.d, 0x1FF), 0xAB);
  EXPECT_EQ(copy.status(), c.status());
  for (Chip* chip : {&c, &copy}) {
    // 0x12 completes the word 0x1234 and four zeros make the other two. The copy has not run $02
    // itself, so equal outputs show that the parameters came over with the chunk.
    for (uint8_t b : {0x12, 0, 0, 0, 0}) chip->write(b);
  }
  for (int i = 0; i < 6; ++i) {
    c.wait();
    copy.wait();
    EXPECT_EQ(c.read(), copy.read());
  }
}

TEST(Dsp1Port, ChunksTheChipCannotProduceAreRefused) {
  Chip c;
  c.write(0x28);
  std::vector<uint8_t> good = save(c.d);
  const uint32_t block = 612, remainder = 608;
  auto with = [&](uint32_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> chunk = good;
    memcpy(chunk.data() + at, bytes.data(), bytes.size());
    return chunk;
  };
  // The good chunk is inside $28, which takes three words, so an input index of 6 is past its six
  // bytes. Multi-byte fields are little-endian: 0x12 0x02 is 530, and the remainder bytes make
  // 21477528, where a remainder must stay below 21477272.
  const struct {
    const char* what;
    std::vector<uint8_t> chunk;
  } bad[] = {
      {"phase 4", with(block + 60, {4})},
      {"input count past the shape", with(block + 62, {4})},
      {"input index past the inputs", with(block + 64, {6})},
      {"output count in inputs", with(block + 63, {2})},
      {"output phase of a command without outputs", with(block + 60, {2, 0x80})},
      {"counts past the buffers", with(block + 60, {3, 0, 8, 0})},
      {"countdown 530", with(block + 68, {0x12, 0x02, 0, 0})},
      {"remainder of a whole second", with(remainder, {0x98, 0xB8, 0x47, 0x01})},
      {"flag 2", with(512 + 72, {2})},
  };
  Chip target;
  target.write(0x00);
  // The target is inside $00, not $28, so a refused load that had already copied some fields would
  // change the save taken after it.
  const std::vector<uint8_t> before = save(target.d);
  for (const auto& b : bad) {
    EXPECT_FALSE(load(target.d, b.chunk)) << b.what;
    EXPECT_EQ(save(target.d), before) << b.what;
  }
  EXPECT_TRUE(load(target.d, with(block + 68, {0x11, 0x02, 0, 0})));  // 529
  EXPECT_TRUE(load(target.d, good));
  EXPECT_EQ(save(target.d), good);
}

TEST(Dsp1Port, LifeCycleAndNullObject) {
  Dsp1* d = dsp1_create();
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware(d, "/no/such/file"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[dsp1] implementation=HLE (build-fixed)\n"
            "[dsp1] firmware inputs ignored by HLE build; unverified commands stop execution.\n");
  EXPECT_EQ(dsp1_firmware_loaded(d), 0u);
  EXPECT_EQ(dsp1_hle_active(d), 1u);
  EXPECT_EQ(dsp1_instructions_executed(d), 0u);
  dsp1_write_data_ram(d, 0x10, 0x34);
  // Addresses wrap at 512: 0x211 is 0x11, and 0x210 reads back the byte written at 0x10.
  dsp1_write_data_ram(d, 0x211, 0x12);  // word 8 again, high byte
  EXPECT_EQ(dsp1_read_data_ram(d, 0x210), 0x34);
  EXPECT_EQ(dsp1_read_data_ram(d, 0x11), 0x12);
  dsp1_reset(d);  // the data RAM survives a reset
  EXPECT_EQ(dsp1_read_data_ram(d, 0x11), 0x12);
  EXPECT_EQ(dsp1_read(d, 1), 0x84);
  EXPECT_EQ(dsp1_host_reads(d), 1u);
  dsp1_destroy(d);

  // On a null chip these calls return a neutral value or do nothing. The two save functions answer
  // 1, success, without using the stream, which is null here too.
  EXPECT_EQ(dsp1_load_firmware(nullptr, nullptr), 0);
  EXPECT_EQ(dsp1_saveload(nullptr, nullptr), 1);
  EXPECT_EQ(dsp1_saveload_clock(nullptr, nullptr), 1);
  EXPECT_EQ(dsp1_read(nullptr, 1), 0);
  dsp1_write(nullptr, 0, 0);
  dsp1_sync(nullptr, 5);
  dsp1_reset(nullptr);
  dsp1_destroy(nullptr);
  EXPECT_EQ(dsp1_host_writes(nullptr), 0u);
  EXPECT_EQ(dsp1_read_data_ram(nullptr, 0), 0);
  EXPECT_STREQ(dsp1_build_implementation(), "HLE");
}
