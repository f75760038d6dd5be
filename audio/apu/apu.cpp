#include "audio/apu/apu.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/apu/spc.h"

static_assert(std::endian::native == std::endian::little, "snapshot blocks are memory images");
static_assert(sizeof(ApuPortWrite) == 16);
static_assert(sizeof(ApuPortSchedule) == 16440);
static_assert(offsetof(ApuPortSchedule, queue_read) == 16384 && offsetof(ApuPortSchedule, queue_write) == 16388 &&
              offsetof(ApuPortSchedule, spc_cycles) == 16392 && offsetof(ApuPortSchedule, guest_base) == 16400 &&
              offsetof(ApuPortSchedule, apu_base) == 16408 && offsetof(ApuPortSchedule, last_guest) == 16416 &&
              offsetof(ApuPortSchedule, last_apply) == 16424 && offsetof(ApuPortSchedule, anchored) == 16432);
static_assert(offsetof(Apu, port_queue) - offsetof(Apu, ram) == kApuStateBlockBytes);
static_assert(offsetof(Apu, cycles) - offsetof(Apu, ram) == 65540 && offsetof(Apu, timer) - offsetof(Apu, ram) == 65554 &&
              offsetof(Apu, cpu_cycles_left) - offsetof(Apu, ram) == 65569);

uint64_t g_apu_timer0_total_ticks = 0;

// Published IPL boot ROM (generated once from the hardware table).
const uint8_t kApuBootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0, 0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB, 0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD, 0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,
};

namespace {

constexpr uint8_t kTimerPeriod[3] = {128, 128, 16};

// ---- Switches ----

int s_access_cycles = -1;
bool s_reference = false;  // the literal run: no bursts
bool s_idle_skip = true;
int64_t s_read_bias = 0;
int64_t s_write_bias = 0;

bool access_on() { return s_access_cycles == 1 || (s_access_cycles < 0 && apu_accessCycles()); }

int64_t env_int(const char* name, int64_t fallback) {
  const char* v = getenv(name);
  return v && *v ? strtoll(v, nullptr, 10) : fallback;
}

struct ExecLog {
  bool read = false;
  bool on = false;
  uint64_t lo = 0, hi = 0;
};
ExecLog s_exec_log;

bool exec_log_on() {
  if (!s_exec_log.read) {
    s_exec_log.read = true;
    long long lo = 0, hi = 0;
    const char* v = getenv("VARLUNE_SPC_EXEC_LOG");
    if (v && sscanf(v, "%lld-%lld", &lo, &hi) == 2) {
      s_exec_log.on = true;
      s_exec_log.lo = uint64_t(lo);
      s_exec_log.hi = uint64_t(hi);
    }
  }
  return s_exec_log.on;
}

bool dsp_log_on() {
  static const bool on = getenv("VARLUNE_DSP_LOG") != nullptr;
  return on;
}

bool port_log_on() {
  static const bool on = getenv("VARLUNE_PORT_LOG") != nullptr;
  return on;
}

// Cycles to the first divider tick after reset.
uint8_t timer_reset_cycles(int t) {
  static const int64_t phase = env_int("VARLUNE_SPC_TIMER_PHASE", apu_accessCycles() ? 1 : 0);
  const int64_t period = kTimerPeriod[t];
  const int64_t p = ((phase % period) + period) % period;
  return uint8_t(p ? period - p : 0);
}

// ---- Timers ----
//
// Inside a run the timers are advanced lazily: `timer_pos` holds the SPC cycle
// each one has reached. An access that reads or changes them brings them to the
// cycle of the access, and the run's end brings them to its last cycle and
// leaves any lead as `timer_lag`, which is exactly the state that advancing
// one cycle at a time, with the lags skipping cycles already done, produces.

// `ticks` divider ticks of an enabled timer; the counter advances each time the
// 8-bit divider reaches the target (0 = after 256).
inline void divider_ticks(ApuTimer& tm, int t, uint64_t ticks) {
  const uint32_t to_first = uint8_t(tm.target - tm.divider) ? uint8_t(tm.target - tm.divider) : 256;
  if (ticks < to_first) {
    tm.divider = uint8_t(tm.divider + ticks);
    return;
  }
  ticks -= to_first;
  const uint32_t span = tm.target ? tm.target : 256;
  const uint64_t counts = 1 + ticks / span;
  tm.divider = uint8_t(ticks % span);
  tm.counter = uint8_t((tm.counter + counts) & 15);
  if (t == 0) g_apu_timer0_total_ticks += counts;
}

// Advances a timer by k SPC cycles: a divider tick whenever its cycle count
// has run down to 0 (then it reloads with the period).
inline void timer_advance(ApuTimer& tm, int t, uint64_t k) {
  if (k <= tm.cycles) {
    tm.cycles = uint8_t(tm.cycles - k);
    return;
  }
  const uint32_t period = kTimerPeriod[t];
  const uint64_t ticks = (k - tm.cycles + period - 1) / period;
  if (tm.enabled) divider_ticks(tm, t, ticks);
  tm.cycles = uint8_t(tm.cycles + ticks * period - k);
}

inline void timer_advance_to(Apu* apu, int t, uint64_t cycle) {
  if (apu->timer_pos[t] >= cycle) return;
  timer_advance(apu->timer[t], t, cycle - apu->timer_pos[t]);
  apu->timer_pos[t] = cycle;
}

// Brings timer t (every timer for t < 0) to offset `a` of the instruction
// starting at spc_cycles. Timers run independently, so catching up only the
// one an access touches changes nothing else.
inline void timers_catch_up(Apu* apu, uint8_t a, int t = -1) {
  if (t >= 0) {
    timer_advance_to(apu, t, apu->spc_cycles + a);
    return;
  }
  for (int k = 0; k < 3; ++k) timer_advance_to(apu, k, apu->spc_cycles + a);
}

inline void timers_begin(Apu* apu) {
  for (int t = 0; t < 3; ++t) apu->timer_pos[t] = apu->spc_cycles + apu->timer_lag[t];
}

inline void timers_end(Apu* apu) {
  for (int t = 0; t < 3; ++t) {
    timer_advance_to(apu, t, apu->spc_cycles);
    apu->timer_lag[t] = uint8_t(apu->timer_pos[t] - apu->spc_cycles);
  }
}

inline void dsp_catch_up(Apu* apu, uint8_t a) {
  for (; apu->dsp_lag < a; ++apu->dsp_lag) dsp_clock(apu->dsp);
}

// ---- Port queue ----

inline bool queue_empty(const Apu* apu) { return apu->queue_read == apu->queue_write; }
inline const ApuPortWrite& queue_head(const Apu* apu) {
  return apu->port_queue[apu->queue_read & (kApuPortQueueSlots - 1)];
}

inline void apply_due(Apu* apu, uint64_t through) {
  while (!queue_empty(apu)) {
    const ApuPortWrite& w = queue_head(apu);
    if (w.cycle > through) break;
    apu->in_ports[w.port] = w.value;
    audio_trace_on_cpu_port_apply(w.port, w.value);
    ++apu->queue_read;
  }
}

void anchor(Apu* apu, uint64_t guest) {
  apu->guest_base = guest;
  apu->apu_base = apu->spc_cycles;
  apu->anchored = 1;
}

// ---- Instruction start ----

// True when the next instruction would touch a port after the run target.
bool probe_fires(Apu* apu) {
  if (!apu->probe_armed || apu->spc_cycles + 16 <= apu->run_target) return false;
  const int offset = spc_probePortCycle(apu->spc);
  if (offset < 0) return false;
  const int64_t bias = std::max(s_read_bias, s_write_bias);
  return int64_t(apu->spc_cycles) + offset + bias > int64_t(apu->run_target);
}

void exec_log(const Apu* apu) {
  if (!exec_log_on() || apu->spc_cycles < s_exec_log.lo || apu->spc_cycles > s_exec_log.hi) return;
  const Spc* s = apu->spc;
  fprintf(stderr, "[sx] %04X %llu %02X %02X %02X a=%02X y=%02X\n", s->pc, (unsigned long long)apu->spc_cycles,
          apu_peek(apu, s->pc), apu_peek(apu, uint16_t(s->pc + 1)), apu_peek(apu, uint16_t(s->pc + 2)), s->a, s->y);
}

// One S-DSP sample; true when the mixer handed over to the per-clock engine.
inline bool run_sample(Apu* apu, bool log) {
  if (apu->register_file_only) return false;
  const uint8_t endx = log ? dsp_read(apu->dsp, 0x7C) : 0;
  dsp_cycle(apu->dsp);
  if (log) {
    const uint8_t fresh = uint8_t(dsp_read(apu->dsp, 0x7C) & ~endx);
    if (fresh) fprintf(stderr, "[pl] SX %02X %llu 7C\n", fresh, (unsigned long long)apu->spc_cycles);
  }
  const bool clocked = apu->dsp->clock_mode > 0;  // what dsp_usesClock answers, without the call
  const bool handover = clocked && !apu->dsp_per_clock;
  apu->dsp_per_clock = clocked;
  return handover;
}

void port_log(const Apu* apu, char kind, uint8_t value, unsigned port) {
  const Spc* s = apu->spc;
  fprintf(stderr, "[pl] S%c %02X %llu %04X %02X %u %u\n", kind, value,
          (unsigned long long)(apu->spc_cycles + s->access_cycle), s->op_pc, s->opcode, unsigned(s->access_cycle), port);
}

}  // namespace

// ---- Wait loops ----
//
// A sound driver waiting for the S-CPU spins in a loop such as CMP $F4,#imm /
// BNE: a pass reads only its code, fixed bytes and the CPU ports, writes
// nothing and ends in the state it began with. While the ports cannot change
// (nothing queued), every further pass is the same, so whole passes are
// skipped at once: their cycles, instructions and port reads are counted and
// the sample mixer runs at every sample boundary they cross. A loop is found
// by running passes in probe mode with every access taking the APU's path, and
// kept with the registers before each of its instructions, so that a run may
// meet it at any of them.

namespace {

constexpr int kIdleSteps = 8;
constexpr int kIdleBytes = 24;
constexpr uint16_t kIdleMaxWait = 64;

constexpr int kIdleTimerReads = 4;

struct IdleStep {
  Spc before;       // registers before the instruction
  uint32_t at;      // its first cycle, counted from the pass's first
  uint16_t op_pc;   // its bookkeeping as it ends
  uint8_t op_cycles, access_index, opcode, access_cycle;
  uint8_t port_reads;
};

}  // namespace

struct ApuIdle {
  uint8_t steps;  // instructions per pass; 0: no loop kept
  uint8_t bytes;
  uint8_t port_mask;
  bool recording;
  bool bad;  // the pass being recorded wrote, or read a register other than a port
  uint8_t ports[4];
  uint32_t cycles;      // per pass
  uint32_t port_reads;  // per pass
  uint16_t wait, backoff;  // looks to let go by after a place that was no loop
  uint16_t addr[kIdleBytes];
  uint8_t value[kIdleBytes];
  IdleStep step[kIdleSteps];
  // Timer counters read by a pass: a pass that reads 0 and clears 0 changes
  // nothing, so passes repeat until a counter counts.
  uint8_t timer_reads;
  uint8_t timer_of[kIdleTimerReads];
  uint32_t timer_at[kIdleTimerReads];     // cycle of the read, from the pass's first
  uint32_t timer_instr[kIdleTimerReads];  // first cycle of its instruction, likewise
  uint32_t recording_at;                  // while recording: the instruction's first cycle
};

namespace {

void idle_note_read(Apu* apu, uint16_t address) {
  ApuIdle& id = *apu->idle;
  if ((address & 0xFFFC) == 0x00F4) {
    id.port_mask = uint8_t(id.port_mask | 1 << (address & 3));
    ++id.port_reads;
    return;
  }
  if (address >= 0x00FD && address <= 0x00FF && id.timer_reads < kIdleTimerReads) {
    id.timer_of[id.timer_reads] = uint8_t(address - 0x00FD);
    id.timer_at[id.timer_reads] = id.recording_at + apu->spc->access_cycle;
    id.timer_instr[id.timer_reads++] = id.recording_at;
    return;
  }
  if ((address & 0xFFF0) == 0x00F0) {
    id.bad = true;
    return;
  }
  for (int i = 0; i < id.bytes; ++i)
    if (id.addr[i] == address) return;
  if (id.bytes == kIdleBytes) {
    id.bad = true;
    return;
  }
  id.addr[id.bytes] = address;
  id.value[id.bytes++] = apu_peek(apu, address);
}

uint8_t probe_read(Apu* apu, uint16_t address) {
  Spc* s = apu->spc;
  if (apu->idle->recording) idle_note_read(apu, address);
  if ((address & 0xFFFC) == 0x00F4) {
    if (int8_t(s->access_cycle) > s->probe_port_cycle) s->probe_port_cycle = int8_t(s->access_cycle);
    return apu->in_ports[address & 3];
  }
  if (address >= 0x00FD && address <= 0x00FF) return 0;
  return apu_peek(apu, address);
}

}  // namespace

bool apu_accessCycles() {
  if (s_access_cycles < 0) {
    const char* v = getenv("VARLUNE_SPC_ACCESS_CYCLES");
    s_access_cycles = (!v || v[0] != '0') ? 1 : 0;
    s_read_bias = env_int("VARLUNE_SPC_READ_BIAS", 0);
    s_write_bias = env_int("VARLUNE_SPC_WRITE_BIAS", 0);
  }
  return s_access_cycles == 1;
}

bool apu_reference_mesen() {
  static const bool mesen = [] {
    const char* v = getenv("VARLUNE_APU_REFERENCE");
    return v && strcmp(v, "mesen") == 0;
  }();
  return mesen;
}

const char* apu_time_implementation() { return "NATIVE"; }

void apu_use_reference(bool on) { s_reference = on; }
void apu_use_wait_loop_skip(bool on) { s_idle_skip = on; }
bool apu_reference() { return s_reference; }

// ---------------------------------------------------------------------------
// Life cycle

Apu* apu_init() {
  Apu* apu = new (std::nothrow) Apu{};
  if (!apu) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->ram);
  apu->idle = new (std::nothrow) ApuIdle{};
  if (!apu->spc || !apu->dsp || !apu->idle) {
    apu_free(apu);
    return nullptr;
  }
  // Asked once at creation: the S-DSP settles its mode (and names its provider).
  apu->dsp_per_clock = dsp_usesClock(apu->dsp);
  return apu;
}

void apu_free(Apu* apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  delete apu->idle;
  delete apu;
}

void apu_reset(Apu* apu) {
  if (!apu) return;
  const bool access = apu_accessCycles();
  apu->rom_readable = 1;
  memset(apu->ram, 0, sizeof apu->ram);
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  apu->dsp_adr = 0;
  memset(apu->reserved0, 0, sizeof apu->reserved0);
  apu->cycles = 0;
  memset(apu->in_ports, 0, sizeof apu->in_ports);
  memset(apu->out_ports, 0, sizeof apu->out_ports);
  for (int t = 0; t < 3; ++t) apu->timer[t] = ApuTimer{timer_reset_cycles(t), 0, 0, 0, 0};
  apu->cpu_cycles_left = !access ? 7 : apu_reference_mesen() ? 3 : 0;
  memset(apu->reserved1, 0, sizeof apu->reserved1);
  apu->queue_read = apu->queue_write = 0;
  apu->guest_base = apu->apu_base = apu->last_guest = apu->last_apply = 0;
  apu->anchored = apu->probe_armed = apu->stopped_at_port = 0;
  apu->run_target = 0;
  memset(apu->timer_lag, 0, sizeof apu->timer_lag);
  apu->dsp_lag = 0;
  apu->dsp_per_clock = 0;  // the S-DSP reset leaves the sample mixer in charge
  *apu->idle = ApuIdle{};
}

// ---------------------------------------------------------------------------
// Running

namespace {

bool same_registers(const Spc& a, const Spc& b) {
  return a.pc == b.pc && a.a == b.a && a.x == b.x && a.y == b.y && a.sp == b.sp && a.c == b.c && a.z == b.z &&
         a.v == b.v && a.n == b.n && a.i == b.i && a.h == b.h && a.p == b.p && a.b == b.b && a.stopped == b.stopped;
}

// Looks for a wait loop through the SPC700's next instruction: up to two
// passes in probe mode, the second from where the first left the registers.
bool idle_analyze(Apu* apu) {
  ApuIdle& id = *apu->idle;
  Spc* s = apu->spc;
  const Spc saved = *s;
  const uint8_t per_clock = apu->dsp_per_clock;
  apu->dsp_per_clock = 1;  // no access is plain: each one is seen
  id.recording = true;
  id.steps = 0;
  for (int pass = 0; pass < 2 && !id.steps; ++pass) {
    const Spc head = *s;
    id.bytes = id.port_mask = 0;
    id.port_reads = 0;
    id.timer_reads = 0;
    id.bad = false;
    uint32_t cycles = 0;
    int k = 0;
    bool back = false;
    while (k < kIdleSteps && !back && !id.bad && !s->stopped) {
      IdleStep& st = id.step[k++];
      st.before = *s;
      st.at = id.recording_at = cycles;
      const uint32_t reads = id.port_reads;
      cycles += spc_dryStep(s);
      st.port_reads = uint8_t(id.port_reads - reads);
      st.op_pc = s->op_pc;
      st.op_cycles = s->op_cycles;
      st.access_index = s->access_index;
      st.opcode = s->opcode;
      st.access_cycle = s->access_cycle;
      back = s->pc == head.pc;
    }
    if (!back || id.bad || s->stopped) break;
    if (same_registers(*s, head)) {
      id.steps = uint8_t(k);
      id.cycles = cycles;
    }
  }
  id.recording = false;
  apu->dsp_per_clock = per_clock;
  *s = saved;
  if (!id.steps) return false;
  memcpy(id.ports, apu->in_ports, 4);
  return true;
}

// The kept loop's instruction the SPC700 is at, with the loop's registers; -1 if none.
int idle_entry(const Apu* apu) {
  const ApuIdle& id = *apu->idle;
  const Spc& s = *apu->spc;
  for (int j = 0; j < id.steps; ++j)
    if (id.step[j].before.pc == s.pc && same_registers(id.step[j].before, s)) return j;
  return -1;
}

// The bytes and ports a pass reads hold the values it was found with (no
// byte lies at $F0-$FF).
bool idle_inputs_hold(const Apu* apu) {
  const ApuIdle& id = *apu->idle;
  for (int i = 0; i < id.bytes; ++i) {
    const uint16_t a = id.addr[i];
    if ((a >= 0xFFC0 && apu->rom_readable ? kApuBootRom[a - 0xFFC0] : apu->ram[a]) != id.value[i]) return false;
  }
  for (int p = 0; p < 4; ++p)
    if ((id.port_mask >> p & 1) && apu->in_ports[p] != id.ports[p]) return false;
  return true;
}

// No echo write of the sample mixer can land on a RAM byte the loop reads.
bool idle_echo_spares(const Apu* apu) {
  const Dsp* d = apu->dsp;
  if (!d->echo_write || apu->register_file_only) return true;
  const uint32_t frames = std::max<uint32_t>(uint32_t(d->echo_offset) + d->echo_remaining, d->echo_length);
  const ApuIdle& id = *apu->idle;
  for (int i = 0; i < id.bytes; ++i) {
    const uint16_t a = id.addr[i];
    if (a >= 0xFFC0 && apu->rom_readable) continue;
    if (frames >= 0x4000 || uint16_t(a - d->esa) < frames * 4) return false;
  }
  return true;
}

// The first cycle at which a read of timer t sees a count: now when its
// counter holds one, never while it is stopped.
uint64_t first_count_cycle(const Apu* apu, int t) {
  const ApuTimer& tm = apu->timer[t];
  if (tm.counter) return 0;
  if (!tm.enabled) return UINT64_MAX;
  const uint32_t to_first = uint8_t(tm.target - tm.divider) ? uint8_t(tm.target - tm.divider) : 256;
  return apu->timer_pos[t] + tm.cycles + 1 + uint64_t(to_first - 1) * kTimerPeriod[t];
}

// Skips the wait loop the SPC700 is in, whole passes and then single
// instructions, up to n cycles and, with the probe armed, up to the first
// instruction the run would probe (one starting on a sample boundary, or one
// whose cycles could reach past the target); returns the cycles skipped.
// Called at an instruction start with nothing queued and the sample mixer in
// charge.
uint64_t idle_skip(Apu* apu, uint64_t n) {
  ApuIdle& id = *apu->idle;
  if (!id.steps && id.wait) {  // the common case away from wait loops: one test
    --id.wait;
    return 0;
  }
  const uint64_t start = apu->spc_cycles;
  uint64_t room = n;
  uint64_t probed_from = 0;
  int64_t last = 0;
  if (apu->probe_armed) {
    probed_from = apu->run_target >= 15 ? apu->run_target - 15 : 0;
    last = int64_t(apu->run_target) - std::max(s_read_bias, s_write_bias);
    room = probed_from > start ? std::min(room, probed_from - start) : 0;
  }
  if (n < 4 || apu->spc->stopped || apu->dsp->clock_mode != 0 || apu->flat_memory) return 0;
  int j = id.steps ? idle_entry(apu) : -1;
  if (j < 0 || !idle_inputs_hold(apu)) {
    if (id.wait) {
      --id.wait;
      return 0;
    }
    if (!idle_analyze(apu)) {
      id.backoff = id.backoff ? uint16_t(std::min<int>(id.backoff * 2, kIdleMaxWait)) : 1;
      id.wait = id.backoff;
      return 0;
    }
    id.backoff = 0;
    j = idle_entry(apu);
    if (j < 0) return 0;  // the registers settle after this pass
  }
  if (!idle_echo_spares(apu)) return 0;
  if (id.timer_reads) {
    // Up to the first instruction whose timer read would see a count.
    if (!access_on()) return 0;
    const uint64_t pass_start = start - id.step[j].at;
    uint64_t stop = UINT64_MAX;
    for (int r = 0; r < id.timer_reads; ++r) {
      const uint64_t counts = first_count_cycle(apu, id.timer_of[r]);
      if (counts == UINT64_MAX) continue;
      const uint64_t from = std::max(counts, start);
      const uint64_t first = pass_start + id.timer_at[r];
      const uint64_t read = from <= first ? first : first + (from - first + id.cycles - 1) / id.cycles * id.cycles;
      stop = std::min(stop, read - (id.timer_at[r] - id.timer_instr[r]));
    }
    if (stop <= start) return 0;
    n = std::min(n, stop - start);
    room = std::min(room, n);
  }
  for (int p = 0; p < 4; ++p)
    if ((id.port_mask >> p & 1) && !audio_trace_spc_port_read_repeats(uint8_t(p), apu->in_ports[p])) return 0;
  const uint64_t passes = room / id.cycles;
  uint64_t at = start + passes * id.cycles;
  uint64_t singles = 0, single_reads = 0;
  int i = j;
  for (;;) {
    const IdleStep& st = id.step[i];
    if (at + st.op_cycles > start + n) break;
    if (apu->probe_armed && at >= probed_from &&
        (((apu->cycles + (at - start)) & 31) == 0 || int64_t(at) + kSpcCycles[st.opcode] + 1 > last))
      break;
    at += st.op_cycles;
    ++singles;
    single_reads += st.port_reads;
    i = i + 1 == id.steps ? 0 : i + 1;
  }
  const uint64_t span = at - start;
  if (!span) return 0;
  // An instruction starting on a sample boundary runs before that sample, so
  // the samples due are those of the boundaries in [start, start + span).
  const uint64_t phase = apu->cycles & 31;
  for (uint64_t k = (phase + span + 31) / 32 - (phase + 31) / 32; k; --k) run_sample(apu, false);
  apu->cycles += uint32_t(span);
  apu->spc_cycles += span;
  spc_countInstructions(passes * id.steps + singles);
  audio_trace_count_spc_port_reads(passes * id.port_reads + single_reads);
  Spc* s = apu->spc;
  const Spc& next = id.step[i].before;
  s->pc = next.pc;
  s->a = next.a;
  s->x = next.x;
  s->y = next.y;
  s->sp = next.sp;
  s->c = next.c;
  s->z = next.z;
  s->v = next.v;
  s->n = next.n;
  s->i = next.i;
  s->h = next.h;
  s->p = next.p;
  s->b = next.b;
  const IdleStep& done = id.step[i ? i - 1 : id.steps - 1];
  s->op_pc = done.op_pc;
  s->op_cycles = done.op_cycles;
  s->access_index = done.access_index;
  s->opcode = done.opcode;
  s->access_cycle = done.access_cycle;
  return span;
}

// With the probe armed, the next instruction starts where the probe looks and
// could reach past the target: neither a skipped pass nor a burst may take it,
// so the run goes straight to the probe.
inline bool probe_window_blocks(const Apu* apu) {
  if (!apu->probe_armed) return false;
  const Spc* s = apu->spc;
  const uint64_t probed_from = apu->run_target >= 15 ? apu->run_target - 15 : 0;
  if (apu->spc_cycles < probed_from || s->stopped) return false;
  const uint16_t pc = s->pc;
  const uint8_t op = (pc & 0xFFF0) != 0x00F0
                         ? (pc >= 0xFFC0 && apu->rom_readable ? kApuBootRom[pc - 0xFFC0] : apu->ram[pc])
                         : apu_peek(apu, pc);
  const int64_t last = int64_t(apu->run_target) - std::max(s_read_bias, s_write_bias);
  return int64_t(apu->spc_cycles) + kSpcCycles[op] + 1 > last;
}

// Diagnostics that follow every instruction or port read turn the skip off.
int s_idle_diagnostics = -1;  // not read yet
inline bool idle_on() {
  if (s_idle_diagnostics < 0) s_idle_diagnostics = port_log_on() || spc_traced();
  return s_idle_skip && !s_idle_diagnostics;
}

// The run of n SPC cycles. Each step starts an instruction when one is due and
// then covers up to the end of the instruction, the next S-DSP sample or the
// next queued write, whichever comes first.
template <bool kLogs>
void run(Apu* apu, uint64_t n) {
  timers_begin(apu);
  while (n) {
    // Nothing queued and the sample mixer: whole instructions up to the next
    // sample boundary run in one burst. With the probe armed, an instruction
    // starting where the probe would look at it (16 cycles before the target)
    // joins the burst only when none of its cycles lies after the target, so
    // that the probe could not fire; the burst stops before the first other.
    if (!kLogs && apu->cpu_cycles_left == 0 && (apu->cycles & 31) && queue_empty(apu) && !apu->dsp_per_clock &&
        !s_reference && !probe_window_blocks(apu)) {
      if (idle_on()) {
        const uint64_t span = idle_skip(apu, n);
        if (span) {
          n -= span;
          if (!n || !(apu->cycles & 31)) continue;
        }
      }
      const uint32_t room = uint32_t(std::min<uint64_t>(32 - (apu->cycles & 31), n));
      uint32_t used;
      if (apu->probe_armed) {
        const uint64_t probed_from = apu->run_target >= 15 ? apu->run_target - 15 : 0;
        const int64_t last = int64_t(apu->run_target) - std::max(s_read_bias, s_write_bias);
        used = spc_runBurstProbed(apu->spc, room, probed_from, last);
      } else {
        used = spc_runBurst(apu->spc, room);
      }
      if (used >= room) {
        apu->cpu_cycles_left = uint8_t(used - room);
        apu->cycles += room;
        apu->spc_cycles += room;
        n -= room;
        continue;
      }
      // Stopped before an instruction the probe must look at.
      apu->cycles += used;
      apu->spc_cycles += used;
      n -= used;
    }
    if (!queue_empty(apu)) apply_due(apu, apu->spc_cycles);
    if (apu->cpu_cycles_left == 0) {
      if (apu->probe_armed && probe_fires(apu)) {
        apu->stopped_at_port = 1;
        break;
      }
      if (kLogs) exec_log(apu);
      apu->cpu_cycles_left = spc_runOpcode(apu->spc);
    }
    uint32_t s = apu->cpu_cycles_left;
    bool handover = false;
    if (!apu->dsp_per_clock) {
      const uint32_t phase = apu->cycles & 31;
      if (phase == 0) handover = run_sample(apu, kLogs && dsp_log_on());
      if (handover)
        s = 1;
      else if (32 - phase < s)
        s = 32 - phase;
    }
    if (s > n) s = uint32_t(n);
    if (!queue_empty(apu)) {
      const uint64_t until = queue_head(apu).cycle - apu->spc_cycles;  // >= 1 after apply_due
      if (until < s) s = uint32_t(until);
    }
    if (apu->dsp_per_clock && !handover) {
      const uint32_t lagged = std::min<uint32_t>(s, apu->dsp_lag);
      apu->dsp_lag = uint8_t(apu->dsp_lag - lagged);
      for (uint32_t k = lagged; k < s; ++k) dsp_clock(apu->dsp);
    }
    apu->cpu_cycles_left = uint8_t(apu->cpu_cycles_left - s);
    apu->cycles += s;
    apu->spc_cycles += s;
    n -= s;
  }
  timers_end(apu);
}

}  // namespace

void apu_cycle(Apu* apu) { run<true>(apu, 1); }

void apu_runCycles(Apu* apu, uint64_t n) { run<false>(apu, n); }

bool apu_runThroughCycle(Apu* apu, uint64_t target, uint64_t budget) {
  apu_accessCycles();
  apu->probe_armed = 1;
  apu->run_target = target;
  while (apu->spc_cycles <= target && !apu->stopped_at_port && budget) {
    const uint64_t before = apu->spc_cycles;
    apu_runCycles(apu, std::min(target + 1 - apu->spc_cycles, budget));
    budget -= apu->spc_cycles - before;
  }
  const bool done = apu->spc_cycles > target || apu->stopped_at_port;
  apu->probe_armed = 0;
  apu->stopped_at_port = 0;
  return done;
}

bool apu_runToGuestCycle(Apu* apu, uint64_t guest, uint64_t budget) {
  if (!apu->anchored || guest < apu->guest_base) return true;
  const uint64_t target = std::max(guest - apu->guest_base + apu->apu_base, apu->last_apply);
  apu->stopped_at_port = 0;
  apu->probe_armed = access_on() ? 1 : 0;
  apu->run_target = target;
  for (;;) {
    apply_due(apu, apu->spc_cycles);
    if (apu->spc_cycles >= target) break;
    if (!budget) {
      apu->probe_armed = 0;
      return false;
    }
    const uint64_t before = apu->spc_cycles;
    apu_runCycles(apu, std::min(target - apu->spc_cycles, budget));
    budget -= apu->spc_cycles - before;
    if (apu->stopped_at_port) break;
  }
  apu->probe_armed = 0;
  apu->stopped_at_port = 0;
  return true;
}

bool apu_runUntilPortQueueEmpty(Apu* apu, uint64_t budget) {
  while (!queue_empty(apu) && budget) {
    const uint64_t head = queue_head(apu).cycle;
    uint64_t n = head >= apu->spc_cycles ? head - apu->spc_cycles + 1 : 1;
    n = std::min(n, budget);
    const uint64_t before = apu->spc_cycles;
    apu_runCycles(apu, n);
    // A run that stopped at a probe made no progress; count the cycles asked.
    const uint64_t ran = apu->spc_cycles - before;
    budget -= ran ? ran : n;
  }
  return queue_empty(apu);
}

// ---------------------------------------------------------------------------
// Port writes from the CPU

bool apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t guest) {
  if (apu_portQueueDepth(apu) >= kApuPortQueueSlots) return false;
  if (!apu->anchored || guest < apu->last_guest) anchor(apu, guest);
  uint64_t at = guest - apu->guest_base + apu->apu_base;
  if (at < apu->spc_cycles) {
    // A little lateness is the access-cycle placement at work; more is a new timeline.
    if (!(access_on() && apu->spc_cycles - at <= 64)) anchor(apu, guest);
    at = apu->spc_cycles;
  }
  at = std::max(at, apu->last_apply);
  apu->port_queue[apu->queue_write++ & (kApuPortQueueSlots - 1)] = ApuPortWrite{at, uint8_t(port & 3), value, {}};
  apu->last_guest = guest;
  apu->last_apply = at;
  return true;
}

bool apu_enqueuePortWriteAt(Apu* apu, uint8_t port, uint8_t value, uint64_t cycle) {
  if (apu_portQueueDepth(apu) >= kApuPortQueueSlots) return false;
  const uint64_t at = std::max(cycle, apu->spc_cycles);
  constexpr uint32_t kMask = kApuPortQueueSlots - 1;
  uint32_t i = apu->queue_write;
  for (; i != apu->queue_read && apu->port_queue[(i - 1) & kMask].cycle > at; --i)
    apu->port_queue[i & kMask] = apu->port_queue[(i - 1) & kMask];
  apu->port_queue[i & kMask] = ApuPortWrite{at, uint8_t(port & 3), value, {}};
  ++apu->queue_write;
  apu->last_apply = std::max(apu->last_apply, at);
  return true;
}

void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value) { apu->in_ports[port & 3] = value; }

uint32_t apu_portQueueDepth(const Apu* apu) { return apu->queue_write - apu->queue_read; }

void apu_clearPortQueue(Apu* apu) {
  apu->queue_read = apu->queue_write = 0;
  apu->anchored = 0;
  apu->guest_base = apu->apu_base = apu->last_guest = apu->last_apply = 0;
}

bool apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint64_t budget) {
  for (;;) {
    apu->in_ports[port & 3] = value;
    if (apu->out_ports[0] == 0xAA && apu->out_ports[1] == 0xBB) return true;
    if (!budget--) return false;
    apu_cycle(apu);
  }
}

bool apu_finishHleTransfer(Apu* apu, uint16_t address, uint64_t budget) {
  const uint8_t values[4] = {0xCC, 0, uint8_t(address), uint8_t(address >> 8)};
  for (uint8_t port : {2, 3, 1, 0}) {
    apu->in_ports[port] = values[port];
    audio_trace_on_cpu_port_apply(port, values[port]);
  }
  while (apu->out_ports[0] != 0xCC) {
    if (!budget--) return false;
    apu_cycle(apu);
  }
  memset(apu->in_ports, 0, 4);
  return true;
}

// ---------------------------------------------------------------------------
// The SPC700's view of memory

uint8_t apu_peek(const Apu* apu, uint16_t address) {
  if (apu->flat_memory) return apu->ram[address];
  if ((address & 0xFFF0) == 0x00F0) {
    switch (address & 15) {
      case 0x2: return apu->dsp_adr;
      case 0x3: return dsp_read(apu->dsp, apu->dsp_adr & 0x7F);
      case 0x4: case 0x5: case 0x6: case 0x7: return apu->in_ports[address & 3];
      case 0x8: case 0x9: return apu->in_ports[4 + (address & 1)];
      case 0xD: case 0xE: case 0xF: return apu->timer[(address & 15) - 0xD].counter;
      default: return 0;
    }
  }
  if (address >= 0xFFC0 && apu->rom_readable) return kApuBootRom[address - 0xFFC0];
  return apu->ram[address];
}

uint8_t apu_cpuRead(Apu* apu, uint16_t address) {
  Spc* s = apu->spc;
  if (s->probe_mode) return probe_read(apu, address);
  if (apu->flat_memory) {
    if (apu->flat_log) apu->flat_log(apu->flat_log_ctx, s->access_cycle, address, apu->ram[address], false);
    return apu->ram[address];
  }
  const uint8_t a = s->access_cycle;
  const bool access = access_on();
  if (access && apu->dsp_per_clock) dsp_catch_up(apu, a);
  if ((address & 0xFFF0) != 0x00F0) {
    if (address >= 0xFFC0 && apu->rom_readable) return kApuBootRom[address - 0xFFC0];
    return apu->ram[address];
  }
  switch (address & 15) {
    case 0x2: return apu->dsp_adr;
    case 0x3: {
      const uint8_t v = dsp_read(apu->dsp, apu->dsp_adr & 0x7F);
      if (dsp_log_on())
        fprintf(stderr, "[pl] SD %02X %llu %02X\n", v, (unsigned long long)(apu->spc_cycles + a), apu->dsp_adr);
      return v;
    }
    case 0x4: case 0x5: case 0x6: case 0x7: {
      if (access && a > 0) {
        const int64_t through = int64_t(apu->spc_cycles) + s_read_bias + a;
        if (through > int64_t(apu->spc_cycles)) apply_due(apu, uint64_t(through));
      }
      const unsigned port = address & 3;
      const uint8_t v = apu->in_ports[port];
      audio_trace_on_spc_port_read(uint8_t(port), v);
      if (port_log_on()) port_log(apu, 'R', v, port);
      return v;
    }
    case 0x8: case 0x9: return apu->in_ports[4 + (address & 1)];
    case 0xD: case 0xE: case 0xF: {
      const int t = (address & 15) - 0xD;
      if (access) timers_catch_up(apu, a, t);
      ApuTimer& tm = apu->timer[t];
      const uint8_t v = tm.counter;
      tm.counter = 0;
      return v;
    }
    default: return 0;
  }
}

void apu_cpuWrite(Apu* apu, uint16_t address, uint8_t value) {
  Spc* s = apu->spc;
  if (s->probe_mode) {
    if (apu->idle->recording) apu->idle->bad = true;
    if ((address & 0xFFFC) == 0x00F4 && int8_t(s->access_cycle) > s->probe_port_cycle)
      s->probe_port_cycle = int8_t(s->access_cycle);
    return;
  }
  if (apu->flat_memory) {
    if (apu->flat_log) apu->flat_log(apu->flat_log_ctx, s->access_cycle, address, value, true);
    apu->ram[address] = value;
    return;
  }
  const uint8_t a = s->access_cycle;
  const bool access = access_on();
  if (access && apu->dsp_per_clock) dsp_catch_up(apu, a);
  apu->ram[address] = value;
  if ((address & 0xFFF0) != 0x00F0) return;
  switch (address & 15) {
    case 0x1:
      if (access) timers_catch_up(apu, a);
      for (int t = 0; t < 3; ++t) {
        const uint8_t on = (value >> t) & 1;
        if (on && !apu->timer[t].enabled) {
          apu->timer[t].divider = 0;
          apu->timer[t].counter = 0;
        }
        apu->timer[t].enabled = on;
      }
      if (value & 0x10) apu->in_ports[0] = apu->in_ports[1] = 0;
      if (value & 0x20) apu->in_ports[2] = apu->in_ports[3] = 0;
      apu->rom_readable = (value >> 7) & 1;
      break;
    case 0x2: apu->dsp_adr = value; break;
    case 0x3:
      if (!(apu->dsp_adr & 0x80)) dsp_write(apu->dsp, apu->dsp_adr, value);
      if (dsp_log_on())
        fprintf(stderr, "[pl] SE %02X %llu %02X\n", value, (unsigned long long)(apu->spc_cycles + a), apu->dsp_adr);
      break;
    case 0x4: case 0x5: case 0x6: case 0x7: {
      const unsigned port = address & 3;
      apu->out_ports[port] = value;
      audio_trace_on_spc_port_write(uint8_t(port), value);
      if (port_log_on()) port_log(apu, 'W', value, port);
      break;
    }
    case 0x8: case 0x9: apu->in_ports[4 + (address & 1)] = value; break;
    case 0xA: case 0xB: case 0xC:
      if (access) timers_catch_up(apu, a, (address & 15) - 0xA);
      apu->timer[(address & 15) - 0xA].target = value;
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Rollback copy and snapshot

void apu_port_sched_save(const Apu* apu, ApuPortSchedule* r) {
  if (!apu || !r) return;
  memcpy(r->slots, apu->port_queue, sizeof r->slots);
  r->queue_read = apu->queue_read;
  r->queue_write = apu->queue_write;
  r->spc_cycles = apu->spc_cycles;
  r->guest_base = apu->guest_base;
  r->apu_base = apu->apu_base;
  r->last_guest = apu->last_guest;
  r->last_apply = apu->last_apply;
  r->anchored = apu->anchored;
}

void apu_port_sched_restore(Apu* apu, const ApuPortSchedule* r) {
  if (!apu || !r) return;
  memcpy(apu->port_queue, r->slots, sizeof r->slots);
  apu->queue_read = r->queue_read;
  apu->queue_write = r->queue_write;
  apu->spc_cycles = r->spc_cycles;
  apu->guest_base = r->guest_base;
  apu->apu_base = r->apu_base;
  apu->last_guest = r->last_guest;
  apu->last_apply = r->last_apply;
  apu->anchored = r->anchored != 0;
}

void apu_saveload(Apu* apu, RtlStateStream* stream) {
  if (!apu) return;
  memset(apu->reserved0, 0, sizeof apu->reserved0);
  memset(apu->reserved1, 0, sizeof apu->reserved1);
  rtl_sl(stream, apu->ram, kApuStateBlockBytes);
  rtl_sl(stream, apu->timer_lag, sizeof apu->timer_lag);
  rtl_sl(stream, &apu->dsp_lag, 1);
  if (!rtl_stream_saving(stream)) {
    // Keep flags 0/1 and fields in range whatever the file held.
    memset(apu->reserved0, 0, sizeof apu->reserved0);
    memset(apu->reserved1, 0, sizeof apu->reserved1);
    apu->rom_readable = apu->rom_readable != 0;
    for (ApuTimer& tm : apu->timer) {
      tm.enabled = tm.enabled != 0;
      tm.counter &= 15;
    }
  }
  dsp_saveload(apu->dsp, stream);
  spc_saveload(apu->spc, stream);
  if (!rtl_stream_saving(stream)) apu->dsp_per_clock = dsp_usesClock(apu->dsp);
}
