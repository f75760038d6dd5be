/*
 * Runs the ROM patcher over patches in three formats, from hand-built number encodings to packs of
 * prepared source, patch and target images. Apply chooses the entry point, copies a finished image
 * into a vector and frees the module's buffer, so the tests that use it compare plain vectors.
 * AllocWatch replaces the module's allocator for one scope, to count its requests or fail one of
 * them, and has to exist before the patch is applied. The last tests cut and flip valid patches
 * under a small output limit.
 */
#include "launcher/model/util/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/rom_patch_pack.h"

namespace {

// Counts what the module allocates and can fail the Nth allocation.
struct AllocWatch {
  // The hook is a plain function with no user pointer, so its state is static and two watches must
  // not overlap. A fail_at of 0 fails nothing, because count is already 1 when it is first
  // compared.
  static inline size_t count = 0, largest = 0, fail_at = 0;
  static void* Hook(void* block, size_t size) {
    ++count;
    if (size > largest) largest = size;
    // The old block is left alone, as after a failed realloc, so the module still owns it and has
    // to free it.
    if (count == fail_at) return nullptr;
    return realloc(block, size);
  }
  AllocWatch(size_t fail = 0) {
    count = largest = 0;
    fail_at = fail;
    rom_patch_set_alloc_hook(Hook);
  }
  // Runs on an early return from an ASSERT too, so a failed test does not leave its hook in place
  // for the next one.
  ~AllocWatch() { rom_patch_set_alloc_hook(nullptr); }
};

// An empty image with ok set is a valid outcome, as for a patch whose target is empty, so ok has
// to be checked as well as the image.
struct Result {
  int ok = 0;
  std::vector<uint8_t> image;
};

// `limit` 0: the module's own limit through rom_patch_apply.
Result Apply(const std::vector<uint8_t>& source, const std::vector<uint8_t>& patch, size_t limit = 0) {
  // Both outputs start as junk. Had they started as null and 0, the checks in the refusal branch
  // would pass even if the module never wrote them.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  size_t size = 1;
  // data() of an empty vector may or may not be null, so the empty case is fixed here as a null
  // pointer with size 0.
  const uint8_t* src = source.empty() ? nullptr : source.data();
  const uint8_t* pat = patch.empty() ? nullptr : patch.data();
  Result r;
  // With a limit the format is chosen here: 3 goes to the BPS function and everything else, 0
  // included, to the IPS one. A BPS patch cut to three bytes therefore ends up in
  // ips_apply_within, which has to refuse it.
  if (limit == 0)
    r.ok = rom_patch_apply(src, source.size(), pat, patch.size(), &out, &size);
  else if (ips_detect_format(pat, patch.size()) == 3)
    r.ok = bps_apply_within(src, source.size(), pat, patch.size(), &out, &size, limit);
  else
    r.ok = ips_apply_within(src, source.size(), pat, patch.size(), &out, &size, limit);
  if (r.ok) {
    r.image.assign(out, out + size);
    free(out);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
  }
  return r;
}

}  // namespace

TEST(RomPatch, DetectsTheFormatFromTheMagic) {
  const struct {
    std::string data;
    int format;
  } cases[] = {
      {"PATCH", 1}, {"PATCHEOF", 1}, {"IPS32", 2}, {"IPS32EEOF", 2}, {"BPS1", 3},
      {"BPS1xyz", 3}, {"PATC", 0}, {"BPS", 0}, {"IPS3", 0}, {"patch", 0}, {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.format)
        << c.data;
  // A null pointer with a length that would be long enough must be caught by the pointer and not
  // by the size.
  EXPECT_EQ(ips_detect_format(nullptr, 8), 0);
}

// Seven bits per byte, lowest first, with the high bit on the last byte; each further byte also
// adds a bias of its own place value. So 00 80 is 0 + 128 + 0 = 128, and 7F FE is 127 + 128 + 126
// * 128 = 16383, with the 99 after it left unread.
TEST(RomPatch, BpsNumbers) {
  const struct {
    std::vector<uint8_t> bytes;
    // Passed apart from the vector's size, so that a row can place its final byte just beyond the
    // readable range.
    size_t end;
    int ok;
    uint64_t value;
    size_t after;
  } cases[] = {
      {{0x80}, 1, 1, 0, 1},
      {{0xFF}, 1, 1, 127, 1},
      {{0x00, 0x80}, 2, 1, 128, 2},
      {{0x7F, 0xFE, 0x99}, 3, 1, 16383, 2},
      {{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}, 10, 1, UINT64_MAX, 10},
      {{0x00, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}, 10, 0, 0, 0},  // 2^64
      {{0x00, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0xFE}, 10, 0, 0, 0},  // 2^70
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 11, 0, 0, 0},                          // eleven bytes
      {{0x00, 0x80}, 1, 0, 0, 0},                                                   // past the end
      {{}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    uint64_t value = 12345;
    // Gives the empty row a real address, so that only the end of 0 can cause the refusal.
    const uint8_t none = 0;
    ASSERT_EQ(bps_read_number(c.bytes.empty() ? &none : c.bytes.data(), c.end, &pos, &value), c.ok)
        << c.bytes.size() << " bytes, end " << c.end;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(pos, c.after);
    } else {
      // A refused number must leave the position where it was; what happens to value is not
      // checked.
      EXPECT_EQ(pos, 0u);
    }
  }
}

TEST(RomPatch, FormatCases) {
  GORVASH_PATCH_PACK(pack, "named.pack");
  // kRefused allows memory to be taken before the fault is met, while kRefusedUnallocated demands
  // that the refusal comes before the first request.
  enum Expect { kApplies, kRefused, kRefusedUnallocated };
  const struct {
    const char* name;
    Expect expect;
    size_t limit;  // 0: the module's own
  } cases[] = {
      {"ips_eof_only", kApplies, 0},
      {"ips_extend_gap", kApplies, 0},
      {"ips_no_end_marker", kApplies, 0},
      {"ips_cut_record", kRefused, 0},
      {"ips_cut_offset", kRefused, 0},
      {"ips_run_length_zero", kApplies, 0},
      {"ips_run", kApplies, 0},
      {"ips_after_end_marker", kApplies, 0},
      {"ips_empty_source", kApplies, 0},
      {"ips32_offset_above_16mib", kApplies, 0},
      {"ips32_run_at_4gib", kRefused, 0},
      {"ips32_wrapping_end", kRefused, 0},
      {"ips_four_bytes", kRefusedUnallocated, 0},
      {"ips_magic_only", kRefusedUnallocated, 0},
      {"limit_ips_4096", kApplies, 4096},
      {"limit_ips_4097", kRefused, 4096},
      {"limit_ips_source_4097", kRefusedUnallocated, 4096},
      {"limit_bps_4096", kApplies, 4096},
      {"limit_bps_4097", kRefusedUnallocated, 4096},
      {"bps_four_bytes", kRefusedUnallocated, 0},
      {"bps_other_source", kRefusedUnallocated, 0},
      {"bps_with_metadata", kApplies, 0},
      {"bps_empty_source", kApplies, 0},
      {"bps_empty_target", kApplies, 0},
      {"bps_target_copy_onto_last_byte", kApplies, 0},
      {"bps_target_copy_period_three", kApplies, 0},
      {"bps_source_copy_steps", kApplies, 0},
      {"bps_trailing_bytes", kRefused, 0},
      {"bps_bad_patch_crc", kRefusedUnallocated, 0},
      {"bps_bad_target_crc", kRefused, 0},
      {"bps_declared_source_size", kRefusedUnallocated, 0},
      {"bps_metadata_past_footer", kRefusedUnallocated, 0},
      {"bps_action_past_target", kRefused, 0},
      {"bps_source_read_past_source", kRefused, 0},
      {"bps_target_read_past_footer", kRefused, 0},
      {"bps_source_copy_before_start", kRefused, 0},
      {"bps_source_copy_past_end", kRefused, 0},
      {"bps_target_copy_at_output", kRefused, 0},
      {"bps_target_copy_first", kRefused, 0},
      {"bps_step_past_2_63", kRefused, 0},
      {"bps_step_back_2_63", kRefused, 0},
      {"bps_cursor_plus_length_wraps", kRefused, 0},
      {"bps_target_size_2_40", kRefusedUnallocated, 0},
      {"bps_number_eleven_bytes", kRefusedUnallocated, 0},
      {"bps_number_2_64", kRefusedUnallocated, 0},
      {"bps_number_2_64_less_1", kRefusedUnallocated, 0},
  };
  for (const auto& c : cases) {
    auto it = pack.find(c.name);
    ASSERT_NE(it, pack.end()) << "fixture " << c.name;
    const PatchCase& f = it->second;
    // Made anew for each case, so the count and the largest request belong to this patch alone.
    // Where limit is 0 the largest request is held to 64 MiB, or 67108864 bytes.
    AllocWatch watch;
    Result r = Apply(f.source, f.patch, c.limit);
    EXPECT_EQ(r.ok, c.expect == kApplies) << c.name;
    if (r.ok) {
      // Compared inside EXPECT_TRUE so that a mismatch prints the case and its size instead of the
      // whole image.
      EXPECT_TRUE(r.image == f.target) << c.name << ": " << r.image.size() << " bytes";
    }
    if (c.expect == kRefusedUnallocated) {
      EXPECT_EQ(watch.count, 0u) << c.name;
    }
    // Nothing near the limit is asked for on the way to a refusal.
    EXPECT_LE(watch.largest, c.limit ? c.limit : size_t(64) << 20) << c.name;
  }
}

TEST(RomPatch, NullAndEmptyRanges) {
  // One record: offset 00 00 01, length 00 01, data 'x'. With an empty source the write at offset
  // 1 leaves a gap at 0, so the image is 2 bytes long.
  const std::vector<uint8_t> ips = {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 1, 'x', 'E', 'O', 'F'};
  uint8_t* out = nullptr;
  size_t size = 0;
  // An empty source is null with size 0; null with a size is refused.
  ASSERT_EQ(ips_apply(nullptr, 0, ips.data(), ips.size(), &out, &size), 1);
  EXPECT_EQ(size, 2u);
  free(out);
  EXPECT_EQ(ips_apply(nullptr, 5, ips.data(), ips.size(), &out, &size), 0);
  EXPECT_EQ(bps_apply(nullptr, 5, ips.data(), ips.size(), &out, &size), 0);
  // From here the source is valid and each call has one other pointer set to null, so the refusal
  // must come from that argument.
  const uint8_t src[4] = {};
  EXPECT_EQ(ips_apply(src, 4, ips.data(), ips.size(), nullptr, &size), 0);
  EXPECT_EQ(ips_apply(src, 4, ips.data(), ips.size(), &out, nullptr), 0);
  EXPECT_EQ(bps_apply(src, 4, nullptr, 0, &out, &size), 0);
  EXPECT_EQ(rom_patch_apply(src, 4, nullptr, 0, &out, &size), 0);
}

TEST(RomPatch, FailedAllocationsRefuseWithoutLeaks) {
  GORVASH_PATCH_PACK(pack, "named.pack");
  // The first allocation, and the growth past the source.
  for (const char* name : {"ips_extend_gap", "bps_with_metadata"}) {
    const PatchCase& f = pack.at(name);
    for (size_t fail = 1; fail <= 2; ++fail) {
      AllocWatch watch(fail);
      Result r = Apply(f.source, f.patch);
      // If the chosen allocation was reached, count is at least fail and the patch must be
      // refused. If the patch needed only one allocation, fail 2 gives 2 > 1 and it must succeed.
      EXPECT_EQ(r.ok, fail > watch.count) << name << " failing allocation " << fail;
    }
  }
}

TEST(RomPatch, RandomPairsApplyBackToTheirTargets) {
  GORVASH_PATCH_PACK(pack, "random.pack");
  size_t pairs = 0;
  for (const auto& [name, f] : pack) {
    Result r = Apply(f.source, f.patch);
    ASSERT_EQ(r.ok, 1) << name;
    ASSERT_TRUE(r.image == f.target) << name;
    // One suffix is counted, so other kinds of patch may share the pack. The total guards against
    // a short or empty pack, over which the loop would pass without testing much.
    if (name.ends_with("_bps_delta")) ++pairs;
  }
  EXPECT_EQ(pairs, 1000u);
}

// Flipped and cut patches may ask for any offset or size; a small limit keeps
// the runs short without changing what is read.
constexpr size_t kSmallLimit = 64 << 10;

// Every cut of a valid patch: a cut IPS that ends on a record's end is a
// complete patch (its image is in the pack as "NAME@LENGTH"), any other cut
// is refused.
TEST(RomPatch, EveryTruncationIsRefusedOrACompletePatch) {
  GORVASH_PATCH_PACK(pack, "named.pack");
  for (const char* name : {"ips_mixed", "ips32_mixed", "bps_linear_mixed", "bps_delta_mixed"}) {
    const PatchCase& f = pack.at(name);
    size_t complete = 0;
    for (size_t cut = 0; cut < f.patch.size(); ++cut) {
      // A copy of exactly the cut length, so that a read past the cut leaves the allocation and a
      // sanitizer can see it.
      std::vector<uint8_t> patch(f.patch.begin(), f.patch.begin() + cut);
      Result r = Apply(f.source, patch, kSmallLimit);
      auto it = pack.find(std::string(name) + "@" + std::to_string(cut));
      ASSERT_EQ(r.ok, it != pack.end()) << name << " cut at " << cut;
      if (r.ok) {
        ASSERT_TRUE(r.image == it->second.target) << name << " cut at " << cut;
        ++complete;
      }
    }
    // Guards the IPS runs against passing on refusals alone: at least four cuts must have matched
    // a stored image.
    if (name[0] == 'i') {
      EXPECT_GE(complete, 4u) << name;
    }
  }
}

// Random flips over valid patches: refused or applied, never a read outside
// the source or the patch (the sanitizers watch). A BPS patch's own CRC-32 is
// made right again after most flips so that the actions are read; an image
// it then hands out matches the target's CRC-32, so it is the target.
TEST(RomPatch, RandomByteFlips) {
  GORVASH_PATCH_PACK(pack, "named.pack");
  // A fixed seed gives the same flips on every run, so a failure can be repeated.
  std::mt19937 rng(6140);
  for (const char* name : {"ips_mixed", "ips32_mixed", "bps_linear_mixed", "bps_delta_mixed"}) {
    const PatchCase& f = pack.at(name);
    const bool bps = name[0] == 'b';
    std::vector<uint8_t> patch;
    size_t applied = 0;
    for (int i = 0; i < 100000; ++i) {
      patch = f.patch;
      // The mask is between 1 and 255, never 0, so the chosen byte really changes.
      patch[rng() % patch.size()] ^= uint8_t(1 + rng() % 255);
      if (bps && rng() % 8 != 0) {
        // The last four bytes hold the CRC-32 of all bytes before them, low byte first: 0x12345678
        // is stored as 78 56 34 12. If the flip fell in those four bytes, this restores the valid
        // patch.
        uint32_t crc = ::crc32(0, patch.data(), uInt(patch.size() - 4));
        for (int k = 0; k < 4; ++k) patch[patch.size() - 4 + k] = uint8_t(crc >> (8 * k));
      }
      uint8_t* out = nullptr;
      size_t size = 0;
      const int applied_now =
          bps ? bps_apply_within(f.source.data(), f.source.size(), patch.data(), patch.size(), &out, &size, kSmallLimit)
              : ips_apply_within(f.source.data(), f.source.size(), patch.data(), patch.size(), &out, &size, kSmallLimit);
      if (applied_now) {
        ++applied;
        if (bps) {
          ASSERT_TRUE(size == f.target.size() && memcmp(out, f.target.data(), size) == 0) << name;
        }
        free(out);
      }
    }
    if (!bps) {
      EXPECT_GT(applied, 0u) << name;  // flipped data bytes still apply
    }
  }
}
