/*
 * Collects what the interpreter tier ran: per-tuple hit rows, byte snapshots of routines run from
 * RAM, and instruction costs, all exported as JSON. The setters feed resolve, which sets
 * g_tier2_capture_active, and the recording calls do nothing while that flag is off.
 * tier2_discover and tier2_record count into rows found through a hash table and append a journal
 * line for the first event of a kind. Tier2CoverageTick flushes the journal and periodically
 * writes a complete manifest through a temporary file. Paths are built on first use by init_paths
 * and forgotten when tier2_capture_set_identity starts a new capture.
 */
#include "runtime/dispatch/tier2.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/sha256.h"
#include "platform/fs.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"

bool g_tier2_capture_active = false;
// Grown with realloc, so a row may move when another is added. Hold an index across calls that can
// add rows, not a pointer or reference.
Tier2CovRow* g_tier2_cov = nullptr;
int g_tier2_cov_count = 0;
// Counts recordings lost because the lookup table or a row could not be allocated, or because a
// table was full.
uint64_t g_tier2_cov_overflow = 0;
uint64_t g_tier2_journal_failures = 0;
Tier2RamRoutine g_ram_routines[kTier2MaxRamRoutines];
int g_ram_routine_count = 0;
uint64_t g_ram_routine_overflow = 0;

namespace {

constexpr size_t kPathRoom = 1024;
constexpr uint64_t kExecutableCap = 256ull << 20;
constexpr int kCostSlots = 131072;
constexpr int kCostProbes = 32;

// Configuration.
bool s_default_enabled = false;
bool s_selection = false;
// Tri-state like s_launch: 0 is off, 1 is on, and -1 means no setting, so that weaker sources
// decide.
int s_configured = -1;
int s_launch = -1;
bool s_exposed = false;
bool s_initialised = false;
const char* s_source = "default";
void (*s_checkpoint_hook)() = nullptr;
Tier2EntryProbe s_entry_probe = nullptr;

// Identity.
char s_rom[65];
char s_module[128] = "main";
char s_program[65];
char s_mapper[32] = "unknown";
char s_build[65];
char s_executable_digest[65];
char s_capture_id[256];
uint64_t s_sequence = 0;
unsigned s_capture_counter = 0;

// Paths and journal.
char s_manifest[kPathRoom];
char s_journal_path[kPathRoom];
bool s_paths_ready = false;
bool s_paths_disabled = false;
// Set when the paths were built while capture was off. In that state no directories were made and
// the executable was not hashed, so resolve forces a rebuild once capture turns on.
bool s_paths_prepared_off = false;
// Set when the previous checkpoint could not be moved aside. The next init_paths then picks a
// different manifest name instead of overwriting that file.
bool s_preserve_explicit = false;
FILE* s_journal = nullptr;
// Handed to setvbuf, so it must outlive the open journal stream; static storage guarantees that.
char s_journal_buffer[64 * 1024];
bool s_journal_failed = false;
bool s_close_registered = false;

// Discovery lookup.
uint32_t* g_tier2_lookup = nullptr;
int s_cov_capacity = 0;

// Instruction costs.
struct CostSlot {
  // The key is entry, flags, emulation and processor together. The used byte marks occupancy
  // because an all-zero key is a valid one.
  uint32_t entry;
  uint8_t flags;
  uint8_t emulation;
  uint8_t used;
  uint8_t processor;
  uint64_t insns;
  uint64_t cycles;
};
static_assert(sizeof(CostSlot) == 24);
CostSlot* s_costs = nullptr;
uint64_t s_dropped_costs = 0;

// Tick times (calendar seconds).
int64_t s_tick_flush_time = 0;
int64_t s_tick_checkpoint_time = 0;

// Backslashes, double quotes and control characters become underscores, so
// every stored text can go into JSON as it is.
void clean_copy(char* out, size_t room, const char* text) {
  // The bound n + 1 < room keeps a byte for the terminator, so long text is cut rather than
  // overrun. A null text gives an empty string. Bytes from 0x80 up pass unchanged.
  size_t n = 0;
  if (text) {
    for (; text[n] && n + 1 < room; ++n) {
      unsigned char c = (unsigned char)text[n];
      out[n] = (c == '\\' || c == '"' || c < 0x20) ? '_' : (char)c;
    }
  }
  out[n] = 0;
}

const char* env_value(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

bool env_on_not_zero(const char* name) {
  const char* v = getenv(name);
  return v && *v && strcmp(v, "0") != 0;
}

const char* site_kind_name(uint8_t kind) {
  switch (kind) {
    case 1: return "indirect_goto";
    case 2: return "bank_miss";
    case 3: return "call_gap";
    case 4: return "goto_gap";
    default: return "indirect_dispatch";
  }
}

const char* entry_mx_name(uint8_t flags) {
  static const char* const kNames[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  // The low two flag bits pick the name, bit 1 for M and bit 0 for X. Flags 5 gives index 1, M0X1;
  // its bit 2 is reported separately as the emulation field.
  return kNames[flags & 3];
}

uint32_t fnv1a(const uint8_t* data, size_t n) {
  // 32-bit FNV-1a: XOR first, then multiply, with unsigned wraparound. It serves to notice changed
  // bytes cheaply, not to identify content beyond doubt.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

void compute_executable_digest() {
  // On any failure, or past the 256 MiB cap, s_executable_digest stays empty and capture goes on
  // with an empty build_digest.
  char* path = platform_executable_path();
  if (!path) return;
  FILE* f = fopen(path, "rb");
  free(path);
  if (!f) return;
  OmodSha256Context ctx;
  omod_sha256_init(&ctx);
  // Static to keep 64 KiB off the stack.
  static uint8_t chunk[64 * 1024];
  uint64_t total = 0;
  bool ok = true;
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk, f);
    if (n == 0) break;
    total += n;
    if (total > kExecutableCap) {
      ok = false;
      break;
    }
    omod_sha256_update(&ctx, chunk, n);
  }
  if (ferror(f)) ok = false;
  fclose(f);
  if (!ok) return;
  uint8_t digest[32];
  omod_sha256_final(&ctx, digest);
  for (int i = 0; i < 32; ++i) snprintf(s_executable_digest + i * 2, 3, "%02x", digest[i]);
}

// Title for file names: letters, digits and '-' only, at most 79 characters.
void file_title(char* out, const char* title) {
  // The output buffer needs 80 bytes. Every other byte becomes an underscore, so "A B!" turns into
  // "A_B_", and path separators cannot reach the file name.
  if (!title || !*title) title = "unknown";
  size_t n = 0;
  for (; title[n] && n < 79; ++n) {
    unsigned char c = (unsigned char)title[n];
    out[n] = (isalnum(c) || c == '-') ? (char)c : '_';
  }
  out[n] = 0;
}

void paths_fail() {
  // Empty paths make the later manifest and journal calls give up early. s_journal_failed also
  // adds one to the journal_write_failures figure in any export.
  s_manifest[0] = 0;
  s_journal_path[0] = 0;
  s_journal_failed = true;
  s_paths_disabled = true;
  fprintf(stderr, "[coverage] cannot create capture directory/path\n");
}

void init_paths(const char* title) {
  if (s_paths_ready) return;
  // Marked ready before the work starts, so a failure is reported once and not retried on each
  // call. Only forget_paths or a switch from off to on allows another attempt.
  s_paths_ready = true;
  s_paths_disabled = false;
  s_paths_prepared_off = !g_tier2_capture_active;
  if (g_tier2_capture_active && !s_executable_digest[0]) compute_executable_digest();
  s_journal_failed = false;
  char name[80];
  file_title(name, title);
  // Time and process id separate runs; the counter separates captures that start within the same
  // second of one process.
  snprintf(s_capture_id, sizeof s_capture_id, "%s_%lld_p%ld_s%u", name, (long long)time(nullptr),
           (long)getpid(), s_capture_counter++);

  const char* explicit_manifest = env_value("VARLUNE_TIER2_MANIFEST");
  int n;
  if (*explicit_manifest) {
    if (s_preserve_explicit) {
      // With an explicit path of out.json, the new capture goes to out.json.<capture id>.json and
      // the unarchived out.json stays in place.
      n = snprintf(s_manifest, kPathRoom, "%s.%s.json", explicit_manifest, s_capture_id);
      s_preserve_explicit = false;
    } else {
      n = snprintf(s_manifest, kPathRoom, "%s", explicit_manifest);
    }
    if (n < 0 || (size_t)n >= kPathRoom) return paths_fail();
  } else {
    char base[kPathRoom];
    const char* dir = env_value("VARLUNE_COVERAGE_DIR");
    if (*dir) {
      n = snprintf(base, sizeof base, "%s", dir);
    } else {
      const char* local = getenv("LOCALAPPDATA");
      n = snprintf(base, sizeof base, "%s/varlune-coverage", local && *local ? local : ".");
    }
    if (n < 0 || (size_t)n >= sizeof base) return paths_fail();
    char folder[kPathRoom];
    n = snprintf(folder, sizeof folder, "%s/%s", base, name);
    if (n < 0 || (size_t)n >= sizeof folder) return paths_fail();
    // Directories are created only while capture is on, so merely asking for a path with capture
    // off leaves the disk untouched.
    if (g_tier2_capture_active && (!platform_dir_create(base) || !platform_dir_create(folder))) return paths_fail();
    n = snprintf(s_manifest, kPathRoom, "%s/%s.json", folder, s_capture_id);
    if (n < 0 || (size_t)n >= kPathRoom) return paths_fail();
  }

  if (env_on_not_zero("VARLUNE_TIER2_JOURNAL")) {
    n = snprintf(s_journal_path, kPathRoom, "%s", getenv("VARLUNE_TIER2_JOURNAL"));
  } else {
    size_t len = strlen(s_manifest);
    // A manifest a/x.json gives the journal a/x.jsonl. A name without the .json ending keeps its
    // full text and gains .jsonl.
    if (len >= 5 && strcmp(s_manifest + len - 5, ".json") == 0) len -= 5;
    n = snprintf(s_journal_path, kPathRoom, "%.*s.jsonl", (int)len, s_manifest);
  }
  if (n < 0 || (size_t)n >= kPathRoom) return paths_fail();
  fprintf(stderr, "[coverage] %s (%s); export: %s\n", g_tier2_capture_active ? "enabled" : "disabled", s_source,
          s_manifest);
}

void forget_paths() {
  s_paths_ready = false;
  s_paths_disabled = false;
  s_manifest[0] = 0;
  s_journal_path[0] = 0;
}

void resolve() {
  // Later sources override earlier ones: default or selection, then config, then the capture
  // environment variables, then a journal path in the environment, then launch. For example,
  // config 1 with VARLUNE_TIER2_CAPTURE=off gives off, but launch 1 on top turns it on again.
  bool was_active = g_tier2_capture_active;
  bool on = s_default_enabled || s_selection;
  s_source = s_selection ? "mod" : "default";
  if (s_configured == 0 || s_configured == 1) {
    on = s_configured == 1;
    s_source = "config";
  }
  const char* value = getenv("VARLUNE_TIER2_CAPTURE");
  if (!value || !*value) value = getenv("VARLUNE_TIER2");
  bool env_override = false;
  // Seven characters plus the terminator fill lower exactly. Longer values are skipped without a
  // message, while shorter unknown words are reported and ignored.
  if (value && *value && strlen(value) <= 7) {
    char lower[8];
    size_t i = 0;
    for (; value[i]; ++i) lower[i] = (char)tolower((unsigned char)value[i]);
    lower[i] = 0;
    static const char* const kOn[] = {"1", "true", "on", "yes"};
    static const char* const kOff[] = {"0", "false", "off", "no"};
    for (const char* w : kOn)
      if (strcmp(lower, w) == 0) on = true, env_override = true;
    for (const char* w : kOff)
      if (strcmp(lower, w) == 0) on = false, env_override = true;
    if (env_override)
      s_source = "environment";
    else
      fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", lower);
  }
  // Naming a journal implies wanting capture, but an explicit on or off word from the environment
  // takes precedence.
  if (!env_override && env_on_not_zero("VARLUNE_TIER2_JOURNAL")) {
    on = true;
    s_source = "journal environment";
  }
  if (s_launch == 0 || s_launch == 1) {
    on = s_launch == 1;
    s_source = "launch";
  }
  // The hook runs while g_tier2_capture_active is still true, because the checkpoint writers
  // return early once it is false. The flush then pushes out the journal lines still buffered.
  if (was_active && !on) {
    if (s_checkpoint_hook) s_checkpoint_hook();
    tier2_capture_flush();
  }
  if (on && s_paths_ready && s_paths_prepared_off) s_paths_ready = false;
  g_tier2_capture_active = on;
  s_initialised = true;
}

int lookup_slot(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind) {
  // The mask leaves a value up to 0x1FFFF, and XOR with an 8-bit kind touches only the low byte,
  // so the slot stays in range. The table therefore needs 131072 slots.
  uint32_t slot = ((site ^ ((uint32_t)flags << 8) ^ target * 96689u) & 0x1FFFF) ^ kind;
  for (int probes = 0; probes < kTier2LookupSlots; ++probes) {
    uint32_t v = g_tier2_lookup[slot];
    // Slots hold a row index plus one, so zero means empty. Entries are never removed one by one,
    // so the first empty slot proves the tuple is absent and is where it may be inserted.
    if (v == 0) return (int)slot;
    const Tier2CovRow& row = g_tier2_cov[v - 1];
    if (row.site == site && row.target == target && row.flags == flags && row.kind == kind) return (int)slot;
    slot = (slot + 1) & 0x1FFFF;
  }
  return -1;
}

void write_row_object(FILE* f, const Tier2CovRow& r) {
  fprintf(f,
          "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
          "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
          "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,"
          "\"last_frame\":%d}",
          r.site, r.target, entry_mx_name(r.flags), (r.flags >> 2) & 1u, site_kind_name(r.kind), r.fallback_reason,
          (unsigned long long)r.observed_hits, (unsigned long long)r.completed_hits,
          (unsigned long long)r.yielded_hits, (unsigned long long)r.pending_hits, (unsigned long long)r.bail_hits,
          (unsigned long long)r.sequence, (int)r.first_frame, (int)r.last_frame);
}

void journal_row(const Tier2CovRow& row) {
  FILE* f = tier2_capture_journal(rtl_game_title());
  if (!f) {
    // A lost line is only counted; the row itself remains in memory and still reaches the next
    // manifest.
    ++g_tier2_journal_failures;
    return;
  }
  tier2_capture_write_header(f, rtl_game_title(), true);
  fputs("\"row\":", f);
  write_row_object(f, row);
  fputs("}\n", f);
  if (ferror(f)) {
    ++g_tier2_journal_failures;
    // Clears the sticky stream error so that the next row is judged by its own writes.
    clearerr(f);
  }
}

void capture_ram_routine(uint32_t site, uint32_t target, uint8_t flags) {
  for (int i = 0; i < g_ram_routine_count; ++i) {
    Tier2RamRoutine& r = g_ram_routines[i];
    if (r.entry != target) continue;
    ++r.hits;
    // Rereading 512 bytes on each hit would be costly, so hits 2 to 63 are checked, then only
    // every 256th hit. Once a routine is marked nondeterministic, the checks stop.
    if (!r.nondeterministic && (r.hits < 64 || r.hits % 256 == 0)) {
      uint8_t now[512];
      for (uint32_t k = 0; k < 512; ++k) {
        // The carry goes into the bank byte: from target 0x7EFFF0, k = 16 reads 0x7F0000. The mask
        // wraps the address at 24 bits.
        uint32_t a = (target + k) & 0xFFFFFF;
        now[k] = cpu_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a);
      }
      if (fnv1a(now, sizeof now) != r.hash || r.likely_len != 0) r.nondeterministic = 1;
    }
    return;
  }
  if (g_ram_routine_count >= kTier2MaxRamRoutines) {
    ++g_ram_routine_overflow;
    return;
  }
  Tier2RamRoutine& r = g_ram_routines[g_ram_routine_count++];
  // Tier2CoverageReset only zeroes the count, so a reused element still holds old data until this
  // memset.
  memset(&r, 0, sizeof r);
  r.entry = target;
  r.first_caller = site;
  r.flags = flags;
  r.first_frame = snes_frame_counter;
  r.hits = 1;
  for (uint32_t k = 0; k < 512; ++k) {
    uint32_t a = (target + k) & 0xFFFFFF;
    r.bytes[k] = cpu_read8(&g_cpu, (uint8_t)(a >> 16), (uint16_t)a);
  }
  r.hash = fnv1a(r.bytes, sizeof r.bytes);
}

// Finds or creates the row of a tuple; -1 when the table is full.
int find_or_add(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, bool* created) {
  *created = false;
  // The lookup table is allocated at the first recording, so a run without capture pays nothing.
  // If that fails, the event counts as overflow and the next one tries again.
  if (!g_tier2_lookup) {
    g_tier2_lookup = static_cast<uint32_t*>(calloc(kTier2LookupSlots, sizeof(uint32_t)));
    if (!g_tier2_lookup) {
      ++g_tier2_cov_overflow;
      return -1;
    }
  }
  int slot = lookup_slot(site, target, flags, kind);
  if (slot < 0) {
    ++g_tier2_cov_overflow;
    return -1;
  }
  if (g_tier2_lookup[slot]) return (int)g_tier2_lookup[slot] - 1;
  if (g_tier2_cov_count >= kTier2MaxRows) {
    ++g_tier2_cov_overflow;
    return -1;
  }
  if (g_tier2_cov_count == s_cov_capacity) {
    // Capacity runs 256, 512, 1024 and so on. On a failed realloc the old block and capacity are
    // untouched, so existing rows remain usable.
    int grown = s_cov_capacity ? s_cov_capacity * 2 : 256;
    void* p = realloc(g_tier2_cov, (size_t)grown * sizeof(Tier2CovRow));
    if (!p) {
      ++g_tier2_cov_overflow;
      return -1;
    }
    g_tier2_cov = static_cast<Tier2CovRow*>(p);
    s_cov_capacity = grown;
  }
  int index = g_tier2_cov_count++;
  Tier2CovRow& row = g_tier2_cov[index];
  memset(&row, 0, sizeof row);
  row.site = site;
  row.target = target;
  row.flags = flags;
  row.kind = kind;
  clean_copy(row.fallback_reason, sizeof row.fallback_reason, tier2_capture_entry_reason(target, flags));
  row.first_frame = row.last_frame = snes_frame_counter;
  // Written only after the row is filled in. All failure exits come before the count is raised, so
  // the table never points at a row that does not exist.
  g_tier2_lookup[slot] = (uint32_t)index + 1;
  *created = true;
  return index;
}

void write_manifest_body(FILE* f) {
  // This writes a fragment, not a whole object: the header has already opened the object, and each
  // part ends with a comma for the next one. The caller must add a last member and the closing
  // brace.
  fprintf(f, "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
          "\"discoveries\":[",
          (long)s_tier_hits, g_tier2_cov_count, (unsigned long long)g_tier2_cov_overflow,
          (unsigned long long)(g_tier2_journal_failures + (s_journal_failed ? 1 : 0)));
  for (int i = 0; i < g_tier2_cov_count; ++i) {
    fputs(i == 0 ? "\n  " : ",\n  ", f);
    write_row_object(f, g_tier2_cov[i]);
  }
  fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)g_ram_routine_overflow);
  for (int i = 0; i < g_ram_routine_count; ++i) {
    const Tier2RamRoutine& r = g_ram_routines[i];
    fprintf(f,
            "%s%s{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
            "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
            "\"nondeterministic\":%s,\"bytes\":\"",
            i == 0 ? "\n" : ",\n", "  ", r.entry, (unsigned)r.likely_len, r.likely_len ? "true" : "false", r.hash,
            (unsigned long long)r.hits, (int)r.first_frame, r.first_caller, entry_mx_name(r.flags),
            (r.flags >> 2) & 1u, r.nondeterministic ? "true" : "false");
    // A likely_len of zero or above 512 falls back to the whole snapshot, which gives 1024 hex
    // digits.
    unsigned len = r.likely_len && r.likely_len <= 512 ? r.likely_len : 512;
    for (unsigned k = 0; k < len; ++k) fprintf(f, "%02X", r.bytes[k]);
    fputs("\"}", f);
  }
  fputs("],", f);
  tier2_capture_write_costs(f);
}

// Writes "%s.tmp" with `body`, then moves it over `path`. False on any failure.
bool write_checkpoint(const char* path, const char* title, bool costs_only) {
  char tmp[kPathRoom + 8];
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE* f = fopen(tmp, "wb");
  if (!f) {
    fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", tmp);
    return false;
  }
  // Advanced before the header is written, so this checkpoint carries a higher sequence than the
  // row events before it, and a reader can order them.
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, false);
  if (costs_only) {
    tier2_capture_write_costs(f);
    fputs("\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n", f);
  } else {
    write_manifest_body(f);
    fputs("\"checkpoint_complete\":true}\n", f);
  }
  // The data is flushed, synced and closed before the rename, so path keeps its previous content
  // unless the new file was written completely. fclose stands first in its condition so that the
  // stream is closed even after an error.
  bool ok = fflush(f) == 0 && !ferror(f) && platform_file_sync(fileno(f));
  ok = (fclose(f) == 0) && ok;
  ok = ok && tier2_capture_replace(tmp, path);
  if (!ok) platform_file_remove(tmp);
  return ok;
}

}  // namespace

void tier2_capture_set_default_enabled(bool on) {
  s_default_enabled = on;
  resolve();
}
void tier2_capture_set_selection(bool on) {
  s_selection = on;
  resolve();
}
void tier2_capture_configure(bool exposed, int config, int launch) {
  s_exposed = exposed;
  // Anything other than 0 or 1 is folded to -1, meaning that this source has no say.
  s_configured = (config == 0 || config == 1) ? config : -1;
  s_launch = (launch == 0 || launch == 1) ? launch : -1;
  resolve();
}
bool tier2_capture_enabled() {
  // Resolves on first query. The recording functions read the flag directly, so capture stays off
  // until this or one of the setters has run.
  if (!s_initialised) resolve();
  return g_tier2_capture_active;
}
bool tier2_capture_exposed() { return s_exposed; }
const char* tier2_capture_setting_source() { return s_source; }
bool tier2_capture_has_identity() { return s_rom[0] != 0; }

void tier2_capture_set_identity(const char* rom_sha256, const char* module_id, const char* program_digest,
                                const char* mapper) {
  // The journal belongs to the old identity. Closing it here makes the next tier2_capture_journal
  // call open one at the new capture's path.
  if (s_journal) {
    if (fclose(s_journal) != 0) {
      fprintf(stderr, "[coverage] journal close failed\n");
      s_journal_failed = true;
    }
    s_journal = nullptr;
  }
  const char* explicit_manifest = getenv("VARLUNE_TIER2_MANIFEST");
  // An explicit manifest path is the same for every identity, so the next capture would replace
  // the old checkpoint. This must come before forget_paths, which clears the s_manifest needed for
  // the rename.
  if (explicit_manifest && *explicit_manifest && tier2_capture_has_identity() && s_paths_ready && s_manifest[0] &&
      platform_path_exists(s_manifest)) {
    char archived[kPathRoom + 300];
    snprintf(archived, sizeof archived, "%s.%s.previous.json", s_manifest, s_capture_id);
    if (!platform_file_rename(s_manifest, archived, true)) {
      fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", strerror(errno));
      s_preserve_explicit = true;
    }
  }
  forget_paths();
  // Costs are dropped here, but discovery rows are not. Call Tier2CoverageReset first when
  // changing identity: it exports the rows and costs under the identity still in force, then frees
  // the rows.
  free(s_costs);
  s_costs = nullptr;
  s_dropped_costs = 0;
  clean_copy(s_rom, sizeof s_rom, rom_sha256);
  clean_copy(s_module, sizeof s_module, module_id && *module_id ? module_id : "main");
  clean_copy(s_program, sizeof s_program, program_digest);
  clean_copy(s_mapper, sizeof s_mapper, mapper && *mapper ? mapper : "unknown");
}

void tier2_capture_set_build_digest(const char* text) { clean_copy(s_build, sizeof s_build, text); }
void tier2_capture_set_checkpoint_hook(void (*fn)()) { s_checkpoint_hook = fn; }
void tier2_capture_set_entry_probe(Tier2EntryProbe fn) { s_entry_probe = fn; }
const char* tier2_capture_entry_reason(uint32_t target, uint8_t flags) {
  const char* reason = s_entry_probe ? s_entry_probe(target, flags) : nullptr;
  // Also covers a probe that returns null, so callers always get a string.
  return reason ? reason : "exact_entry_unavailable";
}
uint64_t tier2_capture_next_sequence() { return ++s_sequence; }
uint64_t tier2_capture_dropped_costs() { return s_dropped_costs; }
bool tier2_capture_journal_failed() { return s_journal_failed; }

const char* tier2_capture_manifest_path(const char* title) {
  init_paths(title);
  return s_manifest;
}
const char* tier2_capture_journal_path(const char* title) {
  init_paths(title);
  return s_journal_path;
}

FILE* tier2_capture_journal(const char* title) {
  if (!g_tier2_capture_active) return nullptr;
  init_paths(title);
  if (s_paths_disabled || !s_journal_path[0]) return nullptr;
  if (s_journal) return s_journal;
  // Append mode keeps lines already present when the path names an existing journal.
  s_journal = fopen(s_journal_path, "a");
  if (!s_journal) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", s_journal_path);
    s_journal_failed = true;
    return nullptr;
  }
  // setvbuf has to come before any other operation on the stream, so it sits directly after the
  // open.
  setvbuf(s_journal, s_journal_buffer, _IOFBF, sizeof s_journal_buffer);
  if (!s_close_registered) {
    // Registered once per process, since the journal may be closed and reopened many times. At
    // exit the handler closes whichever stream is open, or returns if none is.
    s_close_registered = true;
    atexit(tier2_capture_close);
  }
  return s_journal;
}

void tier2_capture_flush() {
  if (s_journal && fflush(s_journal) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    s_journal_failed = true;
  }
}

void tier2_capture_close() {
  if (!s_journal) return;
  tier2_capture_flush();
  fclose(s_journal);
  s_journal = nullptr;
}

bool tier2_capture_replace(const char* from, const char* to) { return platform_file_rename(from, to, true); }

void tier2_capture_write_header(FILE* file, const char* title, bool discovery) {
  // The title is cleaned here; the identity strings were cleaned when stored. The object is left
  // open after a comma, so the caller must add members and close it. build_digest carries the hash
  // of the running executable, and generation_digest the text given to
  // tier2_capture_set_build_digest.
  char clean_title[128];
  clean_copy(clean_title, sizeof clean_title, title);
  fprintf(file,
          "{\"schema\":\"varlune tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
          "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":\"%s\","
          "\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
          discovery ? "discovery" : "coverage", s_capture_id, clean_title, (unsigned long long)s_sequence, s_rom,
          s_module, s_program, s_executable_digest, s_build, s_mapper);
}

int tier2_discover(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, int mode) {
  if (!g_tier2_capture_active) return -1;
  bool created;
  int index = find_or_add(site & 0xFFFFFF, target & 0xFFFFFF, flags, kind, &created);
  if (index < 0) return -1;
  // A negative mode announces an attempt whose result is not known yet; tier2_record settles it
  // later. Other modes only make sure that the row exists and return its index.
  if (mode < 0) {
    Tier2CovRow& row = g_tier2_cov[index];
    ++row.pending_hits;
    row.sequence = tier2_capture_next_sequence();
    if (!(row.journal_marks & 1)) {
      row.journal_marks |= 1;
      journal_row(row);
    }
  }
  return index;
}

void tier2_record(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, int outcome) {
  if (!g_tier2_capture_active || outcome < 0 || outcome > 3) return;
  site &= 0xFFFFFF;
  target &= 0xFFFFFF;
  bool created;
  int index = find_or_add(site, target, flags, kind, &created);
  if (index >= 0) {
    Tier2CovRow& row = g_tier2_cov[index];
    // Outcomes 0, 1 and 3 end an attempt and so settle one pending hit. Outcome 2 leaves the count
    // alone, and the zero test stops the unsigned counter from wrapping when nothing was
    // announced.
    if (outcome != 2 && row.pending_hits) --row.pending_hits;
    switch (outcome) {
      case 0: ++row.bail_hits; break;
      case 1: ++row.completed_hits; break;
      case 2: ++row.observed_hits; break;
      default: ++row.yielded_hits; break;
    }
    row.sequence = tier2_capture_next_sequence();
    row.last_frame = snes_frame_counter;
  }
  // Banks $7E and $7F are the console's work RAM, whose code can change during a run, so the bytes
  // themselves are saved. This happens even when the row table is full.
  if (target >= 0x7E0000 && target <= 0x7FFFFF) capture_ram_routine(site, target, flags);
  if (index >= 0) {
    Tier2CovRow& row = g_tier2_cov[index];
    // Bit 0 belongs to pending hits in tier2_discover, and outcomes 0 to 3 use bits 1 to 4.
    // Yielded, outcome 3, gives 1 << 4 = 16. A row thus journals at most five lines, however often
    // it is hit.
    uint32_t mark = 1u << (outcome + 1);
    if (!(row.journal_marks & mark)) {
      row.journal_marks |= mark;
      journal_row(row);
    }
  }
}

void tier2_capture_instruction(uint32_t pc, uint8_t flags, uint8_t emulation, uint32_t cycles) {
  tier2_capture_cpu_instruction(0, pc, flags, emulation, cycles);
}

void tier2_capture_cpu_instruction(uint8_t processor, uint32_t pc, uint8_t flags, uint8_t emulation,
                                   uint32_t cycles) {
  if (!g_tier2_capture_active) return;
  if (!s_costs) {
    s_costs = static_cast<CostSlot*>(calloc(kCostSlots, sizeof(CostSlot)));
    if (!s_costs) {
      ++s_dropped_costs;
      return;
    }
  }
  pc &= 0xFFFFFF;
  // The mask equals kCostSlots - 1 and must change with it. For pc 0x008000, flags 3, processor 0
  // and emulation 0, the product contributes 32768 and the flags 51, so probing starts at slot
  // 32819.
  uint32_t slot = (pc * 96689u + flags * 17u + processor * 97u + emulation) & 0x1FFFF;
  for (int i = 0; i < kCostProbes; ++i, slot = (slot + 1) & 0x1FFFF) {
    CostSlot& c = s_costs[slot];
    if (!c.used) {
      c = CostSlot{pc, flags, emulation, 1, processor, 0, 0};
    } else if (c.entry != pc || c.flags != flags || c.emulation != emulation || c.processor != processor) {
      continue;
    }
    ++c.insns;
    c.cycles += cycles;
    return;
  }
  // Reached when 32 neighbouring slots all hold other keys. The sample is counted as dropped,
  // which bounds the time spent per instruction.
  ++s_dropped_costs;
}

void tier2_capture_append_discovery(const char* title, uint32_t site, uint32_t target, uint8_t entry_mx,
                                    uint8_t site_kind, int state, uint32_t frame) {
  // Writes a journal line directly without touching the row table, so the event will not appear in
  // the manifest's discoveries. A positive state counts as observed, zero as a bail and a negative
  // one as pending.
  FILE* f = tier2_capture_journal(title);
  if (!f) {
    ++g_tier2_journal_failures;
    return;
  }
  tier2_capture_next_sequence();
  tier2_capture_write_header(f, title, true);
  fprintf(f,
          "\"row\":{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"site_kind\":\"%s\","
          "\"observed_hits\":%d,\"bail_hits\":%d,\"pending_hits\":%d,\"first_frame\":%d,\"last_frame\":%d}}\n",
          site & 0xFFFFFF, target & 0xFFFFFF, entry_mx_name(entry_mx), site_kind_name(site_kind), state > 0 ? 1 : 0,
          state == 0 ? 1 : 0, state < 0 ? 1 : 0, (int)frame, (int)frame);
  if (ferror(f)) {
    ++g_tier2_journal_failures;
    clearerr(f);
  }
}

void Tier2CoverageTick() {
  if (!g_tier2_capture_active) return;
  int64_t now = (int64_t)time(nullptr);
  // Limits flushing to once per calendar second, however many ticks arrive. Testing for inequality
  // also keeps it working if the clock is set back.
  if (now != s_tick_flush_time) {
    tier2_capture_flush();
    s_tick_flush_time = now;
  }
  // Zero means no tick has been seen, so the first one only starts the interval. Starting at
  // second 100, the first checkpoint comes at 105, because the difference must exceed 4.
  if (s_tick_checkpoint_time == 0) {
    s_tick_checkpoint_time = now;
  } else if (now - s_tick_checkpoint_time > 4) {
    Tier2CoverageWriteDefaultManifest(rtl_game_title());
    s_tick_checkpoint_time = now;
  }
}

void Tier2CoverageWriteManifest(const char* path, const char* title) {
  if (!g_tier2_capture_active || !path || !*path) return;
  if (!write_checkpoint(path, title, false))
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", path);
  tier2_capture_flush();
}

void Tier2CoverageWriteDefaultManifest(const char* title) {
  // Without a ROM identity the export could not be tied to an image, so nothing is written.
  if (!g_tier2_capture_active || !tier2_capture_has_identity()) return;
  const char* path = tier2_capture_manifest_path(title);
  Tier2CoverageWriteManifest(path, title);
  static int verbose = -1;
  if (verbose < 0) verbose = env_on_not_zero("VARLUNE_TIER2_VERBOSE") ? 1 : 0;
  if (verbose && *path) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

bool tier2_capture_write_cost_checkpoint(const char* title) {
  // With capture off there is nothing to save, so this counts as success; false is kept for a
  // missing path or a failed write.
  if (!g_tier2_capture_active) return true;
  const char* path = tier2_capture_manifest_path(title);
  if (!*path) return false;
  if (!write_checkpoint(path, title, true)) {
    s_journal_failed = true;
    ++g_tier2_journal_failures;
    return false;
  }
  return true;
}

void tier2_capture_write_costs(FILE* file) {
  fprintf(file, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)s_dropped_costs);
  bool first = true;
  if (s_costs) {
    for (int i = 0; i < kCostSlots; ++i) {
      const CostSlot& c = s_costs[i];
      if (!c.used) continue;
      fprintf(file,
              "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
              "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
              first ? "" : ",", c.processor ? "sa1" : "snes_cpu", c.entry, (c.flags >> 1) & 1u, c.flags & 1u,
              (unsigned)c.emulation, (unsigned long long)c.insns, (unsigned long long)c.cycles);
      // Cleared only after a used slot is written, so skipped empty slots cannot produce a leading
      // comma.
      first = false;
    }
  }
  fputs("],", file);
}

void Tier2CoverageDumpJson(FILE* file) {
  // Emits one member with a trailing comma, for embedding in an object the caller has open and
  // will continue.
  fprintf(file,
          "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": %d,\n"
          "    \"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n    \"discoveries\": [",
          (long)s_tier_hits, g_tier2_cov_count, (unsigned long long)g_tier2_cov_overflow,
          (unsigned long long)(g_tier2_journal_failures + (s_journal_failed ? 1 : 0)));
  for (int i = 0; i < g_tier2_cov_count; ++i) {
    fputs(i == 0 ? "\n      " : ",\n      ", file);
    write_row_object(file, g_tier2_cov[i]);
  }
  fputs("\n    ]\n  },\n", file);
}

void Tier2CoverageReset() {
  // The export has to precede the frees, since it reads the rows and counters cleared below.
  if (tier2_capture_has_identity()) Tier2CoverageWriteDefaultManifest(rtl_game_title());
  free(g_tier2_cov);
  g_tier2_cov = nullptr;
  // The lookup holds indexes into the row array, so the two must go together. s_cov_capacity
  // returns to zero as well; otherwise the next insert would skip its allocation and write through
  // a null pointer.
  free(g_tier2_lookup);
  g_tier2_lookup = nullptr;
  g_tier2_cov_count = 0;
  s_cov_capacity = 0;
  g_tier2_journal_failures = 0;
  g_tier2_cov_overflow = 0;
  g_ram_routine_count = 0;
  g_ram_routine_overflow = 0;
  s_tier_hits = 0;
}

void tier2_capture_reset_for_tests() {
  // Closed before the paths and flags are cleared, so buffered lines still reach the journal they
  // were written for.
  tier2_capture_close();
  s_rom[0] = 0;  // no identity: the reset writes no manifest
  Tier2CoverageReset();
  free(s_costs);
  s_costs = nullptr;
  s_dropped_costs = 0;
  s_default_enabled = s_selection = s_exposed = s_initialised = false;
  s_configured = s_launch = -1;
  s_source = "default";
  s_checkpoint_hook = nullptr;
  s_entry_probe = nullptr;
  snprintf(s_module, sizeof s_module, "main");
  snprintf(s_mapper, sizeof s_mapper, "unknown");
  s_program[0] = s_build[0] = s_capture_id[0] = 0;
  s_sequence = 0;
  // s_executable_digest is left alone, since the running program is the same and need not be
  // hashed again.
  forget_paths();
  s_paths_prepared_off = s_preserve_explicit = s_journal_failed = false;
  s_tick_flush_time = s_tick_checkpoint_time = 0;
  g_tier2_capture_active = false;
}
