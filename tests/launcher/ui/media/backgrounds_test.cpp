// The backdrops, read from the vertex data of a headless ImGui context: the
// column scene's camera, glow, table, faces and shadows; the GameCube cube
// and its glass ramp; the styles' choice of gradient, spirals and
// scanlines; empty, thin, huge areas and odd times.
#include "launcher/ui/media/backgrounds.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "launcher/ui/theme.h"

namespace {

namespace d = ps2_background_detail;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives each test a fresh ImGui context without a renderer. What the backdrops draw stays in the
// draw lists, where the tests read the vertices.
class Backgrounds : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing its settings file during the tests.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    unsigned char* pixels;
    int w, h;
    // Fetched for its side effect: it builds the font atlas, which NewFrame needs when there is no
    // renderer. The pixels are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    launcher_theme_for_game(&theme_, nullptr);
    // The drawing code finds its theme through this global, so a test changes the style by writing
    // to theme_ before it draws.
    g_th = &theme_;
  }
  void TearDown() override {
    // A test may end in the middle of a frame; the frame is closed before the context goes.
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::EndFrame();
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  // A new frame at ImGui time `t`.
  void frame(double t) {
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::EndFrame();
    ImGui::NewFrame();
    // Set after NewFrame, which adds its own time step and would shift a value set earlier.
    ImGui::GetCurrentContext()->Time = t;
  }
  // The backdrops go to the background list and the scanlines to the foreground list, so the two
  // can be counted apart.
  ImDrawList* bg() { return ImGui::GetBackgroundDrawList(); }
  ImDrawList* fg() { return ImGui::GetForegroundDrawList(); }
  // The vertices one 1-pixel line takes in this context.
  int line_vertices() {
    // Measured rather than written down, because the count depends on ImGui's line settings. A
    // list of its own keeps the test line out of the lists under test; it needs a clip rectangle
    // and a texture before it can take a line.
    ImDrawList scratch(ImGui::GetDrawListSharedData());
    scratch._ResetForNewFrame();
    scratch.PushClipRectFullScreen();
    scratch.PushTextureID(ImGui::GetIO().Fonts->TexID);
    scratch.AddLine(ImVec2(0, 0), ImVec2(100, 0), IM_COL32_WHITE, 1.0f);
    return scratch.VtxBuffer.Size;
  }
  LauncherTheme theme_;
};

TEST(ColumnScene, CameraEasesFrom31To30AndANonFiniteTimeIsZero) {
  const d::Camera start = d::camera(0);
  EXPECT_FLOAT_EQ(start.distance, 31);
  EXPECT_FLOAT_EQ(start.yaw, 0.025f);
  // The approach is over by six seconds, and a huge time must not move the distance again.
  for (float t : {6.0f, 7.5f, 100.0f, 1e12f}) EXPECT_FLOAT_EQ(d::camera(t).distance, 30) << t;
  EXPECT_GT(d::camera(3).distance, 30);
  EXPECT_LT(d::camera(3).distance, 31);
  // Compared exactly with time 0, since such a time is replaced before anything is computed from
  // it.
  for (float t : {float(kNaN), std::numeric_limits<float>::infinity()}) {
    const d::Camera c = d::camera(t);
    EXPECT_EQ(c.distance, start.distance);
    EXPECT_EQ(c.yaw, start.yaw);
  }
}

TEST(ColumnScene, TheSame90ColumnsStartingWithCell28) {
  const auto* first = &d::columns();
  // The same address in another thread shows that both read one table and not a copy each.
  std::thread other([&] { EXPECT_EQ(&d::columns(), first); });
  other.join();
  const auto& cols = d::columns();
  EXPECT_FLOAT_EQ(cols[0].x, -3.375f);
  EXPECT_FLOAT_EQ(cols[0].z, -4.3f);
  // 47 * 28 + 809 = 2125. As the seed grows with the cell number, the 90 different seeds below
  // also prove 90 different cells.
  EXPECT_EQ(cols[0].seed, 47u * 28 + 809) << "cell 28";
  std::set<uint32_t> seeds;
  for (const d::Column& c : cols) {
    seeds.insert(c.seed);
    EXPECT_FLOAT_EQ(c.width, 1.58f);
    EXPECT_FLOAT_EQ(c.depth, 1.36f);
    EXPECT_GE(c.height, 3.3f);
    EXPECT_LE(c.height, 11.9f);
  }
  EXPECT_EQ(seeds.size(), 90u) << "90 different cells";
}

TEST(ColumnScene, AtMost318FacesWithTopsCarryingTheirColumn) {
  d::Face faces[d::kMaxFaces];
  for (float t : {0.0f, 10.0f, 1234.5f, 1e12f, float(kNaN)}) {
    const int n = d::build_faces(d::camera(t), t, faces);
    EXPECT_LE(n, 318) << t;
    EXPECT_GT(n, 270) << t;
    int tops = 0;
    for (int i = 0; i < n; ++i) {
      // Only a top names its column, so counting these entries must give one for each of the 90
      // columns, whatever the camera shows of the sides.
      if (faces[i].column >= 0) {
        ++tops;
        EXPECT_EQ(faces[i].fade, 0);
      }
      EXPECT_TRUE(std::isfinite(faces[i].depth));
    }
    EXPECT_EQ(tops, 90);
  }
}

TEST(ColumnScene, ATopShowsAtMostFourShadowsEvenUnderMoreTallerColumns) {
  // The real table: each top gets every taller column whose moved footprint
  // meets it, up to four.
  const auto& cols = d::columns();
  for (int i = 0; i < d::kColumns; ++i) {
    const d::Column& me = cols[i];
    int casting = 0;
    for (const d::Column& o : cols) {
      // A column of the same height casts nothing on this one.
      if (o.height <= me.height) continue;
      const float dh = o.height - me.height;
      // Counts the casters independently of top_shadows. A shadow moves 0.31 in x and -0.17 in z
      // for each unit of height difference, so 2 units move it by 0.62 and -0.34. Two footprints
      // of equal size meet when their centres are less than one full width and one full depth
      // apart.
      casting += std::fabs(o.x + 0.31f * dh - me.x) < 1.58f && std::fabs(o.z - 0.17f * dh - me.z) < 1.36f;
    }
    float rects[4][4];
    const int n = d::top_shadows(cols.data(), d::kColumns, i, rects);
    EXPECT_EQ(n, std::min(casting, 4)) << "column " << i;
    for (int k = 0; k < n; ++k) {
      // 0.79 is half the column width of 1.58; the small allowance takes up float rounding at the
      // clipped edge.
      EXPECT_GE(rects[k][0], me.x - 0.79f - 1e-4f);
      EXPECT_LE(rects[k][2], me.x + 0.79f + 1e-4f);
      EXPECT_LT(rects[k][0], rects[k][2]);
      EXPECT_LT(rects[k][1], rects[k][3]);
    }
  }
  // Six taller columns right beside a low one: four shadows, the first four
  // in table order, each clipped to the top.
  d::Column crowd[7] = {{0, 0, 1.58f, 1.36f, 4.0f, 1}};
  // The shift nearly cancels the offset. Column 1 stands at x = -0.26 and is 1.01 taller, so its
  // shadow is centred at 0.0531: the left edge falls at -0.7369, and the right edge at 0.8431 is
  // clipped to 0.79.
  for (int i = 1; i < 7; ++i) crowd[i] = {-0.31f + 0.05f * float(i), 0.17f, 1.58f, 1.36f, 5.0f + 0.01f * float(i), uint32_t(i + 1)};
  float rects[4][4];
  ASSERT_EQ(d::top_shadows(crowd, 7, 0, rects), 4);
  for (int k = 0; k < 4; ++k) {
    const float dh = crowd[k + 1].height - 4.0f;
    EXPECT_FLOAT_EQ(rects[k][0], std::max(crowd[k + 1].x - 0.79f + 0.31f * dh, -0.79f)) << k;
    EXPECT_FLOAT_EQ(rects[k][2], 0.79f);
    EXPECT_FLOAT_EQ(rects[k][1], -0.68f);
  }
  EXPECT_EQ(d::top_shadows(crowd, 7, 6, rects), 0) << "the tallest gets none";
  // An index on either side of the table gives no shadows instead of a read outside it.
  EXPECT_EQ(d::top_shadows(cols.data(), d::kColumns, -1, rects), 0);
  EXPECT_EQ(d::top_shadows(cols.data(), d::kColumns, 90, rects), 0);
}

TEST_F(Backgrounds, TheGlowAt1100x880AtTenSeconds) {
  frame(10);
  draw_ps2_startup_background(bg(), ImVec2(0, 0), ImVec2(1100, 880), 10.0);
  // After the area's fill (4 vertices) comes the largest disc: 32 points
  // and their fringe.
  const ImVector<ImDrawVert>& v = bg()->VtxBuffer;
  // 4 for the fill and 2 * 32 for the disc, whose points each have an inner vertex and a
  // transparent outer one.
  ASSERT_GT(v.Size, 68);
  EXPECT_EQ(v[4].col, IM_COL32(0x1D, 0x2D, 0x66, 5));
  double cx = 0, cy = 0;
  // Averaging the inner and outer rings cancels the fringe, which leaves the centre here and the
  // radius below.
  for (int i = 4; i < 68; ++i) {
    cx += v[i].pos.x;
    cy += v[i].pos.y;
  }
  cx /= 64;
  cy /= 64;
  EXPECT_NEAR(cx, 550, 0.01);
  EXPECT_NEAR(cy, 437.83, 0.01);
  double r = 0;
  for (int i = 4; i < 68; ++i) r += std::hypot(v[i].pos.x - cx, v[i].pos.y - cy);
  EXPECT_NEAR(r / 64, 330.88, 0.05);
}

TEST_F(Backgrounds, TheSceneStaysInsideItsAreaAndUnder16BitIndicesForEverySize) {
  theme_.background_style = 1;
  struct Case {
    ImVec2 pos, size;
    double t;
  };
  // An ordinary window, a strip one pixel wide and away from the origin, and a very large square
  // at a very late time.
  for (const Case& c : {Case{{0, 0}, {1100, 880}, 0}, Case{{10, 20}, {1, 100000}, 5}, Case{{0, 0}, {16384, 16384}, 1e12}}) {
    frame(c.t);
    draw_crt_background(c.pos, c.size);
    const ImDrawList* dl = bg();
    ASSERT_GT(dl->VtxBuffer.Size, 0);
    // With 16-bit indices a list can address 65,536 vertices.
    EXPECT_LT(dl->VtxBuffer.Size, 65536) << c.size.x;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      // An empty command draws nothing, so its clip rectangle does not count.
      if (!cmd.ElemCount) continue;
      EXPECT_GE(cmd.ClipRect.x, c.pos.x);
      EXPECT_LE(cmd.ClipRect.z, c.pos.x + c.size.x);
    }
    for (const ImDrawVert& v : dl->VtxBuffer) ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
    EXPECT_EQ(fg()->VtxBuffer.Size, 0) << "no scanlines on the scene";
  }
}

TEST_F(Backgrounds, ANonFiniteTimeDrawsTheSceneOfTimeZero) {
  for (int style : {1, 2, 3}) {
    theme_.background_style = style;
    frame(0);
    draw_crt_background(ImVec2(0, 0), ImVec2(1100, 880));
    // A real copy: the next frame empties the list that it came from.
    const ImVector<ImDrawVert> at_zero = bg()->VtxBuffer;
    frame(kNaN);
    draw_crt_background(ImVec2(0, 0), ImVec2(1100, 880));
    ASSERT_EQ(bg()->VtxBuffer.Size, at_zero.Size) << style;
    for (int i = 0; i < at_zero.Size; ++i) {
      ASSERT_EQ(bg()->VtxBuffer[i].pos.x, at_zero[i].pos.x) << style << " vertex " << i;
      ASSERT_EQ(bg()->VtxBuffer[i].pos.y, at_zero[i].pos.y);
      ASSERT_EQ(bg()->VtxBuffer[i].col, at_zero[i].col);
    }
  }
}

TEST_F(Backgrounds, GameCubeCubeSizeAndTheGlassRamp) {
  EXPECT_FLOAT_EQ(gamecube_background::cube_size(1100, 880), 308);
  // At 1100 x 880 the cap would be 0.42 * 880 = 369.6, which leaves the 308 above alone; here 0.42
  // * 500 = 210 decides.
  EXPECT_FLOAT_EQ(gamecube_background::cube_size(2000, 500), 210) << "0.42 h caps it";
  frame(0);
  // Eight corners in order. The ramp runs from corner 0 at (100, 0) to corner 4 at (200, 300), the
  // two points where the pure colours are looked for.
  const ImVec2 pts[8] = {{100, 0}, {200, 0}, {300, 100}, {300, 200}, {200, 300}, {100, 300}, {0, 200}, {0, 100}};
  const ImU32 a = IM_COL32(200, 0, 0, 190), b = IM_COL32(0, 0, 200, 190);
  ImDrawList* dl = bg();
  gamecube_background::glass(dl, pts, a, b);
  ASSERT_GT(dl->VtxBuffer.Size, 8);
  bool saw_a = false, saw_b = false;
  for (const ImDrawVert& v : dl->VtxBuffer) {
    const ImU32 alpha = v.col >> 24;
    EXPECT_TRUE(alpha == 190 || alpha == 0) << "alpha kept";
    // The vertex projected on that axis, from 0 to 1. For (300, 100) it is (200 * 100 + 100 * 300)
    // / 100,000 = 0.5, so red and blue are both 100. The clamp is for fringe vertices beyond the
    // ends.
    const float tt = std::clamp(((v.pos.x - 100) * 100 + v.pos.y * 300) / (100.0f * 100 + 300 * 300), 0.0f, 1.0f);
    EXPECT_NEAR(float(v.col & 0xFF), 200 * (1 - tt), 1.0f);
    EXPECT_NEAR(float((v.col >> 16) & 0xFF), 200 * tt, 1.0f);
    saw_a |= std::fabs(v.pos.x - 100) < 1 && std::fabs(v.pos.y) < 1 && (v.col & 0xFFFFFF) == (a & 0xFFFFFF);
    saw_b |= std::fabs(v.pos.x - 200) < 1 && std::fabs(v.pos.y - 300) < 1 && (v.col & 0xFFFFFF) == (b & 0xFFFFFF);
  }
  EXPECT_TRUE(saw_a && saw_b);
  const int before = dl->VtxBuffer.Size;
  // All the corners coincide, so the axis has no length and the ramp would divide by zero.
  const ImVec2 flat[8] = {};
  gamecube_background::glass(dl, flat, a, b);  // no axis: the plain fill
  for (int i = before; i < dl->VtxBuffer.Size; ++i) EXPECT_EQ(dl->VtxBuffer[i].col & 0xFFFFFF, a & 0xFFFFFF);
}

TEST_F(Backgrounds, StylesChooseGradientSpiralsAndScanlines) {
  const int per_line = line_vertices();
  ASSERT_GT(per_line, 0);
  // The gradient's two bands and the haze: three 4-vertex rectangles.
  constexpr int kGradient = 12;
  struct Case {
    int style, scanlines;
    bool spirals;
    int lines;
  };
  // Lines lie 3 pixels apart at 0, 3, ... 879, which makes 294 on 880 rows. Styles 5 and -7 are
  // not known and draw the plain gradient.
  for (const Case& c : {Case{0, 1, false, 294}, Case{0, 0, false, 0}, Case{3, 0, true, 0}, Case{3, 1, true, 294},
                        Case{5, 1, false, 294}, Case{-7, 0, false, 0}}) {
    theme_.background_style = c.style;
    theme_.scanlines = c.scanlines;
    frame(2);
    draw_crt_background(ImVec2(0, 0), ImVec2(1100, 880));
    // The spirals are held to a lower bound only: three of them with at least 160 lines each.
    if (c.spirals)
      EXPECT_GE(bg()->VtxBuffer.Size, kGradient + 3 * 160 * per_line) << c.style;
    else
      EXPECT_EQ(bg()->VtxBuffer.Size, kGradient) << c.style;
    EXPECT_EQ(fg()->VtxBuffer.Size, c.lines * per_line) << c.style << " " << c.scanlines;
  }
  // The haze: the accent at a tenth of its alpha along the top, clear 90 below.
  theme_.background_style = 0;
  frame(0);
  draw_crt_background(ImVec2(0, 0), ImVec2(1100, 880));
  // The third rectangle starts at vertex 8, after two of four vertices. Its corners go round from
  // the top left, so vertex 10 is the bottom right.
  const ImDrawVert& haze_top = bg()->VtxBuffer[8];
  const ImDrawVert& haze_bottom = bg()->VtxBuffer[10];
  EXPECT_EQ(haze_top.pos.y, 0);
  EXPECT_EQ(haze_bottom.pos.y, 90);
  EXPECT_EQ(haze_top.col, ImGui::GetColorU32(ImVec4(theme_.accent.r, theme_.accent.g, theme_.accent.b,
                                                     theme_.accent.a * 0.1f)));
  EXPECT_EQ(haze_bottom.col >> 24, 0u);
}

TEST_F(Backgrounds, EmptyAndTallAreasAndNoFrame) {
  const int per_line = line_vertices();
  for (int style : {0, 1, 2, 3}) {
    theme_.background_style = style;
    frame(1);
    // Besides empty and negative sizes, one that is not a number: it compares false with
    // everything, so a check for "zero or less" alone would let it through.
    for (ImVec2 size : {ImVec2(0, 0), ImVec2(-5, 100), ImVec2(100, 0), ImVec2(float(kNaN), 10)})
      draw_crt_background(ImVec2(0, 0), size);
    EXPECT_EQ(bg()->VtxBuffer.Size, 0) << style;
    EXPECT_EQ(fg()->VtxBuffer.Size, 0) << style;
  }
  // A strip 100,000 high gets the scanlines the display can show.
  theme_.background_style = 0;
  theme_.scanlines = 1;
  frame(1);
  draw_crt_background(ImVec2(0, 0), ImVec2(1, 100000));
  // 880 rows of display give the same 294 lines as before; without this limit the strip would ask
  // for over 33,000.
  EXPECT_EQ(fg()->VtxBuffer.Size, 294 * per_line);
  // Above the display: the lines still fall on P.y + 3k.
  frame(1);
  draw_crt_background(ImVec2(0, -1000), ImVec2(1100, 1880));
  ASSERT_GT(fg()->VtxBuffer.Size, 0);
  EXPECT_EQ(fg()->VtxBuffer.Size, 294 * per_line);
  ImGui::EndFrame();
  draw_crt_background(ImVec2(0, 0), ImVec2(1100, 880));  // outside a frame: nothing, no fault
  // The foreground list still holds the last frame's vertices, so an unchanged count shows that
  // the call added nothing.
  EXPECT_EQ(fg()->VtxBuffer.Size, 294 * per_line);
}

TEST(BackgroundsNoContext, NothingWithoutAnImGuiContext) {
  // The test means something only without a context, so one left behind by another test stops it
  // here.
  ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
  draw_crt_background(ImVec2(0, 0), ImVec2(100, 100));
}

}  // namespace
