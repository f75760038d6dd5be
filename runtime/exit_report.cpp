// The process-exit report of where guest work ran, as single-line JSON objects
// on standard error after the component reports.
#include <cstdio>

#include "audio/dsp/dsp.h"
#include "audio/apu/spc.h"
#include "chips/cx4/cx4.h"
#include "chips/dsp1/dsp1.h"
#include "chips/superfx/superfx.h"
#include "ppu/ppu.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/execution_mode.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/dispatch/program_sources.h"
#include "runtime/rtl.h"

namespace {

// Counts are held as unsigned long long so they match %llu in the JSON formats without a cast at
// each use.
struct CoprocessorWork {
  unsigned long long superfx_instructions;
  unsigned long long superfx_hook_entries;
  unsigned long long cx4_instructions;
};

CoprocessorWork coprocessor_work() {
  return CoprocessorWork{superfx_interpreted_instructions(), superfx_native_hook_entries(),
                         cx4_interpreted_instructions()};
}

// Prints one line for a processor whose work is counted only as interpreted, so native is fixed at
// 0. The interpreted percentage is therefore 100 for any nonzero count: 5 and 5000000 both print
// 100 with observed true, while 0 prints 0 with observed false. Both names go into the JSON
// unescaped, so they must hold no quotes or backslashes.
void other_processor(FILE* out, const char* processor, const char* unit, unsigned long long count) {
  fprintf(out,
          "{\"varlune_processor\":{\"processor\":\"%s\",\"unit\":\"%s\",\"native\":0,\"interpreted\":%llu,"
          "\"native_percent\":0,\"interpreted_percent\":%d,\"observed\":%s,"
          "\"scope\":\"physical work including speculation/replays; native hook jobs are separate\"}}\n",
          processor, unit, count, count ? 100 : 0, count ? "true" : "false");
}

}  // namespace

void rtl_report_execution_at_exit() {
  FILE* out = stderr;
  snes_program_sources_report(out);
  PpuReportFrameServices(out);
  dsp_reportServices(out, dsp_referenceClocks());
  dsp1_report_unsupported(out);

  // Both totals and the share start at zero, so a field the getters leave untouched prints as 0
  // rather than as stack garbage.
  uint64_t found = 0, missed = 0;
  cpu_dispatch_found_totals(&found, &missed);
  InterpExecutionShare share{};
  InterpExecutionShareGet(&share);
  using ull = unsigned long long;

  // The S-CPU figures appear twice on purpose of the keys: native_bus_cycles equals
  // scpu_native_cycles, and the interpreted cycle and instruction pairs match too. Arguments are
  // positional, so a new key needs its value at the same place in the list. The ull casts keep
  // 64-bit values matched to %llu where uint64_t is unsigned long.
  fprintf(out,
          "{\"varlune_execution\":{\"event\":\"exit\",\"frame\":%u,\"native_dispatches\":%llu,"
          "\"dispatch_misses\":%llu,\"native_bus_cycles\":%llu,\"interpreted_bus_cycles\":%llu,"
          "\"interpreted_instructions\":%llu,\"tier_downs\":%d,\"native_service_fallbacks\":%u,"
          "\"scpu_interpreted_cycles\":%llu,\"scpu_interpreted_instructions\":%llu,\"scpu_native_cycles\":%llu,"
          "\"scpu_idle_replayed_cycles\":%llu,\"sa1_interpreted_cycles\":%llu,"
          "\"sa1_interpreted_instructions\":%llu,\"native_resumes\":%llu}}\n",
          share.frame, ull(found), ull(missed), ull(share.native_cycles), ull(share.interp_cycles),
          ull(share.interp_insns), interp_tier_hit_count(), varlune_execution_fallback_count(),
          ull(share.interp_cycles), ull(share.interp_insns), ull(share.native_cycles),
          ull(share.scpu_idle_replayed_cycles), ull(share.sa1_interp_cycles), ull(share.sa1_interp_insns),
          ull(share.native_resumes));

  // With no accounted cycles observed is false, which tells a reader that the percentages measure
  // nothing.
  fprintf(out,
          "{\"varlune_processor\":{\"processor\":\"S-CPU\",\"unit\":\"modeled S-CPU bus cycles\",\"native\":%llu,"
          "\"interpreted\":%llu,\"idle_replayed\":%llu,\"native_percent\":%.4f,\"interpreted_percent\":%.4f,"
          "\"idle_percent\":%.4f,\"physical_clock_cycles\":%llu,\"accounted_cycles\":%llu,"
          "\"guest_position_cycles\":%llu,\"rounding_excess\":%llu,\"clock_rebases\":%llu,"
          "\"untracked_clock_rebases\":%llu,\"observed\":%s,\"native_basis\":\"physical S-CPU cycles minus "
          "S-CPU interpreted and idle-replayed cycles; not host time\"}}\n",
          ull(share.native_cycles), ull(share.interp_cycles), ull(share.scpu_idle_replayed_cycles),
          share.aot_cycle_pct, share.interp_cycle_pct, share.idle_cycle_pct, ull(share.physical_cycles),
          ull(share.accounted_cycles), ull(share.cpu_cycles), ull(share.rounding_excess),
          ull(share.clock_rebases), ull(share.untracked_clock_rebases),
          share.accounted_cycles ? "true" : "false");

  const CoprocessorWork chips = coprocessor_work();
  // Port probes are counted apart from primary SPC700 work. The processor line gives their sum and
  // the detail line the two parts: 900 primary and 100 probe instructions print as 1000
  // interpreted there.
  const ull spc_primary = spc_interpreted_instructions();
  const ull spc_probe = spc_interpreted_probe_instructions();
  other_processor(out, "SA-1", "modeled SA-1 cycles", share.sa1_interp_cycles);
  other_processor(out, "SPC700", "instructions", spc_primary + spc_probe);
  other_processor(out, "Super FX", "instructions", chips.superfx_instructions);
  other_processor(out, "Cx4", "instructions", chips.cx4_instructions);

  // Hook entries get their own object because they count jobs, and adding them to the Super FX
  // instruction count would mix units.
  fprintf(out,
          "{\"varlune_processor_work_detail\":{\"spc700_primary_instructions\":%llu,"
          "\"spc700_port_probe_instructions\":%llu,\"superfx_native_hook_handled_entries\":%llu,"
          "\"scope\":\"hook entries are not guest instructions or a time share\"}}\n",
          spc_primary, spc_probe, chips.superfx_hook_entries);
  // Pushes the lines out before the process ends, should standard error have been given a buffer.
  fflush(out);
}
