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
size_t ppudma_dma_collect(uint32_t frame, void* buffer, size_t room, size_t* count_out);
// Writes the three "disabled" entries of the post-mortem report.
void ppudma_dump_json(FILE* file);
