// PPU/DMA frame diagnostics. Compiled out in this build: recorders do nothing
// and queries report empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

void ppudma_record_dma(int channel, bool from_b, uint8_t src_bank, uint16_t src_addr, uint8_t b_addr,
                       uint32_t size);
void ppudma_frame_snapshot();
void ppudma_note_interrupt(uint8_t nmi_flag);
void ppudma_set_frame_phase(int phase);
const void* ppudma_frame_at(size_t index);
size_t ppudma_frame_count();
const void* ppudma_dma_at(size_t index);
size_t ppudma_dma_count();
// One transfer as ppudma_dma_collect hands it out (20 bytes).
struct PpudmaDmaRecord {
  int32_t frame;
  int16_t line;
  uint8_t phase;  // 0 raster, 1 cpu
  uint8_t channel;
  uint8_t from_b;
  uint8_t source_bank;
  uint16_t source_address;
  uint8_t b_register;
  uint8_t reserved;
  uint16_t destination;
  uint32_t size;
};
static_assert(sizeof(PpudmaDmaRecord) == 20);
// Copies the transfers of `frame` as PpudmaDmaRecord entries into `buffer`
// (`room` bytes); the count goes to *count_out.
size_t ppudma_dma_collect(uint32_t frame, void* buffer, size_t room, size_t* count_out);
// Writes the three "disabled" entries of the post-mortem report.
void ppudma_dump_json(FILE* file);
