// Guarded memory patches: replace a short run of bytes only when the bytes
// found there are the expected ones, and put them back the same way. Every
// operation verifies before it writes and reports what it found.
#pragma once
#include <cstdint>

constexpr uint64_t kGuardedPatchMaxLength = 256;
constexpr uint32_t kGuardedPatchRegistryCap = 64;

enum : uint32_t {
  kGuardedPatchOk = 0,
  kGuardedPatchAlreadyApplied = 1,
  kGuardedPatchNotApplied = 2,
  kGuardedPatchExpectedMismatch = 3,
  kGuardedPatchPatchMismatch = 4,
  kGuardedPatchInvalid = 5,
  kGuardedPatchRegistryFull = 6,
};

// Caller-owned; `name` is not copied.
struct GuardedPatch {
  const char* name;
  uint8_t* target;
  uint64_t length;
  uint8_t expected[kGuardedPatchMaxLength];
  uint8_t replacement[kGuardedPatchMaxLength];
  uint32_t applied;
  uint32_t suspended;
  uint32_t apply_count;
  uint32_t mismatch_count;
  uint32_t last_status;
};

uint32_t guarded_patch_init(GuardedPatch* patch, const char* name, uint8_t* target, uint64_t length,
                            const uint8_t* expected, const uint8_t* replacement);
uint32_t guarded_patch_apply(GuardedPatch* patch);
uint32_t guarded_patch_revert(GuardedPatch* patch);
uint32_t guarded_patch_verify(GuardedPatch* patch);

uint32_t guarded_patch_register(GuardedPatch* patch);
uint32_t guarded_patch_unregister(GuardedPatch* patch);
void guarded_patch_suspend_all();
void guarded_patch_resume_all();
void guarded_patch_revert_all();
uint32_t guarded_patch_registered_count();
GuardedPatch* guarded_patch_registered_at(uint32_t index);

const char* guarded_patch_status_name(uint32_t code);
