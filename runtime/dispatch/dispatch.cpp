/*
 * Finds the native function translated for a 65816 address and runs it, or hands the address to
 * the interpreter tier. Lookups search sorted tables, either the linked ones or those of a
 * selected program, first at the address itself and then at its twin with bank bit 7 flipped,
 * where the mapping allows that. The current m and x widths pick the function within a row, and
 * code in work RAM must still hash to its recorded value. Resume points have a table of their own,
 * which has to be selected after the program, since selecting a program clears it.
 */
#include "runtime/dispatch/dispatch.h"

#include <cstdlib>

#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"

uint64_t g_dispatch_found1;
uint64_t g_dispatch_found0;

namespace {

// Null selected dispatch table = the linked tables are in force.
const CpuDispatchEntry* s_sel_dispatch;
uint32_t s_sel_dispatch_count;
// Guards and resumes have no switch of their own: they count only while `s_sel_dispatch` is set,
// so a selected program never sees the linked rows of another.
const CpuRamRoutineGuard* s_sel_guards;
uint32_t s_sel_guard_count;
const CpuAotResumeEntry* s_sel_resumes;
uint32_t s_sel_resume_count;

// What the interpreted program selects: a non-null table without rows.
const CpuDispatchEntry kNoEntries[1] = {{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}};

// Hit counts of refused work-RAM addresses, kept only to thin out the log.
constexpr uint32_t kRamNoteSlots = 32;
struct RamNote {
  uint32_t address;
  uint64_t hits;
};
RamNote s_ram_notes[kRamNoteSlots];
uint32_t s_ram_notes_used;

inline const CpuDispatchEntry* active_dispatch(uint32_t* count) {
  if (s_sel_dispatch) {
    *count = s_sel_dispatch_count;
    return s_sel_dispatch;
  }
  *count = g_dispatch_table_count;
  return g_dispatch_table;
}

inline const CpuRamRoutineGuard* active_guards(uint32_t* count) {
  if (s_sel_dispatch) {
    *count = s_sel_guard_count;
    return s_sel_guards;
  }
  *count = g_ram_routine_guard_count;
  return g_ram_routine_guards;
}

inline const CpuAotResumeEntry* active_resumes(uint32_t* count) {
  if (s_sel_dispatch) {
    *count = s_sel_resume_count;
    return s_sel_resumes;
  }
  *count = g_aot_resume_count;
  return g_aot_resume_table;
}

// Binary search over rows sorted by `pc`.
template <typename Row>
inline const Row* find_row(const Row* rows, uint32_t count, uint32_t pc) {
  // The answer, if there is one, stays within [lo, hi); an empty table skips the loop and gives
  // null.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t at = rows[mid].pc;
    if (at == pc) return &rows[mid];
    if (at < pc) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

inline const CpuDispatchEntry* find_entry(uint32_t pc) {
  uint32_t count;
  const CpuDispatchEntry* rows = active_dispatch(&count);
  return find_row(rows, count, pc);
}

inline Cart* machine_cart() { return g_snes ? g_snes->cart : nullptr; }

// A cart of type 0 counts as absent, just like a null one.
inline bool cart_present(const Cart* cart) { return cart && cart->type != 0; }

// Whether `bank` and `bank ^ $80` show the same ROM byte at `address`.
inline bool rom_banks_alias(Cart* cart, uint32_t pc) {
  uint8_t bank = (uint8_t)(pc >> 16);
  uint16_t address = (uint16_t)pc;
  // Pointers are compared, not values: equal bytes at two ROM offsets are no alias, and an address
  // without ROM (null) has none.
  const uint8_t* a = cart_getRomPtr(cart, bank, address);
  return a && a == cart_getRomPtr(cart, (uint8_t)(bank ^ 0x80), address);
}

// May `pc ^ $800000` stand in for `pc`?
inline bool mirror_allowed(uint32_t pc) {
  // The upper half of banks $00-$3F and $80-$BF. With no cart present there is no mapping to ask,
  // so the mirror is accepted.
  if ((pc & 0x408000) == 0x008000) {
    Cart* cart = machine_cart();
    return !cart_present(cart) || rom_banks_alias(cart, pc);
  }
  return dispatch_has_full_hirom_mirror(pc) != 0;
}

inline bool in_work_ram(uint32_t pc) {
  uint32_t bank = pc >> 16;
  return bank == 0x7E || bank == 0x7F;
}

inline uint32_t fnv1a_step(uint32_t hash, uint8_t byte) { return (hash ^ byte) * kFnv1aPrime; }

// Counts a refusal of `pc` and returns its new total, adding a note on first sight. Once all slots
// are taken, further addresses count on slot 0.
uint64_t ram_note_hit(uint32_t pc) {
  RamNote* note = nullptr;
  for (uint32_t i = 0; i < s_ram_notes_used; i++) {
    if (s_ram_notes[i].address == pc) {
      note = &s_ram_notes[i];
      break;
    }
  }
  if (!note) {
    if (s_ram_notes_used < kRamNoteSlots) {
      note = &s_ram_notes[s_ram_notes_used++];
      note->address = pc;
      note->hits = 0;
    } else {
      note = &s_ram_notes[0];
    }
  }
  return ++note->hits;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 6 & 5 is 4.
// Messages thus appear at hits 1, 2, 4, 8 and so on.
inline bool power_of_two(uint64_t n) { return n && (n & (n - 1)) == 0; }

// Nonzero when work-RAM code at `pc` must not run natively: its guard is
// missing or the live bytes differ from what was translated.
int ram_guard_blocks(CpuState* cpu, uint32_t pc) {
  if (!in_work_ram(pc)) return 0;
  uint32_t count;
  const CpuRamRoutineGuard* guards = active_guards(&count);
  const CpuRamRoutineGuard* guard = find_row(guards, count, pc);
  if (!guard) {
    uint64_t hits = ram_note_hit(pc);
    if (power_of_two(hits)) {
      fprintf(stderr,
              "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter "
              "floor [x%llu]\n",
              pc, (unsigned long long)hits);
      fflush(stderr);
    }
    return 1;
  }
  // Hashes the live bytes in address order through the bus, wrapping inside the bank; the guard's
  // value must have been made the same way.
  uint32_t computed = kFnv1aBasis;
  uint8_t bank = (uint8_t)(pc >> 16);
  for (uint32_t i = 0; i < guard->length; i++) {
    computed = fnv1a_step(computed, cpu_read8(cpu, bank, (uint16_t)(pc + i)));
  }
  if (computed == guard->fnv) return 0;
  uint64_t hits = ram_note_hit(pc);
  if (power_of_two(hits)) {
    fprintf(stderr,
            "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
            "%08X); running interpreter floor [x%llu]\n",
            pc, guard->fnv, computed, (unsigned long long)hits);
    fflush(stderr);
  }
  return 1;
}

struct Resolution {
  CpuNativeFn fn;
  bool row;  // a row existed for pc or its mirror
};

// Picks the function for the current widths. `row` set with a null `fn` means the address is known
// but cannot run natively now, which cpu_dispatch_pc_from treats differently from an unknown
// address.
Resolution resolve(CpuState* cpu, uint32_t pc) {
  const int v = cpu_width_variant(cpu);
  Resolution result{nullptr, false};
  if (const CpuDispatchEntry* entry = find_entry(pc)) {
    result.row = true;
    if (entry->fn[v] && !ram_guard_blocks(cpu, pc)) {
      result.fn = entry->fn[v];
      return result;
    }
  }
  // The mirror's row first: the mirror rule reads the cartridge mapping.
  const CpuDispatchEntry* entry = find_entry(pc ^ 0x800000);
  // No guard check is needed here: mirror_allowed refuses banks $7E, $7F, $FE and $FF, so refused
  // work-RAM code cannot come back through its mirror.
  if (entry && mirror_allowed(pc)) {
    result.row = true;
    result.fn = entry->fn[v];
  }
  return result;
}

// Only real dispatches pass through here; cpu_dispatch_has_entry calls resolve directly and leaves
// the totals alone.
inline CpuNativeFn resolve_counted(CpuState* cpu, uint32_t pc, bool* row) {
  Resolution r = resolve(cpu, pc);
  if (r.fn) {
    g_dispatch_found1++;
  } else {
    g_dispatch_found0++;
  }
  if (row) *row = r.row;
  return r.fn;
}

// Rows are sorted by pc, then variant, packed into one key: $008010 with variant 2 gives $20042.
// The search stops at the first row not below the key, because several rows may share it and the
// loop below must walk them all to find `wanted`.
CpuNativeFn resume_scan(uint32_t pc, int v, CpuNativeFn wanted) {
  uint32_t count;
  const CpuAotResumeEntry* rows = active_resumes(&count);
  const uint64_t key = (uint64_t)pc * 4 + (uint64_t)v;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint64_t at = (uint64_t)rows[mid].pc * 4 | rows[mid].variant;
    if (at < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  for (uint32_t i = lo; i < count && rows[i].pc == pc && rows[i].variant == v; i++) {
    if (!wanted) return rows[i].fn;  // the first row decides
    if (rows[i].fn == wanted) return wanted;
  }
  return nullptr;
}

// Null `wanted` accepts any function. Work-RAM code and emulation mode get no native resume,
// whatever the table holds.
CpuNativeFn aot_resume_find(CpuState* cpu, uint32_t pc, CpuNativeFn wanted) {
  if (cpu_aot_resume_count() == 0) return nullptr;
  pc &= 0xFFFFFF;
  if (in_work_ram(pc) || cpu->emulation) return nullptr;
  const int v = cpu_width_variant(cpu);
  if (CpuNativeFn fn = resume_scan(pc, v, wanted)) return fn;
  if (!mirror_allowed(pc)) return nullptr;
  return resume_scan(pc ^ 0x800000, v, wanted);
}

}  // namespace

// Index into a row's four functions: m is bit 1 and x is bit 0, so m=1, x=0 gives 2.
int cpu_width_variant(const CpuState* cpu) { return (cpu->m_flag & 1) << 1 | (cpu->x_flag & 1); }

// Keeps the pointers without copying, so the tables must outlive the selection. A null `dispatch`
// brings the linked tables back.
void cpu_select_program(const CpuDispatchEntry* dispatch, uint32_t count, const CpuRamRoutineGuard* guards,
                        uint32_t guard_count) {
  s_sel_dispatch = dispatch;
  s_sel_dispatch_count = dispatch ? count : 0;
  s_sel_guards = guards;
  s_sel_guard_count = guards ? guard_count : 0;
  s_sel_resumes = nullptr;
  s_sel_resume_count = 0;
}

// Call after cpu_select_program, which drops the resumes; without a selected dispatch table these
// rows are ignored.
void cpu_select_program_resumes(const CpuAotResumeEntry* resumes, uint32_t count) {
  s_sel_resumes = resumes;
  s_sel_resume_count = resumes ? count : 0;
}

void cpu_select_interpreted_program() { cpu_select_program(kNoEntries, 0, nullptr, 0); }

void cpu_dispatch_reset_for_tests() {
  cpu_select_program(nullptr, 0, nullptr, 0);
  for (RamNote& note : s_ram_notes) note = {};
  s_ram_notes_used = 0;
}

uint32_t cpu_aot_resume_count() { return s_sel_dispatch ? s_sel_resume_count : g_aot_resume_count; }

int cpu_dispatch_pc(CpuState* cpu, uint32_t pc, uint16_t s) { return cpu_dispatch_pc_from(cpu, pc, s, 0xFFFFFF); }

// Jumps to `pc` with no host caller to pair with, hence the cleared `host_return_valid`. A known
// row without a runnable function goes to the interpreter along with `s`. For an unknown address
// the bridge decides: either it interprets from here, or S is set to `s` and 0 is returned.
int cpu_dispatch_pc_from(CpuState* cpu, uint32_t pc, uint16_t s, uint32_t site) {
  pc &= 0xFFFFFF;
  site &= 0xFFFFFF;
  const uint8_t bank = (uint8_t)(pc >> 16);
  bool row;
  if (CpuNativeFn fn = resolve_counted(cpu, pc, &row)) {
    cpu->host_return_valid = 0;
    cpu->PB = bank;
    return fn(cpu);
  }
  if (row) {
    cpu->host_return_valid = 0;
    cpu->PB = bank;
    return interp_tier_dispatch_popped_return(cpu, pc, site, s);
  }
  if (interp_bridge_has_direct_paired_bounce()) {
    cpu->PB = bank;
    return interp_tier_dispatch_rewritten_return(cpu, pc, site);
  }
  cpu->S = s;
  cpu->PB = bank;
  return 0;
}

int cpu_dispatch_call_pc(CpuState* cpu, uint32_t pc, uint32_t site) {
  pc &= 0xFFFFFF;
  site &= 0xFFFFFF;
  // JSR pushes the address of its own last byte, and RTS adds one. A site of $808123 pushes $8125,
  // high byte first, so $81 lands at S and $25 at S-1.
  const uint16_t ret = (uint16_t)(site + 2);
  cpu_write8(cpu, 0, cpu->S, (uint8_t)(ret >> 8));
  cpu->S--;
  cpu_write8(cpu, 0, cpu->S, (uint8_t)ret);
  cpu->S--;
  if (CpuNativeFn fn = resolve_counted(cpu, pc, nullptr)) {
    cpu->host_return_valid = 2;
    return fn(cpu);
  }
  return interp_tier_run_call(cpu, pc, site);
}

// The caller has already pushed the return address, so none is pushed here. Kind 3 also moves PB
// to the target bank; a native call gets the old PB back afterwards whatever the kind. `frame`
// matters only to the interpreter path and is left unwritten by a native call.
int cpu_dispatch_call_pc_pushed(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t kind, int* frame) {
  pc &= 0xFFFFFF;
  site &= 0xFFFFFF;
  if (CpuNativeFn fn = resolve_counted(cpu, pc, nullptr)) {
    const uint8_t saved_pb = cpu->PB;
    if (kind == 3) cpu->PB = (uint8_t)(pc >> 16);
    cpu->host_return_valid = kind;
    int result = fn(cpu);
    cpu->PB = saved_pb;
    return result;
  }
  return interp_tier_run_call_frame(cpu, pc, site, kind, frame);
}

// Native or nothing: on a miss no interpreter starts, the registers stay as they were and the
// result is 0.
int cpu_dispatch_pc_paired(CpuState* cpu, uint32_t pc, uint8_t kind) {
  if (CpuNativeFn fn = resolve_counted(cpu, pc & 0xFFFFFF, nullptr)) {
    cpu->host_return_valid = kind;
    return fn(cpu);
  }
  return 0;
}

// Asks for the current widths and includes the work-RAM guard, so a refused address can still add
// a hit and a log line.
int cpu_dispatch_has_entry(CpuState* cpu, uint32_t pc) { return resolve(cpu, pc & 0xFFFFFF).fn != nullptr; }

// Depends on the row alone, not on widths or guards; the mirror is tried only when `pc` has no
// row.
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t pc) {
  pc &= 0xFFFFFF;
  const CpuDispatchEntry* entry = find_entry(pc);
  if (!entry && mirror_allowed(pc)) entry = find_entry(pc ^ 0x800000);
  return entry ? entry->inline_arg_bytes : 0;
}

// Explains a lookup as a fixed string without running code or counting hits. `variant` is masked
// to 0-3 to stay inside the row.
const char* cpu_dispatch_entry_reason(uint32_t pc, int variant) {
  pc &= 0xFFFFFF;
  bool mirrored = false;
  const CpuDispatchEntry* entry = find_entry(pc);
  if (!entry && mirror_allowed(pc)) {
    entry = find_entry(pc ^ 0x800000);
    mirrored = true;
  }
  if (!entry) return "missing_entry";
  if (!entry->fn[variant & 3]) return "missing_exact_variant";
  if (!mirrored && in_work_ram(pc)) {
    uint32_t count;
    const CpuRamRoutineGuard* guards = active_guards(&count);
    const CpuRamRoutineGuard* guard = find_row(guards, count, pc);
    if (!guard) return "ram_guard_missing";
    // There is no CpuState here, so the bytes come straight from `g_ram`: bank $7E starts at
    // offset 0 and bank $7F at $10000.
    const uint32_t base = (((pc >> 16) & 0x7F) - 0x7E) * 0x10000;
    uint32_t computed = kFnv1aBasis;
    for (uint32_t i = 0; i < guard->length; i++) {
      computed = fnv1a_step(computed, g_ram[base + ((pc + i) & 0xFFFF)]);
    }
    if (computed != guard->fnv) return "ram_guard_mismatch";
  }
  return "compiled_entry_available_check_policy";
}

int cpu_dispatch_pc_matches(uint32_t a, uint32_t b) {
  a &= 0xFFFFFF;
  b &= 0xFFFFFF;
  if (a == b) return 1;
  // Only bank bit 7 may differ: $008000 and $808000 go on to the mapping test, $008000 and $018000
  // do not match.
  if ((a ^ b) != 0x800000) return 0;
  if ((a & 0x408000) == 0x008000) {
    Cart* cart = machine_cart();
    return !cart_present(cart) || rom_banks_alias(cart, a);
  }
  return dispatch_has_full_hirom_mirror(a);
}

int dispatch_has_full_hirom_mirror(uint32_t pc) {
  Cart* cart = machine_cart();
  if (!cart || cart->type != 2 || pc > 0xFFFFFF) return 0;
  // Banks $7E and $7F are work RAM, so $FE and $FF have no twin and the range ends at $7D.
  const uint32_t bank7 = (pc >> 16) & 0x7F;
  if (bank7 < 0x40 || bank7 > 0x7D) return 0;
  return rom_banks_alias(cart, pc);
}

int cpu_aot_rom_mapping_matches(uint32_t pc, uint32_t rom_offset, uint32_t n) {
  Cart* cart = machine_cart();
  if (!cart || !cart->rom || n < 1 || n > 4) return 0;
  // Subtracting instead of adding `n` avoids overflow: size $8000 with offset $7FFE leaves 2
  // bytes, too few for n = 4.
  if (rom_offset >= cart->rom_size || cart->rom_size - rom_offset < n) return 0;
  const uint8_t bank = (uint8_t)(pc >> 16);
  for (uint32_t i = 0; i < n; i++) {
    // Each byte is checked because the address wraps inside the bank: after $00:FFFF comes
    // $00:0000, which need not continue the ROM.
    if (cart_getRomPtr(cart, bank, (uint16_t)(pc + i)) != cart->rom + rom_offset + i) return 0;
  }
  return 1;
}

CpuNativeFn cpu_aot_resume_fn(CpuState* cpu, uint32_t pc) { return aot_resume_find(cpu, pc, nullptr); }

// Null is refused up front, since aot_resume_find would take it as "any function".
CpuNativeFn cpu_aot_resume_variant(CpuState* cpu, uint32_t pc, CpuNativeFn fn) {
  return fn ? aot_resume_find(cpu, pc, fn) : nullptr;
}

int cpu_dispatch_resume_paired(CpuState* cpu, uint32_t resume_pc, uint16_t entry_s, uint8_t kind, CpuNativeFn fn) {
  if (!fn) return 0;
  // Arm before the call, so that the function can pick up its resume point on entry. The take
  // after it discards a request left pending, which a later call could otherwise mistake for its
  // own.
  cpu_arm_aot_resume(resume_pc, entry_s, kind);
  cpu->host_return_valid = kind;
  int result = fn(cpu);
  uint16_t dropped_s;
  uint8_t dropped_hrv;
  cpu_take_aot_resume(&dropped_s, &dropped_hrv);
  return result;
}

// The key is the 16-bit address times 4 plus the width variant: $20041 prints as $8010 m0x1. Does
// not return.
void cpu_aot_resume_miss(CpuState* cpu, uint32_t key) {
  fprintf(stderr, "[aot_resume] no case for $%04X m%ux%u in %s (PB=$%02X)\n", key >> 2, (key >> 1) & 1, key & 1,
          g_last_ostrel_func ? g_last_ostrel_func : "?", cpu ? cpu->PB : 0);
  fflush(stderr);
  abort();
}

void cpu_dispatch_found_totals(uint64_t* found, uint64_t* missed) {
  if (found) *found = g_dispatch_found1;
  if (missed) *missed = g_dispatch_found0;
}

uint32_t cpu_dispatch_log_count() { return 0; }

const CpuDispatchLogEvent* cpu_dispatch_log_at(uint32_t index) { return nullptr; }

// Writes one object member with a trailing comma, so the caller must print another member after
// it.
void CpuDispatchLogDumpJson(FILE* file) {
  if (file) fputs("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n", file);
}

void cpu_state_init(CpuState* state, uint8_t* ram) {
  if (!state) return;
  *state = CpuState{};
  // Emulation mode starts with the stack in page 1 and 8-bit widths. P and the separate flags must
  // agree: $34 is m ($20), x ($10) and i ($04).
  state->S = 0x01FF;
  state->P = 0x34;
  state->m_flag = 1;
  state->x_flag = 1;
  state->emulation = 1;
  state->i_flag = 1;
  state->ram = ram;
}
