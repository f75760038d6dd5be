// Runs every published SPC700 vector through the processor's access path on
// flat 64 KiB memory: registers, PSW, memory, and each bus access at its
// cycle (address, value, read or write), dummy reads included.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/apu/spc.h"
#include "support/conformance.h"
#include "support/shared_data.h"

namespace {

struct Exclusion {
  const char* file;                        // vector file stem, e.g. "ef"
  bool (*hits)(const ConformanceCase& c);  // the cases the departure changes
  const char* reason;
};

// The machine departs on purpose from the vectors' model here; the processor's
// own tests cover these opcodes.
const Exclusion kExclusions[] = {
    // SLEEP and STOP halt after the 3 cycles of the published table; the
    // vectors' model spends 7 bus cycles on them.
    {"ef", [](const ConformanceCase&) { return true; }, "SLEEP halts after 3 cycles"},
    {"ff", [](const ConformanceCase&) { return true; }, "STOP halts after 3 cycles"},
};

std::vector<std::string> vector_files() { return conformance_files("spc700"); }

struct Access {
  int cycle;
  int64_t address;
  int32_t value;  // -1: the vector leaves it open
  bool write;
};

void log_access(void* ctx, uint8_t cycle, uint16_t address, uint8_t value, bool write) {
  if (ctx) static_cast<std::vector<Access>*>(ctx)->push_back({cycle, address, value, write});
}

std::string describe(const Access& a) {
  std::ostringstream o;
  o << "@" << a.cycle << (a.write ? " W " : " R ") << a.address;
  if (a.value >= 0) o << "=" << a.value;
  return o.str();
}

// Empty when the case matches, else what differs.
std::string run_case(Apu* apu, const ConformanceCase& c) {
  Spc* s = apu->spc;
  const ConformanceState& in = c.initial;
  s->a = uint8_t(in.reg("a"));
  s->x = uint8_t(in.reg("x"));
  s->y = uint8_t(in.reg("y"));
  s->sp = uint8_t(in.reg("sp"));
  s->pc = uint16_t(in.reg("pc"));
  spc_setFlags(s, uint8_t(in.reg("psw")));
  s->stopped = false;
  for (const auto& [a, v] : in.ram) apu->ram[a & 0xFFFF] = v;

  std::vector<Access> got;
  apu->flat_log_ctx = &got;
  const unsigned cycles = spc_runOpcode(s);
  apu->flat_log_ctx = nullptr;

  std::ostringstream diff;
  const ConformanceState& out = c.final_state;
  auto check = [&](const char* name, int64_t got) {
    if (got != out.reg(name)) diff << " " << name << "=" << got << " want " << out.reg(name);
  };
  check("pc", s->pc);
  check("a", s->a);
  check("x", s->x);
  check("y", s->y);
  check("sp", s->sp);
  check("psw", spc_getFlags(s));
  for (const auto& [a, v] : out.ram)
    if (apu->ram[a & 0xFFFF] != v) diff << " mem[" << a << "]=" << unsigned(apu->ram[a & 0xFFFF]) << " want " << unsigned(v);
  if (cycles != c.cycles.size()) diff << " cycles=" << cycles << " want " << c.cycles.size();
  std::vector<Access> want;
  for (size_t i = 0; i < c.cycles.size(); ++i) {
    const ConformanceCycle& y = c.cycles[i];
    if (strcmp(y.kind, "wait") != 0) want.push_back({int(i), y.address, y.value, strcmp(y.kind, "write") == 0});
  }
  for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
    if (i < want.size() && i < got.size()) {
      const Access& w = want[i];
      const Access& g = got[i];
      if (w.cycle == g.cycle && w.address == g.address && w.write == g.write && (w.value < 0 || w.value == g.value))
        continue;
    }
    diff << " access " << i << ": " << (i < got.size() ? describe(got[i]) : "none") << " want "
         << (i < want.size() ? describe(want[i]) : "none");
    break;
  }
  for (const auto& [a, v] : in.ram) apu->ram[a & 0xFFFF] = 0;
  for (const auto& [a, v] : out.ram) apu->ram[a & 0xFFFF] = 0;
  return diff.str();
}

class SpcVectors : public ::testing::TestWithParam<std::string> {};

TEST_P(SpcVectors, MatchPublishedProcessor) {
  const std::string stem = GetParam();
  std::vector<ConformanceCase> cases;
  std::string error;
  ASSERT_TRUE(conformance_load(conformance_dir("spc700") + "/" + stem + ".json.gz", &cases, &error)) << error;
  ASSERT_FALSE(cases.empty());

  Apu* apu = apu_init();
  ASSERT_NE(apu, nullptr);
  apu->flat_memory = 1;
  apu->rom_readable = 0;
  apu->dsp_per_clock = 1;  // every access takes the APU's path, where it is logged
  apu->flat_log = log_access;

  std::vector<const Exclusion*> rules;
  for (const Exclusion& x : kExclusions)
    if (stem == x.file) rules.push_back(&x);
  std::vector<size_t> rule_hits(rules.size());

  size_t failures = 0;
  for (const ConformanceCase& c : cases) {
    bool skip = false;
    for (size_t k = 0; k < rules.size(); ++k)
      if (rules[k]->hits(c)) {
        ++rule_hits[k];
        skip = true;
      }
    if (skip) continue;
    std::string diff = run_case(apu, c);
    if (!diff.empty() && ++failures <= 5) ADD_FAILURE() << c.name << ":" << diff;
  }
  EXPECT_EQ(failures, 0u) << "of " << cases.size() << " cases";
  // An exclusion that no longer hits anything is stale.
  for (size_t k = 0; k < rules.size(); ++k) EXPECT_GT(rule_hits[k], 0u) << rules[k]->reason;
  apu_free(apu);
}

INSTANTIATE_TEST_SUITE_P(Files, SpcVectors, ::testing::ValuesIn(vector_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return "op" + info.param; });
// Without the shared tree there are no files to instantiate; IsPresent says so.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SpcVectors);

TEST(SpcVectorSet, IsPresent) {
  GORVASH_SHARED_OR_SKIP(dir, "conformance/spc700");
  EXPECT_EQ(vector_files().size(), 256u);
}

}  // namespace
