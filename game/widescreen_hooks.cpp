/*
 * Stretches the game's sprite, shot, despawn and spawn limits beyond the 4:3 picture through hooks
 * on single instructions of its code. The install functions attach them, most after comparing the
 * ROM bytes, and GorvWsHooksNextFrame hands over the frame's margins. The comparison hooks run
 * just before a test and replace A with a value that forces its outcome; with a margin of zero
 * they leave A alone. The spawner hook places objects from level records in the side columns and
 * tracks them until the game's own range reaches them. All state is in `s`; its Spawner part is
 * what rollback saves.
 */
#include "game/widescreen_hooks.h"

#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "ppu/ppu.h"
#include "ppu/widescreen/ppu_widescreen.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

namespace {

constexpr uint32_t kPieceCmpPc[4] = {0xC03F6B, 0xC03FDF, 0xC0404D, 0xC040C7};
constexpr uint8_t kPieceCmpCode[3] = {0xC9, 0x0F, 0x01};  // CMP #$010F

// `value` is the operand of the CMP at `pc`, used both to verify the code and to rebuild the test
// with a margin.
struct VisibleCmp {
  uint32_t pc;
  uint16_t value;
};
constexpr VisibleCmp kVisibleCmp[3] = {{0xC03C7F, 0x0200}, {0xC03CAB, 0x0140}, {0xC03CD1, 0x0180}};

// The check starts at the LDX; the hook sits two bytes later on the STX, where X is loaded but not
// yet stored.
constexpr uint32_t kVisibleFlagCheckPc = 0xC03CE5;
constexpr uint8_t kVisibleFlagCode[4] = {0xA2, 0x81, 0x86, 0x0E};  // LDX #$81, STX $0E
constexpr uint32_t kVisibleFlagPc = 0xC03CE7;
constexpr uint32_t kOamWritePc = 0xC04106;
constexpr uint32_t kShotPc = 0xC15027;
constexpr uint8_t kShotCode[3] = {0x29, 0x00, 0xFF};  // AND #$FF00
constexpr uint32_t kSpawnerPc = 0xC134AC;
// The check starts at the ADC; the hook sits three bytes later on the CMP, so A already includes
// the $48.
constexpr uint32_t kCullCheckPc = 0xC100F9;
constexpr uint8_t kCullCode[6] = {0x69, 0x48, 0x00, 0xC9, 0x90, 0x01};  // ADC #$0048, CMP #$0190
constexpr uint32_t kCullPc = 0xC100FC;
constexpr uint32_t kDeleteLogPc = 0xC108DE;

struct Pool {
  uint16_t first, end, size;
};
// Indexed by object class. The slots run from `first` up to but not including `end`: class 0 has
// 0x300 / 0x30 = 16. Class 2 is an empty range and never yields a slot.
constexpr Pool kPools[4] = {{0x16C0, 0x19C0, 0x30}, {0x10C0, 0x15C0, 0x20}, {0, 0, 0}, {0x19C0, 0x1DC0, 0x40}};

// The game's work-RAM layout.
constexpr uint16_t kCameraX = 0x1DC5, kCameraY = 0x1DC8;
constexpr uint16_t kBg1CameraX = 0x1DDF, kBg1CameraY = 0x1DE1;
constexpr uint16_t kOamSlot = 0x00DC, kOamX = 0x0004;
constexpr uint16_t kOamBuffer = 0x0700;
constexpr uint16_t kColumnIndex = 0xF000, kRowIndex = 0xF300, kRowList = 0xF200, kRowRecordBase = 0xF500;
// Object slot fields.
constexpr int kSlotX = 0x05, kSlotY = 0x08, kSlotType = 0x0A, kSlotParam = 0x0B, kSlotRecord = 0x0C;
// Level record fields; records are 8 bytes apart in a column.
constexpr int kRecClass = 1, kRecType = 2, kRecParam = 3, kRecX = 4, kRecY = 6, kRecStride = 8;
// A record at $FFF8 ends exactly at the end of the bank.
constexpr uint16_t kRecordFirst = 0x2000, kRecordLast = 0xFFF8;

constexpr int kMaxTracked = 96;
constexpr int kColumnRecordLimit = 256;
constexpr uint32_t kNativeOnlyFrames = 8;
// As a position this lies outside the view, so an object that vanishes before it was first
// measured does not count as killed in view.
constexpr int kNotSeen = 0x7FFF;

// One object placed here. `zero` fills the gap at the end so that the struct has no padding.
struct Tracked {
  uint32_t spawn_frame;
  uint16_t record, record_x, slot;
  int16_t rel_x, rel_y;
  uint8_t kept, object_class, type;
  uint8_t zero[3];
};

// What a rollback image carries: everything the spawner decides by, and
// nothing a diagnostic switch changes. No padding, so that equal states give
// equal images (netplay peers compare them).
struct Spawner {
  Tracked tracked[kMaxTracked];
  int32_t tracked_count;
  uint32_t frame_counter;
  uint32_t last_hook_frame;
  // -1 means no earlier pass, which makes the next one a full pass.
  int32_t last_hook_step = -1;
  uint8_t native_only[4][256];
};
static_assert(std::has_unique_object_representations_v<Spawner>);

struct Hooks {
  GorvWsWidening w;
  Spawner spawner;
  uint64_t generation;
  bool generation_known;
  // The D register of an object visible through the margin alone. D has 16 bits, so -1 matches
  // none.
  int32_t margin_only_d = -1;
  // The whole 16-bit X of each sprite, kept because OAM has room for 9 bits only.
  uint16_t oam_full_x[128];
  uint8_t oam_full_x_set[128];
  FILE* log;
  uint8_t log_live[4][64];  // the object log's last word on each slot
  bool spawn_objects = true;
};
Hooks s;

// Addresses wrap within the first 64 KiB of work RAM, bank $7E.
inline uint8_t ram8(uint32_t address) { return g_ram[address & 0xFFFF]; }
inline uint16_t ram16(uint32_t address) { return uint16_t(ram8(address) | ram8(address + 1) << 8); }
// A word of an object slot: the pools lie far below the end of bank $7E, so
// it never wraps and loads as one (two byte loads chain on every entry).
inline uint16_t slot16(uint16_t slot, int field) {
  uint16_t v;
  memcpy(&v, g_ram + slot + field, 2);
  return v;
}
inline void put8(uint32_t address, uint8_t value) { g_ram[address & 0xFFFF] = value; }
inline void put16(uint32_t address, uint16_t value) {
  put8(address, uint8_t(value));
  put8(address + 1, uint8_t(value >> 8));
}

// Whether the cartridge image holds `code` at the guest address.
bool code_is(uint32_t address, const uint8_t* code, size_t length) {
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || !cart->rom) return false;
  // Maps a $C0-$FF bank address to its image offset: $C03F6B becomes 0x003F6B.
  const uint32_t offset = address & 0x3FFFFF;
  // Comparing with the room left avoids a sum that could wrap.
  if (offset > cart->rom_size || length > cart->rom_size - offset) return false;
  return memcmp(cart->rom + offset, code, length) == 0;
}

bool add(uint32_t pc, PreOpcodeHook hook) { return interp_bridge_add_pre_opcode_hook(pc, hook); }

inline bool d_within(const CpuState* cpu, uint16_t low, uint16_t high) { return cpu->D >= low && cpu->D <= high; }

void write_object_log() {
  const uint16_t cam_x = ram16(kCameraX), cam_y = ram16(kCameraY);
  for (int c : {0, 1, 3}) {
    const Pool& p = kPools[c];
    int index = 0;
    for (uint32_t slot = p.first; slot < p.end && index < 64; slot += p.size, ++index) {
      const bool live = ram16(slot) != 0;
      // Prints a slot only when it turns live or free, not on every frame.
      if (uint8_t(live) == s.log_live[c][index]) continue;
      s.log_live[c][index] = live;
      const uint8_t type = ram8(slot + kSlotType);
      const uint16_t pointer = ram16(slot + kSlotRecord);
      // The slot's pointer is reported as a record only if class and type there agree with the
      // slot; otherwise the log shows 0000.
      const bool named = live && (pointer >> 8) >= 0xF5 && ram8(pointer + kRecClass) == c &&
                         ram8(pointer + kRecType) == type;
      fprintf(s.log, "%u %c c%d s%04x t%02x.%02x x%d y%d cam%d,%d rec%04x%s\n", s.spawner.frame_counter,
              live ? '+' : '-', c, slot, type, ram8(slot + kSlotParam), int16_t(ram16(slot + kSlotX) - cam_x),
              int16_t(ram16(slot + kSlotY) - cam_y), cam_x, cam_y, named ? pointer : 0, live ? "" : " gone");
    }
  }
}

// This frame's ranges by record X: inner the game's own spawner covers,
// far beyond every side column.
struct Ranges {
  int inner_lo, inner_hi;
  int far_lo, far_hi;
  bool inner(int x) const { return x >= inner_lo && x < inner_hi; }
  bool far(int x) const { return x >= far_hi || x < far_lo; }
};

// A tracked object no longer in its slot; false when the entry goes.
bool keep_gone(Tracked& e, const Ranges& r) {
  const bool inner_or_far = r.inner(e.record_x) || r.far(e.record_x);
  // The mark set on a killed object's record is held while the record lies between the two ranges.
  // Clearing it in either range lets the record spawn again.
  if (e.kept) {
    if (!inner_or_far) return true;
    put8(e.record, 0);
    return false;
  }
  if (inner_or_far) return false;
  // The unsigned difference stays right when the frame counter wraps.
  if (s.spawner.frame_counter - e.spawn_frame <= kNativeOnlyFrames) {
    // Gone at once: the game removed it on its own terms; leave the kind to the game.
    s.spawner.native_only[e.object_class & 3][e.type] = 1;
    put8(e.record, 0);
    if (s.log) fprintf(s.log, "native-only class %d type %02x (rec %04x)\n", e.object_class, e.type, e.record);
    return false;
  }
  // Killed in view: hold the record so the game does not bring it back at once.
  if (ram8(e.record) == 0 && e.rel_x >= -s.w.view_margin && e.rel_x < 256 + s.w.view_margin &&
      uint16_t(e.rel_y) <= 223) {
    put8(e.record, 1);
    e.kept = 1;
    return true;
  }
  return false;
}

// Every tracked entry against the slot it was spawned into; an object still
// there only moves on, until the game's own range covers its record.
void maintain_tracked(const Ranges& r, uint16_t cam_x, uint16_t cam_y) {
  Tracked* t = s.spawner.tracked;
  int n = s.spawner.tracked_count;
  for (int i = 0; i < n;) {
    Tracked& e = t[i];
    bool keep;
    // A live slot is not enough: the game may have reused it, so the record pointer must match as
    // well.
    if (slot16(e.slot, 0) != 0 && slot16(e.slot, kSlotRecord) == e.record) {
      e.rel_x = int16_t(slot16(e.slot, kSlotX) - cam_x);
      e.rel_y = int16_t(slot16(e.slot, kSlotY) - cam_y);
      keep = !r.inner(e.record_x);
    } else {
      keep = keep_gone(e, r);
    }
    if (keep) {
      ++i;
    } else {
      e = t[--n];  // the last entry takes its place and is looked at next
    }
  }
  s.spawner.tracked_count = n;
}

// Places the records of one 32-pixel row that lie in the side columns; those between are left to
// the game's spawner.
void spawn_row(int row, int cam_x) {
  if (row < 0 || row > 0x1FFF) return;
  const uint8_t first = ram8(kRowIndex + row / 32), next = ram8(kRowIndex + row / 32 + 1);
  // The index entries are single bytes and may wrap: from 250 to 4 is 10 records.
  const int count = uint8_t(next - first);
  const int lead = s.w.spawn_lead;
  // With the camera at 100, lx is 64 and e is 32; a lead of 64 then takes X 0 to 63 on the left
  // and 416 to 479 on the right.
  const int lx = (cam_x - 32 > 0 ? cam_x - 32 : 0) & ~31;
  const int e = cam_x >= 32 ? 32 : 0;
  for (int j = 0; j < count; ++j) {
    const uint16_t record = uint16_t(ram16(kRowList + 2 * uint8_t(first + j)) + kRowRecordBase);
    if (record < kRecordFirst || record > kRecordLast) continue;
    const int x = ram16(record + kRecX);
    if ((x >= lx - lead && x < lx) || (x >= lx + e + 320 && x < lx + e + 320 + lead)) GorvSpawnEnemyRecord(record);
  }
}

void spawn(uint16_t cam_x, uint16_t cam_y) {
  Spawner& sp = s.spawner;
  const int lead = s.w.spawn_lead;
  const int step = cam_x & ~31;
  // A loaded state or a reset leaves the tracked slots describing another world.
  const uint64_t generation = RtlStateGeneration();
  if (!s.generation_known || generation != s.generation) {
    s.generation = generation;
    s.generation_known = true;
    sp.tracked_count = 0;
    sp.last_hook_step = -1;
  }
  const int moved = step - sp.last_hook_step;
  // Steps are only followed while the camera moves at most 64 pixels between passes no more than
  // two frames apart. Anything else, such as a new level or a jump, starts afresh.
  const bool full = sp.last_hook_step < 0 || sp.frame_counter - sp.last_hook_frame > 2 || moved > 64 || moved < -64;
  sp.last_hook_frame = sp.frame_counter;
  sp.last_hook_step = step;
  if (full) {
    sp.tracked_count = 0;
    // At step 512 with a lead of 64 this fills columns 416 and 448, and the next loop 832 and 864.
    for (int x = step - 32 - lead; x < step - 32; x += 32) GorvSpawnColumn(x, cam_y);
    for (int x = step + 320; x < step + 320 + lead; x += 32) GorvSpawnColumn(x, cam_y);
    return;
  }
  // With the same numbers the game's own range is 512 to 799, and records below 352 or from 960 on
  // are far.
  maintain_tracked({step, step + 288, step - lead - 96, step + lead + 384}, cam_x, cam_y);
  const uint16_t bg1_x = ram16(kBg1CameraX), bg1_y = ram16(kBg1CameraY);
  // A column is due when the two camera positions fall into different 32-pixel steps, and their
  // order tells the side. Just the outermost column is new: 416 or 864 in the example above.
  if (step != (bg1_x & ~31)) GorvSpawnColumn(bg1_x >= cam_x ? step - 32 - lead : step + 288 + lead, cam_y);
  const int row_y = cam_y & ~31;
  if (row_y != (bg1_y & ~31)) spawn_row(bg1_y >= cam_y ? row_y - 32 : row_y + 256, cam_x);
}

}  // namespace

// Call once per frame, before the frame's hooks run: the spawner uses the counter to notice
// skipped frames and to age its objects.
void GorvWsHooksNextFrame(const GorvWsWidening& widening) {
  s.w = widening;
  ++s.spawner.frame_counter;
}

const GorvWsWidening& GorvWsHooksWidening() { return s.w; }

uint32_t GorvWsFrameCounter() { return s.spawner.frame_counter; }

// All code bytes are compared before the first hook goes in, so an unexpected ROM gets none of
// them.
bool GorvWsInstallSpriteHooks() {
  bool expected = code_is(kVisibleFlagCheckPc, kVisibleFlagCode, sizeof(kVisibleFlagCode));
  for (uint32_t pc : kPieceCmpPc) expected = expected && code_is(pc, kPieceCmpCode, sizeof(kPieceCmpCode));
  for (const VisibleCmp& v : kVisibleCmp) {
    const uint8_t code[3] = {0xC9, uint8_t(v.value), uint8_t(v.value >> 8)};
    expected = expected && code_is(v.pc, code, sizeof(code));
  }
  bool ok = expected;
  for (uint32_t pc : kPieceCmpPc) ok = ok && add(pc, GorvPieceHook);
  for (const VisibleCmp& v : kVisibleCmp) ok = ok && add(v.pc, GorvVisibleHook);
  ok = ok && add(kOamWritePc, GorvOamWriteHook) && add(kVisibleFlagPc, GorvVisibleFlagHook);
  // The upload hook relies on what the OAM write hook records, so it is set only once that one is
  // in place.
  if (ok) dma_set_oam_xy_notify_hook(GorvOamUploadHook);
  if (!ok) fputs("[gorv-ws] sprite drawing code not as expected; sprites stay inside the 4:3 picture\n", stderr);
  return ok;
}

bool GorvWsInstallShotHook() { return code_is(kShotPc, kShotCode, sizeof(kShotCode)) && add(kShotPc, GorvShotHook); }

bool GorvWsInstallSpawnerHook() {
  if (add(kSpawnerPc, GorvSpawnerHook)) return true;
  fputs("[gorv-ws] could not hook the spawner; widescreen spawning disabled\n", stderr);
  return false;
}

bool GorvWsInstallCullHook() {
  if (!code_is(kCullCheckPc, kCullCode, sizeof(kCullCode))) {
    fprintf(stderr, "[gorv-ws] off-screen test at $%06X not as expected; widescreen despawn widening disabled\n",
            kCullPc);
    return false;
  }
  if (add(kCullPc, GorvCullHook)) return true;
  fputs("[gorv-ws] could not hook the off-screen test; widescreen despawn widening disabled\n", stderr);
  return false;
}

bool GorvWsInstallDeleteLogHook() { return add(kDeleteLogPc, GorvDeleteLogHook); }

void GorvWsSetObjectLog(FILE* log) { s.log = log; }
void GorvWsSetSpawnObjects(bool on) { s.spawn_objects = on; }

// At zero no later pass would release the held records, so their marks are cleared here. Any
// change also forces a full pass, because the side columns have moved.
void GorvWsSpawnLeadChanged(int lead) {
  Spawner& sp = s.spawner;
  if (lead == 0) {
    for (int i = 0; i < sp.tracked_count; ++i)
      if (sp.tracked[i].kept) put8(sp.tracked[i].record, 0);
    sp.tracked_count = 0;
  }
  sp.last_hook_step = -1;
}

void GorvPieceHook(CpuState* cpu, uint32_t) {
  const int m = s.w.sprite_m;
  if (m <= 0) return;
  const int a = int16_t(cpu->A);
  // CMP #$010F then sees 0 as inside and $FFFF as outside. 271 is $010F: with a margin of 40, X
  // from -40 to 310 passes.
  cpu->A = a >= -m && a < 271 + m ? 0 : 0xFFFF;
}

void GorvVisibleHook(CpuState* cpu, uint32_t pc) {
  const int m = s.w.sprite_m;
  if (m <= 0) return;
  for (const VisibleCmp& v : kVisibleCmp) {
    // Bit 23 is ignored, so the same code run from the $40 banks matches too.
    if (((v.pc ^ pc) & 0x7FFFFF) != 0) continue;
    const uint16_t a = cpu->A;
    // Adding m moves the left margin up to zero, so one unsigned test covers both sides: for $0140
    // and a margin of 40, -40 to 359 passes.
    if (uint16_t(a + m) >= uint16_t(v.value + 2 * m)) {
      cpu->A = 0xFFFF;
      s.margin_only_d = -1;
    } else {
      cpu->A = 0;
      // A negative position is large when unsigned, so this finds objects in either margin.
      s.margin_only_d = a >= v.value ? cpu->D : -1;
    }
    return;
  }
}

void GorvVisibleFlagHook(CpuState* cpu, uint32_t) {
  // The game would store $81 here; an object seen in the margin alone gets 0 instead, as if it
  // were out of sight.
  if (s.margin_only_d == cpu->D) cpu->X = 0;
  s.margin_only_d = -1;
}

void GorvOamWriteHook(CpuState*, uint32_t) {
  const int slot = int8_t(ram8(kOamSlot));
  // Only 0 to 127 get past, which also keeps the array index in range.
  if (slot < 0) return;
  s.oam_full_x[slot] = ram16(kOamX);
  s.oam_full_x_set[slot] = 1;
}

void GorvOamUploadHook(uint8_t bank, uint16_t address, uint8_t sprite) {
  if (sprite >= 128 || s.w.sprite_m <= 0 || !g_ppu || !s.oam_full_x_set[sprite]) return;
  // Accepts just the upload from the game's sprite buffer, where sprite 3 has to end at $070D.
  // Bank $00 mirrors the start of work RAM.
  if ((bank != 0x7E && bank != 0x00) || address != kOamBuffer + 1 + 4 * sprite) return;
  PpuWsSetOamFullX(g_ppu, sprite, int16_t(s.oam_full_x[sprite]));
}

void GorvShotHook(CpuState* cpu, uint32_t) {
  const int n = s.w.shot_m;
  // The range of D limits the change to one group of slots, since other objects may run the same
  // code.
  if (n <= 0 || !d_within(cpu, 0x0C40, 0x10BF)) return;
  const int a = int16_t(cpu->A);
  // The AND #$FF00 that follows gives zero for on screen and non-zero for off; positions 0 to 255
  // pass it by themselves.
  cpu->A = a >= -n && a < 256 + n ? 0 : 0xFF00;
}

void GorvCullHook(CpuState* cpu, uint32_t) {
  const int k = s.w.cull_k;
  if (k <= 0 || !d_within(cpu, 0x0C00, 0x1DBF)) return;
  // A is the position plus 72 and 400 is $0190. With k = 40, positions -112 to 367 survive instead
  // of -72 to 327.
  cpu->A = uint16_t(cpu->A + k) < uint16_t(2 * k + 400) ? 0 : 0xFFFF;
}

void GorvDeleteLogHook(CpuState* cpu, uint32_t) {
  if (!s.log || !d_within(cpu, 0x10C0, 0x1DBF)) return;
  const uint16_t d = cpu->D;
  // The caller's address comes off the stack as a long call leaves it: a 16-bit return address at
  // S+1 and the bank at S+3.
  fprintf(s.log, "%u del s%04x t%02x.%02x x%d from %02X:%04X\n", s.spawner.frame_counter, d, ram8(d + kSlotType),
          ram8(d + kSlotParam), int16_t(ram16(d + kSlotX) - ram16(kCameraX)), ram8(cpu->S + 3u), ram16(cpu->S + 1u));
}

void GorvSpawnerHook(CpuState*, uint32_t) {
  // Logging first shows the slots as the game left them; objects placed below appear in the next
  // pass.
  if (s.log) write_object_log();
  if (s.w.spawn_lead > 0) spawn(ram16(kCameraX), ram16(kCameraY));
}

// Places one 32-pixel column's records near the camera's height. Each index entry points to a
// column's first record and the next entry ends it: X 64 reads $F004 and $F006.
void GorvSpawnColumn(int x, int camera_y) {
  if (x < 0 || x > 0x1FFF) return;
  const uint16_t entry = uint16_t(kColumnIndex + 2 * (x / 32));
  const uint16_t first = ram16(entry), next = ram16(entry + 2u);
  if (first == next || first < kRecordFirst || first > kRecordLast) return;
  const int top = (camera_y - 32 > 0 ? camera_y - 32 : 0) & ~31;
  const int height = camera_y >= 32 ? 288 : 256;
  int visited = 0;
  // The count limit and the bank test end the walk even if the index holds no sensible end.
  for (uint32_t record = first; record < next && visited < kColumnRecordLimit && record + 7 <= 0xFFFF;
       record += kRecStride, ++visited) {
    const int y = ram16(record + kRecY);
    // At camera Y 100, top is 64 and height 288, so Y from 64 to 383 is accepted.
    if (y >= top && ((y - top) & ~31) <= height) GorvSpawnEnemyRecord(uint16_t(record));
  }
}

void GorvSpawnEnemyRecord(uint16_t record) {
  const uint8_t object_class = ram8(record + kRecClass), type = ram8(record + kRecType);
  // A record's first byte is its in-use mark, and a marked one is never placed twice.
  if (ram8(record) != 0 || (object_class != 3 && object_class != 0)) return;
  if ((object_class == 0 && !s.spawn_objects) || s.spawner.native_only[object_class][type]) return;
  const Pool& p = kPools[object_class];
  uint32_t slot = p.first;
  while (slot < p.end && ram16(slot) != 0) slot += p.size;
  // With the pool full the record stays unmarked, so a later pass can try it again.
  if (slot >= p.end) return;
  put8(record, 1);
  // Makes the slot's first word non-zero, which is how a live slot is told from a free one.
  put8(slot, 1);
  put8(slot + kSlotType, type);
  put8(slot + kSlotParam, ram8(record + kRecParam));
  const uint16_t x = ram16(record + kRecX);
  put16(slot + kSlotX, x);
  put16(slot + kSlotY, ram16(record + kRecY));
  put16(slot + kSlotRecord, record);
  Spawner& sp = s.spawner;
  // With the list full the object is still placed, but nothing follows it afterwards.
  if (sp.tracked_count < kMaxTracked)
    sp.tracked[sp.tracked_count++] = {sp.frame_counter, record, x, uint16_t(slot), kNotSeen, kNotSeen, 0,
                                      object_class, type, {}};
}

bool GorvWsNativeOnly(int object_class, int type) {
  return object_class >= 0 && object_class < 4 && type >= 0 && type < 256 && s.spawner.native_only[object_class][type];
}

size_t GorvWsHooksRollbackBytes() { return sizeof(Spawner); }

size_t GorvWsHooksRollbackSave(uint8_t* buffer, size_t room) {
  if (!buffer || room < sizeof(Spawner)) return 0;
  memcpy(buffer, &s.spawner, sizeof(Spawner));
  return sizeof(Spawner);
}

bool GorvWsHooksRollbackLoad(const uint8_t* buffer, size_t length) {
  if (!buffer || length != sizeof(Spawner)) return false;
  Spawner loaded;
  memcpy(&loaded, buffer, sizeof(Spawner));
  // The count bounds the walk over `tracked`, so an image outside the range is refused before the
  // live state is touched.
  if (loaded.tracked_count < 0 || loaded.tracked_count > kMaxTracked) return false;
  s.spawner = loaded;
  return true;
}

// Also forgets the log without closing it and turns object spawning back on; installed hooks stay
// attached.
void GorvWsHooksReset() { s = Hooks{}; }
