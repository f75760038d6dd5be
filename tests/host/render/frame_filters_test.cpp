/*
 * Tests two filters that rewrite a frame in place: a blend with the previous frame, and a guard
 * that holds back sudden jumps in brightness. Blend and Guard each own one filter handle and pass
 * it a Frame, whose rows are padded so that pitch and width differ. Each case makes its own
 * filter, because the result of an apply depends on the frames given before it. The whole table
 * runs twice, with AVX2 allowed and not, against the same expected values.
 */
#include "host/render/frame_filters.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct Frame {
  int width, height, pitch;  // pitch in bytes, wider than the row
  std::vector<uint32_t> pixels;
  // Three spare pixels end each row and take the same colour: width 4 gives a pitch of 28 bytes,
  // and pixels[4] is the first spare one.
  Frame(int w, int h, uint32_t colour) : width(w), height(h), pitch((w + 3) * 4), pixels(size_t(w + 3) * h, colour) {}
  uint32_t* data() { return pixels.data(); }
  uint32_t at(int x, int y) const { return pixels[size_t(y) * (pitch / 4) + x]; }
};

struct Blend {
  // Owned until the end of the scope. Pass the wrapper by reference, since a copy would destroy
  // the same handle again.
  OstrelFrameBlend* b = ostrel_frame_blend_create();
  ~Blend() { ostrel_frame_blend_destroy(b); }
  int apply(Frame& f, bool holding = false) {
    return holding ? ostrel_frame_blend_apply_holding(b, f.data(), f.width, f.height, f.pitch)
                   : ostrel_frame_blend_apply(b, f.data(), f.width, f.height, f.pitch);
  }
};

struct Guard {
  OstrelFlashGuard* g = ostrel_flash_guard_create();
  ~Guard() { ostrel_flash_guard_destroy(g); }
  int apply(Frame& f) { return ostrel_flash_guard_apply(g, f.data(), f.width, f.height, f.pitch); }
  OstrelFlashGuardStats stats() const {
    OstrelFlashGuardStats s;
    ostrel_flash_guard_get_stats(g, &s);
    return s;
  }
};

// Grey of level v with a marker in the top byte.
uint32_t grey(uint32_t v) { return 0x5A000000u | v << 16 | v << 8 | v; }

TEST(FrameFilters, Cases) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"blend: red with black gives half red, equal pixels stay, the row padding is untouched",
       [] {
         Blend b;
         Frame first(4, 2, 0x00000000), second(4, 2, 0x00FF0000);
         second.pixels[4] = 0xDEADBEEF;  // padding after row 0
         EXPECT_EQ(b.apply(first), 0);
         EXPECT_EQ(b.apply(second), 1);
         EXPECT_EQ(second.at(0, 0), 0x007F0000u);
         EXPECT_EQ(second.at(3, 1), 0x007F0000u);
         EXPECT_EQ(second.pixels[4], 0xDEADBEEFu);
         Frame same(4, 2, 0x00FF0000);
         // Had the blended 0x7F been kept as the previous red, this would give (0x7F + 0xFF) / 2 =
         // 0xBF.
         EXPECT_EQ(b.apply(same), 1);
         EXPECT_EQ(same.at(1, 1), 0x00FF0000u) << "the previous frame is the unblended one";
       }},
      {"blend: after a reset the first frame is not blended and holding leaves it",
       [] {
         Blend b;
         Frame a(3, 3, 0x00102030);
         b.apply(a);
         ostrel_frame_blend_reset(b.b);
         Frame held(3, 3, 0x00FFFFFF);
         EXPECT_EQ(b.apply(held, true), 0);
         EXPECT_EQ(held.at(2, 2), 0x00FFFFFFu);
         Frame c(3, 3, 0x00FFFFFF);
         EXPECT_EQ(b.apply(c), 0);
         EXPECT_EQ(c.at(0, 0), 0x00FFFFFFu);
         Frame d(3, 3, 0x00000000);
         // The white frame c is the previous one here. Black held against it gives 0x7F and is not
         // stored, so the next black frame gives 0x7F again instead of 0.
         EXPECT_EQ(b.apply(d, true), 1);
         Frame e(3, 3, 0x00000000);
         EXPECT_EQ(b.apply(e, true), 1);
         EXPECT_EQ(e.at(0, 0), 0x007F7F7Fu) << "holding kept the white frame as the previous one";
       }},
      {"blend: a new size starts over; bad arguments do nothing",
       [] {
         Blend b;
         Frame a(4, 4, 0x00FFFFFF), small(2, 2, 0);
         b.apply(a);
         EXPECT_EQ(b.apply(small), 0);
         EXPECT_EQ(small.at(1, 1), 0u);
         EXPECT_EQ(ostrel_frame_blend_apply(b.b, small.data(), 2, 2, 7), 0) << "pitch below width x 4";
         EXPECT_EQ(ostrel_frame_blend_apply(b.b, nullptr, 2, 2, 8), 0);
         EXPECT_EQ(ostrel_frame_blend_apply(b.b, small.data(), 0, 2, 8), 0);
         EXPECT_EQ(ostrel_frame_blend_apply(nullptr, small.data(), 2, 2, 8), 0);
         ostrel_frame_blend_destroy(nullptr);
       }},
      {"guard: limit 12 and a jump of 100 limit twice with strength 30, the third passes",
       [] {
         Guard g;
         // Eleven columns: groups of eight or four and a rest take different paths.
         Frame base(11, 8, grey(0));
         EXPECT_EQ(g.apply(base), 0);
         Frame one(11, 8, grey(100));
         // The strength is 12 x 256 / 100 = 30 in whole numbers, a share out of 256.
         EXPECT_EQ(g.apply(one), 1);
         // 0 + floor(100 x 30 / 256) = 11: about 12 % of the way, the top byte kept.
         EXPECT_EQ(one.at(10, 7), grey(11));
         EXPECT_EQ(one.at(1, 0), grey(11));
         Frame two(11, 8, grey(100));
         EXPECT_EQ(g.apply(two), 1);
         // The jump is now measured from the limited 11, not from the 0 before: 100 - 11 = 89,
         // strength 3,072 / 89 = 34, step 89 x 34 / 256 = 11, so the picture lands on 22.
         EXPECT_EQ(two.at(0, 0), grey(11 + (89 * (12 * 256 / 89) >> 8)));
         EXPECT_EQ(two.at(10, 3), two.at(0, 0));
         EXPECT_EQ(two.at(5, 3), two.at(0, 0));
         Frame three(11, 8, grey(100));
         EXPECT_EQ(g.apply(three), 0);
         EXPECT_EQ(three.at(3, 3), grey(100));
         const OstrelFlashGuardStats s = g.stats();
         EXPECT_EQ(s.frames_seen, 4u);
         EXPECT_EQ(s.frames_limited, 2u);
         EXPECT_EQ(s.flashes_detected, 0u);
         EXPECT_EQ(s.largest_mean_change, 100);
         EXPECT_EQ(s.armed, 0);
       }},
      {"guard: a step down rounds toward minus infinity in every column",
       [] {
         Guard g;
         // Red, green and blue are 200, 100 and 50. The strength comes from the largest drop, 200,
         // and applies to all three: red loses 11.7, rounded up to 12, and ends at 188 = 0xBC.
         Frame base(13, 2, 0x00C86432);
         g.apply(base);
         Frame down(13, 2, 0x00000000);
         EXPECT_EQ(g.apply(down), 1);
         // Strength 12 x 256 / 200 = 15; each channel v becomes v - ceil(v x 15 / 256).
         for (int x = 0; x < 13; ++x) EXPECT_EQ(down.at(x, 1), 0x00BC5E2Fu) << x;
       }},
      {"guard: black and white alternating count one flash and stay armed; every white frame is limited",
       [] {
         Guard g;
         int limited = 0;
         for (int i = 0; i < 91; ++i) {
           Frame f(16, 4, i % 2 ? 0x00FFFFFF : 0);
           limited += g.apply(f);
           if (i % 2) {
             // From black, 255 x 12 / 256 leaves 11, below 0x10. The black frame that follows is
             // then a change of just 11, within the limit of 12, so the 45 odd frames are the ones
             // limited.
             EXPECT_LT(f.at(5, 2) & 0xFF, 0x10u) << "frame " << i;
           }
         }
         const OstrelFlashGuardStats s = g.stats();
         EXPECT_EQ(s.flashes_detected, 1u);
         EXPECT_EQ(s.armed, 1);
         EXPECT_EQ(s.frames_limited, 45u);
         EXPECT_EQ(limited, 45);
       }},
      {"guard: while armed a steady new level is limited past two frames",
       [] {
         Guard g;
         for (uint32_t v : {0u, 255u, 0u}) {
           Frame f(8, 2, grey(v));
           g.apply(f);
         }
         ASSERT_EQ(g.stats().flashes_detected, 1u);
         for (int i = 0; i < 5; ++i) {
           Frame f(8, 2, grey(200));
           EXPECT_EQ(g.apply(f), 1) << "frame " << i;
         }
       }},
      {"guard: limits clamp to 0..255; 0 switches it off; reset keeps the statistics",
       [] {
         Guard g;
         ostrel_flash_guard_set_limit(g.g, 300);
         EXPECT_EQ(ostrel_flash_guard_get_limit(g.g), 255);
         ostrel_flash_guard_set_limit(g.g, 12);
         Frame a(4, 4, 0), b(4, 4, 0x00FFFFFF);
         g.apply(a);
         g.apply(b);
         ostrel_flash_guard_reset(g.g);
         EXPECT_EQ(g.stats().frames_seen, 2u);
         ostrel_flash_guard_set_limit(g.g, -5);
         EXPECT_EQ(ostrel_flash_guard_get_limit(g.g), 0);
         Frame c(4, 4, 0x00FFFFFF), d(4, 4, 0);
         // With the limit at 0 the frames pass unchanged and are not counted, so frames_seen stays
         // at 2 even after white turns to black.
         EXPECT_EQ(g.apply(c), 0);
         EXPECT_EQ(g.apply(d), 0);
         EXPECT_EQ(d.at(0, 0), 0u);
         EXPECT_EQ(g.stats().frames_seen, 2u);
         EXPECT_EQ(ostrel_flash_guard_get_limit(nullptr), 0);
         OstrelFlashGuardStats none;
         ostrel_flash_guard_get_stats(nullptr, &none);
         EXPECT_EQ(none.frames_seen, 0u);
       }},
  };
  for (bool avx2 : {true, false}) {
    ostrel_flash_guard_allow_avx2_for_test(avx2);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.check();
    }
  }
  // The switch takes no handle and applies to guards in general, so it is set back for tests that
  // run later in the process.
  ostrel_flash_guard_allow_avx2_for_test(true);
}

}  // namespace
