#include "ppu/ppu_raster.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ppu/ppu.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/snes.h"

namespace {

// Base picture layout.
constexpr uint32_t kPicRegs = 0;
constexpr uint32_t kPicMemory = 64;
constexpr uint32_t kPicMemorySize = 66592;  // CGRAM, OAM low, OAM high, VRAM
constexpr uint32_t kPicResidue = 66656;
constexpr uint32_t kPicLatches = 42;  // the residue's port-latch part
constexpr uint32_t kPicVramGen = 67612;
constexpr uint32_t kPicOamGen = 67616;

struct RasterField {
  uint8_t picture[kPpuRasterPictureSize];
  uint8_t hdmaen;
  uint8_t pad[3];
  int32_t count;
  int32_t dropped;
  PpuRasterEntry entries[kPpuRasterEntries];
};
static_assert(sizeof(RasterField) == kPpuRasterFieldSize);
static_assert(offsetof(RasterField, count) == kPpuRasterPictureSize + 4);
static_assert(offsetof(RasterField, entries) == kPpuRasterPictureSize + 12);

constexpr uint32_t kStateFields = 24;
static_assert(kStateFields + 2 * kPpuRasterFieldSize == kPpuRasterStateSize);

RasterField s_field[2];
int32_t s_raster_cur = 0;
int32_t s_raster_armed = 0;
int32_t s_raster_have_completed = 0;
int32_t s_raster_memory = 0;
uint8_t s_raster_rendering = 0;
RasterField* s_raster_render = nullptr;
uint64_t s_swapped[2] = {};  // memory blocks that the drawn field swapped in
uint32_t s_render_vram_generation = 0, s_render_oam_generation = 0;
int32_t s_raster_next = 0;
uint8_t s_raster_guest[kPpuRasterPictureSize];
uint8_t s_raster_hdmaen = 0;
uint8_t s_raster_hdmaen_pending = 0;

// Whether a register word is recorded (and accepted in a stored record).
bool taken(uint16_t word, bool picture) {
  const uint16_t r = word & ~0x1000;
  if (r == 0x2000) return picture;
  if (word & 0x8000) return picture && r >= 0xA138 && r <= 0xA13B;
  if (r == 0x420C) return true;
  if (r < 0x2100 || r > 0x2133) return false;
  if (picture) return true;
  // Register mode restores no memory, so the ports that only feed memory stay out.
  return !(r == 0x2104 || (r >= 0x2115 && r <= 0x2119) || r == 0x2121 || r == 0x2122);
}

// Everything of the picture but the memories, which the callers fill or zero.
void picture_get_registers(const Ppu* ppu, uint8_t* pic, bool memory) {
  memcpy(pic + kPicRegs, &ppu->regs, sizeof(ppu->regs));
  uint8_t residue[kPpuRbResidueSize];
  ppu_rb_residue_get(ppu, residue);
  memcpy(pic + kPicResidue, residue, kPicLatches);
  memset(pic + kPicResidue + kPicLatches, 0, kPicVramGen - kPicResidue - kPicLatches);
  const uint32_t vram_generation = memory ? ppu->vram_generation : 0;
  const uint32_t oam_generation = memory ? ppu->oam_generation : 0;
  memcpy(pic + kPicVramGen, &vram_generation, 4);
  memcpy(pic + kPicOamGen, &oam_generation, 4);
}

void picture_get(const Ppu* ppu, uint8_t* pic, bool memory) {
  picture_get_registers(ppu, pic, memory);
  if (memory) memcpy(pic + kPicMemory, ppu->cgram, kPicMemorySize);
  else memset(pic + kPicMemory, 0, kPicMemorySize);
}

// Drawing a field swaps in only the blocks of memory that differ from the
// live ones, keeping the live blocks aside, and swaps them back at the end.
constexpr uint32_t kSwapBlock = 1024;
constexpr uint32_t kSwapBlocks = (kPicMemorySize + kSwapBlock - 1) / kSwapBlock;
static_assert(kSwapBlocks <= 128);

inline uint32_t swap_block_size(uint32_t block) {
  const uint32_t at = block * kSwapBlock;
  return kPicMemorySize - at < kSwapBlock ? kPicMemorySize - at : kSwapBlock;
}

// Everything of the picture but the memories.
void picture_set_registers(Ppu* ppu, const uint8_t* pic) {
  memcpy(&ppu->regs, pic + kPicRegs, sizeof(ppu->regs));
  // The sprite history is not part of the picture: keep the PPU's own.
  uint8_t residue[kPpuRbResidueSize];
  ppu_rb_residue_get(ppu, residue);
  memcpy(residue, pic + kPicResidue, kPicLatches);
  ppu_rb_residue_set(ppu, residue);
  memcpy(&ppu->vram_generation, pic + kPicVramGen, 4);
  memcpy(&ppu->oam_generation, pic + kPicOamGen, 4);
  ppu->brightness_cache = 0xFF;  // no brightness matches: the colour tables are rebuilt
}

PpuRbResidue picture_latches(const uint8_t* pic) {
  PpuRbResidue r;
  memset(&r, 0, sizeof(r));
  memcpy(&r, pic + kPicResidue, kPicLatches);
  return r;
}

void start_field(RasterField* f, const Ppu* ppu) {
  picture_get(ppu, f->picture, s_raster_memory != 0);
  f->hdmaen = g_varlune_last_hdmaen;
  f->pad[0] = f->pad[1] = f->pad[2] = 0;
  f->count = 0;
  f->dropped = 0;
}

void begin(Ppu* ppu, bool picture) {
  if (s_guest_scope || !ppu) return;
  s_raster_rendering = 0;
  if (s_raster_armed && (s_raster_memory != 0) == picture) return;
  s_raster_memory = picture ? 1 : 0;
  s_raster_armed = 1;
  s_raster_cur = 0;
  s_raster_have_completed = 0;
  start_field(&s_field[0], ppu);
}

RasterField* field_to_draw() { return s_raster_have_completed ? &s_field[s_raster_cur ^ 1] : &s_field[s_raster_cur]; }

void apply_entry(Ppu* ppu, const PpuRasterEntry& e) {
  if (e.reg == 0x420C) {
    s_raster_hdmaen = e.value;
    s_raster_hdmaen_pending = 1;
    return;
  }
  const uint8_t source = g_ppu_wlog_src, busy = s_replay_vram_busy;
  g_ppu_wlog_src = kPpuSrcReplay;
  s_replay_vram_busy = (e.reg >> 12) & 1;
  const uint16_t r = e.reg & ~0x1000;
  if (r == 0x2000) ppu_lineZeroWork(ppu);
  else if (r & 0x8000) ppu_read(ppu, static_cast<uint8_t>(r));
  else ppu_write(ppu, static_cast<uint8_t>(r), e.value);
  g_ppu_wlog_src = source;
  s_replay_vram_busy = busy;
}

inline uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

inline void wr32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Appends text while `reserve` more bytes (the closing characters and the
// terminator) still fit after it; a piece that does not fit is left out whole.
struct JsonOut {
  char* buf;
  size_t size;
  size_t len;
  bool put(const char* text, size_t reserve) {
    const size_t n = strlen(text);
    if (len + n + reserve + 1 > size) return false;
    memcpy(buf + len, text, n);
    len += n;
    buf[len] = 0;
    return true;
  }
};

// One field member; `limit` bounds where entries may go, `reserve` is what the
// callers still have to close after the member.
void dump_field(JsonOut* out, const char* name, const RasterField& f, size_t limit, size_t reserve) {
  PpuRegisters regs;
  memcpy(&regs, f.picture + kPicRegs, sizeof(regs));
  char text[320];
  snprintf(text, sizeof(text),
           ",\"%s\":{\"count\":%d,\"dropped\":%u,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\",\"tmw\":"
           "\"0x%02X\",\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
           name, f.count, static_cast<unsigned>(f.dropped), regs.inidisp, regs.tm, regs.tmw,
           regs.cgadsub, regs.bg_hofs[0], regs.bg_vofs[0]);
  if (!out->put(text, reserve + 2)) return;
  const int count = f.count < 0 ? 0 : f.count > kPpuRasterEntries ? kPpuRasterEntries : f.count;
  for (int i = 0; i < count; ++i) {
    if (out->len + 64 > limit) break;
    const PpuRasterEntry& e = f.entries[i];
    const unsigned beam = e.field_line < 37 ? e.field_line + 225u : e.field_line - 37u;
    snprintf(text, sizeof(text), "%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "", beam, e.reg,
             e.value);
    if (!out->put(text, reserve + 2)) break;
  }
  out->put("]}", reserve);
}

}  // namespace

int ppu_rasterFieldLine(int beam_line) {
  if (beam_line < 0) return 37;
  if (beam_line <= 224) return beam_line + 37;
  return beam_line <= 261 ? beam_line - 225 : 36;
}

void ppu_rasterBegin(Ppu* ppu) { begin(ppu, false); }

void ppu_rasterBeginPicture(Ppu* ppu) { begin(ppu, true); }

void ppu_rasterFieldBoundary() {
  if (s_guest_scope || !s_raster_armed || !g_snes || !g_snes->ppu) return;
  s_raster_rendering = 0;
  s_raster_cur ^= 1;
  s_raster_have_completed = 1;
  start_field(&s_field[s_raster_cur], g_snes->ppu);
}

void ppu_rasterRecord(uint16_t reg_word, int beam_line, uint8_t value) {
  if (s_guest_scope || !s_raster_armed || s_raster_rendering || g_ppu_wlog_src == kPpuSrcReplay) return;
  if (!taken(reg_word, s_raster_memory != 0)) return;
  RasterField& f = s_field[s_raster_cur];
  if (f.count >= kPpuRasterEntries) {
    f.dropped++;
    return;
  }
  PpuRasterEntry& e = f.entries[f.count++];
  e.field_line = static_cast<uint16_t>(ppu_rasterFieldLine(beam_line));
  e.reg = reg_word;
  e.value = value;
  e.pad = 0;
}

bool ppu_rasterReplayReady() { return s_raster_armed && field_to_draw()->dropped == 0; }

void ppu_rasterRenderBegin(Ppu* ppu) {
  if (!s_raster_armed || !ppu) return;
  picture_get_registers(ppu, s_raster_guest, s_raster_memory != 0);
  RasterField* f = field_to_draw();
  if (s_raster_memory) {
    if (f->dropped) return;
    uint8_t* const live = reinterpret_cast<uint8_t*>(ppu->cgram);
    const uint8_t* const field = f->picture + kPicMemory;
    uint8_t* const kept = s_raster_guest + kPicMemory;
    s_swapped[0] = s_swapped[1] = 0;
    for (uint32_t b = 0; b < kSwapBlocks; ++b) {
      const uint32_t at = b * kSwapBlock, n = swap_block_size(b);
      if (!memcmp(live + at, field + at, n)) continue;
      memcpy(kept + at, live + at, n);
      memcpy(live + at, field + at, n);
      s_swapped[b >> 6] |= uint64_t{1} << (b & 63);
    }
    picture_set_registers(ppu, f->picture);
    s_render_vram_generation = ppu->vram_generation;
    s_render_oam_generation = ppu->oam_generation;
  } else {
    memcpy(&ppu->regs, f->picture + kPicRegs, sizeof(ppu->regs));
    const PpuRbResidue latches = picture_latches(f->picture);
    ppu->ports.scroll_latch = latches.scroll_latch;
    ppu->ports.hscroll_latch = latches.hscroll_latch;
    ppu->ports.m7_latch = latches.m7_latch;
  }
  s_raster_render = f;
  s_raster_next = 0;
  s_raster_hdmaen_pending = 0;
  s_raster_rendering = 1;
}

void ppu_rasterApplyLine(Ppu* ppu, int beam_line) {
  // Only between Begin and End: outside a replay the entries would land on the live PPU.
  if (beam_line < 0 || !s_raster_armed || !s_raster_render || !s_raster_rendering || !ppu) return;
  const int limit = ppu_rasterFieldLine(beam_line);
  const RasterField& f = *s_raster_render;
  while (s_raster_next < f.count && f.entries[s_raster_next].field_line <= limit)
    apply_entry(ppu, f.entries[s_raster_next++]);
}

void ppu_rasterRenderEnd(Ppu* ppu) {
  if (!s_raster_armed || !s_raster_rendering || !ppu) return;
  s_raster_rendering = 0;
  if (s_raster_memory) {
    // Replayed port writes may have reached blocks that were not swapped: those
    // still equal the field's picture wherever the writes did not land. CGRAM
    // writes bump no generation, so its block is always checked.
    uint8_t* const live = reinterpret_cast<uint8_t*>(ppu->cgram);
    const uint8_t* const field = s_raster_render->picture + kPicMemory;
    const uint8_t* const kept = s_raster_guest + kPicMemory;
    const bool written =
        ppu->vram_generation != s_render_vram_generation || ppu->oam_generation != s_render_oam_generation;
    static_assert(sizeof(ppu->cgram) <= kSwapBlock);
    for (uint32_t b = 0; b < kSwapBlocks; ++b) {
      const uint32_t at = b * kSwapBlock, n = swap_block_size(b);
      if ((s_swapped[b >> 6] >> (b & 63)) & 1) memcpy(live + at, kept + at, n);
      else if ((written || b == 0) && memcmp(live + at, field + at, n)) memcpy(live + at, field + at, n);
    }
    picture_set_registers(ppu, s_raster_guest);
    s_raster_hdmaen_pending = 0;
    return;
  }
  if (s_raster_have_completed) {
    const RasterField& f = s_field[s_raster_cur];
    for (int i = 0; i < f.count; ++i)
      if (f.entries[i].reg != 0x420C) apply_entry(ppu, f.entries[i]);
  }
  const PpuRbResidue live = picture_latches(s_raster_guest);
  ppu->ports.oam_addr = live.oam_addr;
  ppu->ports.oam_high = live.oam_high ? 1 : 0;
  ppu->ports.oam_phase = live.oam_phase ? 1 : 0;
  ppu->ports.oam_latch = live.oam_latch;
}

bool ppu_rasterTakeHdmaen(uint8_t* out) {
  if (!s_raster_hdmaen_pending) return false;
  s_raster_hdmaen_pending = 0;
  if (out) *out = s_raster_hdmaen;
  return true;
}

void ppu_rasterReset() {
  if (s_guest_scope) return;
  s_raster_armed = 0;
  s_raster_have_completed = 0;
  s_raster_rendering = 0;
  s_raster_render = nullptr;
  s_raster_hdmaen_pending = 0;
  s_raster_memory = 0;
}

uint32_t ppu_rasterStateSize() { return kPpuRasterStateSize; }

bool ppu_rasterStateValid(const uint8_t* buffer, size_t length) {
  if (!buffer || length != kPpuRasterStateSize) return false;
  if (memcmp(buffer, "PJR2", 4) != 0 || rd32(buffer + 4) != kPpuRasterStateSize) return false;
  for (int k = 0; k < 4; ++k)
    if (rd32(buffer + 8 + 4 * k) > 1) return false;
  const bool picture = rd32(buffer + 20) != 0;
  for (int n = 0; n < 2; ++n) {
    const uint8_t* f = buffer + kStateFields + n * kPpuRasterFieldSize;
    const int32_t count = static_cast<int32_t>(rd32(f + offsetof(RasterField, count)));
    const int32_t dropped = static_cast<int32_t>(rd32(f + offsetof(RasterField, dropped)));
    // A negative count or dropped count comes only from a damaged record.
    if (count < 0 || count > kPpuRasterEntries || dropped < 0) return false;
    if (picture && dropped != 0) return false;
    const uint8_t* entries = f + offsetof(RasterField, entries);
    for (int i = 0; i < count; ++i) {
      PpuRasterEntry e;
      memcpy(&e, entries + i * sizeof(PpuRasterEntry), sizeof(e));
      if (e.field_line > 261 || !taken(e.reg, picture)) return false;
    }
    // Entries past the count are stored as zeros: anything else means the
    // count itself was changed.
    static const uint8_t kZeros[4096] = {};
    const uint8_t* end = f + kPpuRasterFieldSize;
    for (const uint8_t* p = entries + size_t(count) * sizeof(PpuRasterEntry); p < end; p += sizeof(kZeros)) {
      const size_t n = size_t(end - p) < sizeof(kZeros) ? size_t(end - p) : sizeof(kZeros);
      if (memcmp(p, kZeros, n) != 0) return false;
    }
  }
  return true;
}

namespace {

// A field's stored bytes up to its last entry; the rest of its room is zeros.
size_t field_used_bytes(int32_t count) {
  return offsetof(RasterField, entries) + sizeof(PpuRasterEntry) * size_t(count);
}

}  // namespace

// Written straight into the stream: the unused room of the entry tables, most
// of the record, goes in as zeros without passing through a copy.
bool ppu_rasterStateSave(RtlStateStream* stream) {
  if (!stream || s_raster_rendering) return false;
  if (s_raster_armed && s_raster_memory) {
    if (s_field[s_raster_cur].dropped) return false;
    if (s_raster_have_completed && s_field[s_raster_cur ^ 1].dropped) return false;
  }
  uint8_t head[kStateFields] = {};
  memcpy(head, "PJR2", 4);
  wr32(head + 4, kPpuRasterStateSize);
  wr32(head + 8, s_raster_armed ? static_cast<uint32_t>(s_raster_cur) : 0);
  wr32(head + 12, s_raster_armed ? 1 : 0);
  wr32(head + 16, s_raster_armed && s_raster_have_completed ? 1 : 0);
  wr32(head + 20, s_raster_memory ? 1 : 0);
  rtl_sl(stream, head, kStateFields);
  for (int n = 0; n < 2; ++n) {
    size_t used = 0;
    if (s_raster_armed && (n == s_raster_cur || s_raster_have_completed)) {
      used = field_used_bytes(s_field[n].count);
      rtl_sl(stream, &s_field[n], used);
    }
    rtl_sl_zeros(stream, kPpuRasterFieldSize - used);
  }
  return !rtl_stream_failed(stream);
}

bool ppu_rasterStateLoad(RtlStateStream* stream) {
  if (!stream) return false;
  // Memory images are checked where they lie; other streams through a copy.
  std::unique_ptr<uint8_t[]> buffer;
  const uint8_t* b = rtl_stream_load_view(stream, kPpuRasterStateSize);
  if (!b) {
    buffer.reset(new (std::nothrow) uint8_t[kPpuRasterStateSize]);
    if (!buffer) return false;
    memset(buffer.get(), 0, kPpuRasterStateSize);
    rtl_sl(stream, buffer.get(), kPpuRasterStateSize);
    b = buffer.get();
  }
  if (rtl_stream_failed(stream) || !ppu_rasterStateValid(b, kPpuRasterStateSize)) return false;
  for (int n = 0; n < 2; ++n) {
    // Past its count a valid field is zeros.
    const uint8_t* f = b + kStateFields + n * kPpuRasterFieldSize;
    const size_t used = field_used_bytes(static_cast<int32_t>(rd32(f + offsetof(RasterField, count))));
    memcpy(&s_field[n], f, used);
    memset(reinterpret_cast<uint8_t*>(&s_field[n]) + used, 0, kPpuRasterFieldSize - used);
  }
  s_raster_cur = static_cast<int32_t>(rd32(b + 8));
  s_raster_armed = static_cast<int32_t>(rd32(b + 12));
  s_raster_have_completed = static_cast<int32_t>(rd32(b + 16));
  s_raster_memory = static_cast<int32_t>(rd32(b + 20));
  s_raster_hdmaen_pending = 0;
  s_raster_next = 0;
  s_raster_rendering = 0;
  s_raster_render = nullptr;
  return true;
}

int ppu_rasterDebugDump(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  JsonOut out{buffer, size, 0};
  char head[64];
  snprintf(head, sizeof(head), "{\"armed\":%d,\"have_completed\":%d", s_raster_armed, s_raster_have_completed);
  if (!out.put(head, 1)) {
    out.put("{}", 0);
    return static_cast<int>(out.len);
  }
  // Room for both fields: each gets its header; the completed one's entries
  // stop at half of what remains.
  const size_t remaining = size - out.len;
  if (remaining >= 264) {
    const size_t half = out.len + (remaining - 8) / 2;
    dump_field(&out, "completed", s_field[s_raster_cur ^ 1], half, 1);
    dump_field(&out, "recording", s_field[s_raster_cur], size, 1);
  }
  out.put("}", 0);
  return static_cast<int>(out.len);
}
