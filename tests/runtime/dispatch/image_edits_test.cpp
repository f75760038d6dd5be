/*
 * Tests guarded edits of a program image as transactions. Begin takes a baseline and a working
 * copy, the test changes bytes in working, and commit compares the live image with the baseline,
 * writes the changes and updates which addresses may still run native code; commit and cancel both
 * end the edit. Most of this runs against a Program selected through apply_quietly, observed
 * through native_at, the hash counters and the fingerprint. The selection is process-wide, so the
 * fixture resets it around each test.
 */
#include "runtime/dispatch/image_edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/dispatch/program_fixture.h"

namespace {

using namespace program_fixture;

struct ImageEdits : ::testing::Test {
  void SetUp() override { snes_program_sources_begin(); }
  // Program objects are locals of the test bodies and already destroyed here, so the selection is
  // set to null before another test can use it.
  void TearDown() override {
    snes_program_sources_begin();
    cpu_select_program(nullptr, 0, nullptr, 0);
  }
  static void apply_quietly(Program& p, std::vector<uint8_t>& image) {
    testing::internal::CaptureStderr();
    p.apply(image.data(), image.size());
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(ImageEdits, BeginRefusesNothingToEdit) {
  SnesImageEdit edit;
  uint8_t byte = 0;
  // edit starts uninitialized, so the null baseline shows that a refused begin still clears the
  // record.
  EXPECT_EQ(snes_image_edit_begin(&edit, nullptr, 4, "x"), 0);
  EXPECT_EQ(edit.baseline, nullptr);
  EXPECT_EQ(snes_image_edit_begin(&edit, &byte, 0, "x"), 0);
  EXPECT_EQ(snes_image_edit_is_data_only(&edit), 0);
  EXPECT_EQ(snes_image_edit_commit(nullptr), 0);
  ASSERT_EQ(snes_image_edit_begin(&edit, &byte, 1, "x"), 1);
  snes_image_edit_cancel(&edit);
  EXPECT_EQ(edit.image, nullptr);
  EXPECT_EQ(edit.working, nullptr);
}

TEST_F(ImageEdits, WithoutProgramSourcesACommitJustWritesTheChangedBytes) {
  std::vector<uint8_t> image(64, 0x11);
  SnesImageEdit edit;
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "text"), 1);
  EXPECT_EQ(snes_image_edit_is_data_only(&edit), 0);  // nothing active and not forced
  edit.working[3] = 0x22;
  edit.working[40] = 0x33;
  EXPECT_EQ(snes_image_edit_commit(&edit), 1);
  EXPECT_EQ(image[3], 0x22);
  EXPECT_EQ(image[40], 0x33);
  EXPECT_EQ(image[4], 0x11);
  EXPECT_EQ(edit.image, nullptr);
  EXPECT_FALSE(snes_program_sources_forced());
}

TEST_F(ImageEdits, ConflictingCommitLeavesTheImageAlone) {
  Program p(false);
  std::vector<uint8_t> image = p.image;
  apply_quietly(p, image);
  SnesImageEdit edit;
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "text"), 1);
  edit.working[0x7000] ^= 0xFF;
  image[0x7100] ^= 0xFF;  // someone else got there first
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_image_edit_commit(&edit), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[program-sources] guarded image edit conflict\n");
  // The foreign change is at 0x7100, a byte this edit did not touch, and still blocks the whole
  // commit: 0x7000 keeps its old value. The edit is closed on failure too, so no cancel follows.
  EXPECT_EQ(image[0x7000], p.image[0x7000]);
  EXPECT_EQ(edit.working, nullptr);
  EXPECT_TRUE(native_at(0x008000));
}

TEST_F(ImageEdits, DataOnlyTellsWhetherAnEditCouldTouchCode) {
  Program p(false);
  std::vector<uint8_t> image = p.image;
  apply_quietly(p, image);
  struct Case {
    uint32_t offset;
    int data_only;
  } cases[] = {
      {0x7000, 1},  // no span, no footprint
      {0x7FC0, 0},  // header
      {0x7FFF, 0},  // vectors
      {0x0230, 0},  // inside a span
      {0x00FF, 0},  // last byte of a footprint
      {0x0100, 1},  // just past it
  };
  for (const Case& c : cases) {
    SnesImageEdit edit;
    ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "t"), 1);
    EXPECT_EQ(snes_image_edit_is_data_only(&edit), 1);  // no differences yet
    edit.working[c.offset] ^= 1;
    EXPECT_EQ(snes_image_edit_is_data_only(&edit), c.data_only) << std::hex << c.offset;
    // A changed size rules out data-only even for the offsets that passed just before.
    edit.current_size = edit.size - 1;
    EXPECT_EQ(snes_image_edit_is_data_only(&edit), 0);
    snes_image_edit_cancel(&edit);
  }
  // A covering entry body without footprints makes every edit code.
  p.bodies[kEntryC].footprint_count = 0;
  SnesImageEdit edit;
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "t"), 1);
  edit.working[0x7000] ^= 1;
  EXPECT_EQ(snes_image_edit_is_data_only(&edit), 0);
  snes_image_edit_cancel(&edit);
}

TEST_F(ImageEdits, CommitRehashesOnlyTheTouchedSpan) {
  Program p(false);
  std::vector<uint8_t> image = p.image;
  apply_quietly(p, image);

  SnesImageEdit edit;
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "t"), 1);
  EXPECT_EQ(snes_image_edit_commit(&edit), 1);  // no differences
  EXPECT_EQ(snes_program_sources_last_span_checks(), 0u);
  EXPECT_TRUE(native_at(0x008400));

  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "t"), 1);
  edit.working[0x0401] ^= 0x40;
  EXPECT_EQ(snes_image_edit_commit(&edit), 1);
  EXPECT_EQ(image[0x0401], p.image[0x0401] ^ 0x40);
  // Image offset 0x0401 lies in the body at 0x008400, so one span is checked again and that body
  // loses native execution while 0x008200 keeps it. The expected fingerprint has its third flag
  // set for the changed span.
  EXPECT_EQ(snes_program_sources_last_span_checks(), 1u);
  EXPECT_EQ(snes_program_sources_last_image_hashes(), 1u);
  EXPECT_FALSE(native_at(0x008400));
  EXPECT_TRUE(native_at(0x008200));
  EXPECT_EQ(snes_program_sources_invalidated(), 1u);
  EXPECT_EQ(snes_program_sources_fingerprint(), p.fingerprint(image.data(), image.size(), {0, 0, 1, 0}));
  EXPECT_EQ(snes_program_sources_unsafe_commits(), 0u);

  // Putting the byte back restores the body.
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "t"), 1);
  edit.working[0x0401] ^= 0x40;
  EXPECT_EQ(snes_image_edit_commit(&edit), 1);
  EXPECT_TRUE(native_at(0x008400));
  EXPECT_EQ(snes_program_sources_invalidated(), 0u);
}

TEST_F(ImageEdits, RestoringTheResetVectorBringsNativeCodeBack) {
  Program p(false);
  std::vector<uint8_t> image = p.image;
  // 0x7FFD is the high byte of the little-endian reset vector, so 0x90 in place of 0x80 moves the
  // entry point by 0x1000. That alone keeps native code off, though no span has changed.
  image[0x7FFD] = 0x90;
  apply_quietly(p, image);
  EXPECT_FALSE(native_at(0x008000));
  const uint32_t generation = snes_program_sources_generation();

  SnesImageEdit edit;
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "fix"), 1);
  edit.working[0x7FFD] = 0x80;
  EXPECT_EQ(snes_image_edit_is_data_only(&edit), 0);
  EXPECT_EQ(snes_image_edit_commit(&edit), 1);
  // The vector lies outside the spans, so native code returns without any span being checked
  // again. The generation must still change, because the set of native addresses did.
  EXPECT_EQ(snes_program_sources_last_span_checks(), 0u);
  EXPECT_TRUE(native_at(0x008000));
  EXPECT_TRUE(native_at(0x008600));
  EXPECT_EQ(snes_program_sources_invalidated(), 0u);
  EXPECT_NE(snes_program_sources_generation(), generation);
  EXPECT_EQ(snes_program_sources_fingerprint(), p.fingerprint(image.data(), image.size(), {0, 0, 0, 0}));
}

TEST_F(ImageEdits, ShrunkEditFallsBackButStillWrites) {
  Program p(false);
  std::vector<uint8_t> image = p.image;
  apply_quietly(p, image);
  SnesImageEdit edit;
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size(), "t"), 1);
  // The buffers keep their size; current_size alone says the image is now 0x100 bytes shorter.
  // That no longer matches the selected image, so commit writes the byte but forces the
  // interpreter, and the fingerprint covers the shorter length.
  edit.current_size = edit.size - 0x100;
  edit.working[0x10] ^= 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_image_edit_commit(&edit), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[program-sources] image edit pointer or size differs from selected image; using counted interpreter "
            "fallback\n");
  EXPECT_EQ(image[0x10], p.image[0x10] ^ 1);
  EXPECT_TRUE(snes_program_sources_forced());
  EXPECT_FALSE(native_at(0x008600));
  EXPECT_EQ(snes_program_sources_fingerprint(), p.interpreter_fingerprint(image.data(), image.size() - 0x100));

  // Forced: a later change rehashes the image in force; data-only holds with no native frames.
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), image.size() - 0x100, "t"), 1);
  edit.working[0x20] ^= 1;
  EXPECT_EQ(snes_image_edit_is_data_only(&edit), 1);
  EXPECT_EQ(snes_image_edit_commit(&edit), 1);
  EXPECT_EQ(snes_program_sources_last_image_hashes(), 1u);
  EXPECT_EQ(snes_program_sources_fingerprint(), p.interpreter_fingerprint(image.data(), image.size() - 0x100));

  // A grown size has no baseline: refused.
  ASSERT_EQ(snes_image_edit_begin(&edit, image.data(), 16, "t"), 1);
  // The baseline covers 16 bytes and the image now claims 32, so the upper 16 could not be
  // compared. The refusal prints the same message as a real conflict.
  edit.current_size = 32;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_image_edit_commit(&edit), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[program-sources] guarded image edit conflict\n");
}

}  // namespace
