// Program modules and program sources: the registry of generated program
// modules, and the check of the loaded ROM image against the image a module was
// generated from, span by span, so that only the translated bodies built from
// changed bytes (and what depends on them) fall back to the interpreter. The
// result is a fingerprint naming exactly the native selection in force.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/dispatch/dispatch.h"

struct SnesProgramModule {
  const char* id;
  const CpuDispatchEntry* dispatch;
  uint32_t dispatch_count;
  const CpuRamRoutineGuard* guards;
  uint32_t guard_count;
  uint32_t rom_size;  // 0 = any size
  uint8_t rom_sha256[32];
  const CpuAotResumeEntry* resumes;
  uint32_t resume_count;
};

enum : uint8_t {
  kProgramBodyEntry = 1 << 0,       // counted and reported when excluded
  kProgramBodyWholeImage = 1 << 1,  // depends on the whole image
  kProgramBodyUncovered = 1 << 2,   // without footprints: covers every offset
};

struct SnesProgramBody {
  uint32_t pc;
  uint32_t span_first, span_count;
  uint32_t bound_first, bound_count;
  uint32_t dep_first, dep_count;
  uint32_t footprint_first, footprint_count;
  uint32_t exact_image_size;  // 0xFFFFFFFF = any
  uint8_t variant;
  uint8_t flags;
  const char* label;
  const char* dependency_text;
  CpuNativeFn native;
};

struct SnesSourceSpan {
  uint32_t offset;
  uint32_t length;
  uint32_t hashed_length;  // the span clipped to the source image
  uint8_t sha256[32];
};

struct SnesImageBound {
  uint32_t offset;
  uint8_t present;  // the source image reached this offset
};

struct SnesImageRange {
  uint32_t start;
  uint32_t length;
};

// Mapping: 0 LoROM, 1 HiROM, 2 LoROM above 4 MiB, 3 SA-1. Vectors as read at
// header base + 28, 10, 14, 26, 30 ($FFFF stored as 0).
struct SnesProgramFacts {
  uint32_t mapping;
  uint32_t image_size;
  uint16_t vectors[5];
};

struct SnesProgramSources {
  const SnesProgramModule* program;
  const SnesProgramBody* bodies;
  uint32_t body_count;
  const SnesSourceSpan* spans;
  uint32_t span_count;
  const uint32_t* span_refs;
  const SnesImageBound* bounds;
  const uint32_t* deps;
  const SnesImageRange* footprints;
  const SnesProgramFacts* facts;
  uint32_t image_size;
  uint8_t image_sha256[32];
  uint8_t identity[32];
};

// Module registry.
int snes_program_module_register(const SnesProgramModule* module);
const SnesProgramModule* snes_program_module_find(const char* id);
uint32_t snes_program_module_count();
const SnesProgramModule* snes_program_module_at(uint32_t index);
int snes_program_module_rom_matches(const SnesProgramModule* module, const uint8_t* image, uint64_t size);
void snes_program_module_select(const SnesProgramModule* module);
const SnesProgramModule* snes_program_module_active();

// Empties both registries and the selection without reading the records, which
// may be gone (tests that share one process).
void snes_program_registries_reset_for_tests();

// Program sources.
int snes_program_sources_register(const SnesProgramSources* sources);
const SnesProgramSources* snes_program_sources_find(const SnesProgramModule* module);
int snes_program_sources_apply(const SnesProgramModule* module, const uint8_t* image, uint64_t size);
void snes_program_sources_begin();
int snes_program_sources_interpreter_only(const char* reason);
int snes_program_sources_require_interpreter(uint32_t offset, const char* label);
int snes_program_sources_describe_range(uint32_t offset, uint32_t length, const char* label);
const char* snes_program_sources_fingerprint();
uint32_t snes_program_sources_invalidated();
uint32_t snes_program_sources_last_span_checks();
uint32_t snes_program_sources_last_image_hashes();
uint32_t snes_program_sources_unsafe_commits();
void snes_program_sources_report(FILE* file);
int snes_program_sources_capture(const char* stem);

// For guarded image edits: the selection state they read and the refresh they run.
const SnesProgramSources* snes_program_sources_active();
bool snes_program_sources_forced();
const uint8_t* snes_program_sources_image(uint64_t* size);
uint32_t snes_program_sources_generation();
bool snes_program_sources_body_excluded(uint32_t index);
// Adopts another image in force and falls back with `reason`.
void snes_program_sources_replace_image(const uint8_t* image, uint64_t size, const char* reason);
// Re-checks the spans marked in `mask` (one byte per span) with a rehash.
void snes_program_sources_refresh_spans(const uint8_t* mask);
// Hashes the image again and reinstalls the interpreter tables (forced only).
void snes_program_sources_rehash_forced();
void snes_program_sources_clear_span_checks();
void snes_program_sources_note_unsafe_commit();
