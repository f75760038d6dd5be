/*
 * Keeps a Dsp object alive for its callers without mixing sound: no code here queues a frame or
 * fills a register. The ring cursors change only through dsp_reset, which zeroes them, and a ring
 * restore. The service report prints zero counts and empty lists beside the clock count passed in.
 */
#include "audio/dsp.h"

#include <cstring>
#include <new>

Dsp* dsp_init(uint8_t* apu_ram) {
  Dsp* dsp = new (std::nothrow) Dsp{};
  if (dsp) dsp->apu_ram = apu_ram;
  return dsp;
}

void dsp_free(Dsp* dsp) { delete dsp; }

void dsp_reset(Dsp* dsp) {
  if (!dsp) return;
  // The assignment below zeroes the whole object, so the RAM pointer is carried across it.
  uint8_t* ram = dsp->apu_ram;
  *dsp = Dsp{};
  dsp->apu_ram = ram;
}

uint32_t dsp_available(const Dsp* dsp) { return dsp ? dsp->ring_write - dsp->ring_read : 0; }

void dsp_set_output_suppressed(Dsp* dsp, bool suppressed) {
  if (dsp) dsp->output_suppressed = suppressed ? 1 : 0;
}

uint64_t dsp_referenceClocks() { return 0; }

void dsp_reportServices(FILE* file, uint64_t reference_clocks) {
  if (!file) return;
  fprintf(file,
          "{\"varlune_audio_services\":{\"provider\":\"%s\",\"sample_calls\":%llu,\"reference_clocks\":%llu,"
          "\"transitions\":%llu,\"fallbacks\":{\"native_coverage_miss\":%llu},\"silent_brr_refreshes\":%llu,"
          "\"live_brr_refreshes\":%llu,\"live_brr_records\":[],\"miss_records\":[]}}\n",
          "native-sample-mixer", 0ull, (unsigned long long)reference_clocks, 0ull, 0ull, 0ull, 0ull);
}

void dsp_output_ring_save(const Dsp* dsp, uint8_t* record) {
  if (!dsp || !record) return;
  memset(record, 0, kDspRingCopyBytes);
  // The cursors follow the zeroed area of 8192 frames at 4 bytes each, 32768 bytes.
  memcpy(record + 32768, &dsp->ring_write, 4);
  memcpy(record + 32772, &dsp->ring_read, 4);
}

void dsp_output_ring_restore(Dsp* dsp, const uint8_t* record) {
  if (!dsp || !record) return;
  memcpy(&dsp->ring_write, record + 32768, 4);
  memcpy(&dsp->ring_read, record + 32772, 4);
}
