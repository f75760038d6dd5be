// An SA-1 cartridge run end to end by the romrun program under each timing
// mode: the S-CPU sets the SA-1's vectors and releases it; the SA-1
// multiplies, divides, converts a bitmap through type-2 lines, copies its
// I-RAM to BW-RAM by DMA and interrupts the S-CPU, whose handler copies the
// I-RAM to work RAM. The work RAM and the battery RAM must hold the bytes
// computed here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/rom_builder.h"

namespace {

using enum Am;

std::string scratch(const std::string& name) {
  return testing::TempDir() + "romrun_sa1_" + std::to_string(getpid()) + "_" + name;
}

// Runs romrun with `timing` as VARLUNE_SA1_TIMING ("" leaves it unset).
int romrun(const std::vector<std::string>& args, const std::string& timing, std::string* log) {
  const std::string log_path = scratch("log");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    if (timing.empty()) unsetenv("VARLUNE_SA1_TIMING");
    else setenv("VARLUNE_SA1_TIMING", timing.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(GORVASH_ROMRUN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0, code = -1;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
  std::ifstream in(log_path, std::ios::binary);
  log->assign(std::istreambuf_iterator<char>(in), {});
  unlink(log_path.c_str());
  return code;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Pixel j of bitmap line n (4 bpp).
uint8_t line_pixel(unsigned n, unsigned j) { return uint8_t((n * 3 + j * 5 + 1) & 15); }

void sa1_store(Asm& a, uint16_t reg, uint8_t value) { a.lda(Imm, value).sta(Abs, reg); }

std::vector<uint8_t> fixture_rom() {
  // S-CPU: vectors, BW-RAM writes, its IRQ enable for the SA-1, release, wait.
  Asm cpu(0x008000);
  cpu.sei().clc().xce().rep(0x10).sep(0x20).widths(true, false);
  cpu.ldx(Imm, 0x01FF).txs();
  sa1_store(cpu, 0x2203, 0x00);
  sa1_store(cpu, 0x2204, 0x90);
  sa1_store(cpu, 0x2226, 0x80);
  sa1_store(cpu, 0x2201, 0x80);
  sa1_store(cpu, 0x2200, 0x00);
  cpu.cli();
  cpu.label("spin").bra("spin");
  // IRQ: I-RAM $3000-$307F to work RAM $7E:2000, then a marker.
  Asm irq(0x008100);
  irq.widths(true, false);
  irq.ldx(Imm, 0x0000);
  irq.label("copy").lda(AbsX, 0x3000).sta(LongX, 0x7E2000).inx().cpx(Imm, 0x0080).bne("copy");
  sa1_store(irq, 0x2202, 0x80);  // clear the SA-1 IRQ flag
  irq.lda(Imm, 0xA5).sta(Long, 0x7E1FFF);
  irq.rti();

  // SA-1 (emulation mode, 8-bit).
  Asm sa1(0x009000);
  sa1_store(sa1, 0x222A, 0xFF);
  // -300 x 1234 into I-RAM $0000-$0003.
  sa1_store(sa1, 0x2250, 0x00);
  sa1_store(sa1, 0x2251, 0xD4);
  sa1_store(sa1, 0x2252, 0xFE);
  sa1_store(sa1, 0x2253, 0xD2);
  sa1_store(sa1, 0x2254, 0x04);
  for (uint16_t k = 0; k < 4; ++k) sa1.lda(Abs, uint16_t(0x2306 + k)).sta(Abs, k);
  // -7 / 2 into $0004-$0006.
  sa1_store(sa1, 0x2250, 0x01);
  sa1_store(sa1, 0x2251, 0xF9);
  sa1_store(sa1, 0x2252, 0xFF);
  sa1_store(sa1, 0x2253, 0x02);
  sa1_store(sa1, 0x2254, 0x00);
  for (uint16_t k = 0; k < 3; ++k) sa1.lda(Abs, uint16_t(0x2306 + k)).sta(Abs, uint16_t(4 + k));
  // Sixteen 4 bpp lines through type-2 conversion into I-RAM $0040-$007F.
  sa1_store(sa1, 0x2230, 0xA0);
  sa1_store(sa1, 0x2231, 0x01);
  sa1_store(sa1, 0x2235, 0x40);
  sa1_store(sa1, 0x2236, 0x00);
  for (unsigned n = 0; n < 16; ++n)
    for (unsigned j = 0; j < 8; ++j) sa1_store(sa1, uint16_t(0x2240 + 8 * (n & 1) + j), line_pixel(n, j));
  sa1_store(sa1, 0x2230, 0x00);
  // I-RAM $0000-$007F to BW-RAM $0100 by DMA.
  sa1_store(sa1, 0x2230, 0x86);
  sa1_store(sa1, 0x2238, 0x80);
  sa1_store(sa1, 0x2239, 0x00);
  sa1_store(sa1, 0x2232, 0x00);
  sa1_store(sa1, 0x2233, 0x00);
  sa1_store(sa1, 0x2234, 0x00);
  sa1_store(sa1, 0x2235, 0x00);
  sa1_store(sa1, 0x2236, 0x01);
  sa1_store(sa1, 0x2237, 0x00);
  // Interrupt the S-CPU, then halt.
  sa1_store(sa1, 0x2209, 0x80);
  sa1.stp();

  return RomBuilder(RomMap::kLoRom).title("SA1 FIXTURE").sa1().ram_size_code(3).reset(0x8000).irq(0x8100)
      .code(cpu).code(irq).code(sa1).build();
}

// The 128 bytes of I-RAM the SA-1 leaves behind.
std::vector<uint8_t> expected_iram() {
  std::vector<uint8_t> iram(128);
  uint32_t product = uint32_t(-300 * 1234);
  for (int k = 0; k < 4; ++k) iram[k] = uint8_t(product >> (8 * k));
  iram[4] = 0xFC;  // quotient -4
  iram[5] = 0xFF;
  iram[6] = 0x01;  // remainder 1
  for (unsigned n = 0; n < 16; ++n) {
    uint32_t base = 0x40 + (n >= 8 ? 32 : 0) + 2 * (n & 7);
    for (unsigned k = 0; k < 4; ++k) {
      uint8_t plane = 0;
      for (unsigned j = 0; j < 8; ++j) plane |= uint8_t(((line_pixel(n, j) >> k) & 1) << (7 - j));
      iram[base + (k & 1) + 16 * (k >> 1)] = plane;
    }
  }
  return iram;
}

}  // namespace

TEST(RomrunSa1, FixtureGivesTheSameBytesUnderEveryTiming) {
  const std::string rom_path = scratch("fixture.sfc");
  const std::vector<uint8_t> image = fixture_rom();
  std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  const std::vector<uint8_t> iram = expected_iram();
  for (const char* timing : {"", "fast", "hybrid"}) {
    const std::string wram = scratch("wram"), sram = scratch("sram");
    std::string log;
    ASSERT_EQ(romrun({"--frames", "3", "--wram-out", wram, "--sram-out", sram, rom_path}, timing, &log), 0) << log;
    std::vector<uint8_t> w = read_file(wram), s = read_file(sram);
    unlink(wram.c_str());
    unlink(sram.c_str());
    ASSERT_EQ(w.size(), 0x20000u) << timing;
    ASSERT_EQ(s.size(), 0x2000u) << timing;
    EXPECT_EQ(w[0x1FFF], 0xA5) << timing << ": the IRQ handler did not run\n" << log;
    EXPECT_EQ(std::vector<uint8_t>(w.begin() + 0x2000, w.begin() + 0x2080), iram) << timing;
    EXPECT_EQ(std::vector<uint8_t>(s.begin() + 0x100, s.begin() + 0x180), iram) << timing;
    EXPECT_EQ(s[0x0FF], 0) << timing;
    EXPECT_EQ(s[0x180], 0) << timing;
  }
  unlink(rom_path.c_str());
}
