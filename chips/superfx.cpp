/*
 * Gives the S-CPU byte access to the ROM and RAM buffers passed to create, which stay the caller's
 * property: destroy frees just the struct. Register reads, the running state, the IRQ line and
 * both counters are fixed at 0, and saveload reports success without touching the stream.
 */
#include "chips/superfx.h"

#include <new>

struct SuperFx {
  uint8_t* rom;
  uint32_t rom_size;
  uint8_t* ram;
  uint32_t ram_size;
  uint64_t position;
};

SuperFx* superfx_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  SuperFx* sfx = new (std::nothrow) SuperFx{};
  if (!sfx) return nullptr;
  sfx->rom = rom;
  sfx->rom_size = rom_size;
  sfx->ram = ram;
  sfx->ram_size = ram_size;
  return sfx;
}
void superfx_reset(SuperFx* sfx) {
  if (sfx) sfx->position = 0;
}
void superfx_set_master_clock(SuperFx* sfx, uint64_t master_clock) {
  if (sfx) sfx->position = master_clock;
}
void superfx_destroy(SuperFx* sfx) { delete sfx; }
int superfx_saveload(SuperFx* sfx, RtlStateStream* stream) { return 1; }
void superfx_sync(SuperFx* sfx, uint64_t master_clock) {}
uint8_t superfx_cpu_read_io(SuperFx* sfx, uint16_t address) { return 0; }
void superfx_cpu_write_io(SuperFx* sfx, uint16_t address, uint8_t value) {}
uint8_t superfx_cpu_read_rom(SuperFx* sfx, uint32_t offset) {
  if (!sfx || !sfx->rom || !sfx->rom_size) return 0;
  // Offsets past the end wrap by remainder, so the size need not be a power of two: 0x180000 in a
  // 0x100000-byte ROM reads 0x80000. The size test above prevents a division by zero.
  return sfx->rom[offset % sfx->rom_size];
}
uint8_t superfx_cpu_read_ram(SuperFx* sfx, uint32_t offset, uint8_t open_bus) {
  if (!sfx || !sfx->ram || !sfx->ram_size) return 0;
  return sfx->ram[offset % sfx->ram_size];
}
void superfx_cpu_write_ram(SuperFx* sfx, uint32_t offset, uint8_t value) {
  if (sfx && sfx->ram && sfx->ram_size) sfx->ram[offset % sfx->ram_size] = value;
}
int superfx_is_running(SuperFx* sfx) { return 0; }
int superfx_irq_line(const SuperFx* sfx) { return 0; }

uint64_t superfx_interpreted_instructions() { return 0; }
uint64_t superfx_native_hook_entries() { return 0; }
