// The game content's per-frame work: the achievements client with 500 memory
// rules and a connected peer that sends nothing, and the text translation's
// frame with 2,000 RAM patches (the game's text already translated, and all
// of it just written again by the game).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game/achievements.h"
#include "game/text_xlate.h"
#include "platform/local_socket.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "support/rom_builder.h"

namespace {

// Times two per-frame jobs, each set up in full before its loop. The achievements client reads a
// zero-filled array and connects through a hook to one end of a socket pair. The translation reads
// a generated table from a temporary file and finds the matching source text planted in work RAM.
uint8_t s_memory[0x20000];
uint32_t read_memory(uint32_t address, uint8_t* buffer, uint32_t count, void*) {
  // Testing the address first keeps the subtraction from wrapping; at $1FFFF one byte can still be
  // read.
  if (address > 0x1FFFF || count > 0x20000 - address) return 0;
  memcpy(buffer, s_memory + address, count);
  return count;
}

int s_peer = -1;
int connect_idle_peer(const char*) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
  // The other end stays open until the benchmark finishes, so the client sees a silent peer, not a
  // hang-up.
  s_peer = pair[1];
  return pair[0];
}

void BM_AchievementsFrame500Rules(benchmark::State& state) {
  platform_local_socket_set_connect_hook(connect_idle_peer);
  zl_ach_set_session("/bench/achievements");
  if (!zl_ach_init("snes", read_memory, nullptr)) {
    state.SkipWithError("no peer");
    return;
  }
  // Rules of the usual shapes over different addresses; none of them comes true.
  std::string list = "{\"achievements\":[";
  for (int i = 0; i < 500; ++i) {
    char rule[160];
    // Memory stays zero, so the first condition, a byte equal to 200 to 249, fails, and so does
    // the last, which wants two zero values to differ.
    snprintf(rule, sizeof rule, "%s{\"id\":%d,\"trigger\":\"0xH%04x=%d_0x %04x>=4660.3._0xX%04x!=0xX%04x\"}",
             i ? "," : "", i + 1, 0x100 + i, 200 + i % 50, 0x1000 + 2 * i, 0x4000 + 4 * i, 0x8000 + 4 * i);
    list += rule;
  }
  list += "]}";
  if (zl_ach_load_list(list.c_str()) != 500) state.SkipWithError("the rules did not load");
  for (auto _ : state) zl_ach_frame();
  zl_ach_shutdown();
  close(s_peer);
  platform_local_socket_set_connect_hook(nullptr);
}

// 2,000 RAM patches of 8 bytes, 32 bytes apart, with French texts.
std::string ram_table() {
  std::string table = "[[glyph]]\nchar = \"\xC3\xA9\"\nhex = \"7F\"\n";
  for (int i = 0; i < 2000; ++i) {
    char patch[200];
    // Patch 105, for example, is at $7E2D20, with source bytes 41 to 46, 00, 05 and the text
    // ending in 05.
    snprintf(patch, sizeof patch,
             "[[ram_patch]]\naddress = 0x%X\nsource_hex = \"%016llX\"\nfr = \"r\xC3\xA9gion%02d\"\n", 0x7E2000 + 32 * i,
             0x4142434445460000ull + unsigned(i % 100), i % 100);
    table += patch;
  }
  return table;
}

void BM_XlateFrame2000RamPatches(benchmark::State& state) {
  const bool rewritten = state.range(0) != 0;
  const std::vector<uint8_t> rom = RomBuilder().reset(0x8000).build();
  Snes* snes = SnesInit(rom.data(), rom.size());
  char path[] = "/tmp/bench-xlate-XXXXXX";
  const int fd = mkstemp(path);
  const std::string table = ram_table();
  if (!snes || fd < 0 || write(fd, table.data(), table.size()) != ssize_t(table.size())) {
    state.SkipWithError("no machine or table");
    return;
  }
  close(fd);
  for (int i = 0; i < 2000; ++i) {
    // These eight bytes must equal the patch's source_hex, or the patch finds nothing to
    // translate.
    for (int b = 0; b < 6; ++b) snes->wram[0x2000 + 32 * i + b] = uint8_t(0x41 + b);
    snes->wram[0x2000 + 32 * i + 6] = 0;
    snes->wram[0x2000 + 32 * i + 7] = uint8_t(i % 100);
  }
  // Copied before the translation starts, so it still holds the source text.
  std::vector<uint8_t> untranslated(snes->wram, snes->wram + kWramSize);
  if (!snes_text_xlate_init_c(path, "fr")) state.SkipWithError(snes_text_xlate_last_error_c());
  // The first translation happens here, untimed; without rewriting, the loop then measures frames
  // whose text is already done.
  snes_text_xlate_on_frame_c();
  for (auto _ : state) {
    // Restoring all of work RAM is inside the timing, so the rewritten case includes the cost of
    // this copy.
    if (rewritten) memcpy(snes->wram, untranslated.data(), kWramSize);
    snes_text_xlate_on_frame_c();
  }
  char stats[512];
  snes_text_xlate_debug_json_c("stats", stats, sizeof stats);
  // A count of exactly zero means no patch was applied, and the timing would be of idle frames.
  if (strstr(stats, "\"ram_applies\":0,")) state.SkipWithError(stats);
  snes_text_xlate_shutdown_c();
  unlink(path);
  snes_free(snes);
}

}  // namespace

BENCHMARK(BM_AchievementsFrame500Rules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XlateFrame2000RamPatches)->Arg(0)->Arg(1)->ArgNames({"rewritten"})->Unit(benchmark::kMicrosecond);
