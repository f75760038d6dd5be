/*
 * Provides the chip interface with a neutral object whose one changing value is a master-clock
 * position, which reset clears, cx4_set_master_clock sets and cx4_saveload_clock moves through the
 * stream. The register, RAM, bus and interrupt calls answer fixed values, so a caller can treat
 * the chip as present but idle.
 */
#include "chips/cx4.h"

#include <new>

struct Cx4 {
  uint8_t* rom;
  uint32_t rom_size;
  uint64_t position;
};

Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  Cx4* cx4 = new (std::nothrow) Cx4{};
  if (!cx4) return nullptr;
  cx4->rom = rom;
  cx4->rom_size = rom_size;
  return cx4;
}
void cx4_reset(Cx4* cx4) {
  if (cx4) cx4->position = 0;
}
void cx4_set_master_clock(Cx4* cx4, uint64_t master_clock) {
  if (cx4) cx4->position = master_clock;
}
void cx4_destroy(Cx4* cx4) { delete cx4; }
int cx4_load_firmware(Cx4* cx4, const char* rom_path) { return cx4 ? 1 : 0; }
// Reports success without moving any bytes through the stream.
int cx4_saveload(Cx4* cx4, RtlStateStream* stream) { return 1; }
int cx4_saveload_clock(Cx4* cx4, RtlStateStream* stream) {
  if (!cx4) return 1;
  if (!stream) return 0;
  rtl_sl(stream, &cx4->position, 8);
  return !rtl_stream_failed(stream);
}
void cx4_sync(Cx4* cx4, uint64_t master_clock) {}
uint8_t cx4_read(Cx4* cx4, uint16_t address) { return 0; }
void cx4_write(Cx4* cx4, uint16_t address, uint8_t value) {}
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t address) { return nullptr; }
bool cx4_owns_bus(Cx4* cx4) { return false; }
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address) { return 0; }
int cx4_irq_pending(Cx4* cx4) { return 0; }
void cx4_irq_acknowledge(Cx4* cx4) {}

uint64_t cx4_interpreted_instructions() { return 0; }
