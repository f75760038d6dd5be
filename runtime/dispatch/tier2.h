// Tier-2 coverage capture: records where the interpreter had to stand in for
// translated code (site, target, entry widths, site kind) with outcomes, the
// work-RAM routines that ran, and per-entry interpreted costs; exports them as
// a JSON manifest (checkpointed through "%s.tmp" and a rename) and a JSON-lines
// journal. Guest thread only.
#pragma once
#include <cstdint>
#include <cstdio>

// Entry flags: bit 1 accumulator 8-bit, bit 0 index 8-bit, bit 2 emulation.
struct Tier2CovRow {
  uint32_t site;
  uint32_t target;
  uint8_t flags;
  uint8_t kind;
  uint64_t completed_hits;
  uint64_t observed_hits;
  uint64_t yielded_hits;
  uint64_t pending_hits;
  uint64_t sequence;
  uint32_t journal_marks;  // bit 0 discovery journaled, bit k+1 outcome k journaled
  char fallback_reason[64];  // cleaned copy
  uint64_t bail_hits;
  uint32_t first_frame;
  uint32_t last_frame;
};

struct Tier2RamRoutine {
  uint32_t entry;
  uint32_t first_caller;
  uint8_t flags;
  uint8_t nondeterministic;
  uint16_t likely_len;  // 0 = unknown
  uint32_t hash;        // FNV-1a of the captured bytes
  uint64_t hits;
  uint32_t first_frame;
  uint8_t bytes[512];
};

constexpr int kTier2MaxRows = 65536;
constexpr int kTier2LookupSlots = 131072;
constexpr int kTier2MaxRamRoutines = 64;

extern bool g_tier2_capture_active;
extern Tier2CovRow* g_tier2_cov;
extern int g_tier2_cov_count;
extern uint64_t g_tier2_cov_overflow;
extern uint64_t g_tier2_journal_failures;
extern Tier2RamRoutine g_ram_routines[kTier2MaxRamRoutines];
extern int g_ram_routine_count;
extern uint64_t g_ram_routine_overflow;

// Configuration; each setter resolves the state again. `config` and `launch`
// are -1 (unset), 0 or 1.
void tier2_capture_set_default_enabled(bool on);
void tier2_capture_set_selection(bool on);
void tier2_capture_configure(bool exposed, int config, int launch);
bool tier2_capture_enabled();
bool tier2_capture_exposed();
const char* tier2_capture_setting_source();
bool tier2_capture_has_identity();

void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper);
void tier2_capture_set_build_digest(const char* text);
void tier2_capture_set_checkpoint_hook(void (*fn)());
using Tier2EntryProbe = const char* (*)(uint32_t target, uint8_t flags);
void tier2_capture_set_entry_probe(Tier2EntryProbe fn);
const char* tier2_capture_entry_reason(uint32_t target, uint8_t flags);
uint64_t tier2_capture_next_sequence();
uint64_t tier2_capture_dropped_costs();
bool tier2_capture_journal_failed();

// Paths (prepared once per identity) and files.
const char* tier2_capture_manifest_path(const char* title);
const char* tier2_capture_journal_path(const char* title);
FILE* tier2_capture_journal(const char* title);
void tier2_capture_flush();
void tier2_capture_close();
bool tier2_capture_replace(const char* from, const char* to);
void tier2_capture_write_header(FILE* file, const char* title, bool discovery);

// Recording. Outcomes: 0 bail, 1 completed, 2 observed, 3 yielded.
int tier2_discover(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, int mode);
void tier2_record(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, int outcome);
void tier2_capture_instruction(uint32_t pc, uint8_t flags, uint8_t emulation, uint32_t cycles);
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t pc, uint8_t flags, uint8_t emulation,
                                   uint32_t cycles);
void tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, uint8_t entry_mx,
                                    uint8_t site_kind, int state, uint32_t frame);

// Export.
void Tier2CoverageTick();
void Tier2CoverageWriteManifest(const char* path, const char* title);
void Tier2CoverageWriteDefaultManifest(const char* title);
bool tier2_capture_write_cost_checkpoint(const char* title);
void tier2_capture_write_costs(FILE* file);
void Tier2CoverageDumpJson(FILE* file);
void Tier2CoverageReset();
// Closes the journal and puts capture back as a new process has it, writing
// nothing (tests that share one process). The executable's digest stays.
void tier2_capture_reset_for_tests();
