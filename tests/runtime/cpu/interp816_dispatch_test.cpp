// The table of fixed-width handlers against the literal switch: every opcode
// at every width, in both modes, from random registers over random memory,
// must give the same registers, cycles and bus sequence, value by value.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/cpu/interp816_exec.h"
#include "tests/runtime/cpu/interp816_flat_bus.h"

namespace {

std::string regs_text(const Interp816* p) {
  char buf[160];
  snprintf(buf, sizeof(buf),
           "A=%04X X=%04X Y=%04X S=%04X D=%04X PC=%02X:%04X DB=%02X c%d z%d v%d n%d i%d d%d x%d m%d e%d w%d s%d",
           p->A, p->X, p->Y, p->S, p->D, p->PB, p->PC, p->DB, p->c, p->z, p->v, p->n, p->i, p->d, p->x, p->m, p->e,
           p->waiting, p->stopped);
  return buf;
}

std::string events_text(const FlatBus& bus) {
  std::string s;
  char buf[24];
  for (const BusEvent& e : bus.events) {
    snprintf(buf, sizeof(buf), " %c%06X=%02X", e.kind, e.address, e.value);
    s += buf;
  }
  return s;
}

// Random registers that keep the object's invariants: 8-bit index registers
// have a clear high byte, emulation mode has 8-bit widths and S in page 1.
void random_state(Interp816* p, std::mt19937& rng, unsigned widths, bool emulation) {
  auto r16 = [&] { return static_cast<uint16_t>(rng()); };
  p->A = r16();
  p->X = r16();
  p->Y = r16();
  p->S = r16();
  p->D = (rng() & 1) ? static_cast<uint16_t>(r16() & 0xFF00) : r16();  // DL zero half the time
  p->PC = r16();
  p->PB = static_cast<uint8_t>(rng());
  p->DB = static_cast<uint8_t>(rng());
  uint8_t flags = static_cast<uint8_t>(rng());
  p->c = flags & 1;
  p->z = flags >> 1 & 1;
  p->i = flags >> 2 & 1;
  p->d = flags >> 3 & 1;
  p->v = flags >> 6 & 1;
  p->n = flags >> 7 & 1;
  p->e = emulation;
  p->m = emulation ? 1 : widths >> 1 & 1;
  p->x = emulation ? 1 : widths & 1;
  if (p->x) {
    p->X &= 0xFF;
    p->Y &= 0xFF;
  }
  if (p->e) p->S = static_cast<uint16_t>(0x100 | (p->S & 0xFF));
  p->irq_pending = p->nmi_pending = p->waiting = p->stopped = 0;
}

TEST(Interp816Dispatch, HandlerTableMatchesTheLiteralSwitch) {
  std::mt19937 rng(816);
  FlatBus table_bus, literal_bus;
  // Random memory everywhere, so operands, pointers and stack hold anything.
  for (size_t a = 0; a < table_bus.mem.size(); a += 4) {
    uint32_t w = rng();
    memcpy(&table_bus.mem[a], &w, 4);
  }
  literal_bus.mem = table_bus.mem;
  Interp816* t = flat_cpu(&table_bus);
  Interp816* l = flat_cpu(&literal_bus);
  interp816_set_brk_hook_enabled(t, false);
  interp816_set_brk_hook_enabled(l, false);

  int failures = 0;
  for (int round = 0; round < 24 && failures < 8; ++round) {
    for (unsigned op = 0; op < 256 && failures < 8; ++op) {
      for (unsigned mode = 0; mode < 5; ++mode) {  // widths 0..3 native, then emulation
        random_state(t, rng, mode & 3, mode == 4);
        memcpy(&l->A, &t->A, kInterp816RegisterBlockSize);
        const uint32_t at = static_cast<uint32_t>(t->PB) << 16 | t->PC;
        table_bus.mem[at] = literal_bus.mem[at] = static_cast<uint8_t>(op);
        const std::string before = regs_text(t);
        table_bus.events.clear();
        literal_bus.events.clear();
        table_bus.touched.clear();
        literal_bus.touched.clear();

        const unsigned table_cycles = interp816_runOpcode(t);
        const unsigned literal_cycles = i816::step<Interp816Callbacks, false, true>(l, 0);

        const std::string tr = regs_text(t), lr = regs_text(l);
        const std::string te = events_text(table_bus), le = events_text(literal_bus);
        if (table_cycles != literal_cycles || tr != lr || te != le) {
          ADD_FAILURE() << "opcode " << std::hex << op << " from " << before << "\n table:   " << table_cycles
                        << " " << tr << te << "\n literal: " << literal_cycles << " " << lr << le;
          ++failures;
        }
      }
    }
  }
  interp816_free(t);
  interp816_free(l);
}

}  // namespace
