/*
 * Swaps short byte runs in memory between an expected and a replacement form, comparing before it
 * writes. Init sets up a record, whose flags then say what memory should hold: the replacement
 * when applied and not suspended, otherwise the expected bytes. Registration is separate from
 * applying and adds the record to the list that the bulk suspend, resume and revert calls walk.
 * That list holds plain pointers, so a record must be unregistered before its storage goes away.
 */
#include "runtime/dispatch/guarded_patch.h"

#include <cstring>

namespace {

GuardedPatch* s_registry[kGuardedPatchRegistryCap];
uint32_t s_registered;
// Suspensions nest: only the step from 0 to 1 unpatches memory and only the step back to 0 patches
// it again.
uint32_t s_suspend_depth;

// A record refused by init is left zeroed, so its null target and zero length fail here and later
// operations do not write through it.
bool patch_valid(const GuardedPatch* patch) {
  return patch && patch->target && patch->length >= 1 && patch->length <= kGuardedPatchMaxLength;
}

bool target_holds(const GuardedPatch* patch, const uint8_t* bytes) {
  return memcmp(patch->target, bytes, patch->length) == 0;
}

void write_target(GuardedPatch* patch, const uint8_t* bytes) {
  memcpy(patch->target, bytes, patch->length);
}

// Puts the expected bytes back, counting a disturbed replacement.
void restore_expected(GuardedPatch* patch) {
  // The expected bytes go back in both cases; the status tells the caller whether the replacement
  // was still intact.
  if (target_holds(patch, patch->replacement)) {
    patch->last_status = kGuardedPatchOk;
  } else {
    patch->mismatch_count++;
    patch->last_status = kGuardedPatchPatchMismatch;
  }
  write_target(patch, patch->expected);
}

}  // namespace

uint32_t guarded_patch_init(GuardedPatch* patch, const char* name, uint8_t* target, uint64_t length,
                            const uint8_t* expected, const uint8_t* replacement) {
  if (!patch) return kGuardedPatchInvalid;
  memset(patch, 0, sizeof(*patch));
  if (!target || !expected || !replacement || length < 1 || length > kGuardedPatchMaxLength) {
    patch->last_status = kGuardedPatchInvalid;
    return kGuardedPatchInvalid;
  }
  patch->name = name ? name : "guarded_patch";
  patch->target = target;
  patch->length = length;
  memcpy(patch->expected, expected, length);
  memcpy(patch->replacement, replacement, length);
  patch->last_status = kGuardedPatchOk;
  return kGuardedPatchOk;
}

uint32_t guarded_patch_apply(GuardedPatch* patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  uint32_t status;
  // A suspended patch falls through to the comparison: its target should hold the expected bytes,
  // so applying it writes the replacement again and ends its suspension.
  if (patch->applied && !patch->suspended) {
    status = kGuardedPatchAlreadyApplied;
  } else if (target_holds(patch, patch->expected)) {
    write_target(patch, patch->replacement);
    patch->applied = 1;
    patch->suspended = 0;
    patch->apply_count++;
    status = kGuardedPatchOk;
  } else {
    patch->mismatch_count++;
    status = kGuardedPatchExpectedMismatch;
  }
  patch->last_status = status;
  return status;
}

uint32_t guarded_patch_revert(GuardedPatch* patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  // A suspended patch already shows its expected bytes. It is reported as not applied and keeps
  // its flags, so the final resume still brings it back.
  if (!patch->applied || patch->suspended) {
    patch->last_status = kGuardedPatchNotApplied;
    return kGuardedPatchNotApplied;
  }
  restore_expected(patch);
  patch->applied = 0;
  patch->suspended = 0;
  return patch->last_status;
}

uint32_t guarded_patch_verify(GuardedPatch* patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  const bool live = patch->applied && !patch->suspended;
  uint32_t status = kGuardedPatchOk;
  if (!target_holds(patch, live ? patch->replacement : patch->expected)) {
    patch->mismatch_count++;
    status = live ? kGuardedPatchPatchMismatch : kGuardedPatchExpectedMismatch;
  }
  patch->last_status = status;
  return status;
}

uint32_t guarded_patch_register(GuardedPatch* patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  for (uint32_t i = 0; i < s_registered; i++) {
    if (s_registry[i] == patch) return kGuardedPatchOk;
  }
  if (s_registered >= kGuardedPatchRegistryCap) return kGuardedPatchRegistryFull;
  s_registry[s_registered++] = patch;
  return kGuardedPatchOk;
}

uint32_t guarded_patch_unregister(GuardedPatch* patch) {
  for (uint32_t i = 0; i < s_registered; i++) {
    if (s_registry[i] == patch) {
      // The last pointer fills the gap, so removal does not preserve registration order and an
      // index may name a different patch afterwards.
      s_registry[i] = s_registry[--s_registered];
      s_registry[s_registered] = nullptr;
      break;
    }
  }
  return s_registered;
}

// A registered record may have been re-initialised since registration, so the
// bulk operations check each one before touching its target.
void guarded_patch_suspend_all() {
  if (s_suspend_depth++ != 0) return;
  for (uint32_t i = 0; i < s_registered; i++) {
    GuardedPatch* patch = s_registry[i];
    if (!patch_valid(patch) || !patch->applied || patch->suspended) continue;
    if (!target_holds(patch, patch->replacement)) {
      patch->mismatch_count++;
      patch->last_status = kGuardedPatchPatchMismatch;
    }
    write_target(patch, patch->expected);
    patch->suspended = 1;
  }
}

void guarded_patch_resume_all() {
  // An unmatched resume is ignored; decrementing zero would wrap the unsigned depth and block
  // later suspensions.
  if (s_suspend_depth == 0) return;
  if (--s_suspend_depth != 0) return;
  for (uint32_t i = 0; i < s_registered; i++) {
    GuardedPatch* patch = s_registry[i];
    // Patches applied during the suspension have their suspended flag clear and are left alone.
    if (!patch_valid(patch) || !patch->applied || !patch->suspended) continue;
    if (target_holds(patch, patch->expected)) {
      write_target(patch, patch->replacement);
      patch->suspended = 0;
      patch->last_status = kGuardedPatchOk;
    } else {
      // Something changed the bytes while they were unpatched: drop the patch
      // rather than overwrite the newcomer.
      patch->mismatch_count++;
      patch->last_status = kGuardedPatchExpectedMismatch;
      patch->applied = 0;
      patch->suspended = 0;
    }
  }
}

void guarded_patch_revert_all() {
  for (uint32_t i = 0; i < s_registered; i++) {
    GuardedPatch* patch = s_registry[i];
    if (!patch) continue;
    // Suspended patches need no write, only cleared flags. Zeroing the depth below turns any
    // resume still outstanding into a no-op.
    if (patch_valid(patch) && patch->applied && !patch->suspended) restore_expected(patch);
    patch->applied = 0;
    patch->suspended = 0;
  }
  s_suspend_depth = 0;
}

uint32_t guarded_patch_registered_count() { return s_registered; }

GuardedPatch* guarded_patch_registered_at(uint32_t index) {
  return index < s_registered ? s_registry[index] : nullptr;
}

const char* guarded_patch_status_name(uint32_t code) {
  static const char* const kNames[] = {"ok",           "already-applied", "not-applied", "expected-mismatch",
                                       "patch-mismatch", "invalid",       "registry-full"};
  // The names are indexed by status code and must stay in the order of the enum.
  return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : "unknown";
}
