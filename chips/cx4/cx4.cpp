// Cx4 object: life cycle, the S-CPU's view of data RAM and the register
// file, the data ROM with its optional cross-check file, the snapshot chunk
// and the diagnostics. The clocked core is cx4_core.cpp.
#include "chips/cx4/cx4.h"

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <string>

#include "chips/cx4/cx4_core.h"
#include "platform/file_access.h"

namespace {

constexpr uint32_t k24 = 0xFFFFFF;
constexpr int64_t kBudgetLimit = 332788;  // one field of Cx4 clocks
// Below this the budget cannot fall: a step starts only with budget left,
// and the longest step, a DMA of 65,535 bytes, spends at most 16 clocks a
// byte (ROM and cartridge RAM at the slowest waits).
constexpr int64_t kBudgetFloor = -int64_t(0xFFFF) * (8 + 8);
constexpr uint32_t kDataRomFileBytes = 3072;

// Address bits 10 and 11 both set select the register file; any other pair selects data RAM. In
// the window, $6000-$6BFF and its mirror $7000-$7BFF are RAM, while $6C00-$6FFF and $7C00-$7FFF
// are registers.
inline bool is_data_ram(uint16_t address) { return (address & 0x0C00) != 0x0C00; }

uint8_t byte_of(uint32_t value, uint32_t index) { return uint8_t(value >> (index * 8)); }
// Replaces one byte lane, then cuts the whole value to `mask`. With value 0x123456, index 1 and
// byte 0xAB the result is 0x12AB56; a narrower mask drops bits the target field does not have.
void set_byte(uint32_t& value, uint32_t index, uint8_t byte, uint32_t mask) {
  value = ((value & ~(0xFFu << (index * 8))) | uint32_t(byte) << (index * 8)) & mask;
}

// Leaves the chip halted, with both waits at 3 and the clock position at 0. The cartridge
// pointers, the data ROM, the observer and the diagnostic counters stay, so a reset needs no new
// cx4_load_firmware. After a reset in mid-run the position must be set again with
// cx4_set_master_clock, or the next cx4_sync takes the whole master clock as elapsed time.
void clear_state(Cx4* c) {
  memset(c->cache, 0, sizeof(c->cache));
  memset(c->data_ram, 0, sizeof(c->data_ram));
  c->pb = 0;
  c->pc = 0;
  c->n = c->z = c->c = c->v = c->i = 0;
  c->a = 0;
  c->p = 0;
  c->mul = 0;
  c->mdr = c->rom_reg = c->ram_reg = c->mar = c->dpr = 0;
  memset(c->gpr, 0, sizeof(c->gpr));
  c->lock = c->irq_disable = 0;
  memset(c->vectors, 0, sizeof(c->vectors));
  c->suspend_enable = c->suspend_duration = 0;
  c->cache_enable = c->cache_page = 0;
  c->page_lock[0] = c->page_lock[1] = 0;
  c->page_address[0] = c->page_address[1] = 0;
  c->cache_base = 0;
  c->cache_pb = 0;
  c->cache_pc = 0;
  c->dma_enable = 0;
  c->dma_source = c->dma_target = 0;
  c->dma_length = 0;
  c->bus_enable = c->bus_reading = c->bus_writing = c->bus_countdown = 0;
  c->bus_address = 0;
  memset(c->stack, 0, sizeof(c->stack));
  c->halt = 1;
  c->rom_config = 1;
  c->rom_wait = c->ram_wait = 3;
  c->irq_line = 0;
  c->position = 0;
  c->budget = 0;
  c->remainder = 0;
  c->in_sync = 0;
}

// Also reached by the chip's own DMA and bus writes, since cx4_bus_write passes them on to
// cx4_write.
void report_ram_write(Cx4* c, uint32_t offset, uint8_t value) {
  if (c->observer) c->observer(c->observer_user, 0xFFFFFFFF, offset, 0, value);
}

// ---------------------------------------------------------------------------
// Snapshot chunk

class Chunk {
 public:
  // A cursor that moves forward by what it reads or writes. It does no bounds check: the caller
  // supplies kCx4ChunkBytes bytes, and pack and unpack must move exactly that total.
  explicit Chunk(uint8_t* bytes) : at_(bytes) {}
  template <typename T>
  void put(T value) {
    // Low byte first, whatever the host's byte order: a uint16_t 0x1234 is stored as 34 12. T sets
    // the width in the chunk, so changing a field's type changes the layout.
    for (size_t k = 0; k < sizeof(T); ++k) *at_++ = uint8_t(uint64_t(value) >> (8 * k));
  }
  void put_bytes(const void* data, size_t length) {
    memcpy(at_, data, length);
    at_ += length;
  }
  void zeros(size_t length) {
    memset(at_, 0, length);
    at_ += length;
  }
  template <typename T>
  T get() {
    uint64_t value = 0;
    // The byte is widened before the shift because a 32-bit int could not hold bytes 4 to 7 of a
    // 64-bit field.
    for (size_t k = 0; k < sizeof(T); ++k) value |= uint64_t(*at_++) << (8 * k);
    return T(value);
  }
  void get_bytes(void* data, size_t length) {
    memcpy(data, at_, length);
    at_ += length;
  }
  void skip(size_t length) { at_ += length; }

 private:
  uint8_t* at_;
};

// Offsets of the fields a load must check.
constexpr size_t kControlAt = 1024 + 3072 + 112;
// Counted from pack's order: four flag bytes and 32 vector bytes come before the ROM wait, hence
// 36. kControlAt itself skips 1024 bytes of cache, 3072 of data RAM and 112 of registers. Moving
// or adding a field in pack shifts these offsets.
constexpr size_t kRomWaitAt = kControlAt + 36;
constexpr size_t kRamWaitAt = kRomWaitAt + 1;
constexpr size_t kCachePageAt = kControlAt + 41;
constexpr size_t kBusCountdownAt = kControlAt + 79;
// The chunk ends with the 8-byte budget and the 4-byte remainder, so both are found from its end.
constexpr size_t kBudgetAt = kCx4ChunkBytes - 12;
constexpr size_t kRemainderAt = kCx4ChunkBytes - 4;

// Writes the chip state in a fixed order that unpack must mirror field by field, padding included.
// The clock position is not here; it travels through cx4_saveload_clock. The data ROM and the
// diagnostics are not saved either.
void pack(const Cx4* c, uint8_t* bytes) {
  Chunk o(bytes);
  for (const auto& page : c->cache)
    for (uint16_t word : page) o.put(word);
  o.put_bytes(c->data_ram, sizeof(c->data_ram));

  o.put(c->pb);
  o.put(c->pc);
  o.put(c->n);
  o.put(c->z);
  o.put(c->c);
  o.put(c->v);
  o.put(c->i);
  o.put(c->a);
  o.put(c->p);
  o.zeros(2);
  o.put(c->mul);
  o.put(c->mdr);
  o.put(c->rom_reg);
  o.put(c->ram_reg);
  o.put(c->mar);
  o.put(c->dpr);
  for (uint32_t r : c->gpr) o.put(r);
  o.zeros(4);

  o.put(c->lock);
  o.put(c->halt);
  o.put(c->irq_disable);
  o.put(c->rom_config);
  o.put_bytes(c->vectors, sizeof(c->vectors));
  o.put(c->rom_wait);
  o.put(c->ram_wait);
  o.put(c->suspend_enable);
  o.put(c->suspend_duration);
  o.put(c->cache_enable);
  o.put(c->cache_page);
  o.put(c->page_lock[0]);
  o.put(c->page_lock[1]);
  o.put(c->page_address[0]);
  o.put(c->page_address[1]);
  o.put(c->cache_base);
  o.put(c->cache_pb);
  o.put(c->cache_pc);
  o.zeros(1);
  o.put(c->dma_enable);
  o.zeros(3);
  o.put(c->dma_source);
  o.put(c->dma_target);
  o.put(c->dma_length);
  o.zeros(2);
  o.put(c->bus_enable);
  o.put(c->bus_reading);
  o.put(c->bus_writing);
  o.put(c->bus_countdown);
  o.put(c->bus_address);

  for (uint32_t e : c->stack) o.put(e);
  o.put(c->irq_line);
  o.put(c->budget);
  // cx4_sync keeps the remainder below kCx4MasterHz, the same bound chunk_valid checks on load.
  o.put(uint32_t(c->remainder));
}

uint32_t read_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Values that index tables or bound the clock loop; anything else loads as
// it stands (kept to its width).
bool chunk_valid(const uint8_t* bytes) {
  // The two halves are joined unsigned and then read as signed, because a saved budget is often
  // negative: a step may spend more clocks than were left.
  int64_t budget = int64_t(uint64_t(read_u32(bytes + kBudgetAt)) | uint64_t(read_u32(bytes + kBudgetAt + 4)) << 32);
  // The page indexes a two-page cache, the waits are three-bit fields, and a bus countdown starts
  // at wait + 1, so 8 is its maximum. The budget bounds keep a damaged chunk from making the clock
  // loop run, or stand still, for an enormous time.
  return bytes[kCachePageAt] <= 1 && bytes[kRomWaitAt] <= 7 && bytes[kRamWaitAt] <= 7 &&
         bytes[kBusCountdownAt] <= 8 && read_u32(bytes + kRemainderAt) < kCx4MasterHz && budget <= kBudgetLimit &&
         budget >= kBudgetFloor;
}

// Turns any nonzero byte into 1. Register reads shift some flags into place, so a loaded 5 in
// page_lock[1] would otherwise spill into other bits of $7F4C.
uint8_t flag(uint8_t value) { return value != 0; }

// Expects bytes that chunk_valid has accepted: the page, waits, countdown, budget and remainder
// are copied without a check. Other fields are cut to their width, which later code relies on when
// it shifts or indexes with them.
void unpack(Cx4* c, uint8_t* bytes) {
  Chunk in(bytes);
  for (auto& page : c->cache)
    for (uint16_t& word : page) word = in.get<uint16_t>();
  in.get_bytes(c->data_ram, sizeof(c->data_ram));

  c->pb = in.get<uint16_t>() & 0x7FFF;
  c->pc = in.get<uint8_t>();
  c->n = flag(in.get<uint8_t>());
  c->z = flag(in.get<uint8_t>());
  c->c = flag(in.get<uint8_t>());
  c->v = flag(in.get<uint8_t>());
  c->i = flag(in.get<uint8_t>());
  c->a = in.get<uint32_t>() & k24;
  c->p = in.get<uint16_t>() & 0x7FFF;
  in.skip(2);
  // The product register is 48 bits wide, read by programs as two 24-bit halves.
  c->mul = in.get<uint64_t>() & 0xFFFFFFFFFFFFull;
  c->mdr = in.get<uint32_t>() & k24;
  c->rom_reg = in.get<uint32_t>() & k24;
  c->ram_reg = in.get<uint32_t>() & k24;
  c->mar = in.get<uint32_t>() & k24;
  c->dpr = in.get<uint32_t>() & k24;
  for (uint32_t& r : c->gpr) r = in.get<uint32_t>() & k24;
  in.skip(4);

  c->lock = flag(in.get<uint8_t>());
  c->halt = flag(in.get<uint8_t>());
  c->irq_disable = flag(in.get<uint8_t>());
  c->rom_config = flag(in.get<uint8_t>());
  in.get_bytes(c->vectors, sizeof(c->vectors));
  c->rom_wait = in.get<uint8_t>();
  c->ram_wait = in.get<uint8_t>();
  c->suspend_enable = flag(in.get<uint8_t>());
  c->suspend_duration = in.get<uint8_t>();
  c->cache_enable = flag(in.get<uint8_t>());
  c->cache_page = in.get<uint8_t>();
  c->page_lock[0] = flag(in.get<uint8_t>());
  c->page_lock[1] = flag(in.get<uint8_t>());
  // Restored together with the cache words, so a page that was loaded when the state was saved
  // still counts as a hit.
  c->page_address[0] = in.get<uint32_t>() & k24;
  c->page_address[1] = in.get<uint32_t>() & k24;
  c->cache_base = in.get<uint32_t>() & k24;
  c->cache_pb = in.get<uint16_t>() & 0x7FFF;
  c->cache_pc = in.get<uint8_t>();
  in.skip(1);
  c->dma_enable = flag(in.get<uint8_t>());
  in.skip(3);
  c->dma_source = in.get<uint32_t>() & k24;
  c->dma_target = in.get<uint32_t>() & k24;
  c->dma_length = in.get<uint16_t>();
  in.skip(2);
  c->bus_enable = flag(in.get<uint8_t>());
  c->bus_reading = flag(in.get<uint8_t>());
  c->bus_writing = flag(in.get<uint8_t>());
  c->bus_countdown = in.get<uint8_t>();
  c->bus_address = in.get<uint32_t>() & k24;

  // An entry is a 15-bit program bank above an 8-bit PC, 23 bits in all.
  for (uint32_t& e : c->stack) e = in.get<uint32_t>() & 0x7FFFFF;
  c->irq_line = flag(in.get<uint8_t>());
  c->budget = in.get<int64_t>();
  c->remainder = in.get<uint32_t>();
}

// ---------------------------------------------------------------------------
// Data ROM cross-check

// False when the file cannot be opened or read (anything but a regular file) or is
// short; a complete file ends the search.
bool verify_against_file(Cx4* c, const char* path) {
  const int fd = platform_file_open_regular(path);  // never waits on a FIFO or device
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; it needs closing
    // by hand just when fdopen fails.
    if (fd >= 0) close(fd);
    return false;
  }
  uint8_t bytes[kDataRomFileBytes];
  // An element size of 1 makes the result a byte count, which the message for a short file prints.
  // A longer file passes, with its first 3072 bytes used.
  size_t got = fread(bytes, 1, sizeof(bytes), f);
  bool error = ferror(f) != 0;
  fclose(f);
  if (error) return false;
  if (got < kDataRomFileBytes) {
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 — ignoring\n", path, unsigned(got));
    return false;
  }
  uint32_t differ = 0, first = 0;
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t file = uint32_t(bytes[i * 3]) | uint32_t(bytes[i * 3 + 1]) << 8 | uint32_t(bytes[i * 3 + 2]) << 16;
    // The post-increment lets `first` be set at the first difference alone, while `differ` goes on
    // counting.
    if (file != c->data_rom[i] && differ++ == 0) first = i;
  }
  if (!differ) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return true;
  }
  uint32_t synth = c->data_rom[first];
  uint32_t file = uint32_t(bytes[first * 3]) | uint32_t(bytes[first * 3 + 1]) << 8 | uint32_t(bytes[first * 3 + 2]) << 16;
  fprintf(stderr,
          "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n"
          "[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
          "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n"
          "[cx4] This means the closed-form model is wrong on this platform's\n"
          "[cx4] libm — please report it; see tests/test_cx4_datarom.\n\n",
          differ, path, first, synth, file);
  // The file replaces the whole table, not just the entries that differ.
  for (uint32_t i = 0; i < 1024; ++i)
    c->data_rom[i] = uint32_t(bytes[i * 3]) | uint32_t(bytes[i * 3 + 1]) << 8 | uint32_t(bytes[i * 3 + 2]) << 16;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

Cx4* cx4_create(uint8_t* rom, uint32_t rom_size, uint8_t* ram, uint32_t ram_size) {
  Cx4* c = new (std::nothrow) Cx4{};
  if (!c) return nullptr;
  c->rom = rom;
  // A null pointer forces the size to 0, so the pair stays consistent even when the caller passes
  // a size with no memory.
  c->rom_size = rom ? rom_size : 0;
  c->ram = ram;
  c->ram_size = ram ? ram_size : 0;
  clear_state(c);
  return c;
}

void cx4_reset(Cx4* cx4) {
  if (cx4) clear_state(cx4);
}

void cx4_set_master_clock(Cx4* cx4, uint64_t master_clock) {
  if (cx4) cx4->position = master_clock;
}

void cx4_destroy(Cx4* cx4) { delete cx4; }

// Fills eight 128-entry spans: reciprocals (0-255), square roots (256-511), then sine, arcsine,
// tangent and cosine with 128 entries each.
void cx4_synthesize_data_rom(uint32_t table[1024]) {
  for (uint32_t i = 0; i < 256; ++i) {
    // The reciprocal is scaled by 2^23: i = 1 gives 0x800000 and i = 2 gives 0x400000. Entry 0 has
    // no quotient and takes the largest 24-bit value.
    table[i] = i == 0 ? k24 : 0x800000 / i;
    // Exact integer square root of i * 2^40.
    uint64_t square = uint64_t(i) << 40;
    // The floating root is a first guess that the two loops correct by whole steps, so the entry
    // does not depend on rounding. Since the square is i * 2^40, the root is sqrt(i) * 2^20: i = 4
    // gives 0x200000.
    uint64_t root = uint64_t(std::sqrt(double(square)));
    while (root * root > square) --root;
    while ((root + 1) * (root + 1) <= square) ++root;
    table[256 + i] = uint32_t(root);
  }
  for (uint32_t i = 0; i < 128; ++i) {
    // The angle is i * pi / 256, so 128 entries cover 0 up to just below a right angle, where the
    // tangent is still finite.
    const double x = (double(i) * std::numbers::pi) * 0x1p-8;
    table[512 + i] = uint32_t(int64_t(std::floor(std::sin(x) * 16777216.0))) & k24;
    // The factor equals 2^24 / pi. At i = 64 the arcsine of 0.5 is pi / 6, giving 2^24 / 6, or
    // 2796202 after the floor.
    table[640 + i] = uint32_t(int64_t(std::floor(std::asin(double(i) / 128.0) * 5340353.715440872))) & k24;
    // Entry 64 is the tangent of 45 degrees, exactly 1.0. It is fixed by hand because a result a
    // hair below 1 would floor to 0x00FFFF.
    table[768 + i] = i == 64 ? 0x010000 : uint32_t(int64_t(std::floor(std::tan(x) * 65536.0))) & k24;
    int64_t cosine = int64_t(std::floor(std::cos(x) * 16777216.0));
    // cos(0) * 2^24 is 0x1000000, one more than 24 bits hold. Clamping gives 0xFFFFFF, where
    // masking would give 0.
    table[896 + i] = uint32_t(cosine < int64_t(k24) ? cosine : int64_t(k24));
  }
}

// Synthesizes the table before looking for files, so the chip has a usable data ROM whatever the
// search finds. The first complete file ends the search, even when it disagrees with the table.
int cx4_load_firmware(Cx4* cx4, const char* rom_path) {
  if (!cx4) return 0;
  cx4_synthesize_data_rom(cx4->data_rom);
  cx4->data_rom_ready = 1;

  std::string candidates[5];
  int count = 0;
  const char* env = getenv("VARLUNE_CX4_ROM");
  // An empty variable counts as unset.
  if (env && *env) candidates[count++] = env;
  candidates[count++] = "cx4.rom";
  candidates[count++] = "cx4.data.rom";
  candidates[count++] = "firmware/cx4.rom";
  if (rom_path && strlen(rom_path) <= 1007) {
    std::string path(rom_path);
    // Both separators are searched for. "games/a.bin" yields "games/cx4.rom"; a bare file name
    // yields "cx4.rom" in the current directory.
    size_t slash = path.find_last_of("/\\");
    candidates[count++] = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "cx4.rom";
  }
  for (int k = 0; k < count; ++k)
    if (verify_against_file(cx4, candidates[k].c_str())) return 1;
  fputs(
      "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
      "required)\n",
      stderr);
  return 1;
}

// ---------------------------------------------------------------------------
// Snapshot

int cx4_saveload(Cx4* cx4, RtlStateStream* stream) {
  if (!cx4) return 1;
  if (!stream) return 0;
  uint8_t bytes[kCx4ChunkBytes];
  if (rtl_stream_saving(stream)) {
    pack(cx4, bytes);
    rtl_sl(stream, bytes, sizeof(bytes));
    return !rtl_stream_failed(stream);
  }
  // Look before moving: a damaged chunk fails the stream while the chip is
  // still whole (the snapshot's dry run relies on this too).
  uint8_t probe[kCx4ChunkBytes];
  bool checked = false;
  // Peeking is optional. Without it, or when it fails, the check moves to after the bytes have
  // been read.
  if (stream->peek && stream->peek(stream, 0, probe, sizeof(probe))) {
    if (!chunk_valid(probe)) {
      RtlStateStreamFail(stream);
      return 0;
    }
    checked = true;
  }
  // A stream that moves no bytes (the dry run) leaves the current state here.
  pack(cx4, bytes);
  rtl_sl(stream, bytes, sizeof(bytes));
  if (rtl_stream_failed(stream)) return 0;
  if (!checked && !chunk_valid(bytes)) {
    RtlStateStreamFail(stream);
    return 0;
  }
  // The chip changes here for the first time, after each failing path has already returned.
  unpack(cx4, bytes);
  return 1;
}

// Moves just the position; the clock budget and the fractional remainder belong to the chunk of
// cx4_saveload.
int cx4_saveload_clock(Cx4* cx4, RtlStateStream* stream) {
  if (!cx4) return 1;
  if (!stream) return 0;
  rtl_sl(stream, &cx4->position, 8);
  return !rtl_stream_failed(stream);
}

// ---------------------------------------------------------------------------
// S-CPU side

uint8_t cx4_status(const Cx4* c) {
  // Bit 7 means a cache load, DMA or bus access is under way; bit 6 also covers a running program.
  // A halted chip with a DMA pending reads $C0, a plain running one $40.
  const bool busy = c->cache_enable || c->dma_enable || c->bus_enable;
  return uint8_t((c->suspend_enable ? 0x01 : 0) | (c->i ? 0x02 : 0) | (busy || !c->halt ? 0x40 : 0) |
                 (busy ? 0x80 : 0));
}

// The register block decodes without address bit 6: $7FC0-$7FEF are the
// registers of $7F80-$7FAF again, and the 16 bytes past each copy answer 0.
static inline int gpr_byte(uint16_t reg) {
  if (reg < 0x380) return -1;
  // Returns -1 outside the block, a byte index 0-47 inside it, and -2 for the 16 addresses that
  // decode but hold nothing. $7FC0 gives 0, like $7F80, and $7FB0 gives -2.
  unsigned k = reg & 0x3F;
  return k < 0x30 ? int(k) : -2;
}

uint8_t cx4_register_read(const Cx4* c, uint16_t reg) {
  reg &= 0x3FF;
  // Three bytes make one register: $7F85 is byte index 5, so gpr[1], byte 2.
  if (int k = gpr_byte(reg); k != -1) return k < 0 ? 0 : byte_of(c->gpr[k / 3], k % 3);
  if (reg >= 0x360 && reg < 0x380) return c->vectors[reg - 0x360];
  switch (reg) {
    case 0x340: case 0x341: case 0x342: return byte_of(c->dma_source, reg - 0x340);
    case 0x343: case 0x344: return byte_of(c->dma_length, reg - 0x343);
    case 0x345: case 0x346: case 0x347: return byte_of(c->dma_target, reg - 0x345);
    case 0x348: return c->cache_page;
    case 0x349: case 0x34A: case 0x34B: return byte_of(c->cache_base, reg - 0x349);
    case 0x34C: return uint8_t(c->page_lock[0] | c->page_lock[1] << 1);
    case 0x34D: case 0x34E: return byte_of(c->cache_pb, reg - 0x34D);
    case 0x34F: return c->cache_pc;
    case 0x350: return uint8_t(c->rom_wait << 4 | c->ram_wait);
    case 0x351: return c->irq_disable;
    case 0x352: return c->rom_config;
    case 0x358: case 0x35A: return 0;
    default: break;
  }
  if (reg >= 0x353 && reg <= 0x35F) return cx4_status(c);
  return 0;
}

// Some registers act as well as store: the last DMA target byte, the cache page and the program
// counter each start work, and do so just while the chip is halted. Their parameters must be
// written beforehand.
void cx4_register_write(Cx4* c, uint16_t reg, uint8_t value) {
  reg &= 0x3FF;
  if (int k = gpr_byte(reg); k != -1) {
    if (k >= 0) set_byte(c->gpr[k / 3], k % 3, value, k24);
    return;
  }
  if (reg >= 0x360 && reg < 0x380) {
    c->vectors[reg - 0x360] = value;
    return;
  }
  // The address carries the duration: $7F55 gives 0, which suspends until $7F5D is written, $7F56
  // gives 32 clocks and $7F5C gives 224.
  if (reg >= 0x355 && reg <= 0x35C) {
    c->suspend_enable = 1;
    c->suspend_duration = uint8_t((reg - 0x355) * 32);
    return;
  }
  switch (reg) {
    case 0x340: case 0x341: case 0x342: set_byte(c->dma_source, reg - 0x340, value, k24); break;
    case 0x343: case 0x344: {
      // set_byte works on a uint32_t reference, so the 16-bit field goes through a copy.
      uint32_t length = c->dma_length;
      set_byte(length, reg - 0x343, value, 0xFFFF);
      c->dma_length = uint16_t(length);
      break;
    }
    case 0x345: case 0x346: case 0x347:
      set_byte(c->dma_target, reg - 0x345, value, k24);
      // Writing the top target byte starts the transfer, so source, length and the lower target
      // bytes must already be in place.
      if (reg == 0x347 && c->halt) c->dma_enable = 1;
      break;
    case 0x348:
      c->cache_page = value & 1;
      if (c->halt) c->cache_enable = 1;
      break;
    case 0x349: case 0x34A: case 0x34B: set_byte(c->cache_base, reg - 0x349, value, k24); break;
    case 0x34C:
      c->page_lock[0] = value & 1;
      c->page_lock[1] = value >> 1 & 1;
      break;
    case 0x34D: case 0x34E: {
      uint32_t bank = c->cache_pb;
      set_byte(bank, reg - 0x34D, value, 0x7FFF);
      c->cache_pb = uint16_t(bank);
      break;
    }
    case 0x34F:
      c->cache_pc = value;
      // Starts the program at cache_pb:value. A write while a program runs just stores the value.
      if (c->halt) {
        c->halt = 0;
        c->pb = c->cache_pb;
        c->pc = value;
        // The running count doubles as sequence number and slot; masking needs kCx4RunRingSize to
        // be a power of two.
        Cx4RunRingEntry& e = c->run_ring[c->run_ring_count & (kCx4RunRingSize - 1)];
        e = {c->run_ring_count, c->pb, c->pc, 0, c->cache_base};
        c->run_ring_count++;
      }
      break;
    case 0x350:
      c->ram_wait = value & 7;
      c->rom_wait = value >> 4 & 7;
      break;
    case 0x351:
      c->irq_disable = value & 1;
      // Disabling interrupts also withdraws one that is already raised.
      if (c->irq_disable) c->i = c->irq_line = 0;
      break;
    case 0x352: c->rom_config = value & 1; break;
    case 0x353:
      // A lock comes from a DMA between two external areas; dropping that
      // DMA here keeps it from locking the chip again at the next sync.
      if (c->lock) c->dma_enable = 0;
      c->lock = 0;
      // Sets the flag directly instead of calling cx4_halt, so stopping the chip this way raises
      // no interrupt.
      c->halt = 1;
      break;
    case 0x35D: c->suspend_enable = 0; break;
    // Clears the status flag; the interrupt line itself drops through cx4_irq_acknowledge.
    case 0x35E: c->i = 0; break;
    default: break;
  }
}

uint8_t cx4_read(Cx4* cx4, uint16_t address) {
  if (!cx4 || address < 0x6000 || address >= 0x8000) return 0;
  // With the register ranges excluded, the low 12 bits stay below $C00, inside the 3 KiB array.
  if (is_data_ram(address)) return cx4->data_ram[address & 0xFFF];
  return cx4_register_read(cx4, address);
}

void cx4_write(Cx4* cx4, uint16_t address, uint8_t value) {
  if (!cx4 || address < 0x6000 || address >= 0x8000) return;
  if (is_data_ram(address)) {
    cx4->data_ram[address & 0xFFF] = value;
    report_ram_write(cx4, address & 0xFFF, value);
    return;
  }
  cx4_register_write(cx4, address, value);
}

// Writes made through the returned pointer bypass the RAM write observer.
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t address) {
  if (!cx4 || address < 0x6000 || address >= 0x8000 || !is_data_ram(address)) return nullptr;
  return &cx4->data_ram[address & 0xFFF];
}

bool cx4_owns_bus(Cx4* cx4) { return cx4 && (cx4->cache_enable || cx4->dma_enable || cx4->bus_enable); }

uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address) {
  // The low six bits land on registers $7F40-$7F7F: $FFEA becomes $7F6A, which is vectors[10].
  return cx4 ? cx4_register_read(cx4, uint16_t(0x340 + (address & 0x3F))) : 0;
}

int cx4_irq_pending(Cx4* cx4) { return cx4 ? cx4->irq_line : 0; }

void cx4_irq_acknowledge(Cx4* cx4) {
  if (cx4) cx4->irq_line = 0;
}

// Passing a null callback removes the observer. While one is installed, cx4_run uses the general
// step.
void cx4_set_ram_write_observer(Cx4* cx4, Cx4RamWriteObserver callback, void* user) {
  if (!cx4) return;
  cx4->observer = callback;
  cx4->observer_user = user;
}

// ---------------------------------------------------------------------------
// Diagnostics

uint64_t cx4_instructions_executed(Cx4* cx4) { return cx4 ? cx4->instructions : 0; }
int cx4_locked(Cx4* cx4) { return cx4 ? cx4->lock : 0; }
int cx4_firmware_loaded(Cx4* cx4) { return cx4 ? int(cx4->data_rom_ready) : 0; }
uint32_t cx4_run_ring_count(Cx4* cx4) { return cx4 ? cx4->run_ring_count : 0; }

uint32_t cx4_run_ring_copy(Cx4* cx4, Cx4RunRingEntry* out, uint32_t max) {
  if (!cx4 || !out) return 0;
  uint32_t n = cx4->run_ring_count;
  if (n > kCx4RunRingSize) n = kCx4RunRingSize;
  if (n > max) n = max;
  // Unsigned arithmetic finds the oldest entry wanted. With a count of 5000, 4096 slots and max
  // 10, `first` is 4990 and copying starts at slot 894.
  const uint32_t first = cx4->run_ring_count - n;
  for (uint32_t k = 0; k < n; ++k) out[k] = cx4->run_ring[(first + k) & (kCx4RunRingSize - 1)];
  return n;
}

uint32_t cx4_rdrom_hits(Cx4* cx4) { return cx4 ? cx4->rdrom_reads : 0; }
uint32_t cx4_rdrom_block_hits(Cx4* cx4, uint32_t block) { return cx4 && block <= 3 ? cx4->rdrom_block[block] : 0; }

uint32_t cx4_rdrom_distinct(Cx4* cx4) {
  if (!cx4) return 0;
  uint32_t n = 0;
  // One bit per data-ROM index, so the set bits count the distinct entries read.
  for (uint64_t bits : cx4->rdrom_seen) n += uint32_t(std::popcount(bits));
  return n;
}

void cx4_rdrom_index_range(Cx4* cx4, uint32_t* lowest, uint32_t* highest) {
  // Either output pointer may be null; that value is then skipped.
  bool valid = cx4 && cx4->rdrom_range_valid;
  if (lowest) *lowest = valid ? cx4->rdrom_lowest : 0;
  if (highest) *highest = valid ? cx4->rdrom_highest : 0;
}
