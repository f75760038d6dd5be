// Coprocessor boards run by the romrun program: a DSP-1 board that computes
// through its port, polling RQM, and an S-DD1 board that decompresses a block
// into work RAM by DMA through $2180.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "support/sdd1_encoder.h"

namespace {

// Assembles two small 65816 programs, puts each in an image whose header names its coprocessor,
// and lets romrun run it for two frames. The S-CPU program drives the chip, leaves the answers in
// work RAM and then loops on the spot, so they are still there when the dump is written.
// run_for_wram() carries image, child process and log; wram_bytes() cuts out the range to compare.
// Scratch names hold the process id, which keeps test processes running side by side apart.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "romrun_chips_" + std::to_string(getpid()) + "_" + name;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs romrun on an image for two frames; the work RAM afterwards, and the
// program's standard error in `log`.
std::string run_for_wram(const std::vector<uint8_t>& image, std::string* log) {
  const std::string rom = scratch("image.sfc"), wram = scratch("wram.bin"), err = scratch("stderr");
  // The temporary stream closes at the end of this statement, so the whole image is on disk before
  // the child starts.
  std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY), e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit leaves out the exit handlers and stdio buffers the child copied from the test process.
    if (null < 0 || e < 0 || dup2(null, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    execl(GORVASH_ROMRUN_PATH, GORVASH_ROMRUN_PATH, "--frames", "2", "--wram-out", wram.c_str(), rom.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails; the parent then sees 127 and reports it.
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // EXPECT, not ASSERT, so that the log is still collected and the scratch files are removed after
  // a failed run.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  *log = slurp(err);
  std::string bytes = slurp(wram);
  for (const std::string& path : {rom, wram, err}) unlink(path.c_str());
  return bytes;
}

// A dump that is too short gives an empty vector, which fails the comparison instead of reading
// past the end. Ten bytes at $100 need a dump of at least 266 bytes.
std::vector<uint8_t> wram_bytes(const std::string& wram, size_t at, size_t count) {
  if (wram.size() < at + count) return {};
  return std::vector<uint8_t>(wram.begin() + at, wram.begin() + at + count);
}

}  // namespace

TEST(RomrunChips, Dsp1BoardComputesThroughItsPort) {
  using enum Am;
  // Each entry: command, input bytes, the inputs, output bytes. $FF ends.
  const std::vector<uint8_t> table = {
      0x00, 4, 0x00, 0x40, 0x00, 0x40, 2,                    // $4000 x $4000
      0x10, 4, 0x00, 0x30, 0x00, 0x00, 4,                    // 1 / $3000
      0x28, 6, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 2,        // |(100, 0, 0)|
      0x28, 6, 0xFF, 0x7F, 0xE8, 0x03, 0x00, 0x00, 2,        // |(32767, 1000, 0)|
      0xFF,
  };
  Asm code(0x008000);
  // Index registers are 8 bits wide: X walks the 33-byte table, Y counts the output bytes.
  code.sei().clc().xce().sep(0x30).ldx(Imm, 0).ldy(Imm, 0);
  // $FF ends the table only where a command is due; the $FF among the last entry's inputs is read
  // by the input loop and never compared.
  code.label("next").lda(AbsX, 0x8400).cmp(Imm, 0xFF).beq("done");
  // The wait routine saves and restores A, so the command byte survives the polling.
  code.jsr("wait").sta(Long, 0x308000).inx();
  code.lda(AbsX, 0x8400).sta(Dp, 0x00).inx();
  // $00 holds the bytes left; it is tested before each transfer, so a count of zero would send
  // none.
  code.label("input").lda(Dp, 0x00).beq("outputs");
  code.jsr("wait").lda(AbsX, 0x8400).sta(Long, 0x308000).inx().dec(Dp, 0x00).bra("input");
  code.label("outputs").lda(AbsX, 0x8400).sta(Dp, 0x00).inx();
  code.label("output").lda(Dp, 0x00).beq("next");
  // Y is not reset between commands, so the outputs of 2, 4, 2 and 2 bytes lie end to end from
  // $0100.
  code.jsr("wait").lda(Long, 0x308000).sta(AbsY, 0x0100).iny().dec(Dp, 0x00).bra("output");
  code.label("done").bra("done");
  // RQM (status bit 7) before every byte.
  code.label("wait").pha().label("poll").lda(Long, 0x30C000).bpl("poll").pla().rts();
  const std::vector<uint8_t> image =
      RomBuilder().title("DSP1 PORT").chipset(0x03).reset(0x8000).code(code).put(0x008400, table).build();

  std::string log;
  const std::string wram = run_for_wram(image, &log);
  EXPECT_NE(log.find("[dsp1] implementation=HLE (build-fixed)"), std::string::npos) << log;
  EXPECT_NE(log.find("\"varlune_dsp1\":{\"compiled_backend\":\"HLE\",\"unsupported_commands\":0"), std::string::npos)
      << log;
  // Words are low byte first. $4000 x $4000 shifted right by 15 is $2000. $3000 is 0.375 of $8000,
  // and its inverse comes as $5556 with exponent 2: 0.6667 x 4 = 2.667. The length of (100, 0, 0)
  // is expected as $62, which is 98 and not an exact 100. The last length, about 32782, comes back
  // as $7FFF.
  EXPECT_EQ(wram_bytes(wram, 0x100, 10),
            (std::vector<uint8_t>{0x00, 0x20, 0x56, 0x55, 0x02, 0x00, 0x62, 0x00, 0xFF, 0x7F}));
}

TEST(RomrunChips, Sdd1BoardDecompressesByDma) {
  using enum Am;
  std::vector<uint8_t> tiles(512);
  // Of the sixteen 32-byte groups, numbers 0, 3, 6 and so on are all zero and the others hold
  // varied bytes, so the block has both long runs and changing data.
  for (size_t i = 0; i < tiles.size(); ++i) tiles[i] = uint8_t((i / 32) % 3 == 0 ? 0 : (i * 0x1D) >> 2);
  const uint16_t size = uint16_t(tiles.size());
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30);
  code.lda(Imm, 0x01).sta(Abs, 0x4800).sta(Abs, 0x4801);
  const uint8_t regs[7] = {0x00, 0x80, 0x00, 0x40, 0xC0, uint8_t(size), uint8_t(size >> 8)};  // $C0:4000 -> $2180
  // Fills $4300-$4306; the size 512 is $0200, so $4305 gets $00 and $4306 gets $02.
  for (int i = 0; i < 7; ++i) code.lda(Imm, regs[i]).sta(Abs, uint32_t(0x4300 + i));
  code.lda(Imm, 0x00).sta(Abs, 0x2181).lda(Imm, 0x02).sta(Abs, 0x2182).stz(Abs, 0x2183);  // work RAM $00200
  code.lda(Imm, 0x01).sta(Abs, 0x420B);
  // The CPU stands still during the DMA, so this reads the register after the transfer. $01FF lies
  // just below the decompressed block and is not overwritten by it.
  code.lda(Abs, 0x4801).sta(Abs, 0x01FF);
  code.label("spin").bra("spin");
  const std::vector<uint8_t> image = RomBuilder(RomMap::kLoRom, 0x10000)
                                         .title("SDD1 DMA")
                                         .map_byte(0x22)
                                         .chipset(0x43)
                                         .reset(0x8000)
                                         .code(code)
                                         .put_offset(0x4000, sdd1_encode(0x80, 0x10, tiles))
                                         .build();
  std::string log;
  const std::string wram = run_for_wram(image, &log);
  EXPECT_EQ(wram_bytes(wram, 0x200, size), tiles);
  EXPECT_EQ(wram_bytes(wram, 0x1FF, 1), std::vector<uint8_t>{0x00}) << "channel bit cleared after the last byte";
}
