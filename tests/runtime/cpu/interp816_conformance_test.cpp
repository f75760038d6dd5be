// Runs every published per-instruction vector through the interpreter on flat
// 16 MiB memory: registers, flags, memory, the bus sequence (accesses and
// internal cycles, interleaved) and the returned cycle count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/cpu/interp816.h"
#include "support/conformance.h"
#include "support/shared_data.h"
#include "tests/runtime/cpu/interp816_flat_bus.h"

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

bool same(const BusEvent& a, const BusEvent& b) {
  return a.kind == b.kind && (a.kind == 'i' || (a.address == b.address && a.value == b.value));
}

std::string describe(const std::vector<BusEvent>& events) {
  std::ostringstream s;
  for (const BusEvent& e : events) {
    if (e.kind == 'i')
      s << " i";
    else
      s << " " << e.kind << std::hex << e.address << "=" << unsigned(e.value) << std::dec;
  }
  return s.str();
}

std::vector<std::string> vector_files() { return conformance_files("65816"); }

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
  for (const auto& [a, v] : in.ram) bus->poke(a, {v});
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
  std::vector<BusEvent> want;
  for (const ConformanceCycle& cy : c.cycles) {
    bool valid = strlen(cy.kind) >= 4 && (cy.kind[0] == 'd' || cy.kind[1] == 'p');
    if (valid)
      want.push_back({cy.kind[3] == 'w' ? 'w' : 'r', static_cast<uint32_t>(cy.address), static_cast<uint8_t>(cy.value)});
    else
      want.push_back({'i', 0, 0});
  }
  if (!std::equal(bus->events.begin(), bus->events.end(), want.begin(), want.end(), same)) diff << " bus" << describe(bus->events) << " want" << describe(want);
  if (cycles != c.cycles.size()) diff << " cycles=" << cycles << " want " << c.cycles.size();

  bus->clear();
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
  Interp816* p = flat_cpu(&bus);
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
// Without the shared tree there are no files to instantiate; IsPresent says so.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Interp816Vectors);

TEST(Interp816VectorSet, IsPresent) {
  GORVASH_SHARED_OR_SKIP(dir, "conformance/65816");
  EXPECT_GE(vector_files().size(), 80u);
}

}  // namespace

namespace {

std::string write_temp(const char* tag, const std::string& text) {
  std::string path = ::testing::TempDir() + "vectors_" + tag + "_" + std::to_string(getpid()) + ".json";
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return path;
}

TEST(ConformanceLoader, ReadsCasesAndRejectsBadFiles) {
  std::vector<ConformanceCase> cases;
  std::string error;
  std::string good = write_temp(
      "good",
      R"([{"name": "x 1", "initial": {"pc": 5, "ram": [[16777215, 255]]}, "final": {"pc": 6, "ram": []},
          "cycles": [[1, null, "read"], [null, 2, "dp-remx-"]]}])");
  ASSERT_TRUE(conformance_load(good, &cases, &error)) << error;
  ASSERT_EQ(cases.size(), 1u);
  EXPECT_EQ(cases[0].name, "x 1");
  EXPECT_EQ(cases[0].initial.reg("pc"), 5);
  EXPECT_EQ(cases[0].initial.reg("a"), -1);
  EXPECT_EQ(cases[0].initial.ram, (std::vector<std::pair<uint32_t, uint8_t>>{{0xFFFFFF, 0xFF}}));
  ASSERT_EQ(cases[0].cycles.size(), 2u);
  EXPECT_EQ(cases[0].cycles[0].value, -1);
  EXPECT_EQ(cases[0].cycles[1].address, -1);
  EXPECT_STREQ(cases[0].cycles[1].kind, "dp-remx-");

  const char* bad[] = {
      R"([{"name": "x", "initial": {}, "final": {}}])",                                   // no cycles
      R"([{"name": "x", "initial": {"ram": [[1, 256]]}, "final": {}, "cycles": []}])",    // byte out of range
      R"([{"name": "x", "initial": {}, "final": {}, "cycles": []})",                      // truncated
      R"({"name": "x"})",                                                                 // not an array
  };
  for (const char* text : bad) {
    error.clear();
    std::string path = write_temp("bad", text);
    EXPECT_FALSE(conformance_load(path, &cases, &error)) << text;
    EXPECT_FALSE(error.empty());
    unlink(path.c_str());
  }
  unlink(good.c_str());
  EXPECT_FALSE(conformance_load(::testing::TempDir() + "no_such_vectors.json.gz", &cases, &error));
}

}  // namespace
