/*
 * Maps addresses to ROM offsets through four fixed 1 MB pages, while the register, DMA and CPU
 * read hooks return constants and keep no state. The ROM buffer stays the caller's: it must
 * outlive the object, and destroying the object frees the struct alone.
 */
#include "chips/sdd1.h"

#include <new>

struct Sdd1 {
  uint8_t* rom;
  uint32_t rom_size;
};

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size) {
  Sdd1* sdd1 = new (std::nothrow) Sdd1{};
  if (!sdd1) return nullptr;
  sdd1->rom = rom;
  sdd1->rom_size = rom_size;
  return sdd1;
}
void sdd1_reset(Sdd1* sdd1) {}
void sdd1_destroy(Sdd1* sdd1) { delete sdd1; }
int sdd1_saveload(Sdd1* sdd1, RtlStateStream* stream) { return 1; }
void sdd1_sync() {}
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address) { return 0; }
void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value) {}
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t address, uint8_t value) {}
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t address24, uint16_t size) {}
bool sdd1_dma_active(Sdd1* sdd1, int channel) { return false; }
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel) { return 0; }
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out) { return false; }

// Power-on pages: $C0-$CF page 0, $D0-$DF page 1, $E0-$EF page 2, $F0-$FF page 3.
uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24) {
  if (!sdd1 || !sdd1->rom) return 0xFFFFFFFF;
  // Bits 20 and 21 pick the page: $D12345 is page 1, offset 0x112345, refused when the ROM is not
  // that large.
  uint32_t offset = (((address24 >> 20) & 3) << 20) | (address24 & 0xFFFFF);
  return offset < sdd1->rom_size ? offset : 0xFFFFFFFF;
}
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24) {
  uint32_t offset = sdd1_mmc_offset(sdd1, address24);
  // The sentinel also covers a null chip or ROM, so neither is dereferenced.
  return offset == 0xFFFFFFFF ? 0 : sdd1->rom[offset];
}
uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address) { return 0xFFFFFFFF; }
