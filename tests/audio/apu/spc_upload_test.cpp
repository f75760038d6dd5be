// The high-level SPC upload: a block stream in ROM copied into APU RAM behind
// the boot ROM's back, or handed to an SPC700-side loader with its handshakes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/apu/spc.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/spc_upload.h"

namespace {

// One block to upload: where its bytes go in APU RAM and what they are. The stream holds the
// length in 16 bits and a length of 0 means the end, so a block needs 1 to 65,535 bytes.
struct Block {
  uint16_t address;
  std::vector<uint8_t> bytes;
};

// Each block becomes its length, its address (both low byte first) and its data; a zero length
// followed by the entry address closes the stream. Bytes 5 and 6 for $0200 with entry $0200 give
// 02 00 00 02 05 06 00 00 00 02.
std::vector<uint8_t> stream(const std::vector<Block>& blocks, uint16_t entry) {
  std::vector<uint8_t> s;
  for (const Block& b : blocks) {
    s.insert(s.end(), {uint8_t(b.bytes.size()), uint8_t(b.bytes.size() >> 8), uint8_t(b.address), uint8_t(b.address >> 8)});
    s.insert(s.end(), b.bytes.begin(), b.bytes.end());
  }
  s.insert(s.end(), {0, 0, uint8_t(entry), uint8_t(entry >> 8)});
  return s;
}

// n one-byte blocks, block i putting i at $1000 + i.
std::vector<uint8_t> many_blocks(int n) {
  // Values repeat after 255: block 512 puts uint8_t(512), which is 0, at $1200.
  std::vector<Block> blocks;
  for (int i = 0; i < n; ++i) blocks.push_back({uint16_t(0x1000 + i), {uint8_t(i)}});
  return stream(blocks, 0);
}

// A test calls boot first, since apu is null until then, then point, then an upload through quiet.
struct Upload : testing::Test {
  std::unique_ptr<BootedMachine> machine;
  Apu* apu = nullptr;

  void boot(RomBuilder rom) {
    machine = std::make_unique<BootedMachine>(rom.build());
    ASSERT_TRUE(machine->snes);
    apu = machine->snes->apu;
  }
  // The stream pointer at the guest's direct page.
  void point(uint32_t address) {
    g_cpu.D = 0x01FF;  // the three bytes straddle a page
    uint8_t* wram = g_cpu.ram ? g_cpu.ram : g_ram;
    // Low byte first, bank last: $00:C000 is stored as 00 C0 00 at $01FF to $0201.
    wram[0x1FF] = uint8_t(address);
    wram[0x200] = uint8_t(address >> 8);
    wram[0x201] = uint8_t(address >> 16);
  }
  // Runs `upload` and returns what it printed on standard error.
  template <typename F>
  std::string quiet(F upload, bool expect) {
    // The check is an EXPECT because a fatal assertion cannot return from a function that has a
    // result, and because the capture must still be ended below when the check fails.
    testing::internal::CaptureStderr();
    EXPECT_EQ(upload(&g_cpu), expect);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Upload, ZeroLengthStreamOnlyHandsOverFromTheBootRom) {
  boot(RomBuilder().put(0x00C000, stream({}, 0)));
  // Nonzero ports on both sides make the clearing visible; the OR below is 0 only when both are.
  apu->in_ports[2] = 0x12;
  apu->out_ports[0] = 0xAA;
  const uint16_t pc = apu->spc->pc;
  point(0x00C000);
  EXPECT_EQ(quiet(RtlUploadSpcImageFromDp, true), "");
  EXPECT_FALSE(apu->rom_readable);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(apu->in_ports[i] | apu->out_ports[i], 0) << i;
  EXPECT_EQ(apu->spc->pc, pc) << "entry 0 leaves the SPC700 alone";
}

TEST_F(Upload, BlocksWrapAtTheTopAndTheGuestLeavesAsTheRoutineWould) {
  boot(RomBuilder().put(0x00C000, stream({{0xFFFE, {1, 2, 3, 4}}, {0x0200, {5, 6}}}, 0x0200)));
  point(0x00C000);
  // The guest starts away from the expected result. A keeps its high byte and loses the low one
  // ($12FF to $1200); P goes from $81 to $03, with negative cleared, zero set and carry still set.
  g_cpu.A = 0x12FF;
  g_cpu.X = 5;
  g_cpu.Y = 6;
  g_cpu.n_flag = 1;
  g_cpu.z_flag = 0;
  g_cpu.P = 0x80 | 0x01;
  EXPECT_EQ(quiet(RtlHandleSpcUpload, true), "");
  EXPECT_EQ(apu->ram[0xFFFE], 1);
  EXPECT_EQ(apu->ram[0xFFFF], 2);
  EXPECT_EQ(apu->ram[0x0000], 3);
  EXPECT_EQ(apu->ram[0x0001], 4);
  EXPECT_EQ(apu->ram[0x0201], 6);
  const Spc* spc = apu->spc;
  EXPECT_EQ(spc->pc, 0x0200);
  EXPECT_EQ(spc->a | spc->x | spc->y, 0);
  EXPECT_EQ(spc->sp, 0xEF);
  EXPECT_EQ(apu->cpu_cycles_left, 0);
  EXPECT_EQ(g_cpu.A, 0x1200);
  EXPECT_EQ(g_cpu.X | g_cpu.Y, 0);
  EXPECT_EQ(g_cpu.n_flag, 0);
  EXPECT_EQ(g_cpu.z_flag, 1);
  EXPECT_EQ(g_cpu.P, 0x03);
}

TEST_F(Upload, AtMost512BlocksWithData) {
  boot(RomBuilder().put(0x009000, many_blocks(512)).put(0x00C000, many_blocks(513)));
  point(0x009000);
  EXPECT_EQ(quiet(RtlUploadSpcImageFromDp, true), "");
  point(0x00C000);
  // The 513th block writes 0 here, so a nonzero marker is needed to see the copy; the first upload
  // stopped at $11FF.
  apu->ram[0x1200] = 0xEE;
  EXPECT_EQ(quiet(RtlUploadSpcImageFromDp, false), "[apu] bad SPC upload stream at 00:C000\n");
  EXPECT_EQ(apu->ram[0x1200], 0) << "the 513th block is copied before the stream is refused";
}

TEST_F(Upload, PointersOutsideTheImageLeaveTheApuAlone) {
  // A block of $6000 bytes from $00:A004 would run past the image's end at $00:FFFF.
  boot(RomBuilder().put(0x00A000, {0x00, 0x60, 0x00, 0x03}));
  const struct {
    uint32_t at;
    const char* message;
  } cases[] = {
      {0x7E1000, "[apu] bad SPC upload stream at 7E:1000\n"},  // work RAM, not the image
      {0x002000, "[apu] bad SPC upload stream at 00:2000\n"},  // I/O
      {0x00A000, "[apu] bad SPC upload stream at 00:A000\n"},  // a block past the end of the image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    point(c.at);
    EXPECT_EQ(quiet(RtlUploadSpcImageFromDp, false), c.message);
    // An accepted stream clears this flag, as the zero-length test shows. The address checked next
    // is where the $6000-byte block would have begun.
    EXPECT_TRUE(apu->rom_readable) << "untouched";
    EXPECT_EQ(apu->ram[0x0300], 0);
  }
}

// A loader running from RAM: the boot ROM's own program copied to $0400.
struct LiveUpload : Upload {
  void SetUp() override {
    boot(RomBuilder().put(0x00C000, stream({{0x0200, spc_port_echo_program()}}, 0x0200)));
    apu->rom_readable = 0;
    apu->cpu_cycles_left = 0;
    point(0x00C000);
  }
};

TEST_F(LiveUpload, LoaderInRamTakesTheProgramAndStartsIt) {
  memcpy(apu->ram + 0x0400, kApuBootRom, 64);
  apu->spc->pc = 0x0400;
  EXPECT_EQ(quiet(RtlUploadSpcImageFromDpLive, true), "");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(apu->in_ports[i], 0) << i;
  EXPECT_EQ(apu->ram[0x0200], spc_port_echo_program()[0]);
  // The echo program answers on output port 1, so $5A coming back means the SPC700 has left the
  // loader for $0200.
  apu->in_ports[0] = 0x5A;
  apu_runCycles(apu, 64);
  EXPECT_EQ(apu->out_ports[1], 0x5A) << "the uploaded program runs";
}

TEST_F(LiveUpload, WithoutALoaderTheReadyWaitTimesOut) {
  // The offset $FE is -2 from $0302, so the branch jumps to itself and no loader ever answers on
  // the output ports.
  apu->ram[0x0300] = 0x2F;  // BRA $0300
  apu->ram[0x0301] = 0xFE;
  apu->spc->pc = 0x0300;
  apu->in_ports[1] = 0x77;
  const uint64_t before = apu->spc_cycles;
  const std::string err = quiet(RtlUploadSpcImageFromDpLive, false);
  // rfind at position 0 tests a prefix and leaves the rest of the line open. The $77 in input port
  // 1 shows as in=0077, port 0 first.
  EXPECT_EQ(err.rfind("[apu] SPC transfer-ready timeout pc=0300 stopped=0 in=0077 out=0000", 0), 0u) << err;
  EXPECT_EQ(apu->spc_cycles - before, 1048576u);
  EXPECT_EQ(apu->ram[0x0200], 0) << "nothing copied";
}

}  // namespace
