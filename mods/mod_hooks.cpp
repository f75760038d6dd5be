/*
 * Switches declared hooks and operand overrides on and off and serves both to running guest code.
 * Programs register hook tables with their own armed flags; arming a hook sets its flag and adds
 * its sites to the interpreter bridge, whose callback finds the hook and runs it through
 * snes_mod_hook_invoke, which checks what the function did. Operand sites live in a list keyed by
 * ROM offset; they must be declared before an override can be set, and lookups skip the search
 * while none is active.
 */
#include "mods/mod_hooks.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "runtime/bridge/bridge_hooks.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

// Equals the number of entries in s_sites marked active, so code that changes a mark must change
// this too.
uint32_t g_snes_mod_operand_active = 0;

namespace {

constexpr uint32_t kProgramMax = 16;
constexpr uint32_t kLoggedMax = 64;
constexpr uint32_t kSiteMax = 4;

enum : uint8_t { kBreachFlags = 1, kBreachS = 2, kBreachPB = 4, kBreachTarget = 8 };

// Borrows the program's tables: both arrays must stay valid until the programs are forgotten.
struct Program {
  const RiruDurHook* hooks;
  uint32_t count;
  uint8_t* armed;
};

struct Logged {
  const RiruDurHook* hook;
  uint8_t reported;
};

// Keyed by ROM offset, so guest addresses that the cartridge maps to the same byte share one
// override.
struct OperandSite {
  uint32_t offset;
  uint16_t value;
  uint8_t active;
};

Program s_programs[kProgramMax];
uint32_t s_program_count = 0;
Logged s_logged[kLoggedMax];
uint32_t s_logged_count = 0;
// Sorted by offset without duplicates; the binary search in find_site depends on it.
std::vector<OperandSite> s_sites;

// The cap keeps a larger declared count from reading past the hook's four sites.
uint32_t site_count(const RiruDurHook& hook) { return std::min(hook.site_count, kSiteMax); }

bool lists_site(const RiruDurHook& hook, uint32_t address, uint32_t mask) {
  // With the mask 0x7FFFFF, $808000 matches a listed $008000, as the two differ only in the bank's
  // top bit; with 0xFFFFFF it does not.
  for (uint32_t i = 0; i < site_count(hook); ++i)
    if (((hook.sites[i] ^ address) & mask) == 0) return true;
  return false;
}

bool is_armed(const Program& program, const RiruDurHook& hook) { return program.armed[hook.armed_index] != 0; }

// Some armed hook of any program still fires at the site, as the bridge
// compares it (the bank's top bit ignored).
bool site_still_armed(uint32_t site) {
  for (uint32_t p = 0; p < s_program_count; ++p)
    for (uint32_t h = 0; h < s_programs[p].count; ++h)
      if (is_armed(s_programs[p], s_programs[p].hooks[h]) && lists_site(s_programs[p].hooks[h], site, 0x7FFFFF))
        return true;
  return false;
}

void set_armed(const Program& program, const RiruDurHook& hook, bool armed) {
  if (is_armed(program, hook) == armed) return;
  // The flag changes before the sites are visited: on disarming, site_still_armed must no longer
  // count this hook, or its bridge entries would stay.
  program.armed[hook.armed_index] = armed;
  for (uint32_t i = 0; i < site_count(hook); ++i) {
    const uint32_t site = hook.sites[i] & 0xFFFFFF;
    if (armed) {
      if (!interp_bridge_add_pre_opcode_hook(site, mod_hook_interp))
        fprintf(stderr, "[mod_hook] %s: interpreter hook table full; $%06X will not fire in interpreted code\n",
                hook.name ? hook.name : "?", site);
    } else if (!site_still_armed(site)) {
      // Hooks can share a site, so the bridge entry goes only with the last armed one.
      interp_bridge_remove_pre_opcode_hook(site, mod_hook_interp);
    }
  }
}

// Reports a breach the first time a hook commits it; past 64 hooks, silently.
void report(const RiruDurHook* hook, uint32_t address, uint8_t breach, const char* reason) {
  Logged* entry = nullptr;
  for (uint32_t i = 0; i < s_logged_count && !entry; ++i)
    if (s_logged[i].hook == hook) entry = &s_logged[i];
  if (!entry) {
    if (s_logged_count == kLoggedMax) return;
    entry = &s_logged[s_logged_count++];
    *entry = {hook, 0};
  }
  if (entry->reported & breach) return;
  entry->reported |= breach;
  fprintf(stderr, "[mod_hook] %s at $%06X broke its contract: %s (corrected; reported once)\n",
          hook->name ? hook->name : "?", address & 0xFFFFFF, reason);
}

uint8_t pack_flags(const CpuState& cpu) {
  return uint8_t((cpu.c_flag ? 0x01 : 0) | (cpu.z_flag ? 0x02 : 0) | (cpu.i_flag ? 0x04 : 0) |
                 (cpu.d_flag ? 0x08 : 0) | (cpu.x_flag ? 0x10 : 0) | (cpu.m_flag ? 0x20 : 0) |
                 (cpu.v_flag ? 0x40 : 0) | (cpu.n_flag ? 0x80 : 0));
}

// The ROM offset of a guest address under the cartridge's mapping.
bool rom_offset(uint32_t address, uint32_t* offset) {
  if (address >= 0x1000000 || !g_snes || !g_snes->cart) return false;
  Cart* cart = g_snes->cart;
  if (!cart->rom || !cart->rom_size) return false;
  const uint8_t* p = cart_getRomPtr(cart, uint8_t(address >> 16), uint16_t(address));
  if (!p || p < cart->rom || p >= cart->rom + cart->rom_size) return false;
  *offset = uint32_t(p - cart->rom);
  return true;
}

// The pointer leads into s_sites and is good only until the next registration replaces the list.
OperandSite* find_site(uint32_t address) {
  uint32_t offset;
  if (!rom_offset(address, &offset)) return nullptr;
  auto it = std::lower_bound(s_sites.begin(), s_sites.end(), offset,
                             [](const OperandSite& site, uint32_t key) { return site.offset < key; });
  return it != s_sites.end() && it->offset == offset ? &*it : nullptr;
}

}  // namespace

int snes_mod_hook_register_program(const RiruDurHook* hooks, uint32_t count, uint8_t* armed) {
  if (!hooks || !armed) return 0;
  // A table is known by its address: registering it again succeeds but keeps the first count and
  // flags.
  for (uint32_t p = 0; p < s_program_count; ++p)
    if (s_programs[p].hooks == hooks) return 1;
  if (s_program_count == kProgramMax) {
    fprintf(stderr, "[mod_hook] program registry full (%u); a program's %u hooks can never be armed\n", kProgramMax,
            count);
    return 0;
  }
  s_programs[s_program_count++] = {hooks, count, armed};
  return 1;
}

// Compares all 24 bits and switches a matching hook at all its sites, not just the one named. The
// result is 1 even when the hook's state was already as asked.
int snes_mod_hook_arm(uint32_t address, int armed) {
  int found = 0;
  for (uint32_t p = 0; p < s_program_count; ++p)
    for (uint32_t h = 0; h < s_programs[p].count; ++h)
      if (lists_site(s_programs[p].hooks[h], address, 0xFFFFFF)) {
        found = 1;
        set_armed(s_programs[p], s_programs[p].hooks[h], armed != 0);
      }
  return found;
}

void snes_mod_hook_disarm_all() {
  for (uint32_t p = 0; p < s_program_count; ++p)
    for (uint32_t h = 0; h < s_programs[p].count; ++h) set_armed(s_programs[p], s_programs[p].hooks[h], false);
}

void snes_mod_hook_forget_programs() {
  // Must come before the count is cleared, since disarming walks the registry to reset flags and
  // take sites out of the bridge.
  snes_mod_hook_disarm_all();
  s_program_count = 0;
  s_logged_count = 0;
}

int snes_mod_hook_is_armed(uint32_t address) {
  for (uint32_t p = 0; p < s_program_count; ++p)
    for (uint32_t h = 0; h < s_programs[p].count; ++h)
      if (is_armed(s_programs[p], s_programs[p].hooks[h]) && lists_site(s_programs[p].hooks[h], address, 0xFFFFFF))
        return 1;
  return 0;
}

uint32_t snes_mod_hook_count() {
  uint32_t n = 0;
  for (uint32_t p = 0; p < s_program_count; ++p) n += s_programs[p].count;
  return n;
}

const RiruDurHook* snes_mod_hook_at(uint32_t index) {
  for (uint32_t p = 0; p < s_program_count; ++p) {
    // With programs of 3 and 5 hooks, index 4 becomes 4 - 3 = 1, the second hook of the second
    // program.
    if (index < s_programs[p].count) return &s_programs[p].hooks[index];
    index -= s_programs[p].count;
  }
  return nullptr;
}

uint32_t snes_mod_hook_invoke(CpuState* cpu, const RiruDurHook* hook, uint32_t address) {
  if (!cpu || !hook || !hook->function) return 0;
  const uint8_t m = cpu->m_flag, x = cpu->x_flag, e = cpu->emulation, pb = cpu->PB;
  const uint16_t s = cpu->S;
  const uint32_t result = hook->function(cpu, address);
  if (cpu->m_flag != m || cpu->x_flag != x || cpu->emulation != e) {
    report(hook, address, kBreachFlags, "changed M, X or E");
    cpu->m_flag = m;
    cpu->x_flag = x;
    cpu->emulation = e;
  }
  if (cpu->S != s) {
    report(hook, address, kBreachS, "changed S");
    cpu->S = s;
  }
  if (cpu->PB != pb) {
    report(hook, address, kBreachPB, "changed PB");
    cpu->PB = pb;
  }
  // With 8-bit index registers the 65816 keeps the high bytes of X and Y at zero; a function that
  // wrote 16-bit values would break that.
  if (cpu->x_flag) {
    cpu->X &= 0xFF;
    cpu->Y &= 0xFF;
  }
  // Rebuilt after the corrections, from the restored M and X and the other flags as the function
  // left them.
  cpu->P = pack_flags(*cpu);
  if ((result & 0xFFFFFF) == 0) return 0;
  const uint16_t low = uint16_t(result);
  bool bank_ok = false;
  for (uint32_t i = 0; i < site_count(*hook); ++i) bank_ok |= ((hook->sites[i] >> 16) & 0xFF) == ((result >> 16) & 0xFF);
  // Only the low 16 bits are matched with the targets, and the bank comes from the address hit.
  // With sites $008000 and $808000 and target $9000, a hook reached at $808000 that returns
  // $009000 continues at $809000.
  if (bank_ok && hook->targets)
    for (uint32_t i = 0; i < hook->target_count; ++i)
      if (hook->targets[i] == low) return (address & 0xFF0000) | low;
  report(hook, address, kBreachTarget, "returned a PC that is not a declared mod_hook_target");
  return 0;
}

void mod_hook_interp(CpuState* cpu, uint32_t address) {
  for (uint32_t p = 0; p < s_program_count; ++p)
    for (uint32_t h = 0; h < s_programs[p].count; ++h) {
      const RiruDurHook& hook = s_programs[p].hooks[h];
      // The bridge ignores the bank's top bit, so a call can arrive for the mirror of a site; the
      // full comparison skips it.
      if (!is_armed(s_programs[p], hook) || !lists_site(hook, address, 0xFFFFFF)) continue;
      if (const uint32_t to = snes_mod_hook_invoke(cpu, &hook, address)) interp_bridge_pre_opcode_redirect(to);
      // Only the first armed match in program order runs, whether it redirects or not.
      return;
    }
}

bool snes_mod_operand_register_sites(const uint32_t* rom_offsets, uint32_t count) {
  if (count == 0) return true;
  if (!rom_offsets) return false;
  std::vector<OperandSite> merged;
  try {
    // All the space is reserved inside the try, and the copy and additions below fit in it; on
    // failure s_sites is unchanged.
    merged.reserve(s_sites.size() + count);
  } catch (const std::exception&) {
    return false;
  }
  merged = s_sites;
  for (uint32_t i = 0; i < count; ++i) merged.push_back({rom_offsets[i], 0, 0});
  // Equal offsets collapse into one entry, the active one first so that it is kept.
  std::stable_sort(merged.begin(), merged.end(), [](const OperandSite& a, const OperandSite& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.active > b.active;
  });
  merged.erase(std::unique(merged.begin(), merged.end(),
                           [](const OperandSite& a, const OperandSite& b) { return a.offset == b.offset; }),
               merged.end());
  // Active entries came through the merge with their values, so the active count still holds.
  s_sites.swap(merged);
  interp816_set_operand_override(interp_override);
  return true;
}

bool snes_mod_operand_set(uint32_t address, uint16_t value) {
  OperandSite* site = find_site(address);
  if (!site) {
    fprintf(stderr, "[mod_operand] $%06X is not a declared mod_operand site; the operand stays stock\n", address);
    return false;
  }
  if (!site->active) ++g_snes_mod_operand_active;
  site->active = 1;
  site->value = value;
  return true;
}

void snes_mod_operand_clear(uint32_t address) {
  OperandSite* site = find_site(address);
  // Without the active test a second clear would take the unsigned count below zero and wrap it.
  if (!site || !site->active) return;
  site->active = 0;
  --g_snes_mod_operand_active;
}

void snes_mod_operand_clear_all() {
  for (OperandSite& site : s_sites) site.active = 0;
  g_snes_mod_operand_active = 0;
}

bool snes_mod_operand_get(uint32_t address, uint16_t* value) {
  if (g_snes_mod_operand_active == 0) return false;
  const OperandSite* site = find_site(address);
  if (!site || !site->active) return false;
  // Written only on a hit; a null value serves to ask just whether an override is active.
  if (value) *value = site->value;
  return true;
}

uint16_t snes_mod_operand_lookup(uint32_t address, uint16_t stock) {
  uint16_t value;
  return snes_mod_operand_get(address, &value) ? value : stock;
}

uint32_t snes_mod_operand_active_count() { return g_snes_mod_operand_active; }

int interp_override(uint32_t address, uint16_t* value) { return snes_mod_operand_get(address, value) ? 1 : 0; }
