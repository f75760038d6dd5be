/*
 * Turns a ROM image into a loaded cartridge and then answers the console CPU's reads and writes to
 * it. A load scores the possible internal headers, picks a board and RAM size, pads the image to a
 * power of two and hands it to cart_load, which swaps the buffers and creates the board's chip. On
 * each access the board's chip windows are tried first, then battery RAM, then ROM, with addresses
 * folded into the buffer sizes. Chips run lazily: they are brought up to the machine's master
 * clock by explicit syncs, many of them made just before an access, so the clock source must be
 * set for them to advance.
 */
#include "runtime/machine/cart.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "chips/cx4/cx4.h"
#include "chips/dsp1/dsp1.h"
#include "chips/sa1/sa1.h"
#include "chips/sdd1/sdd1.h"
#include "chips/superfx/superfx.h"
#include "ppu/ppu_ports.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/service_hooks.h"

// One hook for the whole process, not one per cartridge; snes_loadRom asks it only when the plan
// yields no RAM, and null turns it off.
static RtlSyntheticSramSizeHook s_synthetic_sram_size = nullptr;

void rtl_set_synthetic_sram_size_hook(RtlSyntheticSramSizeHook size) { s_synthetic_sram_size = size; }

// ---------------------------------------------------------------------------
// Header candidates and scoring

static uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Writes count + 1 bytes, so the target needs room for the terminator: 21 title characters fill
// name[22] exactly. Bytes outside printable ASCII become dots, which keeps the text fit for
// printf.
static void copy_text(char* out, const uint8_t* in, int count) {
  for (int i = 0; i < count; ++i) out[i] = (in[i] >= 0x20 && in[i] <= 0x7E) ? char(in[i]) : '.';
  out[count] = 0;
}

// Decodes the header at `place` and scores how plausible it is, from 47 at best down to below
// zero. `length` guards only the opcode lookup, so the caller must make sure that the 64 bytes
// from `place` and the 16 before it are inside the image.
void readHeader(const uint8_t* rom, uint32_t length, uint32_t place, CartHeader* out) {
  *out = CartHeader{};
  const uint8_t* h = rom + place;
  out->header_version = 1;
  // The 0x33 maker byte is tested first and wins over a zero in the last title byte. The version
  // decides whether the bytes in front of the header are read at all.
  if (h[26] == 0x33) {
    out->header_version = 3;
  } else if (h[20] == 0) {
    out->header_version = 2;
  }
  copy_text(out->name, h, 21);
  out->speed = h[21] >> 4;
  out->map = h[21] & 0xF;
  out->coprocessor = h[22] >> 4;
  out->chips = h[22] & 0xF;
  // The byte is a power-of-two exponent in KiB: 9 gives 1024 << 9, or 512 KiB. The bound keeps the
  // shift count below the 32-bit width, where the shift would be undefined.
  out->rom_size = h[23] < 32 ? 1024u << h[23] : 0;
  // Zero means no RAM rather than 1 KiB, and larger exponents are capped at 8. Results are
  // therefore 0 or 2 KiB to 256 KiB: 3 gives 8 KiB.
  out->ram_size = h[24] == 0 ? 0 : 1024u << (h[24] < 8 ? h[24] : 8);
  out->region = h[25];
  out->maker = h[26];
  out->version = h[27];
  out->checksum_complement = rd16(h + 28);
  out->checksum = rd16(h + 30);
  if (out->header_version == 3) {
    copy_text(out->maker_code, h - 16, 2);
    copy_text(out->game_code, h - 14, 4);
    out->flash_size = h[-4] < 32 ? 1024u << h[-4] : 0;
    out->expansion_ram_size = (h[-3] >= 1 && h[-3] <= 8) ? 1024u << h[-3] : 0;
    out->special_version = h[-2];
  }
  if (out->header_version >= 2) out->sub_type = h[-1];
  out->pal = (out->region >= 2 && out->region <= 12) || out->region == 17;
  out->cart_type = (place == 0x7FC0 || place == 0x81C0) ? kCartLoRom : kCartHiRom;

  int score = 0;
  score += (h[21] & 0xE0) == 0x20 ? 5 : -4;
  score += (out->map <= 3 || out->map == 5) ? 5 : -2;
  score += (out->coprocessor <= 5 || out->coprocessor >= 14) ? 5 : -2;
  score += (out->chips <= 6 || out->chips == 9 || out->chips == 10) ? 5 : -2;
  score += out->region < 0x15 ? 5 : -2;
  // The sum is cut to 16 bits before comparing; a checksum of 0x1234 matches a complement of
  // 0xEDCB.
  score += uint16_t(out->checksum + out->checksum_complement) == 0xFFFF ? 8 : -6;
  uint16_t reset = rd16(h + 60);
  score += (reset & 0x8000) ? 8 : -20;
  // Finds the first instruction in the file from the reset vector. `place` minus 0x7FC0 is the
  // start of the 32 KiB block holding the header, copier header included: place 0x81C0 and vector
  // 0x8010 give 0x200 + 0x10 = 0x210.
  uint32_t opcode_at = place - 0x7FC0 + (reset & 0x7FFF);
  uint8_t opcode = 0xFF;
  if (opcode_at < length) {
    opcode = rom[opcode_at];
  } else {
    // The opcode keeps its 0xFF default here, so the test below takes off another 6 and a vector
    // outside the image costs 20 in all.
    score -= 14;
  }
  // Opcodes likely to open a reset routine (SEI, CLC) score highest, jumps and STZ less, and BRK,
  // STP or the 0xFF of blank ROM count against the candidate.
  if (opcode == 0x78 || opcode == 0x18) {
    score += 6;
  } else if (opcode == 0x4C || opcode == 0x5C || opcode == 0x9C) {
    score += 3;
  } else if (opcode == 0x00 || opcode == 0xFF || opcode == 0xDB) {
    score -= 6;
  }
  out->score = int16_t(score);
}

// ---------------------------------------------------------------------------
// Life cycle

Cart* cart_init(Snes* snes) {
  Cart* cart = new (std::nothrow) Cart{};
  if (!cart) return nullptr;
  cart->snes = snes;
  // Points into the machine itself, so the machine must outlive the cartridge's use of this clock
  // unless another source is set.
  cart->master_clock_source = snes ? &snes->master_clock : nullptr;
  return cart;
}

// Must run before cart->rom and cart->ram are freed, since several chips were created with
// pointers to those buffers. Clearing the pointers matters in cart_load, which creates at most one
// new chip and leaves the other fields as they are.
static void destroy_chips(Cart* cart) {
  superfx_destroy(cart->superfx);
  cx4_destroy(cart->cx4);
  dsp1_destroy(cart->dsp1);
  sa1_destroy(cart->sa1);
  sdd1_destroy(cart->sdd1);
  cart->superfx = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
}

void cart_free(Cart* cart) {
  if (!cart) return;
  destroy_chips(cart);
  free(cart->rom);
  free(cart->ram);
  delete cart;
}

// Chips keep their own place on the master clock. The machine clock runs on
// across a reset and a load, so a chip left at 0 would have to step through
// the whole past at its next sync; it starts at the machine's clock instead.
static void anchor_chips(Cart* cart) {
  // Without a clock source the chips start at 0. The S-DD1 is left out because its sync takes no
  // clock.
  uint64_t now = cart->master_clock_source ? *cart->master_clock_source : 0;
  superfx_set_master_clock(cart->superfx, now);
  cx4_set_master_clock(cart->cx4, now);
  dsp1_set_master_clock(cart->dsp1, now);
  sa1_set_master_clock(cart->sa1, now);
}

// ROM, battery RAM and the page table stay as they are. Anchoring comes last so that the position
// it sets is not undone by a chip's own reset.
void cart_reset(Cart* cart) {
  if (!cart) return;
  superfx_reset(cart->superfx);
  cx4_reset(cart->cx4);
  dsp1_reset(cart->dsp1);
  sa1_reset(cart->sa1);
  sdd1_reset(cart->sdd1);
  anchor_chips(cart);
}

// Pages where the CPU bus reads plain ROM: no coprocessor window, no battery
// RAM window (whether or not RAM is present), not the open-bus gap of the
// plain boards, and a linear run of the image.
static void build_rom_pages(Cart* cart) {
  uint32_t size = cart->rom_size;
  uint8_t type = cart->type;
  // A power-of-two size of at least 8 KiB means the wrap in rom_at cannot fall inside a page, so
  // checking a page's first and last byte is enough further down.
  bool linear = cart->rom && size >= 0x2000 && (size & (size - 1)) == 0;
  bool plain_rom_type = type == kCartLoRom || type == kCartHiRom || type == kCartCx4 || type == kCartDsp1LoRom ||
                        type == kCartDsp1HiRom;
  for (unsigned page = 0; page < 2048; ++page) {
    cart->rom_pages[page] = nullptr;
    // The page number is bank and top three address bits: page 0x404 is bank 0x80, base 0x8000.
    uint8_t bank = uint8_t(page >> 3);
    uint16_t base = uint16_t((page & 7) << 13);
    bool low = !(bank & 0x40);
    if (!linear || !plain_rom_type || bank == 0x7E || bank == 0x7F || (low && base < 0x6000)) continue;
    if (type == kCartCx4 && low && base == 0x6000) continue;
    // Testing the base address alone covers the page, because every DSP window begins and ends on
    // an 8 KiB boundary.
    if (cart_is_dsp1_window(cart, bank, base)) continue;
    if ((type == kCartLoRom || type == kCartDsp1LoRom) && base < 0x8000 &&
        ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0)) {
      continue;
    }
    if (type == kCartDsp1HiRom && (bank & 0x60) == 0x20 && base == 0x6000) continue;
    if ((type == kCartLoRom || type == kCartHiRom) && low && base == 0x6000) continue;
    const uint8_t* first = cart_getRomPtr(cart, bank, base);
    const uint8_t* last = cart_getRomPtr(cart, bank, uint16_t(base + 0x1FFF));
    if (first && last == first + 0x1FFF) cart->rom_pages[page] = first;
  }
}

bool cart_load(Cart* cart, uint8_t type, const uint8_t* rom, uint32_t rom_size, int64_t ram_size) {
  if (!cart) return false;
  // Zero and negative sizes both mean a cartridge without RAM.
  uint32_t ram_bytes = ram_size > 0 ? uint32_t(ram_size) : 0;
  // Allocate first so that a failure leaves the previous cartridge whole.
  uint8_t* new_rom = static_cast<uint8_t*>(malloc(size_t(rom_size) + kCartRomGuardTail));
  // RAM carries a zeroed tail too: a chip may hand out pointers into it.
  uint8_t* new_ram = ram_bytes ? static_cast<uint8_t*>(calloc(size_t(ram_bytes) + kCartRomGuardTail, 1)) : nullptr;
  if (!new_rom || (ram_bytes && !new_ram)) {
    free(new_rom);
    free(new_ram);
    return false;
  }
  // The image is copied before the old ROM is freed, and the caller keeps ownership of what it
  // passed in.
  if (rom_size) memcpy(new_rom, rom, rom_size);
  // The modulo matters for images shorter than the tail: 16 bytes are repeated four times to fill
  // 64. An empty image gets a zeroed tail.
  for (uint32_t i = 0; i < kCartRomGuardTail; ++i) new_rom[rom_size + i] = rom_size ? new_rom[i % rom_size] : 0;

  destroy_chips(cart);
  free(cart->rom);
  free(cart->ram);
  cart->type = type;
  cart->rom = new_rom;
  cart->rom_size = rom_size;
  // The size given here may already include padding; snes_loadRom replaces this field with the
  // unpadded length afterwards.
  cart->rom_image_size = rom_size;
  cart->ram = new_ram;
  cart->ram_size = ram_bytes;
  switch (type) {
    case kCartCx4:
      cart->cx4 = cx4_create(cart->rom, rom_size, cart->ram, ram_bytes);
      cx4_load_firmware(cart->cx4, nullptr);
      break;
    case kCartSuperFx:
      cart->superfx = superfx_create(cart->rom, rom_size, cart->ram, ram_bytes);
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      cart->dsp1 = dsp1_create();
      dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case kCartSa1:
      cart->sa1 = sa1_create(cart->rom, rom_size, cart->ram, ram_bytes);
      break;
    case kCartSdd1:
      cart->sdd1 = sdd1_create(cart->rom, rom_size);
      sdd1_attach_dma(cart->sdd1, cart->snes ? cart->snes->dma : nullptr);
      break;
    default:
      break;
  }
  anchor_chips(cart);
  // Needs the new type, ROM pointer and sizes in place, as it goes through cart_getRomPtr.
  // Skipping it after a swap would leave pages pointing into the freed ROM.
  build_rom_pages(cart);
  return true;
}

// The order of these calls is the layout of the saved state, so moving or inserting one changes
// the format. No sizes or board type are written, which means the same cartridge must be loaded
// when a state is restored.
void cart_saveload(Cart* cart, RtlStateStream* stream) {
  if (cart->ram_size) rtl_sl(stream, cart->ram, cart->ram_size);
  // States below version 9 carry no Super FX block; reading one there would put everything after
  // it out of step.
  if (cart->superfx && snes_saveload_get_version() >= 9) superfx_saveload(cart->superfx, stream);
  if (cart->cx4) cx4_saveload(cart->cx4, stream);
  if (cart->dsp1) dsp1_saveload(cart->dsp1, stream);
  if (cart->sdd1) sdd1_saveload(cart->sdd1, stream);
  if (cart->sa1) {
    // Stored with the chip because the next sync passes this address on to it.
    rtl_sl(stream, &cart->cpu_bus_address, 4);
    sa1_saveload(cart->sa1, stream);
  }
}

// `clock` is an absolute master-clock position, not a number of clocks to run.
void cart_sync_coprocessors(Cart* cart, uint64_t clock) {
  if (!cart) return;
  if (cart->superfx) superfx_sync(cart->superfx, clock);
  if (cart->cx4) cx4_sync(cart->cx4, clock);
  if (cart->dsp1) dsp1_sync(cart->dsp1, clock);
  if (cart->sdd1) sdd1_sync();
  if (cart->sa1) {
    // The address has to reach the SA-1 before it runs, since the stretch it is about to execute
    // may compete with the CPU for that memory.
    sa1_set_cpu_bus_address(cart->sa1, cart->cpu_bus_address);
    sa1_sync(cart->sa1, clock);
  }
}

void cart_set_master_clock_source(Cart* cart, uint64_t* clock) {
  if (cart) cart->master_clock_source = clock;
}

static void sync_now(Cart* cart) {
  if (cart->master_clock_source) cart_sync_coprocessors(cart, *cart->master_clock_source);
}

// The S-CPU or its DMA takes the SA-1 board's bus. The SA-1 catches up to
// the access, then meets it as a hold of that memory: from the access's own
// moment inside an interpreted instruction when the run core timed it; the
// S-CPU's own bus stays there until it goes elsewhere (each coprocessor sync
// passes on where it went), while DMA and HDMA bytes hold it one after
// another only as long as they last (those of one HDMA line come at one
// clock).
static void sa1_access(Cart* cart, uint8_t bank, uint16_t address) {
  // Recorded even without a clock source, so that a later sync still passes on the latest address.
  cart->cpu_bus_address = uint32_t(bank) << 16 | address;
  if (!cart->master_clock_source) return;
  uint64_t at = *cart->master_clock_source;
  const bool transfer = g_ppu_wlog_src == kPpuSrcDma || (cart->snes && cart->snes->sync_busy);
  // The access clock may only move the moment forward; the maximum keeps the access from landing
  // before the machine's current clock.
  if (!transfer && !sa1_timing_is_hybrid()) at = std::max(at, reg_bus_access_clock(address, 0));
  const uint32_t clocks = transfer ? 8 : cpu_region_speed(cart->cpu_bus_address);
  sa1_set_cpu_bus_address(cart->sa1, cart->cpu_bus_address);
  if (transfer) sa1_cpu_access(cart->sa1, cart->cpu_bus_address, at, clocks, true);
  else sa1_cpu_own_access(cart->sa1, cart->cpu_bus_address, at, clocks);
}

// ---------------------------------------------------------------------------
// Loading

static uint32_t next_pow2(uint32_t n) {
  // Never returns less than 32 KiB; 0x180000 gives 0x200000. Callers must keep n at or below 2^31,
  // or the shift would reach 0 and the loop would not end; cart_plan_image's size limit sees to
  // that.
  uint32_t size = 0x8000;
  while (size < n) size <<= 1;
  return size;
}

// Works on the image alone and changes nothing but `plan`, so it can be used to inspect a file.
// The length is checked before the pointer, so a short image is reported as too small even when
// `data` is null.
bool cart_plan_image(const uint8_t* data, uint32_t length, CartPlan* plan) {
  *plan = CartPlan{};
  if (length < 0x8000) {
    snprintf(plan->error, sizeof(plan->error), "rom to small (%d bytes)", int(length));
    return false;
  }
  if (!data) {
    snprintf(plan->error, sizeof(plan->error), "no machine to load it into");
    return false;
  }
  // Allows for a copier header that has not been detected yet; the exact limit is applied below,
  // once the header's place is known.
  if (length > kCartMaxRomSize + 512) {
    snprintf(plan->error, sizeof(plan->error), "rom too large (%u bytes, at most %u)", length, kCartMaxRomSize);
    return false;
  }

  // The LoROM and HiROM places, each followed by the same place shifted by a 512-byte copier
  // header: 0x7FC0 + 0x200 = 0x81C0. Odd indexes therefore mean a copier header.
  static const uint32_t kPlaces[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  CartHeader headers[4];
  for (int i = 0; i < 4; ++i) {
    headers[i] = CartHeader{};
    // Places that the image is too short for keep this score. Should it still beat a very poor
    // first candidate, the fallback for scores of 0 or less returns to index 0.
    headers[i].score = -50;
  }
  readHeader(data, length, kPlaces[0], &headers[0]);
  if (length >= 0x8200) readHeader(data, length, kPlaces[1], &headers[1]);
  if (length >= 0x10000) readHeader(data, length, kPlaces[2], &headers[2]);
  if (length > 0x101FF) readHeader(data, length, kPlaces[3], &headers[3]);
  int best = 0;
  for (int i = 1; i < 4; ++i) {
    // Strictly greater, so a tie goes to the earlier place.
    if (headers[i].score > headers[best].score) best = i;
  }
  if (headers[best].score <= 0) best = 0;
  const CartHeader& h = headers[best];
  const uint8_t* image = data;
  uint32_t image_length = length;
  if (best == 1 || best == 3) {
    image += 512;
    image_length -= 512;
  }
  if (image_length > kCartMaxRomSize) {
    snprintf(plan->error, sizeof(plan->error), "rom too large (%u bytes, at most %u)", image_length, kCartMaxRomSize);
    return false;
  }

  uint8_t type = h.cart_type;
  if (h.coprocessor == 1) {
    type = kCartSuperFx;
  } else if (h.coprocessor == 3) {
    type = kCartSa1;
  } else if (h.coprocessor == 15) {
    // Boards with coprocessor code 15 are told apart by sub-type; version 1 headers have none, so
    // an exact speed, map and chip combination stands in for it. Others keep the plain board type,
    // and snes_loadRom prints a warning.
    if (h.sub_type == 0x10 || (h.header_version == 1 && h.speed == 2 && h.map == 0 && h.chips == 3)) {
      type = kCartCx4;
    }
  } else if (h.coprocessor == 0 && (h.chips == 3 || h.chips == 5)) {
    bool ok = false;
    if (h.map == 0) {
      if ((h.speed == 2 && h.chips == 3) || (h.speed == 3 && h.chips == 5 && h.maker != 0xB2)) {
        type = kCartDsp1LoRom;
        ok = true;
      }
    } else if (h.map == 1 && (h.speed == 2 || h.speed == 3)) {
      type = kCartDsp1HiRom;
      ok = true;
    }
    // An unrecognised DSP combination is refused instead of being loaded as a plain board, where
    // the program would find no chip to answer it.
    if (!ok) {
      snprintf(plan->error, sizeof(plan->error), "unsupported NEC DSP board (map=%x, cartridge type=%02x)",
               h.speed << 4 | h.map, h.coprocessor << 4 | h.chips);
      return false;
    }
  }
  if (type >= 8) {
    snprintf(plan->error, sizeof(plan->error), "unsupported type (%d)", type);
    return false;
  }
  // Has to stay after the check above: kCartSdd1 is 8, which that check would refuse.
  if (h.coprocessor == 4 && (h.chips == 3 || h.chips == 5) && h.map == 2) type = kCartSdd1;

  uint32_t ram_size = 0;
  switch (type) {
    case kCartSuperFx:
      // readHeader yields either 0 or at least 2 KiB, so testing for 1025 asks whether any RAM was
      // declared. Super FX boards prefer the expansion size, then the ordinary one, then 64 KiB.
      if (h.header_version == 3 && h.expansion_ram_size >= 1025 && h.expansion_ram_size <= 262144) {
        ram_size = h.expansion_ram_size;
      } else if (h.ram_size >= 1025) {
        ram_size = h.ram_size;
      } else {
        ram_size = 65536;
      }
      break;
    case kCartCx4:
      ram_size = 0;
      break;
    case kCartLoRom:
    case kCartHiRom:
      // Chip code 0 is a ROM-only board, so whatever its RAM size byte says is ignored.
      ram_size = h.chips != 0 ? h.ram_size : 0;
      break;
    default:
      ram_size = h.ram_size >= 1025 ? h.ram_size : 0;
      break;
  }
  plan->header = h;
  plan->type = type;
  plan->image_offset = uint32_t(image - data);
  plan->image_length = image_length;
  plan->ram_size = ram_size;
  return true;
}

bool snes_loadRom(Snes* snes, const uint8_t* data, uint32_t length) {
  CartPlan plan;
  // A missing machine or cartridge is turned into null data so that the planner refuses it with
  // its own message. Past this point snes->cart is known to exist.
  if (!cart_plan_image(length >= 0x8000 && (!snes || !snes->cart) ? nullptr : data, length, &plan)) {
    printf("Failed to load rom: %s\n", plan.error);
    return false;
  }
  const CartHeader& h = plan.header;
  if (h.coprocessor == 15 && plan.type != kCartCx4) {
    printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register window is unbacked; "
           "expect off-rails reads.\n",
           h.sub_type);
  }
  const uint8_t type = plan.type;
  const uint8_t* image = data + plan.image_offset;
  const uint32_t image_length = plan.image_length;
  printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h.name, h.coprocessor, h.chips,
         h.maker, type);

  uint32_t size = next_pow2(image_length);
  uint8_t* padded = static_cast<uint8_t*>(malloc(size));
  if (!padded) {
    printf("Failed to load rom: out of memory (%u bytes)\n", size);
    return false;
  }
  memcpy(padded, image, image_length);
  // Mirror as the console's address decoder does: each missing power-of-two
  // part repeats the block just before it (3 MiB: the last MiB repeats 2-3 MiB).
  uint32_t filled = image_length;
  // Each step adds the lowest set bit, which carries until `filled` is a power of two. For 2.5
  // MiB, n = 512 KiB copies the last half MiB to reach 3 MiB, then n = 1 MiB copies 2-3 MiB to
  // reach 4 MiB. An image that is already a power of two skips the loop.
  for (uint32_t n = 1; filled != size; n <<= 1) {
    if (filled & n) {
      memcpy(padded + filled, padded + filled - n, n);
      filled += n;
    }
  }

  uint32_t ram_size = plan.ram_size;
  if (ram_size == 0 && s_synthetic_sram_size) ram_size = s_synthetic_sram_size();

  bool loaded = cart_load(snes->cart, type, padded, size, ram_size);
  // cart_load made its own copy, so the padded buffer goes whether or not the load succeeded.
  free(padded);
  if (!loaded) {
    printf("Failed to load rom: out of memory (%u bytes)\n", size);
    return false;
  }
  snes->cart->rom_image_size = image_length;
  return true;
}

// ---------------------------------------------------------------------------
// Mapping

bool cart_is_dsp1_window(const Cart* cart, uint8_t bank, uint16_t address) {
  if (!cart) return false;
  // Masking with 0x60 ignores bit 7, so the window covers banks 00-1F and their mirrors 80-9F.
  if (cart->type == kCartDsp1HiRom) return (bank & 0x60) == 0 && address >= 0x6000 && address < 0x8000;
  if (cart->type == kCartDsp1LoRom) {
    // The LoROM window depends on the padded ROM size: up to 1 MiB it is the upper half of banks
    // 20-3F and A0-BF, above that the lower half of banks 60-6F and E0-EF.
    if (cart->rom_size <= 0x100000) return (bank & 0x60) == 0x20 && address >= 0x8000;
    return (bank & 0x70) == 0x60 && address < 0x8000;
  }
  return false;
}

static uint8_t dsp1_register(const Cart* cart, uint16_t address) {
  // One address bit picks between the chip's two registers: on HiROM 0x6000 gives 0 and 0x7000
  // gives 1; on LoROM 0x8000 gives 0 and 0xC000 gives 1.
  return cart->type == kCartDsp1HiRom ? (address >> 12) & 1 : (address >> 14) & 1;
}

// Folds an offset into the image, so a 1 MiB ROM sees 0x180000 as 0x080000. The size must not be
// 0; cart_getRomPtr checks that before any call.
static uint8_t* rom_at(Cart* cart, uint32_t offset) {
  uint32_t size = cart->rom_size;
  offset = (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
  return cart->rom + offset;
}

// Drops address bit 15 and packs banks 32 KiB apart: bank 0x81, address 0x8123 becomes offset
// 0x8123. In banks 40 and up both halves show the same ROM, except where fitted RAM takes the
// lower half.
static uint8_t* lorom_ptr(Cart* cart, uint8_t bank, uint16_t address) {
  if (cart->ram_size && address < 0x8000 && ((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0)) return nullptr;
  if (address < 0x8000 && (bank & 0x7F) < 0x40) return nullptr;
  return rom_at(cart, uint32_t(bank & 0x7F) << 15 | (address & 0x7FFF));
}

// Banks lie 64 KiB apart: bank 0xC1, address 0x2345 becomes 0x012345. Banks without bit 6 show
// only the upper half of each 64 KiB.
static uint8_t* hirom_ptr(Cart* cart, uint8_t bank, uint16_t address) {
  if (!(bank & 0x40) && address < 0x8000) return nullptr;
  return rom_at(cart, uint32_t(bank & 0x3F) << 16 | address);
}

// Null means that no directly addressable ROM byte is there, not that the access is invalid.
// Pointers into the cartridge's buffer last until the next cart_load or cart_free.
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t address) {
  if (!cart || !cart->rom || !cart->rom_size || bank == 0x7E || bank == 0x7F) return nullptr;
  switch (cart->type) {
    case kCartLoRom:
      return lorom_ptr(cart, bank, address);
    case kCartHiRom:
      return hirom_ptr(cart, bank, address);
    case kCartCx4:
      if ((bank & 0x7F) >= 0x40 || address >= 0x8000) return rom_at(cart, uint32_t(bank & 0x7F) << 15 | (address & 0x7FFF));
      return nullptr;
    case kCartDsp1LoRom:
      if (cart_is_dsp1_window(cart, bank, address)) return nullptr;
      return lorom_ptr(cart, bank, address);
    case kCartDsp1HiRom:
      if (cart_is_dsp1_window(cart, bank, address)) return nullptr;
      if (cart->ram_size && (bank & 0x60) == 0x20 && address >= 0x6000 && address < 0x8000) return nullptr;
      return hirom_ptr(cart, bank, address);
    case kCartSa1:
      return sa1_cpu_memory_ptr(cart->sa1, bank, address);
    case kCartSdd1: {
      if (!(bank & 0x40) && address >= 0x4800 && address <= 0x4807) return nullptr;
      if (bank >= 0xC0) {
        // 0xFFFFFFFF is the value for "not mapped" in both S-DD1 lookups; it must be caught before
        // rom_at, which would fold it into a valid offset.
        uint32_t offset = sdd1_mmc_offset(cart->sdd1, uint32_t(bank) << 16 | address);
        return offset == 0xFFFFFFFF ? nullptr : rom_at(cart, offset);
      }
      uint32_t offset = sdd1_lorom_window_offset(cart->sdd1, bank, address);
      if (offset != 0xFFFFFFFF) return rom_at(cart, offset);
      return lorom_ptr(cart, bank, address);
    }
    default:  // the Super FX serves its own ROM
      return nullptr;
  }
}

// Battery RAM windows of the two board layouts; -1 outside them.
static int64_t lorom_ram_offset(const Cart* cart, uint8_t bank, uint16_t address) {
  // The size test also protects the modulo below from dividing by zero.
  if (!cart->ram_size || address >= 0x8000 || !((bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0)) return -1;
  // Small RAM repeats through the window: with 8 KiB, bank 0x71, address 0x0010 is 0x8010, which
  // wraps to 0x0010.
  return (uint32_t(bank & 0xF) << 15 | address) % cart->ram_size;
}

static int64_t hirom_ram_offset(const Cart* cart, uint8_t bank, uint16_t address) {
  if (!cart->ram_size || address < 0x6000 || address >= 0x8000) return -1;
  // On this board every bank of the window shows the same 8 KiB, as the bank number is left out of
  // the offset.
  if (cart->type == kCartDsp1HiRom && (bank & 0x60) == 0x20) return (address & 0x1FFF) % cart->ram_size;
  if ((bank & 0x7F) >= 0x40) return -1;
  // Each bank adds 8 KiB: with 32 KiB of RAM, bank 0x21, address 0x6010 gives 0x42010, which wraps
  // to 0x2010.
  return (uint32_t(bank & 0x7F) << 13 | (address & 0x1FFF)) % cart->ram_size;
}

static int64_t ram_offset(const Cart* cart, uint8_t bank, uint16_t address) {
  switch (cart->type) {
    case kCartLoRom:
    case kCartCx4:
    case kCartDsp1LoRom:
    case kCartSdd1:
      return lorom_ram_offset(cart, bank, address);
    case kCartHiRom:
    case kCartDsp1HiRom:
      return hirom_ram_offset(cart, bank, address);
    default:
      return -1;
  }
}

static uint8_t read_rom(Cart* cart, uint8_t bank, uint16_t address) {
  const uint8_t* p = cart_getRomPtr(cart, bank, address);
  return p ? *p : 0;
}

static uint32_t superfx_rom_offset(uint8_t bank, uint16_t address) {
  uint32_t b = bank & 0x7F;
  // Banks 00-3F are packed 32 KiB apart and banks from 40 up lie 64 KiB apart from offset 0: bank
  // 0x41, address 0x0123 gives 0x010123.
  return b <= 0x3F ? b << 15 | (address & 0x7FFF) : (b << 16) + address - 0x400000;
}

// A board's case either answers and returns or breaks out to the shared RAM and ROM lookup at the
// end. Reads can have effects, since they may run a chip forward or touch its registers.
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t address) {
  if (!cart || cart->type == kCartNone) return 0;
  bool low_bank = !(bank & 0x40);
  switch (cart->type) {
    case kCartSuperFx:
      if (low_bank && address >= 0x3000 && address < 0x3300) return superfx_cpu_read_io(cart->superfx, address);
      if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1) {
        return superfx_cpu_read_ram(cart->superfx, uint32_t(bank & 1) << 16 | address, 0);
      }
      if (low_bank && address >= 0x6000 && address < 0x8000) return superfx_cpu_read_ram(cart->superfx, address & 0x1FFF, 0);
      if (low_bank && address < 0x8000) return 0;
      return superfx_cpu_read_rom(cart->superfx, superfx_rom_offset(bank, address));
    case kCartCx4:
      // The chip must catch up before it is read, or the CPU would see its state from an earlier
      // clock.
      sync_now(cart);
      if (low_bank && address >= 0x6000 && address < 0x8000) return cx4_read(cart->cx4, address);
      // While the Cx4 holds the bus, the top of banks 00 and 80, where the CPU's vectors lie, is
      // answered by the chip instead of ROM.
      if ((bank == 0x00 || bank == 0x80) && address >= 0xFFC0 && cx4_owns_bus(cart->cx4)) {
        return cx4_read_vector_override(cart->cx4, address);
      }
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      sync_now(cart);
      if (cart_is_dsp1_window(cart, bank, address)) return dsp1_read(cart->dsp1, dsp1_register(cart, address));
      break;
    case kCartSa1:
      sa1_access(cart, bank, address);
      return sa1_cpu_read(cart->sa1, bank, address, 0xFF);
    case kCartSdd1: {
      sync_now(cart);
      if (low_bank && address >= 0x4800 && address <= 0x4807) return sdd1_read(cart->sdd1, address);
      if (bank >= 0xC0) {
        uint8_t value;
        // The decompressor gets the first chance at the upper half; when it declines, `value` is
        // not used and the byte comes through the bank mapping.
        if (address >= 0x8000 && sdd1_cpu_read(cart->sdd1, uint32_t(bank) << 16 | address, &value)) return value;
        return sdd1_mmc_read(cart->sdd1, uint32_t(bank) << 16 | address);
      }
      break;
    }
    default:
      break;
  }
  int64_t offset = ram_offset(cart, bank, address);
  if (offset >= 0) return cart->ram[offset];
  return read_rom(cart, bank, address);
}

// Uses the same windows and order as cart_read, so a byte written to RAM is read back at the same
// address. Writes that hit neither a chip nor RAM are dropped, which leaves the ROM buffer
// unchanged.
void cart_write(Cart* cart, uint8_t bank, uint16_t address, uint8_t value) {
  if (!cart || cart->type == kCartNone) return;
  bool low_bank = !(bank & 0x40);
  switch (cart->type) {
    case kCartSuperFx:
      if (low_bank && address >= 0x3000 && address < 0x3300) {
        superfx_cpu_write_io(cart->superfx, address, value);
      } else if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1) {
        superfx_cpu_write_ram(cart->superfx, uint32_t(bank & 1) << 16 | address, value);
      } else if (low_bank && address >= 0x6000 && address < 0x8000) {
        superfx_cpu_write_ram(cart->superfx, address & 0x1FFF, value);
      }
      return;
    case kCartCx4:
      sync_now(cart);
      if (low_bank && address >= 0x6000 && address < 0x8000) {
        cx4_write(cart->cx4, address, value);
        return;
      }
      break;
    case kCartDsp1LoRom:
    case kCartDsp1HiRom:
      sync_now(cart);
      if (cart_is_dsp1_window(cart, bank, address)) {
        dsp1_write(cart->dsp1, dsp1_register(cart, address), value);
        return;
      }
      break;
    case kCartSa1:
      // As with reads, the SA-1 first runs up to the access, so that it does not see the new value
      // too early.
      sa1_access(cart, bank, address);
      sa1_cpu_write(cart->sa1, bank, address, value);
      return;
    case kCartSdd1:
      sync_now(cart);
      if (low_bank && address >= 0x4800 && address <= 0x4807) {
        sdd1_write(cart->sdd1, address, value);
        return;
      }
      break;
    default:
      break;
  }
  int64_t offset = ram_offset(cart, bank, address);
  if (offset >= 0) cart->ram[offset] = value;
}
