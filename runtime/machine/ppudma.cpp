/*
 * Accepts DMA and frame recording calls but keeps nothing, so counts are 0 and lookups return
 * null.
 */
#include "runtime/machine/ppudma.h"

void ppudma_record_dma(int channel, bool from_b, uint8_t src_bank, uint16_t src_addr, uint8_t b_addr,
                       uint32_t size) {}
void ppudma_frame_snapshot() {}
void ppudma_note_interrupt(uint8_t nmi_flag) {}
void ppudma_set_frame_phase(int phase) {}
const void* ppudma_frame_at(size_t index) { return nullptr; }
size_t ppudma_frame_count() { return 0; }
const void* ppudma_dma_at(size_t index) { return nullptr; }
size_t ppudma_dma_count() { return 0; }

size_t ppudma_dma_collect(uint32_t frame, void* buffer, size_t room, size_t* count_out) {
  if (count_out) *count_out = 0;
  return 0;
}

void ppudma_dump_json(FILE* file) {
  if (!file) return;
  // Writes a fragment, not a full document: each line ends in a comma, so the caller must supply
  // the enclosing braces and a member after it.
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", file);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", file);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", file);
}
