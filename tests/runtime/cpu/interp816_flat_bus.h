// Flat 16 MiB memory behind the interpreter's callbacks, recording every
// bus access and internal cycle in order.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cpu/interp816.h"

struct BusEvent {
  char kind;  // 'r' read, 'w' write, 'i' internal cycle
  uint32_t address;
  uint8_t value;
};

struct FlatBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  std::vector<BusEvent> events;
  std::vector<uint32_t> touched;  // addresses to clear between cases

  void poke(uint32_t a, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      mem[a & 0xFFFFFF] = b;
      touched.push_back(a & 0xFFFFFF);
      ++a;
    }
  }
  void poke(uint32_t a, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
      mem[a & 0xFFFFFF] = b;
      touched.push_back(a & 0xFFFFFF);
      ++a;
    }
  }
  uint8_t at(uint32_t a) const { return mem[a & 0xFFFFFF]; }
  uint16_t word(uint32_t a) const { return static_cast<uint16_t>(at(a) | at(a + 1) << 8); }
  int count(char kind) const {
    int n = 0;
    for (const BusEvent& e : events) n += e.kind == kind;
    return n;
  }
  int bus_cycles() const { return static_cast<int>(events.size()); }
  // Accesses as "r7E1234 w0001FF ..." (internal cycles as "i").
  std::string trace() const {
    std::string s;
    char buf[16];
    for (const BusEvent& e : events) {
      if (e.kind == 'i')
        snprintf(buf, sizeof(buf), "%si", s.empty() ? "" : " ");
      else
        snprintf(buf, sizeof(buf), "%s%c%06X", s.empty() ? "" : " ", e.kind, e.address);
      s += buf;
    }
    return s;
  }
  void clear() {
    for (uint32_t a : touched) mem[a] = 0;
    touched.clear();
    events.clear();
  }

  static uint8_t read(void* user, uint32_t a) {
    auto* bus = static_cast<FlatBus*>(user);
    uint8_t v = bus->mem[a & 0xFFFFFF];
    bus->events.push_back({'r', a, v});
    return v;
  }
  static void write(void* user, uint32_t a, uint8_t v) {
    auto* bus = static_cast<FlatBus*>(user);
    bus->mem[a & 0xFFFFFF] = v;
    bus->touched.push_back(a & 0xFFFFFF);
    bus->events.push_back({'w', a, v});
  }
  static void idle(void* user) { static_cast<FlatBus*>(user)->events.push_back({'i', 0, 0}); }
};

// A fresh interpreter on `bus` with the idle callback installed and the
// registers in a known native state (not reset: no vector read).
inline Interp816* flat_cpu(FlatBus* bus) {
  Interp816* p = interp816_init(bus, FlatBus::read, FlatBus::write);
  interp816_set_idle_handler(p, FlatBus::idle);
  return p;
}

// Register strings: space-separated "A=12AB" (hex; A X Y S D PC PB DB) and flag
// tokens "c1", "m0" (c z v n i d x m e).
namespace interp816_test {

inline uint8_t* flag_field(Interp816* p, char f) {
  switch (f) {
    case 'c': return &p->c;
    case 'z': return &p->z;
    case 'v': return &p->v;
    case 'n': return &p->n;
    case 'i': return &p->i;
    case 'd': return &p->d;
    case 'x': return &p->x;
    case 'm': return &p->m;
    case 'e': return &p->e;
  }
  return nullptr;
}

template <typename Fn>
inline void each_token(const char* text, Fn fn) {
  std::istringstream in(text ? text : "");
  std::string tok;
  while (in >> tok) fn(tok);
}

// Known native state: 8-bit A and index, S=$01FF, code at $00:8000.
inline void set_defaults(Interp816* p) {
  p->A = p->X = p->Y = p->D = 0;
  p->S = 0x01FF;
  p->PC = 0x8000;
  p->PB = p->DB = 0;
  p->c = p->z = p->v = p->n = p->i = p->d = p->e = 0;
  p->m = p->x = 1;
  p->waiting = p->stopped = p->irq_pending = p->nmi_pending = 0;
}

inline void set_regs(Interp816* p, const char* text) {
  each_token(text, [&](const std::string& t) {
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      *flag_field(p, t[0]) = static_cast<uint8_t>(t[1] - '0');
      return;
    }
    std::string k = t.substr(0, eq);
    unsigned v = static_cast<unsigned>(strtoul(t.c_str() + eq + 1, nullptr, 16));
    if (k == "A") p->A = static_cast<uint16_t>(v);
    else if (k == "X") p->X = static_cast<uint16_t>(v);
    else if (k == "Y") p->Y = static_cast<uint16_t>(v);
    else if (k == "S") p->S = static_cast<uint16_t>(v);
    else if (k == "D") p->D = static_cast<uint16_t>(v);
    else if (k == "PC") p->PC = static_cast<uint16_t>(v);
    else if (k == "PB") p->PB = static_cast<uint8_t>(v);
    else if (k == "DB") p->DB = static_cast<uint8_t>(v);
  });
}

// Empty when every register and flag named in `text` has its value.
inline std::string check_regs(const Interp816* p, const char* text) {
  std::ostringstream diff;
  auto* q = const_cast<Interp816*>(p);
  each_token(text, [&](const std::string& t) {
    size_t eq = t.find('=');
    if (eq == std::string::npos) {
      unsigned got = *flag_field(q, t[0]);
      if (got != static_cast<unsigned>(t[1] - '0')) diff << " " << t[0] << "=" << got;
      return;
    }
    std::string k = t.substr(0, eq);
    unsigned want = static_cast<unsigned>(strtoul(t.c_str() + eq + 1, nullptr, 16));
    unsigned got = k == "A" ? p->A : k == "X" ? p->X : k == "Y" ? p->Y : k == "S" ? p->S : k == "D" ? p->D
                 : k == "PC" ? p->PC : k == "PB" ? p->PB : p->DB;
    if (got != want) diff << " " << k << "=" << std::hex << got << std::dec;
  });
  return diff.str();
}

}  // namespace interp816_test
