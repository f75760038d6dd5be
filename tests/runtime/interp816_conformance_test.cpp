// Runs every published per-instruction vector through the interpreter on flat
// 16 MiB memory: registers, flags, memory, the bus sequence (accesses and
// internal cycles, interleaved) and the returned cycle count.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/interp816.h"
#include "support/conformance.h"

namespace {

struct Exclusion {
  const char* file;                              // vector file stem, e.g. "1b.e"
  bool (*hits)(const ConformanceCase& c);        // the cases the departure changes
  const char* reason;
};

// The machine departs on purpose from the published processor here; these
// cases are checked for everything else by the interpreter's own tests.
const Exclusion kExclusions[] = {
    // TCS and TXS copy all 16 bits in emulation mode too; the next push or pull
    // puts S back into page 1. The published processor forces the high byte to 1.
    {"1b.e", [](const ConformanceCase& c) { return (c.initial.reg("a") >> 8) != 0x01; },
     "TCS copies 16 bits in emulation mode"},
    {"9a.e", [](const ConformanceCase&) { return true; },  // X is 8-bit there, so S always leaves page 1
     "TXS copies 16 bits in emulation mode"},
};

struct Event {
  char kind;  // 'r', 'w', 'i'
  uint32_t address;
  uint8_t value;
  bool operator==(const Event& o) const {
    return kind == o.kind && (kind == 'i' || (address == o.address && value == o.value));
  }
};

struct FlatBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  std::vector<Event> events;
};

uint8_t bus_read(void* user, uint32_t a) {
  auto* bus = static_cast<FlatBus*>(user);
  uint8_t v = bus->mem[a & 0xFFFFFF];
  bus->events.push_back({'r', a, v});
  return v;
}

void bus_write(void* user, uint32_t a, uint8_t v) {
  auto* bus = static_cast<FlatBus*>(user);
  bus->mem[a & 0xFFFFFF] = v;
  bus->events.push_back({'w', a, v});
}

void bus_idle(void* user) { static_cast<FlatBus*>(user)->events.push_back({'i', 0, 0}); }

std::string describe(const std::vector<Event>& events) {
  std::ostringstream s;
  for (const Event& e : events) {
    if (e.kind == 'i')
      s << " i";
    else
      s << " " << e.kind << std::hex << e.address << "=" << unsigned(e.value) << std::dec;
  }
  return s.str();
}

std::vector<std::string> vector_files() {
  std::vector<std::string> names;
  std::string dir = conformance_dir("65816");
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* ent = readdir(d)) {
      std::string n = ent->d_name;
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".json.gz") == 0) names.push_back(n.substr(0, n.size() - 8));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns an empty string when the case matches, else what differs.
std::string run_case(Interp816* p, FlatBus* bus, const ConformanceCase& c) {
  const ConformanceState& in = c.initial;
  p->e = static_cast<uint8_t>(in.reg("e"));
  p->A = static_cast<uint16_t>(in.reg("a"));
  p->X = static_cast<uint16_t>(in.reg("x"));
  p->Y = static_cast<uint16_t>(in.reg("y"));
  p->S = static_cast<uint16_t>(in.reg("s"));
  p->D = static_cast<uint16_t>(in.reg("d"));
  p->PC = static_cast<uint16_t>(in.reg("pc"));
  p->PB = static_cast<uint8_t>(in.reg("pbr"));
  p->DB = static_cast<uint8_t>(in.reg("dbr"));
  p->waiting = p->stopped = p->irq_pending = p->nmi_pending = 0;
  // Loading the status also establishes the emulation-mode invariants
  // (stack in page 1, 8-bit index registers) that the vectors assume.
  interp816_setFlags(p, static_cast<uint8_t>(in.reg("p")));
  for (const auto& [a, v] : in.ram) bus->mem[a] = v;
  bus->events.clear();

  unsigned cycles = interp816_runOpcode(p);

  std::ostringstream diff;
  const ConformanceState& out = c.final_state;
  auto check = [&](const char* name, int64_t got) {
    if (got != out.reg(name)) diff << " " << name << "=" << got << " want " << out.reg(name);
  };
  check("pc", p->PC);
  check("s", p->S);
  check("p", interp816_getFlags(p));
  check("a", p->A);
  check("x", p->X);
  check("y", p->Y);
  check("dbr", p->DB);
  check("d", p->D);
  check("pbr", p->PB);
  check("e", p->e);
  for (const auto& [a, v] : out.ram)
    if (bus->mem[a] != v) diff << " mem[" << a << "]=" << unsigned(bus->mem[a]) << " want " << unsigned(v);
  std::vector<Event> want;
  for (const ConformanceCycle& cy : c.cycles) {
    bool valid = strlen(cy.kind) >= 4 && (cy.kind[0] == 'd' || cy.kind[1] == 'p');
    if (valid)
      want.push_back({cy.kind[3] == 'w' ? 'w' : 'r', static_cast<uint32_t>(cy.address), static_cast<uint8_t>(cy.value)});
    else
      want.push_back({'i', 0, 0});
  }
  if (bus->events != want) diff << " bus" << describe(bus->events) << " want" << describe(want);
  if (cycles != c.cycles.size()) diff << " cycles=" << cycles << " want " << c.cycles.size();

  for (const auto& [a, v] : in.ram) bus->mem[a] = 0;
  for (const auto& [a, v] : out.ram) bus->mem[a] = 0;
  return diff.str();
}

class Interp816Vectors : public ::testing::TestWithParam<std::string> {};

TEST_P(Interp816Vectors, MatchesPublishedProcessor) {
  const std::string stem = GetParam();
  std::vector<ConformanceCase> cases;
  std::string error;
  ASSERT_TRUE(conformance_load(conformance_dir("65816") + "/" + stem + ".json.gz", &cases, &error)) << error;
  ASSERT_FALSE(cases.empty());

  static FlatBus bus;
  Interp816* p = interp816_init(&bus, bus_read, bus_write);
  interp816_set_idle_handler(p, bus_idle);
  bus.events.reserve(64);

  std::vector<const Exclusion*> rules;
  for (const Exclusion& x : kExclusions)
    if (stem == x.file) rules.push_back(&x);
  std::vector<size_t> rule_hits(rules.size());

  size_t failures = 0, excluded = 0;
  for (const ConformanceCase& c : cases) {
    bool skip = false;
    for (size_t k = 0; k < rules.size(); ++k)
      if (rules[k]->hits(c)) {
        rule_hits[k]++;
        skip = true;
      }
    if (skip) {
      excluded++;
      continue;
    }
    std::string diff = run_case(p, &bus, c);
    if (!diff.empty() && ++failures <= 5) ADD_FAILURE() << c.name << ":" << diff;
  }
  EXPECT_EQ(failures, 0u) << "of " << cases.size() << " cases";
  // An exclusion that no longer hits anything is stale.
  for (size_t k = 0; k < rules.size(); ++k) EXPECT_GT(rule_hits[k], 0u) << rules[k]->reason;
  if (excluded) RecordProperty("excluded", static_cast<int>(excluded));
  interp816_free(p);
}

std::string param_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  std::replace(n.begin(), n.end(), '.', '_');
  return "op" + n;
}

INSTANTIATE_TEST_SUITE_P(Files, Interp816Vectors, ::testing::ValuesIn(vector_files()), param_name);

TEST(Interp816VectorSet, IsPresent) { EXPECT_GE(vector_files().size(), 80u); }

}  // namespace
