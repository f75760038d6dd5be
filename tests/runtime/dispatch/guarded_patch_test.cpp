/*
 * Exercises byte patches that check memory before writing to it. A GuardedPatch pairs a target
 * range with expected and replacement bytes; apply, revert and verify act on one record, while the
 * suspend, resume and revert-all calls act on those in the registry. The registry and the
 * suspension depth are process-wide. Each test that registers patches therefore unregisters them,
 * through Fixture or by hand, and leaves the depth at 0, or the next test would start from the
 * wrong state.
 */
#include "runtime/dispatch/guarded_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const uint8_t kOld[4] = {0xA9, 0x01, 0x8D, 0x00};
const uint8_t kNew[4] = {0xA9, 0x02, 0xEA, 0xEA};

// The patch covers memory[1] to memory[4], so memory[n] is patch byte n - 1 and the other bytes
// act as sentinels.
struct Fixture {
  uint8_t memory[8] = {0x11, 0xA9, 0x01, 0x8D, 0x00, 0x22, 0x33, 0x44};
  GuardedPatch patch{};
  Fixture() { EXPECT_EQ(guarded_patch_init(&patch, "p", memory + 1, 4, kOld, kNew), kGuardedPatchOk); }
  // The registry keeps the pointer: it must not outlive the record.
  ~Fixture() { guarded_patch_unregister(&patch); }
  bool holds(const uint8_t* bytes) const { return memcmp(memory + 1, bytes, 4) == 0; }
};

TEST(GuardedPatch, InitValidatesLengthAndPointers) {
  // Both buffers have 257 bytes, so the too-long case is refused for its length alone. Zeros as
  // expected bytes and ones as replacement let replacement[length - 1] show which source was
  // copied.
  std::vector<uint8_t> big(257, 0), other(257, 1);
  struct Case {
    uint64_t length;
    bool null_target, null_expected, null_replacement;
    uint32_t status;
  } cases[] = {
      {0, false, false, false, kGuardedPatchInvalid},  {257, false, false, false, kGuardedPatchInvalid},
      {256, false, false, false, kGuardedPatchOk},     {1, false, false, false, kGuardedPatchOk},
      {4, true, false, false, kGuardedPatchInvalid},   {4, false, true, false, kGuardedPatchInvalid},
      {4, false, false, true, kGuardedPatchInvalid},
  };
  for (const Case& c : cases) {
    GuardedPatch patch;
    // Garbage fill: the zero fields and last_status seen afterwards must have been written by
    // init, even when it refuses.
    memset(&patch, 0xCD, sizeof(patch));
    uint32_t status = guarded_patch_init(&patch, nullptr, c.null_target ? nullptr : big.data(), c.length,
                                         c.null_expected ? nullptr : big.data(),
                                         c.null_replacement ? nullptr : other.data());
    SCOPED_TRACE(c.length);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(patch.last_status, c.status);
    if (status == kGuardedPatchOk) {
      EXPECT_STREQ(patch.name, "guarded_patch");
      EXPECT_EQ(patch.length, c.length);
      EXPECT_EQ(patch.replacement[c.length - 1], 1);
    } else {
      // Zeroed record: every operation refuses it without writing anything.
      EXPECT_EQ(patch.target, nullptr);
      EXPECT_EQ(patch.length, 0u);
      EXPECT_EQ(guarded_patch_apply(&patch), kGuardedPatchInvalid);
      EXPECT_EQ(guarded_patch_register(&patch), kGuardedPatchInvalid);
    }
  }
  EXPECT_EQ(guarded_patch_init(nullptr, "x", big.data(), 4, big.data(), big.data()), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_apply(nullptr), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_revert(nullptr), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_verify(nullptr), kGuardedPatchInvalid);
  EXPECT_STREQ(guarded_patch_status_name(6), "registry-full");
  EXPECT_STREQ(guarded_patch_status_name(3), "expected-mismatch");
  EXPECT_STREQ(guarded_patch_status_name(7), "unknown");
}

TEST(GuardedPatch, ApplyAndRevertTwice) {
  Fixture f;
  EXPECT_EQ(guarded_patch_verify(&f.patch), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_apply(&f.patch), kGuardedPatchOk);
  EXPECT_TRUE(f.holds(kNew));
  EXPECT_EQ(guarded_patch_apply(&f.patch), kGuardedPatchAlreadyApplied);
  EXPECT_EQ(f.patch.last_status, kGuardedPatchAlreadyApplied);
  EXPECT_EQ(f.patch.apply_count, 1u);
  EXPECT_EQ(guarded_patch_verify(&f.patch), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_revert(&f.patch), kGuardedPatchOk);
  EXPECT_TRUE(f.holds(kOld));
  EXPECT_EQ(guarded_patch_revert(&f.patch), kGuardedPatchNotApplied);
  EXPECT_EQ(f.patch.mismatch_count, 0u);
  // Neighbouring bytes are never touched.
  EXPECT_EQ(f.memory[0], 0x11);
  EXPECT_EQ(f.memory[5], 0x22);
}

TEST(GuardedPatch, ForeignBytesAreNeverOverwrittenByApply) {
  Fixture f;
  f.memory[2] = 0x77;  // neither expected nor replacement
  uint8_t before[8];
  memcpy(before, f.memory, sizeof(before));
  // memory[2] is patch byte 1, where 0x01 or 0x02 would be known. Apply writes nothing on a
  // mismatch, and the failed apply and failed verify each add one to mismatch_count, giving 2.
  EXPECT_EQ(guarded_patch_apply(&f.patch), kGuardedPatchExpectedMismatch);
  EXPECT_EQ(memcmp(before, f.memory, sizeof(before)), 0);
  EXPECT_EQ(guarded_patch_verify(&f.patch), kGuardedPatchExpectedMismatch);
  EXPECT_EQ(f.patch.mismatch_count, 2u);

  // Applied, then disturbed: verify says so and revert restores the expected bytes anyway.
  f.memory[2] = 0x01;
  ASSERT_EQ(guarded_patch_apply(&f.patch), kGuardedPatchOk);
  f.memory[3] = 0x77;
  EXPECT_EQ(guarded_patch_verify(&f.patch), kGuardedPatchPatchMismatch);
  // Revert returns PatchMismatch yet has done its work: the status reports what was found, not a
  // failure to restore. This and the verify before it bring the count from 2 to 4.
  EXPECT_EQ(guarded_patch_revert(&f.patch), kGuardedPatchPatchMismatch);
  EXPECT_TRUE(f.holds(kOld));
  EXPECT_EQ(f.patch.applied, 0u);
  EXPECT_EQ(f.patch.mismatch_count, 4u);
}

TEST(GuardedPatch, NestedSuspensionActsOnlyAtTheOutermostLevel) {
  Fixture f;
  ASSERT_EQ(guarded_patch_register(&f.patch), kGuardedPatchOk);
  guarded_patch_resume_all();  // at depth 0: nothing
  ASSERT_EQ(guarded_patch_apply(&f.patch), kGuardedPatchOk);

  // Depth goes 1, 2, 1, 0: the first suspend restores the expected bytes and the last resume
  // writes the replacement again. The stray resume above must not upset that count. Resuming is
  // not a new apply, so apply_count stays at 1.
  guarded_patch_suspend_all();
  EXPECT_TRUE(f.holds(kOld));
  EXPECT_EQ(f.patch.suspended, 1u);
  guarded_patch_suspend_all();
  guarded_patch_resume_all();
  EXPECT_TRUE(f.holds(kOld));  // inner resume does nothing
  // A suspended patch is not applied as far as revert is concerned.
  EXPECT_EQ(guarded_patch_revert(&f.patch), kGuardedPatchNotApplied);
  guarded_patch_resume_all();
  EXPECT_TRUE(f.holds(kNew));
  EXPECT_EQ(f.patch.suspended, 0u);
  EXPECT_EQ(f.patch.applied, 1u);
  EXPECT_EQ(f.patch.apply_count, 1u);

  // Disturbed while suspended: resume drops the patch and leaves the bytes alone.
  guarded_patch_suspend_all();
  f.memory[4] = 0x99;
  guarded_patch_resume_all();
  EXPECT_EQ(f.patch.last_status, kGuardedPatchExpectedMismatch);
  EXPECT_EQ(f.patch.applied, 0u);
  EXPECT_EQ(f.patch.suspended, 0u);
  EXPECT_EQ(f.memory[4], 0x99);
  // This byte is still the expected one rather than 0xEA, so the refused resume wrote no part of
  // the replacement.
  EXPECT_EQ(f.memory[3], 0x8D);
}

TEST(GuardedPatch, SuspendRestoresExpectedEvenOverADisturbedReplacement) {
  Fixture f;
  ASSERT_EQ(guarded_patch_register(&f.patch), kGuardedPatchOk);
  ASSERT_EQ(guarded_patch_apply(&f.patch), kGuardedPatchOk);
  // Unlike apply, suspend writes over an unknown byte and records the mismatch. The patch still
  // counts as suspended, so resume finds the expected bytes and can write the replacement.
  f.memory[1] = 0x00;
  guarded_patch_suspend_all();
  EXPECT_TRUE(f.holds(kOld));
  EXPECT_EQ(f.patch.last_status, kGuardedPatchPatchMismatch);
  EXPECT_EQ(f.patch.mismatch_count, 1u);
  guarded_patch_resume_all();
  EXPECT_TRUE(f.holds(kNew));
  EXPECT_EQ(f.patch.last_status, kGuardedPatchOk);
}

TEST(GuardedPatch, RevertAllClearsEveryPatchAndTheSuspension) {
  Fixture a, b;
  ASSERT_EQ(guarded_patch_register(&a.patch), kGuardedPatchOk);
  ASSERT_EQ(guarded_patch_register(&b.patch), kGuardedPatchOk);
  ASSERT_EQ(guarded_patch_apply(&a.patch), kGuardedPatchOk);
  ASSERT_EQ(guarded_patch_apply(&b.patch), kGuardedPatchOk);
  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  ASSERT_EQ(guarded_patch_apply(&b.patch), kGuardedPatchOk);  // re-applied by hand inside the suspension
  // Here a is suspended, b is applied and the depth is 2. Revert-all has to clear both states and
  // drop the depth straight to 0, but it keeps the registrations.
  guarded_patch_revert_all();
  EXPECT_TRUE(a.holds(kOld));
  EXPECT_TRUE(b.holds(kOld));
  EXPECT_EQ(a.patch.applied | a.patch.suspended | b.patch.applied | b.patch.suspended, 0u);
  EXPECT_EQ(guarded_patch_registered_count(), 2u);
  // The depth is back at 0: one suspend acts again.
  ASSERT_EQ(guarded_patch_apply(&a.patch), kGuardedPatchOk);
  guarded_patch_suspend_all();
  EXPECT_TRUE(a.holds(kOld));
  guarded_patch_resume_all();
  EXPECT_TRUE(a.holds(kNew));
}

TEST(GuardedPatch, RegistryHoldsSixtyFourDistinctPatches) {
  std::vector<uint8_t> memory(65 * 4);
  // The registry holds addresses, so the vector gets its full size up front; growing it later
  // would move the records.
  std::vector<GuardedPatch> patches(65);
  for (size_t i = 0; i < patches.size(); i++) {
    ASSERT_EQ(guarded_patch_init(&patches[i], nullptr, memory.data() + i * 4, 4, kOld, kNew), kGuardedPatchOk);
  }
  for (size_t i = 0; i < 64; i++) ASSERT_EQ(guarded_patch_register(&patches[i]), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_register(&patches[10]), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_registered_count(), 64u);
  EXPECT_EQ(guarded_patch_register(&patches[64]), kGuardedPatchRegistryFull);
  EXPECT_EQ(guarded_patch_registered_at(64), nullptr);

  // Removal moves the last patch into the freed slot.
  EXPECT_EQ(guarded_patch_unregister(&patches[10]), 63u);
  EXPECT_EQ(guarded_patch_registered_at(10), &patches[63]);
  EXPECT_EQ(guarded_patch_unregister(&patches[10]), 63u);
  EXPECT_EQ(guarded_patch_register(&patches[64]), kGuardedPatchOk);
  for (auto& p : patches) guarded_patch_unregister(&p);
  EXPECT_EQ(guarded_patch_registered_count(), 0u);
}

}  // namespace
