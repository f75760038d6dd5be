// Cartridge: ROM image, battery RAM and at most one coprocessor; header
// scoring and board detection at load time, and the CPU-side mapping by board.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Snes;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

enum CartType : uint8_t {
  kCartNone = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1LoRom = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

// Images above this (plus a 512-byte copier header) are refused: rounding a
// larger one up to a power of two would overflow the 32-bit sizes.
constexpr uint32_t kCartMaxRomSize = 16u << 20;
// The ROM buffer carries this many bytes past `rom_size`, holding the start of
// the image again, so that a host pointer or a 16-bit read at the last byte
// sees what the wrap would give and never leaves the buffer.
constexpr uint32_t kCartRomGuardTail = 64;

struct Cart {
  Snes* snes;
  uint8_t type;
  uint8_t* rom;  // rom_size bytes, then the guard tail
  uint32_t rom_size;
  uint32_t rom_image_size;
  uint8_t* ram;
  uint32_t ram_size;
  uint64_t* master_clock_source;
  uint32_t cpu_bus_address;
  SuperFx* superfx;
  Cx4* cx4;
  Dsp1* dsp1;
  Sa1* sa1;
  Sdd1* sdd1;
  // Plain ROM pages of the CPU bus, one per 8 KiB of the 24-bit space
  // (bank << 3 | address >> 13): the ROM byte at the page's start, or null
  // where an access needs the full decode. Rebuilt by cart_load.
  const uint8_t* rom_pages[2048];
};

// One internal-header candidate.
struct CartHeader {
  uint8_t header_version;  // 1, 2 or 3
  char name[22];
  uint8_t speed, map, coprocessor, chips;
  uint32_t rom_size, ram_size;
  uint8_t region, maker, version;
  uint16_t checksum_complement, checksum;
  char maker_code[3];
  char game_code[5];
  uint32_t flash_size, expansion_ram_size;
  uint8_t special_version, sub_type;
  bool pal;
  uint8_t cart_type;
  int16_t score;
};

// What loading an image would choose: the header, the board, the image past
// a copier header and the battery RAM the header declares (before any
// synthetic size). False with the reason in `error` when it would refuse.
struct CartPlan {
  CartHeader header;
  uint8_t type;
  uint32_t image_offset, image_length;
  uint32_t ram_size;
  char error[96];
};
bool cart_plan_image(const uint8_t* data, uint32_t length, CartPlan* plan);

bool snes_loadRom(Snes* snes, const uint8_t* data, uint32_t length);
void readHeader(const uint8_t* rom, uint32_t length, uint32_t place, CartHeader* out);

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
// Resets every chip and puts its master-clock position at the clock that
// `master_clock_source` points to (cart_load does the same for new chips).
void cart_reset(Cart* cart);
// Returns false only when memory runs out; the cartridge is then unchanged.
bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, uint32_t rom_size, int64_t ram_size);
void cart_saveload(Cart* cart, RtlStateStream* stream);
void cart_sync_coprocessors(Cart* cart, uint64_t clock);
void cart_set_master_clock_source(Cart* cart, uint64_t* clock);
inline void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t address) {
  if (cart) cart->cpu_bus_address = uint32_t(bank) << 16 | address;
}

uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t address);
void cart_write(Cart* cart, uint8_t bank, uint16_t address, uint8_t value);
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t address);
bool cart_is_dsp1_window(const Cart* cart, uint8_t bank, uint16_t address);
