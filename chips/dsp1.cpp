/*
 * Keeps a chip object whose only state is a master-clock position: reset clears it,
 * dsp1_set_master_clock sets it and dsp1_saveload_clock passes it through a state stream. Syncing
 * leaves the position alone, and dsp1_saveload moves no bytes.
 */
#include "chips/dsp1.h"

#include <new>

struct Dsp1 {
  uint64_t position;
};

Dsp1* dsp1_create() { return new (std::nothrow) Dsp1{}; }
void dsp1_reset(Dsp1* dsp1) {
  if (dsp1) dsp1->position = 0;
}
void dsp1_set_master_clock(Dsp1* dsp1, uint64_t master_clock) {
  if (dsp1) dsp1->position = master_clock;
}
void dsp1_destroy(Dsp1* dsp1) { delete dsp1; }
int dsp1_load_firmware(Dsp1* dsp1, const char* path) { return 0; }
int dsp1_saveload(Dsp1* dsp1, RtlStateStream* stream) { return 1; }
int dsp1_saveload_clock(Dsp1* dsp1, RtlStateStream* stream) {
  // Without a chip there is nothing to move, which counts as success; a missing stream counts as
  // failure.
  if (!dsp1) return 1;
  if (!stream) return 0;
  rtl_sl(stream, &dsp1->position, 8);
  return !rtl_stream_failed(stream);
}
void dsp1_sync(Dsp1* dsp1, uint64_t master_clock) {}
uint8_t dsp1_read(Dsp1* dsp1, uint8_t reg) { return 0; }
void dsp1_write(Dsp1* dsp1, uint8_t reg, uint8_t value) {}

void dsp1_report_unsupported(FILE* file) {
  if (!file) return;
  fprintf(file,
          "{\"varlune_dsp1\":{\"compiled_backend\":\"%s\",\"unsupported_commands\":%llu,\"by_opcode\":{"
          "},\"scope\":\"physical command refusals; all instances and speculative work\"}}\n",
          "HLE", 0ull);
}
