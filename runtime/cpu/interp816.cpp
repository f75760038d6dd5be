// 65816 interpreter object: life cycle, the step with its interrupt entries,
// the operand override note, accounting and the diagnostic dumps.
#include "runtime/cpu/interp816.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu/interp816_exec.h"

// Six words, two bank bytes, nine flags and five status bytes give 12 + 2 + 9 + 5 = 28. An extra
// field or padding inside the block would break the single-run save in interp816_saveload.
static_assert(offsetof(Interp816, brk_report) + 1 - offsetof(Interp816, A) == kInterp816RegisterBlockSize,
              "register block must be contiguous");

uint32_t g_interp816_cur_pc;
Interp816Note g_interp816_note;
Interp816OperandOverride g_interp816_override;
uint64_t g_interp816_insns_total;
uint64_t g_interp816_cycles_total;
uint64_t g_interp816_domain_cycles[2];
uint64_t g_interp816_domain_insns[2];
Interp816PageWork g_interp816_pages[kInterp816PageCount];
// -1 means the environment has not been consulted yet; the first sampling call replaces it with 0
// or 1.
int g_interp816_pc_sampling = -1;
int g_interp816_op_timing = -1;

namespace {


constexpr uint32_t kPageCount = kInterp816PageCount;
constexpr unsigned kPcBuckets = 4096;
constexpr unsigned kMaxBrkReports = 8;


// Addresses that hash alike share one bucket: count covers them together, while last keeps only
// the newest, so the dump prints the whole count under that address.
struct PcBucket {
  uint32_t count;
  uint32_t last;
};
PcBucket s_pc_buckets[kPcBuckets];
uint32_t s_pc_samples;
unsigned s_pc_sample_phase;

uint32_t s_op_samples[256];
uint32_t s_op_ns[256];
uint32_t s_op_counter;

unsigned s_brk_reports;


// Only the first character decides: unset, empty, "0" and "01" are off, while "1" and "yes" are
// on.
bool switch_on_nonzero(const char* name) {
  const char* v = getenv(name);
  return v && v[0] && v[0] != '0';
}



}  // namespace

Interp816* interp816_init(void* user_data, Interp816Read8 read8, Interp816Write8 write8) {
  // Zeroed memory leaves the word accessors and the idle handler null, and PC at 0 until
  // interp816_reset fetches the vector.
  Interp816* p = static_cast<Interp816*>(calloc(1, sizeof(Interp816)));
  if (!p) return nullptr;
  p->user_data = user_data;
  p->read8 = read8;
  p->write8 = write8;
  p->brk_report = 1;
  return p;
}

void interp816_free(Interp816* p) {
  // The allocator may hand this address to a later object, which a note still naming it would then
  // seem to belong to.
  if (p && g_interp816_note.owner == p) g_interp816_note.owner = nullptr;
  free(p);
}

uint16_t interp816_reset(Interp816* p) {
  if (g_interp816_note.owner == p) g_interp816_note.owner = nullptr;
  p->A = p->X = p->Y = 0;
  p->S = 0x0100;
  p->D = 0;
  p->PB = p->DB = 0;
  p->c = p->z = p->v = p->n = 0;
  p->i = 1;
  p->d = 0;
  p->x = p->m = p->e = 1;
  p->irq_pending = p->nmi_pending = p->waiting = p->stopped = 0;
  p->cycles = 0;
  // The vector comes through the owner's read callback, low byte first: $34 at $FFFC and $12 at
  // $FFFD give PC $1234. Callbacks, the idle handler and brk_report keep their values across a
  // reset.
  uint8_t lo = interp816_read(p, 0x00FFFC);
  p->PC = static_cast<uint16_t>(lo | interp816_read(p, 0x00FFFD) << 8);
  return p->PC;
}

uint8_t interp816_read(Interp816* p, uint32_t address) { return interp816_rd<Interp816Callbacks>(p, address); }

void interp816_set_idle_handler(Interp816* p, Interp816Idle fn) {
  if (p) p->idle = fn;
}

void interp816_set_brk_hook_enabled(Interp816* p, bool on) {
  if (p) p->brk_report = on ? 1 : 0;
}

void interp816_set_operand_override(Interp816OperandOverride fn) {
  g_interp816_override = fn;
  // Dropping the owner keeps a note made under the previous override from outliving it.
  g_interp816_note.owner = nullptr;
}

void interp816_saveload(Interp816* p, RtlStateStream* stream) {
  // One raw run starting at A, so the field order is the state format. It includes pending
  // interrupts and brk_report, which a load therefore overwrites, but not cycles or the callbacks.
  rtl_sl(stream, &p->A, kInterp816RegisterBlockSize);
}

uint8_t interp816_getFlags(const Interp816* p) { return interp816_flags(p); }

void interp816_setFlags(Interp816* p, uint8_t flags) { interp816_loadFlags(p, flags); }


void interp816_report_brk(const Interp816* p, uint32_t opcode_address) {
  // The limit of eight reports is shared by all objects in the process; an object with reporting
  // off returns before using any of it.
  if (!p->brk_report || s_brk_reports >= kMaxBrkReports) return;
  s_brk_reports++;
  fprintf(stderr,
          "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that reaches BRK "
          "is off the rails\n",
          static_cast<unsigned>(opcode_address >> 16), static_cast<unsigned>(opcode_address & 0xFFFF), p->m, p->x,
          p->e, p->S);
}

unsigned interp816_runOpcode(Interp816* p) { return interp816_step<Interp816Callbacks>(p); }

void interp816_sample_pc(const Interp816* p) {
  // Presence alone switches this on, so even a value of "0" enables sampling, unlike the opcode
  // timing switch.
  if (g_interp816_pc_sampling < 0) g_interp816_pc_sampling = getenv("VARLUNE_PHASE_MS") != nullptr;
  if (!g_interp816_pc_sampling) return;
  unsigned phase = s_pc_sample_phase;
  // The phase runs 0 to 7 and only phase 0 goes on, so one call in eight is counted.
  s_pc_sample_phase = phase + 1 == 8 ? 0 : phase + 1;
  if (phase != 0) return;
  uint32_t address = static_cast<uint32_t>(p->PB) << 16 | p->PC;
  // The shift keeps the top 12 bits of the 32-bit product, giving 0 to 4095; it must change
  // together with kPcBuckets.
  uint32_t bucket = (address * 0x9E3779B1u) >> 20;
  s_pc_buckets[bucket].count++;
  s_pc_buckets[bucket].last = address;
  s_pc_samples++;
}

bool interp816_op_timing_sample() {
  if (g_interp816_op_timing < 0) g_interp816_op_timing = switch_on_nonzero("VARLUNE_INTERP_OPCODE_HIST");
  // The counter advances only while timing is on, and calls 0, 64, 128 and so on are chosen.
  return g_interp816_op_timing && (s_op_counter++ & 63) == 0;
}

void interp816_op_timing_note(uint8_t op, uint64_t elapsed_ns) {
  s_op_samples[op]++;
  s_op_ns[op] += static_cast<uint32_t>(std::min<uint64_t>(elapsed_ns, 0xFFFFFFFFu));
}

void interp816_account(unsigned domain, uint64_t cycles) {
  if (domain > 1) return;
  g_interp816_domain_cycles[domain] += cycles;
  g_interp816_domain_insns[domain]++;
}

uint64_t interp816_domain_cycles(unsigned domain) { return domain > 1 ? 0 : g_interp816_domain_cycles[domain]; }
uint64_t interp816_domain_insns(unsigned domain) { return domain > 1 ? 0 : g_interp816_domain_insns[domain]; }
uint64_t interp816_insns_total() { return g_interp816_insns_total; }
uint64_t interp816_cycles_total() { return g_interp816_cycles_total; }
uint64_t interp816_page_cycles(uint32_t page) { return page < kPageCount ? g_interp816_pages[page].cycles : 0; }
uint64_t interp816_page_insns(uint32_t page) { return page < kPageCount ? g_interp816_pages[page].insns : 0; }
uint32_t interp816_page_count() { return kPageCount; }

void interp816_perf_dump() {
  static uint16_t order[kPcBuckets];
  for (unsigned b = 0; b < kPcBuckets; ++b) order[b] = static_cast<uint16_t>(b);
  // Sorts bucket numbers and leaves the buckets where they are; equal counts stay in bucket order,
  // so the listing is repeatable.
  std::stable_sort(order, order + kPcBuckets,
                   [](uint16_t a, uint16_t b) { return s_pc_buckets[a].count > s_pc_buckets[b].count; });
  fprintf(stderr, "[phase] top interp PCs (sampled %u):\n", s_pc_samples);
  for (unsigned k = 0, shown = 0; k < kPcBuckets && shown < 16; ++k) {
    const PcBucket& b = s_pc_buckets[order[k]];
    if (!b.count) continue;
    shown++;
    // The division cannot meet a zero total here, because a bucket with a count implies at least
    // one sample since the last clear.
    fprintf(stderr, "  $%06X  %u (%.1f%%)\n", b.last, b.count, b.count * 100.0 / s_pc_samples);
  }
  memset(s_pc_buckets, 0, sizeof(s_pc_buckets));
  s_pc_samples = 0;
}

void interp816_opcode_hist_dump() {
  uint64_t samples = 0, total_ns = 0;
  for (int op = 0; op < 256; ++op) {
    samples += s_op_samples[op];
    total_ns += s_op_ns[op];
  }
  fprintf(stderr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", static_cast<int>(samples),
          static_cast<unsigned long long>(total_ns));
  uint8_t order[256];
  for (int op = 0; op < 256; ++op) order[op] = static_cast<uint8_t>(op);
  std::stable_sort(order, order + 256, [](uint8_t a, uint8_t b) { return s_op_ns[a] > s_op_ns[b]; });
  // When every sample measured 0 ns the total is 0; dividing by 1.0 then prints 0.0% instead of a
  // NaN.
  double total = total_ns ? static_cast<double>(total_ns) : 1.0;
  for (int k = 0, shown = 0; k < 256 && shown < 24; ++k) {
    uint8_t op = order[k];
    if (!s_op_samples[op]) continue;
    shown++;
    uint32_t cnt = s_op_samples[op];
    fprintf(stderr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", op, cnt, s_op_ns[op],
            static_cast<unsigned long long>(s_op_ns[op] / (cnt ? cnt : 1)), s_op_ns[op] * 100.0 / total);
  }
  memset(s_op_samples, 0, sizeof(s_op_samples));
  memset(s_op_ns, 0, sizeof(s_op_ns));
}

uint64_t varlune_host_now_ns() {
  using Clock = std::chrono::steady_clock;
  // Nanoseconds per clock tick, worked out once: a period of 1/1000000 s gives a frequency of 1e6
  // and a factor of 1000.
  static const double factor = [] {
    double frequency = static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num);
    return frequency > 0 ? 1e9 / frequency : 0.0;
  }();
  if (factor == 0) return 0;
  auto counter = Clock::now().time_since_epoch().count();
  if (counter < 0) return 0;
  return static_cast<uint64_t>(static_cast<double>(counter) * factor);
}
