/*
 * Decides which translated functions may run for a loaded image and which addresses go to the
 * interpreter, by comparing the image with hashes recorded for the program. Modules and their
 * source metadata are registered first; apply then binds one record to one image pointer and size.
 * A refresh hashes spans, judges bodies on their own facts, spreads bad results along
 * dependencies, installs filtered tables and computes a fingerprint. The state is static, and a
 * forced fallback lasts until begin clears it. Image edits come back in through the hooks at the
 * end.
 */
#include "runtime/dispatch/program_sources.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/hashes.h"

namespace {

constexpr uint32_t kRegistryCap = 16;
constexpr uint32_t kRequirementCap = 256;
constexpr uint32_t kOriginLabelCap = 1024;
constexpr size_t kReasonSize = 96;

typedef char Reason[kReasonSize];

// Both registries keep pointers, not copies, so registered modules and metadata must stay alive
// while they are listed.
const SnesProgramModule* s_modules[kRegistryCap];
uint32_t s_module_count;
const SnesProgramModule* s_active_module;

const SnesProgramSources* s_sources[kRegistryCap];
uint32_t s_sources_count;

// Selection.
const SnesProgramModule* s_selected;
// Set by the first apply with complete metadata and kept until begin. Applying another record or
// image afterwards forces the interpreter instead of selecting anew.
const SnesProgramSources* s_record;
const uint8_t* s_image;
uint64_t s_image_size;
uint8_t s_image_sha[32];

// Work arrays, allocated on the first complete apply.
uint8_t* s_span_bad;
Reason* s_span_reason;
// Holds the verdict from a body's own checks; s_body_bad adds what its dependencies bring. Keeping
// them apart lets a body recover once its dependency is good again.
uint8_t* s_body_own_bad;
uint8_t* s_body_bad;
Reason* s_body_reason;
CpuDispatchEntry* s_dispatch_copy;
CpuAotResumeEntry* s_resume_copy;
CpuNativeFn* s_bad_natives;  // sorted scratch for filtering the tables

struct Requirement {
  uint32_t offset;
  const char* label;
};
Requirement s_requirements[kRequirementCap];
uint32_t s_requirement_count;

struct OriginLabel {
  uint32_t offset;
  uint32_t length;
  const char* label;
};
OriginLabel s_labels[kOriginLabelCap];
uint32_t s_label_count;
uint32_t s_labels_dropped;

// Stays set until begin, unlike s_program_bad, which is worked out again at each rehash and can
// clear.
bool s_forced;
Reason s_fallback_reason;
bool s_warned;
bool s_program_bad;
Reason s_program_reason;

char s_fingerprint[65];
uint32_t s_excluded;
uint32_t s_span_checks;
uint32_t s_image_hashes;
// Meant to be compared for inequality: a refresh that changes the bad set adds one, while a switch
// to the interpreter adds one per body newly lost.
uint32_t s_generation;
uint32_t s_unsafe_commits;

void set_reason(Reason out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void set_reason(Reason out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Text longer than 95 characters is cut, and the result is still terminated.
  vsnprintf(out, kReasonSize, format, args);
  va_end(args);
}

void to_hex(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    out[i * 2] = kHex[digest[i] >> 4];
    out[i * 2 + 1] = kHex[digest[i] & 15];
  }
  out[64] = 0;
}

void hash_image() {
  // A null image is hashed as zero bytes, so the hash is defined even when apply got no image.
  sha256_compute(s_image, s_image ? s_image_size : 0, s_image_sha);
  s_image_hashes = 1;
}

void adopt_image(const uint8_t* image, uint64_t size) {
  s_image = image;
  s_image_size = size;
  hash_image();
}

// Also works without a record or work arrays, as after a failed allocation. With a record, all its
// bodies become bad, but the excluded count covers entry bodies only.
void install_interpreter_tables(const char* reason) {
  cpu_select_interpreted_program();
  s_excluded = 0;
  if (s_record) {
    for (uint32_t i = 0; i < s_record->body_count; i++) {
      // A body already bad does not move the generation, so with the array present, repeating the
      // call leaves it unchanged.
      if (!s_body_bad || !s_body_bad[i]) s_generation++;
      if (s_body_bad) s_body_bad[i] = 1;
      if (s_body_reason) set_reason(s_body_reason[i], "%s", reason);
      if (s_record->bodies[i].flags & kProgramBodyEntry) s_excluded++;
    }
  }
  // Three 32-byte parts: program identity, image hash and a hash of a fixed mode text. The last
  // part sets this fingerprint apart from one computed over a body list.
  uint8_t block[96] = {};
  if (s_record) {
    memcpy(block, s_record->identity, 32);
  } else if (s_selected && s_selected->id) {
    sha256_compute(s_selected->id, strlen(s_selected->id), block);
  }
  memcpy(block + 32, s_image_sha, 32);
  sha256_compute("interpreter-only", 16, block + 64);
  uint8_t digest[32];
  sha256_compute(block, sizeof(block), digest);
  to_hex(digest, s_fingerprint);
}

void fall_back(const char* reason) {
  // The first reason is kept while the fallback is in force; later calls reinstall the tables with
  // that same reason. The warning is printed once per selection.
  if (!s_forced) set_reason(s_fallback_reason, "%s", reason);
  s_forced = true;
  if (!s_warned) {
    s_warned = true;
    fprintf(stderr, "[program-sources] %s; using counted interpreter fallback\n", s_fallback_reason);
  }
  install_interpreter_tables(s_fallback_reason);
}

// --- Mapping facts -------------------------------------------------------

inline uint32_t image_byte(uint64_t i) { return i < s_image_size ? s_image[i] : 0; }
// Little-endian: bytes 00 80 give 0x8000. Offsets past the image read as 0, so callers may probe a
// short image.
inline uint32_t image_word(uint64_t i) { return image_byte(i) | image_byte(i + 1) << 8; }

// Gives up to 8 points: 4 for the mode nibble or a short image, 2 for a plausible reset vector, 2
// when the two checksum words are complements. For instance 0x1234 and 0xEDCB XOR to 0xFFFF.
int header_score(uint32_t base, bool short_image, bool nibble_ok) {
  int score = nibble_ok || short_image ? 4 : 0;
  uint32_t reset = image_word(base + 0x3C);
  if (reset >= 0x8000 && reset != 0xFFFF) score += 2;
  if ((image_word(base + 0x1C) ^ image_word(base + 0x1E)) == 0xFFFF) score += 2;
  return score;
}

void detect_mapping(uint32_t facts_size, uint32_t* mapping, uint32_t* base) {
  // The larger of the actual and recorded sizes decides which header places are considered, so a
  // truncated image is still judged as the recorded program was.
  const uint64_t m = std::max<uint64_t>(s_image_size, facts_size);
  if (s_image_size >= 0x7FD7 && m >= 0x8000 && image_byte(0x7FD5) == 0x23 && (image_byte(0x7FD6) & 0xFE) == 0x34) {
    *mapping = 3;
    *base = 0x7FE0;
    return;
  }
  // A score of -1 marks a header place that was not considered. A tie goes to the low header, so 4
  // against 4 keeps base 0x7FE0.
  int hi = -1, lo = -1;
  if (m >= 0x10000) {
    hi = header_score(0xFFC0, false, s_image_size >= 0xFFD6 && (image_byte(0xFFD5) & 0x0F) == 1);
  }
  if (m >= 0x8000) lo = header_score(0x7FC0, s_image_size < 0x7FD6, (image_byte(0x7FD5) & 0x0F) == 0);
  if (hi > lo) {
    *mapping = 1;
    *base = 0xFFE0;
  } else {
    *mapping = m > 0x400000 ? 2 : 0;
    *base = 0x7FE0;
  }
}

void check_program_facts() {
  const SnesProgramFacts* facts = s_record->facts;
  s_program_bad = false;
  s_program_reason[0] = 0;
  uint32_t mapping, base;
  detect_mapping(facts->image_size, &mapping, &base);
  if (mapping != facts->mapping) {
    s_program_bad = true;
    set_reason(s_program_reason, "program mapping changed (%u -> %u)", facts->mapping, mapping);
  } else {
    // Added to the base, so 28 with base 0x7FE0 reads 0x7FFC. The order must match that of
    // facts->vectors.
    static const uint32_t kOffsets[5] = {28, 10, 14, 26, 30};
    for (int i = 0; i < 5; i++) {
      uint64_t at = base + kOffsets[i];
      // A vector beyond the image and one holding 0xFFFF both count as 0, so they match a recorded
      // 0.
      uint32_t found = at + 2 <= s_image_size ? image_word(at) : 0;
      if (found == 0xFFFF) found = 0;
      if (found != facts->vectors[i]) {
        s_program_bad = true;
        set_reason(s_program_reason, "program vector/root at 0x%lx changed (%04x -> %04x)", (unsigned long)at,
                   facts->vectors[i], found);
        break;
      }
    }
  }
  if (s_program_bad && !s_warned) {
    s_warned = true;
    fprintf(stderr, "[program-sources] %s; using counted interpreter fallback\n", s_program_reason);
  }
}

// --- Refresh --------------------------------------------------------------

inline bool ranges_overlap(uint64_t a, uint64_t a_len, uint64_t b, uint64_t b_len) {
  return a_len && b_len && a < b + b_len && b < a + a_len;
}

// When labels overlap the same range, the one described first wins.
const char* origin_label_for(uint32_t offset, uint32_t length) {
  for (uint32_t i = 0; i < s_label_count; i++) {
    if (ranges_overlap(s_labels[i].offset, s_labels[i].length, offset, length)) return s_labels[i].label;
  }
  return nullptr;
}

void check_span(uint32_t index) {
  const SnesSourceSpan& span = s_record->spans[index];
  uint64_t n = 0;
  // Clips the span to the image: offset 0x7F00 with length 0x200 in a 0x8000-byte image leaves
  // 0x100 bytes. That must equal the recorded hashed length before the hash is compared.
  if (span.offset < s_image_size) n = std::min<uint64_t>(span.length, s_image_size - span.offset);
  bool bad = n != span.hashed_length;
  if (!bad) {
    uint8_t digest[32];
    sha256_compute(s_image + span.offset, n, digest);
    bad = memcmp(digest, span.sha256, 32) != 0;
  }
  if (!bad) {
    s_span_reason[index][0] = 0;
  } else if (!s_span_bad[index]) {
    const char* label = origin_label_for(span.offset, span.length);
    set_reason(s_span_reason[index], "span 0x%x+0x%x differs%s%.40s", span.offset, span.length, label ? ": " : "",
               label ? label : "");
  }
  s_span_bad[index] = bad;
  s_span_checks++;
}

bool requirement_hits(const SnesProgramBody& body, uint32_t offset) {
  // An entry or uncovered body without a footprint could contain any offset, so each requirement
  // counts against it.
  if ((body.flags & (kProgramBodyEntry | kProgramBodyUncovered)) && body.footprint_count == 0) return true;
  for (uint32_t k = 0; k < body.footprint_count; k++) {
    const SnesImageRange& range = s_record->footprints[body.footprint_first + k];
    // Subtracting after the lower-bound test avoids overflow in start + length near the top of the
    // 32-bit range.
    if (range.length && offset >= range.start && offset - range.start < range.length) return true;
  }
  return false;
}

// The first failing check sets the verdict and the reason, then returns. Span flags must be up to
// date before this runs, since the span test reads them rather than the image.
void check_body(uint32_t index, bool image_changed) {
  const SnesProgramBody& body = s_record->bodies[index];
  uint8_t& own = s_body_own_bad[index];
  Reason& reason = s_body_reason[index];
  own = 0;
  reason[0] = 0;
  for (uint32_t r = 0; r < s_requirement_count; r++) {
    if (!requirement_hits(body, s_requirements[r].offset)) continue;
    own = 1;
    if (s_requirements[r].label) {
      set_reason(reason, "interpreter instruction callback: %.60s", s_requirements[r].label);
    } else {
      set_reason(reason, "interpreter instruction callback: offset 0x%x", s_requirements[r].offset);
    }
    return;
  }
  // Such a body is judged by the whole image hash and size alone, so its spans and bounds are not
  // looked at.
  if (body.flags & kProgramBodyWholeImage) {
    if (!image_changed) return;
    own = 1;
    const char* text =
        body.dependency_text && body.dependency_text[0] ? body.dependency_text : "uncertified body; image changed";
    set_reason(reason, "whole-image dependency: %.65s", text);
    return;
  }
  // 0xFFFFFFFF means the body does not depend on an exact image size.
  if (body.exact_image_size != 0xFFFFFFFFu && body.exact_image_size != s_image_size) {
    own = 1;
    set_reason(reason, "exact image size changed (%u -> %llu)", body.exact_image_size,
               (unsigned long long)s_image_size);
    return;
  }
  for (uint32_t k = 0; k < body.span_count; k++) {
    uint32_t span = s_record->span_refs[body.span_first + k];
    if (span < s_record->span_count && s_span_bad[span]) {
      own = 1;
      memcpy(reason, s_span_reason[span], kReasonSize);
      return;
    }
  }
  for (uint32_t k = 0; k < body.bound_count; k++) {
    const SnesImageBound& bound = s_record->bounds[body.bound_first + k];
    // An offset equal to the image size counts as present: bound 0x8000 is present in a
    // 0x8000-byte image and absent in one a byte shorter.
    const bool present = s_image_size >= bound.offset;
    if ((bound.present != 0) != present) {
      own = 1;
      set_reason(reason, "image bound 0x%x changed (%s -> %s)", bound.offset, bound.present ? "present" : "absent",
                 present ? "present" : "absent");
      return;
    }
  }
}

// Repeats until a pass changes nothing, so bodies may be listed in any order and cycles still end,
// as flags only go from good to bad. If A needs B, B needs C, they are listed in that order and C
// is bad, pass one marks B, pass two marks A and pass three stops.
void propagate() {
  const SnesProgramSources& rec = *s_record;
  bool changed = true;
  while (changed) {
    changed = false;
    for (uint32_t i = 0; i < rec.body_count; i++) {
      const SnesProgramBody& body = rec.bodies[i];
      if (s_body_bad[i] || body.dep_count == 0) continue;
      for (uint32_t k = 0; k < body.dep_count; k++) {
        uint32_t dep = rec.deps[body.dep_first + k];
        if (dep >= rec.body_count || !s_body_bad[dep]) continue;
        s_body_bad[i] = 1;
        const char* label = rec.bodies[dep].label;
        // The limits keep the result within the buffer: 38 + 5 + 48 is 91 characters. In a chain
        // the start of the root cause survives and the nearest dependency is named.
        set_reason(s_body_reason[i], "%.38s via %.48s", s_body_reason[dep], label ? label : "");
        changed = true;
        break;
      }
    }
  }
}

bool is_bad_native(CpuNativeFn fn, uint32_t count) {
  // The search needs the array sorted with this same comparator; std::less orders unrelated
  // pointers consistently, which plain < does not promise.
  return fn && std::binary_search(s_bad_natives, s_bad_natives + count, fn, std::less<CpuNativeFn>());
}

// Every bad body loses its native function, entry or not: a non-entry body
// (a resume point, say) built from changed bytes must not run either.
void select_filtered() {
  const SnesProgramSources& rec = *s_record;
  const SnesProgramModule& module = *rec.program;
  uint32_t bad_count = 0;
  for (uint32_t i = 0; i < rec.body_count; i++) {
    if (s_body_bad[i] && rec.bodies[i].native) s_bad_natives[bad_count++] = rec.bodies[i].native;
  }
  // With nothing to remove, the module's own tables are used and the copies stay untouched.
  if (bad_count == 0) {
    cpu_select_program(module.dispatch, module.dispatch_count, module.guards, module.guard_count);
    cpu_select_program_resumes(module.resumes, module.resume_count);
    return;
  }
  std::sort(s_bad_natives, s_bad_natives + bad_count, std::less<CpuNativeFn>());
  for (uint32_t i = 0; i < module.dispatch_count; i++) {
    s_dispatch_copy[i] = module.dispatch[i];
    // Matching by function pointer clears each slot that shares a bad function. The row itself
    // stays, so row count and address order are unchanged.
    for (CpuNativeFn& fn : s_dispatch_copy[i].fn) {
      if (is_bad_native(fn, bad_count)) fn = nullptr;
    }
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < module.resume_count; i++) {
    // Resume rows are dropped rather than blanked; copying in order keeps the table sorted by
    // address.
    if (!is_bad_native(module.resumes[i].fn, bad_count)) s_resume_copy[kept++] = module.resumes[i];
  }
  cpu_select_program(s_dispatch_copy, module.dispatch_count, module.guards, module.guard_count);
  // The resumes go second because selecting a dispatch table replaces the resume table as well.
  cpu_select_program_resumes(s_resume_copy, kept);
}

bool compute_fingerprint() {
  const uint32_t n = s_record->body_count;
  // Identity and image hash take 64 bytes, followed by one byte per body, so a change in either
  // the image or the bad set changes the fingerprint.
  uint8_t* block = static_cast<uint8_t*>(malloc(64 + (size_t)n));
  if (!block) return false;
  memcpy(block, s_record->identity, 32);
  memcpy(block + 32, s_image_sha, 32);
  for (uint32_t i = 0; i < n; i++) block[64 + i] = s_body_bad[i] ? 1 : 0;
  uint8_t digest[32];
  sha256_compute(block, 64 + (size_t)n, digest);
  free(block);
  to_hex(digest, s_fingerprint);
  return true;
}

// Needs a record and its work arrays. A null mask checks all spans, otherwise only marked ones are
// hashed and the rest keep their last verdict. Pass rehash as false only when the image bytes have
// not changed since the last hash.
void refresh(const uint8_t* mask, bool rehash) {
  const SnesProgramSources& rec = *s_record;
  s_image_hashes = 0;
  if (rehash) {
    hash_image();
    check_program_facts();
  }
  const bool image_changed = s_image_size != rec.image_size || memcmp(s_image_sha, rec.image_sha256, 32) != 0;

  s_span_checks = 0;
  for (uint32_t i = 0; i < rec.span_count; i++) {
    if (!mask || mask[i]) check_span(i);
  }
  // Bodies are all judged again even under a mask, because requirements and image size can change
  // a verdict without any span changing.
  for (uint32_t i = 0; i < rec.body_count; i++) check_body(i, image_changed);

  if (s_forced || s_program_bad) {
    install_interpreter_tables(s_forced ? s_fallback_reason : s_program_reason);
    return;
  }

  uint8_t before[32], after[32];
  // Hashing the flags before and after detects a changed bad set without a second array. The
  // generation rises by one however many bodies flipped.
  sha256_compute(s_body_bad, rec.body_count, before);
  // Starting again from the bodies' own verdicts drops marks inherited from dependencies that have
  // since recovered.
  memcpy(s_body_bad, s_body_own_bad, rec.body_count);
  propagate();
  sha256_compute(s_body_bad, rec.body_count, after);
  if (memcmp(before, after, 32) != 0) s_generation++;
  s_excluded = 0;
  for (uint32_t i = 0; i < rec.body_count; i++) {
    if (s_body_bad[i] && (rec.bodies[i].flags & kProgramBodyEntry)) s_excluded++;
  }

  select_filtered();
  // Without a fingerprint the selection cannot be identified, so the tables just installed are
  // replaced by the interpreter's.
  if (!compute_fingerprint()) fall_back("fingerprint allocation failed");
}

template <typename T>
void release(T*& p) {
  free(p);
  // Null tells body_bad and install_interpreter_tables that the array is absent.
  p = nullptr;
}

void free_work_arrays() {
  release(s_span_bad);
  release(s_span_reason);
  release(s_body_own_bad);
  release(s_body_bad);
  release(s_body_reason);
  release(s_dispatch_copy);
  release(s_resume_copy);
  release(s_bad_natives);
}

bool allocate_work_arrays(const SnesProgramSources& rec) {
  // At least one element is requested, since calloc may return null for zero elements and that
  // would look like a failed allocation.
  const size_t spans = std::max<uint32_t>(rec.span_count, 1);
  const size_t bodies = std::max<uint32_t>(rec.body_count, 1);
  s_span_bad = static_cast<uint8_t*>(calloc(spans, 1));
  s_span_reason = static_cast<Reason*>(calloc(spans, sizeof(Reason)));
  s_body_own_bad = static_cast<uint8_t*>(calloc(bodies, 1));
  s_body_bad = static_cast<uint8_t*>(calloc(bodies, 1));
  s_body_reason = static_cast<Reason*>(calloc(bodies, sizeof(Reason)));
  s_dispatch_copy = static_cast<CpuDispatchEntry*>(
      calloc(std::max<uint32_t>(rec.program->dispatch_count, 1), sizeof(CpuDispatchEntry)));
  s_resume_copy = static_cast<CpuAotResumeEntry*>(
      calloc(std::max<uint32_t>(rec.program->resume_count, 1), sizeof(CpuAotResumeEntry)));
  s_bad_natives = static_cast<CpuNativeFn*>(calloc(bodies, sizeof(CpuNativeFn)));
  if (s_span_bad && s_span_reason && s_body_own_bad && s_body_bad && s_body_reason && s_dispatch_copy &&
      s_resume_copy && s_bad_natives) {
    return true;
  }
  // Either all arrays exist or none do, so callers need not handle a partial set.
  free_work_arrays();
  return false;
}

// Without the arrays, as after a failed allocation, nothing runs natively and each body counts as
// bad.
bool body_bad(uint32_t i) { return s_body_bad ? s_body_bad[i] != 0 : true; }

// Writes `text` as a JSON string body (without quotes).
bool write_json_text(FILE* file, const char* text) {
  // Reading as unsigned keeps bytes from 0x80 up out of the control-character branch, so they are
  // written unchanged.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
    int rc;
    if (*p == '"' || *p == '\\') {
      rc = fprintf(file, "\\%c", *p);
    } else if (*p < 0x20) {
      rc = fprintf(file, "\\u%04x", *p);
    } else {
      rc = fputc(*p, file) == EOF ? -1 : 1;
    }
    if (rc < 0) return false;
  }
  return true;
}

bool write_whole(const char* path, const uint8_t* data, uint64_t size) {
  FILE* file = fopen(path, "wb");
  if (!file) return false;
  bool ok = size == 0 || fwrite(data, 1, size, file) == size;
  // Buffered data may first fail to reach the disk at close, so that result counts too.
  if (fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace

// --- Module registry -------------------------------------------------------

int snes_program_module_register(const SnesProgramModule* module) {
  if (!module || !module->id || !module->id[0]) {
    fprintf(stderr, "[program-module] refusing a module with no id\n");
    return 0;
  }
  if (snes_program_module_find(module->id)) {
    fprintf(stderr,
            "[program-module] duplicate module id '%s' -- two generated trees claim the same identity; the second is "
            "ignored\n",
            module->id);
    return 0;
  }
  if (s_module_count >= kRegistryCap) {
    fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", kRegistryCap, module->id);
    return 0;
  }
  s_modules[s_module_count++] = module;
  return 1;
}

const SnesProgramModule* snes_program_module_find(const char* id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < s_module_count; i++) {
    if (strcmp(s_modules[i]->id, id) == 0) return s_modules[i];
  }
  return nullptr;
}

uint32_t snes_program_module_count() { return s_module_count; }

const SnesProgramModule* snes_program_module_at(uint32_t index) {
  return index < s_module_count ? s_modules[index] : nullptr;
}

int snes_program_module_rom_matches(const SnesProgramModule* module, const uint8_t* image, uint64_t size) {
  if (!module || !image || !size) return 0;
  // A recorded size of 0 skips this test and leaves the decision to the hash.
  if (module->rom_size && module->rom_size != size) return 0;
  uint8_t digest[32];
  sha256_compute(image, size, digest);
  return memcmp(digest, module->rom_sha256, 32) == 0;
}

// Installs the module's tables unfiltered, without consulting source metadata. The active module
// recorded here is separate from the selection made by apply.
void snes_program_module_select(const SnesProgramModule* module) {
  s_active_module = module;
  if (!module) {
    cpu_select_program(nullptr, 0, nullptr, 0);
    return;
  }
  cpu_select_program(module->dispatch, module->dispatch_count, module->guards, module->guard_count);
  cpu_select_program_resumes(module->resumes, module->resume_count);
}

const SnesProgramModule* snes_program_module_active() { return s_active_module; }

// --- Program sources ---------------------------------------------------------

int snes_program_sources_register(const SnesProgramSources* sources) {
  if (!sources || !sources->program) {
    fprintf(stderr, "[program-sources] refusing metadata without a program\n");
    return 0;
  }
  if (snes_program_sources_find(sources->program)) {
    fprintf(stderr, "[program-sources] duplicate program metadata\n");
    return 0;
  }
  if (s_sources_count >= kRegistryCap) {
    fprintf(stderr, "[program-sources] registry is full\n");
    return 0;
  }
  s_sources[s_sources_count++] = sources;
  return 1;
}

const SnesProgramSources* snes_program_sources_find(const SnesProgramModule* module) {
  if (!module) return nullptr;
  for (uint32_t i = 0; i < s_sources_count; i++) {
    if (s_sources[i]->program == module) return s_sources[i];
  }
  return nullptr;
}

int snes_program_sources_apply(const SnesProgramModule* module, const uint8_t* image, uint64_t size) {
  if (!module) module = snes_program_module_find("main");
  s_selected = module;
  const SnesProgramSources* rec = snes_program_sources_find(module);
  // Without complete metadata no body can be checked, so the whole program is interpreted. The
  // return value is 1 in this case as well.
  if (!rec || !image || !size || !rec->facts) {
    adopt_image(image, size);
    fall_back("no complete metadata for selected program");
    return 1;
  }
  if (s_record) {
    // Applying the same record and image again re-checks the bytes in place and keeps the work
    // arrays.
    if (rec == s_record && image == s_image && size == s_image_size) {
      if (s_forced) {
        hash_image();
        install_interpreter_tables(s_fallback_reason);
      } else {
        refresh(nullptr, true);
      }
    } else {
      adopt_image(image, size);
      fall_back("program/image pointer or size changed after selection");
    }
    return 1;
  }
  const bool allocated = allocate_work_arrays(*rec);
  // The record is set even when allocation failed, so the fallback can still count and report its
  // entry bodies.
  s_record = rec;
  s_image = image;
  s_image_size = size;
  if (!allocated) {
    hash_image();
    fall_back("source selection allocation failed");
  } else if (s_forced) {
    // A fallback requested before the first apply stays in force; only the hash, tables and
    // fingerprint are brought up to date.
    hash_image();
    install_interpreter_tables(s_fallback_reason);
  } else {
    refresh(nullptr, true);
    fprintf(stderr, "[program-sources] %s excluded=%u/%u fingerprint=%s\n", module->id, s_excluded, rec->body_count,
            s_fingerprint);
  }
  return 1;
}

void snes_program_sources_begin() {
  // The module's own tables go back in before the work arrays are freed, since the filtered copies
  // live in those arrays.
  if (s_selected) {
    cpu_select_program(s_selected->dispatch, s_selected->dispatch_count, s_selected->guards, s_selected->guard_count);
    cpu_select_program_resumes(s_selected->resumes, s_selected->resume_count);
  }
  free_work_arrays();
  s_selected = nullptr;
  s_record = nullptr;
  s_image = nullptr;
  s_image_size = 0;
  memset(s_image_sha, 0, sizeof(s_image_sha));
  s_requirement_count = 0;
  s_label_count = 0;
  s_labels_dropped = 0;
  s_forced = false;
  s_fallback_reason[0] = 0;
  s_warned = false;
  s_program_bad = false;
  s_program_reason[0] = 0;
  s_fingerprint[0] = 0;
  s_excluded = 0;
  s_span_checks = 0;
  s_image_hashes = 0;
  s_generation = 0;
  s_unsafe_commits = 0;
}

void snes_program_registries_reset_for_tests() {
  // With no selection, begin does not reinstall the tables of a module that is about to be
  // unregistered.
  s_selected = nullptr;
  snes_program_sources_begin();
  for (auto& m : s_modules) m = nullptr;
  s_module_count = 0;
  s_active_module = nullptr;
  for (auto& r : s_sources) r = nullptr;
  s_sources_count = 0;
}

int snes_program_sources_interpreter_only(const char* reason) {
  fall_back(reason ? reason : "source metadata unavailable");
  return 1;
}

int snes_program_sources_require_interpreter(uint32_t offset, const char* label) {
  for (uint32_t i = 0; i < s_requirement_count; i++) {
    // One requirement per offset: a repeat succeeds and the first label stays.
    if (s_requirements[i].offset == offset) return 1;
  }
  if (s_requirement_count >= kRequirementCap) {
    fall_back("interpreter requirement capacity exceeded");
    return 1;
  }
  s_requirements[s_requirement_count++] = {offset, label};
  // Requirements made before apply are just stored; its first refresh takes them into account.
  if (s_record && !s_forced) {
    // An all-zero mask hashes no spans, as the image is unchanged and only the body verdicts can
    // move.
    uint8_t* mask = static_cast<uint8_t*>(calloc(std::max<uint32_t>(s_record->span_count, 1), 1));
    if (!mask) {
      fall_back("requirement selection allocation failed");
      return 1;
    }
    refresh(mask, false);
    free(mask);
  }
  return 1;
}

int snes_program_sources_describe_range(uint32_t offset, uint32_t length, const char* label) {
  // The sum is taken in 64 bits so that it cannot wrap. Labels only add detail to reasons, so
  // unusable ones are skipped and still return 1.
  if (!label || length == 0 || (uint64_t)offset + length > 0xFFFFFFFFull) return 1;
  for (uint32_t i = 0; i < s_label_count; i++) {
    if (s_labels[i].offset == offset && s_labels[i].length == length && strcmp(s_labels[i].label, label) == 0) {
      return 1;
    }
  }
  if (s_label_count >= kOriginLabelCap) {
    s_labels_dropped++;
    return 1;
  }
  s_labels[s_label_count++] = {offset, length, label};
  return 1;
}

const char* snes_program_sources_fingerprint() { return s_fingerprint; }
uint32_t snes_program_sources_invalidated() { return s_excluded; }
uint32_t snes_program_sources_last_span_checks() { return s_span_checks; }
uint32_t snes_program_sources_last_image_hashes() { return s_image_hashes; }
uint32_t snes_program_sources_unsafe_commits() { return s_unsafe_commits; }

void snes_program_sources_report(FILE* file) {
  if (!file) return;
  if (s_record) {
    fprintf(file, "[program-sources] exit excluded=%u fingerprint=%s\n", s_excluded, s_fingerprint);
    fprintf(file, "[program-sources] native-depth selection-flipping commits=%u dropped-labels=%u\n", s_unsafe_commits,
            s_labels_dropped);
    // A program-wide cause applies to all entry bodies, whatever their individual flags say.
    const bool all = s_forced || s_program_bad;
    for (uint32_t i = 0; i < s_record->body_count; i++) {
      const SnesProgramBody& body = s_record->bodies[i];
      if (!(body.flags & kProgramBodyEntry) || !(all || body_bad(i))) continue;
      fprintf(file, "[program-sources] invalidated %s: %s\n", body.label ? body.label : "",
              s_body_reason ? s_body_reason[i] : s_fallback_reason);
    }
  } else if (s_forced) {
    fprintf(file, "[program-sources] interpreter-only: %s\n", s_fallback_reason);
  }
}

int snes_program_sources_capture(const char* stem) {
  if (!stem || !stem[0] || !s_record) return 0;
  char rom_path[1024], json_path[1024];
  int n = snprintf(rom_path, sizeof rom_path, "%s.rom", stem);
  // snprintf returns the length it needed, so a stem too long for the buffer is refused instead of
  // writing to a cut-off path.
  if (n < 0 || n >= (int)sizeof rom_path) return 0;
  n = snprintf(json_path, sizeof json_path, "%s.json", stem);
  if (n < 0 || n >= (int)sizeof json_path) return 0;
  if (!write_whole(rom_path, s_image, s_image ? s_image_size : 0)) return 0;

  FILE* file = fopen(json_path, "wb");
  if (!file) return 0;
  bool ok = fputs("{\"module\":\"", file) >= 0 && write_json_text(file, s_record->program->id);
  ok = ok && fprintf(file, "\",\"image_size\":%llu,\"fingerprint\":\"%s\",\"required_offsets\":[",
                     (unsigned long long)s_image_size, s_fingerprint) >= 0;
  // Keeping ok in the loop condition stops the output at the first failed write; the file is still
  // closed below.
  for (uint32_t i = 0; ok && i < s_requirement_count; i++) {
    ok = fprintf(file, "%s%u", i ? "," : "", s_requirements[i].offset) >= 0;
  }
  ok = ok && fputs("],\"invalidated\":[", file) >= 0;
  const bool all = s_forced || s_program_bad;
  bool first = true;
  for (uint32_t i = 0; ok && i < s_record->body_count; i++) {
    const SnesProgramBody& body = s_record->bodies[i];
    if (!(body.flags & kProgramBodyEntry) || !(all || body_bad(i))) continue;
    // Variant 2 at address 0x8000 is written as "008000:M1X0".
    ok = fprintf(file, "%s\"%06X:M%uX%u\"", first ? "" : ",", body.pc, body.variant >> 1u, body.variant & 1u) >= 0;
    first = false;
  }
  ok = ok && fputs("]}\n", file) >= 0;
  if (ferror(file)) ok = false;
  if (fclose(file) != 0) ok = false;
  return ok ? 1 : 0;
}

// --- Hooks for guarded image edits -----------------------------------------

const SnesProgramSources* snes_program_sources_active() { return s_record; }
bool snes_program_sources_forced() { return s_forced; }

const uint8_t* snes_program_sources_image(uint64_t* size) {
  if (size) *size = s_image_size;
  return s_image;
}

uint32_t snes_program_sources_generation() { return s_generation; }

bool snes_program_sources_body_excluded(uint32_t index) {
  // An unknown index or a missing record gives false, while a known body without work arrays gives
  // true.
  return s_record && index < s_record->body_count && body_bad(index);
}

void snes_program_sources_replace_image(const uint8_t* image, uint64_t size, const char* reason) {
  s_image = image;
  s_image_size = size;
  fall_back(reason);
}

void snes_program_sources_refresh_spans(const uint8_t* mask) {
  // The bytes have changed, so the image hash and program facts are redone in full while span
  // hashing stays limited to the mask.
  if (s_record && s_span_bad) refresh(mask, true);
}

// Keeps the fingerprint in step with edited bytes while the program stays in the interpreter.
void snes_program_sources_rehash_forced() {
  hash_image();
  install_interpreter_tables(s_fallback_reason);
}

void snes_program_sources_clear_span_checks() { s_span_checks = 0; }
void snes_program_sources_note_unsafe_commit() { s_unsafe_commits++; }
