// Execution-mode registry: this build always runs "on" (optimized paths
// allowed, the interpreter linked as fallback). It counts the optimizations
// that register and the fallbacks to the interpreter floor.
#pragma once
#include <cstdint>

// Resolves once and returns 1. The first call refuses retired overrides in the
// environment (exit 2) and prints the banner.
int varlune_execution_mode();
const char* varlune_execution_mode_name(int mode);
bool varlune_execution_optimized_allowed(int mode);
bool varlune_execution_publishes_floor(int mode);
bool varlune_execution_fallback_is_failure();

void varlune_execution_register_optimization(const char* name);
uint32_t varlune_execution_optimization_count();
uint32_t varlune_execution_note_fallback(const char* name);
uint32_t varlune_execution_fallback_count();

// Forgets the resolution, the registrations and the fallbacks (tests that share
// one process).
void varlune_execution_reset_for_tests();
