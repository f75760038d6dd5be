/*
 * Draws tiny hand-built meshes into small pixel buffers and compares single pixels, whole frames
 * and the draw's statistics with values worked out by hand. make_mesh builds a mesh from materials
 * and triangles and loads it; a Frame then supplies the target, the parameters and the statistics
 * for one draw. The flat projection passes view x and y straight through as pixel positions, so a
 * vertex at (2, 12) lands at pixel position (2, 12) whatever its depth. Tests set up a Frame,
 * adjust its parameters, call draw() and only then read pixels or statistics. Later tests swap in
 * broken projections, bad arguments and a very large target.
 */
#include "host/mesh/host_mesh_draw.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/mesh/mesh_fixture.h"

namespace {

using namespace mesh_test;

// The material is an index into the list given to make_mesh, in the order of that list.
struct Tri {
  int material;
  HostMeshVertex v[3];
};

// One root limb at the origin holding one display list of `tris`.
MeshPtr make_mesh(const std::vector<HostMeshMaterial>& materials, const std::vector<Tri>& tris,
                  const std::vector<uint32_t>& texels = {}, int tex_width = 0, uint8_t wrap = 0, uint8_t mask = 0) {
  BuilderPtr b(host_mesh_builder_create());
  // The height follows from the number of texels, so that must be a multiple of tex_width. This is
  // the mesh's only texture, which makes it number 0, the one plain() refers to.
  if (!texels.empty()) {
    EXPECT_EQ(host_mesh_builder_add_texture(b.get(), tex_width, int(texels.size()) / tex_width, wrap, wrap, mask, 0,
                                            texels.data()),
              0);
  }
  for (const HostMeshMaterial& m : materials)
    host_mesh_builder_add_material(b.get(), m.flags, m.texture, m.colour1, m.colour2);
  host_mesh_builder_begin_display_list(b.get(), "list");
  for (const Tri& t : tris) EXPECT_EQ(host_mesh_builder_add_triangle(b.get(), t.material, t.v), 1);
  host_mesh_builder_add_limb(b.get(), -1, 0, nullptr, nullptr);
  const char* message = nullptr;
  // The built mesh goes through the loader as well, so a mesh the loader rejects shows up here
  // with its message rather than as a wrong pixel later.
  MeshPtr m = load(finish(b.get()), &message);
  EXPECT_TRUE(m) << (message ? message : "");
  return m;
}

// Colours are given as 0xRRGGBBAA and split from the top byte down, while pixels in the target
// read 0xAARRGGBB: red is 0xFF0000FF here and 0xFFFF0000 in a frame. A material without the
// textured flag gets texture -1, meaning none.
HostMeshMaterial plain(uint32_t flags = 0, uint32_t rgba1 = 0xFFFFFFFFu, uint32_t rgba2 = 0xFFFFFFFFu) {
  HostMeshMaterial m{flags, (flags & kHostMeshTextured) ? int32_t(0) : int32_t(-1), {}, {}};
  for (int k = 0; k < 4; ++k) {
    m.colour1[k] = uint8_t(rgba1 >> (24 - 8 * k));
    m.colour2[k] = uint8_t(rgba2 >> (24 - 8 * k));
  }
  return m;
}

// Screen = view x, y: z only clips and orders.
void flat(void*, float x, float y, float, float* sx, float* sy) {
  *sx = x;
  *sy = y;
}

// An axis-aligned rectangle in two triangles at depth z.
void rect(std::vector<Tri>& tris, int material, float x0, float y0, float x1, float y1, float z,
          uint32_t rgba = 0xFFFFFFFFu) {
  // Both triangles run the same way round and share the diagonal from (x0, y0) to (x1, y1).
  tris.push_back({material, {vtx(x0, y0, z, 0, 0, rgba), vtx(x1, y0, z, 0, 0, rgba), vtx(x1, y1, z, 0, 0, rgba)}});
  tris.push_back({material, {vtx(x0, y0, z, 0, 0, rgba), vtx(x1, y1, z, 0, 0, rgba), vtx(x0, y1, z, 0, 0, rgba)}});
}

// The parameters point into this object's own pixels and statistics, so a Frame must not be copied
// or moved before drawing. The mesh is only borrowed and has to outlive the draw. The statistics
// hold no usable values until a draw has reset them or a test has set them.
struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  HostMeshDrawParams p;
  HostMeshDrawStats stats;

  Frame(const HostMesh* mesh, int width, int height, uint32_t fill = 0xFF000000u)
      : w(width), h(height), px(size_t(width) * height, fill) {
    host_mesh_draw_params_init(&p);
    p.mesh = mesh;
    p.project = flat;
    p.target = px.data();
    // The pitch is in bytes, four to a pixel.
    p.pitch = uint64_t(width) * 4;
    p.width = width;
    p.height = height;
    p.stats = &stats;
  }
  int64_t draw() { return host_mesh_draw(&p); }
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

// An empty bounding box is stored inside out, with the minimum at INT_MAX and the maximum at
// INT_MIN, so the first pixel written would replace both.
void expect_untouched_stats(const HostMeshDrawStats& s, int submitted) {
  EXPECT_EQ(s.triangles_submitted, submitted);
  EXPECT_EQ(s.triangles_rasterised, 0);
  EXPECT_EQ(s.pixels_written, 0);
  EXPECT_EQ(s.min_x, INT_MAX);
  EXPECT_EQ(s.min_y, INT_MAX);
  EXPECT_EQ(s.max_x, INT_MIN);
  EXPECT_EQ(s.max_y, INT_MIN);
}

TEST(HostMeshDraw, NearPlaneCrossingAndDrawsThatWriteNothing) {
  MeshPtr m = make_mesh({plain()}, {{0, {vtx(2, 2, 2), vtx(12, 2, 2), vtx(2, 12, 0.5f)}}});
  Frame f(m.get(), 16, 16);
  EXPECT_GT(f.draw(), 0);
  EXPECT_EQ(f.stats.limbs_drawn, 1);
  EXPECT_EQ(f.stats.triangles_submitted, 1);
  // Clipping turns the triangle into a four-sided shape with corners (2, 2), (12, 2), (5.33, 8.67)
  // and (2, 8.67), which takes two triangles to fill.
  EXPECT_EQ(f.stats.triangles_rasterised, 2);
  // The cut at z = 1 runs along y = 8.67.
  EXPECT_EQ(f.at(3, 3), 0xFFFFFFFFu);
  EXPECT_EQ(f.at(3, 11), 0xFF000000u);
  EXPECT_EQ(f.stats.min_x, 2);
  // Row 8 has its centre at 8.5, just above the cut at 8.67; row 9 lies past it.
  EXPECT_EQ(f.stats.max_y, 8);

  // Entirely behind the near plane: the limb is drawn, nothing reaches the frame.
  Frame behind(m.get(), 16, 16);
  behind.p.near_plane = 3.0f;
  EXPECT_EQ(behind.draw(), 0);
  EXPECT_EQ(behind.stats.limbs_drawn, 1);
  expect_untouched_stats(behind.stats, 1);

  // A scissor outside the target stops the draw right after the reset.
  Frame outside(m.get(), 16, 16);
  // The sevens make the reset visible: the draw returns early, yet none of them may remain.
  outside.stats = HostMeshDrawStats{7, 7, 7, 7, 7, 7, 7, 7};
  outside.p.scissor_x = 16;
  outside.p.scissor_width = 10;
  outside.p.scissor_height = 10;
  EXPECT_EQ(outside.draw(), 0);
  EXPECT_EQ(outside.stats.limbs_drawn, 0);
  expect_untouched_stats(outside.stats, 0);
  // A scissor inside clips.
  Frame clipped(m.get(), 16, 16);
  // The scissor reaches far beyond the target in y and is cut to it, which leaves column 5 alone.
  // Pixel (3, 3), lit in the first frame, must now keep its fill.
  clipped.p.scissor_x = 5;
  clipped.p.scissor_y = -100;
  clipped.p.scissor_width = 1;
  clipped.p.scissor_height = 1000;
  EXPECT_GT(clipped.draw(), 0);
  EXPECT_EQ(clipped.stats.min_x, 5);
  EXPECT_EQ(clipped.stats.max_x, 5);
  EXPECT_EQ(clipped.at(3, 3), 0xFF000000u);
}

TEST(HostMeshDraw, SampleCoverageBlendsAndCutsOut) {
  struct Case {
    float edge;  // right edge of the rectangle; pixel 10 is partly covered
    int cutout;
    uint32_t fill, want;
  };
  // With samples at 4 a pixel has 4 x 4 of them. An edge at 10.5 covers two of the four sample
  // columns in pixel 10, so white over black gives 0x80; an edge at 10.25 covers one column and
  // gives 0x40.
  const Case cases[] = {
      {10.5f, 0, 0xFF000000u, 0xFF808080u},                                          // half the samples: 50 %
      {10.25f, 0, 0x00000000u, 0xFF404040u}, {10.25f, 1, 0x00000000u, 0x00000000u},  // under half onto empty: stays 0
      {10.5f, 1, 0x00000000u, 0xFFFFFFFFu},                                          // half or more: the colour itself
      {10.25f, 1, 0xFF000000u, 0xFF404040u},  // cut-out only where the target is 0
  };
  for (const Case& c : cases) {
    std::vector<Tri> tris;
    rect(tris, 0, 0, 0, c.edge, 8, 2);
    MeshPtr m = make_mesh({plain()}, tris);
    Frame f(m.get(), 16, 8, c.fill);
    f.p.samples = 4;
    f.p.cutout_onto_empty = c.cutout;
    f.draw();
    EXPECT_EQ(f.at(10, 4), c.want) << c.edge << " cut-out " << c.cutout;
    EXPECT_EQ(f.at(9, 4), 0xFFFFFFFFu);
    EXPECT_EQ(f.at(11, 4), c.fill);
  }
}

TEST(HostMeshDraw, DepthOrderAndNoDepthWrite) {
  const HostMeshMaterial red = plain(kHostMeshColour1Rgb, 0xFF0000FF), green = plain(kHostMeshColour1Rgb, 0x00FF00FF);
  const HostMeshMaterial red_no_write = plain(kHostMeshColour1Rgb | kHostMeshNoDepthWrite, 0xFF0000FF);
  // The legs of 20 make the triangle cover the whole 8 x 8 frame, so the pixel read is never near
  // an edge.
  auto tri = [](int material, float z) { return Tri{material, {vtx(0, 0, z), vtx(20, 0, z), vtx(0, 20, z)}}; };
  struct Case {
    std::vector<Tri> tris;
    uint32_t want;
  };
  // Smaller z is nearer. In the third case the red triangle at 2 is drawn first but records no
  // depth, so the green one at 3 still passes the depth test and replaces it.
  const Case cases[] = {
      {{tri(0, 2), tri(1, 3)}, 0xFFFF0000u},  // nearer first
      {{tri(1, 3), tri(0, 2)}, 0xFFFF0000u},  // nearer last
      {{tri(2, 2), tri(1, 3)}, 0xFF00FF00u},  // the nearer one leaves no depth
  };
  for (const Case& c : cases) {
    MeshPtr m = make_mesh({red, green, red_no_write}, c.tris);
    Frame f(m.get(), 8, 8);
    f.draw();
    EXPECT_EQ(f.at(4, 4), c.want);
  }
}

TEST(HostMeshDraw, TexelWrapModesAndBilinearCentre) {
  std::vector<uint32_t> texels(8);
  // Each texel has its own green level, 30 times its index, so the pixel drawn tells which texel
  // was read.
  for (uint32_t i = 0; i < 8; ++i) texels[i] = 0xFF000000u | (i * 30) << 8;
  struct Case {
    uint8_t wrap, mask;
    float s;
    bool bilinear;
    uint32_t column;
  };
  // At s = 9.5 the texel is 9: repeat gives 9 - 8 = 1, mirror gives 15 - 9 = 6 and clamp gives 7.
  // At -0.5 it must round down to -1, which repeat turns into 7; cutting off the fraction would
  // give 0. A mask of 2 sets the period to 2^2 = 4, so texel 5 repeats to 1 and mirrors to 7 - 5 =
  // 2.
  const Case cases[] = {
      {kHostMeshWrapMirror, 0, 9.5f, false, 6},
      {kHostMeshWrapRepeat, 0, 9.5f, false, 1},
      {kHostMeshWrapClamp, 0, 9.5f, false, 7},
      {kHostMeshWrapRepeat, 0, -0.5f, false, 7},
      {kHostMeshWrapMirror, 0, -0.5f, false, 0},
      {kHostMeshWrapClamp, 0, -0.5f, false, 0},
      {kHostMeshWrapRepeat, 2, 5.5f, false, 1},  // period 4
      {kHostMeshWrapMirror, 2, 5.5f, false, 2},
      {kHostMeshWrapRepeat, 0, 0.5f, true, 0},  // bilinear at the first texel's centre
      {kHostMeshWrapRepeat, 0, 3.5f, true, 3},
  };
  for (const Case& c : cases) {
    const uint32_t flags = kHostMeshTextured | (c.bilinear ? uint32_t(kHostMeshBilinear) : 0u);
    // All three vertices carry the same s and t, so every pixel of the triangle samples the same
    // spot.
    MeshPtr m =
        make_mesh({plain(flags)}, {{0, {vtx(0, 0, 2, c.s, 0.5f), vtx(20, 0, 2, c.s, 0.5f), vtx(0, 20, 2, c.s, 0.5f)}}},
                  texels, 8, c.wrap, c.mask);
    Frame f(m.get(), 8, 8);
    f.draw();
    EXPECT_EQ(f.at(3, 3), texels[c.column]) << "wrap " << int(c.wrap) << " mask " << int(c.mask) << " s " << c.s;
  }
  // Halfway between two texel centres, bilinear mixes them evenly.
  MeshPtr m =
      make_mesh({plain(kHostMeshTextured | kHostMeshBilinear)},
                {{0, {vtx(0, 0, 2, 1.0f, 0.5f), vtx(20, 0, 2, 1.0f, 0.5f), vtx(0, 20, 2, 1.0f, 0.5f)}}}, texels, 8);
  Frame f(m.get(), 8, 8);
  f.draw();
  // s = 1.0 lies between the centres 0.5 and 1.5 of texels 0 and 1, whose greens 0 and 30 average
  // to 15, or 0x0F.
  EXPECT_EQ(f.at(3, 3), 0xFF000F00u);
}

TEST(HostMeshDraw, LightingBlendingAndColours) {
  const HostMeshMaterial lit = plain(kHostMeshLit | kHostMeshVertexColour);
  const HostMeshMaterial green = plain(kHostMeshColour1Rgb, 0x00FF00FF);
  const HostMeshMaterial blend = plain(kHostMeshVertexColour | kHostMeshBlend);
  const HostMeshMaterial add = plain(kHostMeshVertexColour | kHostMeshAdditive);
  const HostMeshMaterial ramp = plain(kHostMeshVertexColour | kHostMeshColourRamp, 0xFF0000FF, 0x0000FFFF);
  const HostMeshMaterial cutoff = plain(kHostMeshVertexColour | kHostMeshAlphaTest);
  // The default normal points along -z, towards the light set below; passing 127 turns the face
  // away from it.
  auto tri = [](int material, float z, uint32_t rgba, int8_t nz = -127) {
    return Tri{
        material,
        {vtx(0, 0, z, 0, 0, rgba, 0, 0, nz), vtx(20, 0, z, 0, 0, rgba, 0, 0, nz), vtx(0, 20, z, 0, 0, rgba, 0, 0, nz)}};
  };
  struct Case {
    const char* what;
    std::vector<Tri> tris;
    uint32_t want;
  };
  // Alpha 0x80 is 128 / 255, so red blended over green leaves 128 red and 127 green. The ramp
  // mixes the two material colours by the vertex colour: 0x40 takes 64 parts of red and the other
  // 191 (0xBF) of blue. The alpha test drops 0x7F and keeps 0x80. The last case shows that alpha 0
  // draws nothing even without blending or an alpha test.
  const Case cases[] = {
      {"lit, facing the light", {tri(0, 2, 0xFFFFFFFF)}, 0xFFBFBFBFu},  // 0.25 + 0.5
      {"lit, facing away", {tri(0, 2, 0xFFFFFFFF, 127)}, 0xFF404040u},  // ambient only
      {"blend over green", {tri(1, 3, 0xFFFFFFFF), tri(2, 2, 0xFF000080)}, 0xFF807F00u},
      {"blend onto nothing", {tri(2, 2, 0xFF000080)}, 0xFF800000u},
      {"additive over green", {tri(1, 3, 0xFFFFFFFF), tri(3, 2, 0x0000FF80)}, 0xFF00FF80u},
      {"ramp", {tri(4, 2, 0x404040FF)}, 0xFF4000BFu},
      {"alpha test drops", {tri(1, 3, 0xFFFFFFFF), tri(5, 2, 0xFF00007F)}, 0xFF00FF00u},
      {"alpha test keeps", {tri(1, 3, 0xFFFFFFFF), tri(5, 2, 0xFF000080)}, 0xFFFF0000u},
      {"alpha 0 drops", {tri(1, 3, 0xFFFFFFFF), tri(0, 2, 0xFFFFFF00)}, 0xFF00FF00u},
  };
  for (const Case& c : cases) {
    // The order here fixes the material numbers used in the cases: lit is 0, green 1, blend 2, add
    // 3, ramp 4 and cutoff 5.
    MeshPtr m = make_mesh({lit, green, blend, add, ramp, cutoff}, c.tris);
    Frame f(m.get(), 8, 8);
    f.p.ambient = 0.25f;
    f.p.diffuse = 0.5f;
    f.p.light[2] = -4.0f;  // normalised before use
    f.draw();
    EXPECT_EQ(f.at(3, 3), c.want) << c.what;
  }
  // Colour and alpha scales come last.
  MeshPtr m = make_mesh({blend}, {tri(0, 2, 0xFFFFFFFF)});
  Frame f(m.get(), 8, 8);
  f.p.colour_scale[1] = 0.5f;
  f.p.colour_scale[2] = 0.0f;
  f.p.alpha_scale = 0.5f;
  f.draw();
  // White scaled to (1, 0.5, 0) and mixed at half strength over black gives 0x80, 0x40 and 0.
  EXPECT_EQ(f.at(3, 3), 0xFF804000u);
}

TEST(HostMeshDraw, InstancesDrawListsWithTheirOwnMatrix) {
  MeshPtr m =
      make_mesh({plain(kHostMeshVertexColour | kHostMeshBlend)}, {{0, {vtx(0, 0, 2), vtx(2, 0, 2), vtx(0, 2, 2)}}});
  std::vector<HostMeshInstance> instances(10);
  for (int i = 0; i < 10; ++i) {
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Instance i lands at x = 4 * (i + 1), clear of the others and of the mesh's own limb at x =
    // 0, so each can be checked by one pixel.
    const float at[3] = {float(4 * (i + 1)), 0, 0};
    host_mesh_matrix_compose(instances[size_t(i)].matrix, identity, 1.0f, at);
    instances[size_t(i)].display_list = i == 2 ? 5 : 0;  // no list 5: skipped
    instances[size_t(i)].opacity = i == 0 ? 0.5f : 1.0f;
  }
  Frame f(m.get(), 64, 4);
  f.p.instances = instances.data();
  f.p.instance_count = 10;
  f.draw();
  EXPECT_EQ(f.stats.limbs_drawn, 1);
  // The instance with the missing list still uses up one of the eight places, so the ninth is not
  // drawn in its stead.
  EXPECT_EQ(f.stats.triangles_submitted, 1 + 7);  // eight looked at, one without a list
  EXPECT_EQ(f.at(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(f.at(4, 0), 0xFF808080u);  // opacity 0.5
  EXPECT_EQ(f.at(8, 0), 0xFFFFFFFFu);
  EXPECT_EQ(f.at(12, 0), 0xFF000000u);  // list 5
  EXPECT_EQ(f.at(32, 0), 0xFFFFFFFFu);  // the eighth
  EXPECT_EQ(f.at(36, 0), 0xFF000000u);  // the ninth is past the limit
}

// The division is not guarded: z = 0 gives an infinity or NaN, and a z close to 0 gives a very
// large position.
void perspective(void*, float x, float y, float z, float* sx, float* sy) {
  *sx = 32 + 32 * x / z;
  *sy = 32 - 32 * y / z;
}
void nan_projection(void*, float, float, float, float* sx, float* sy) { *sx = *sy = NAN; }
// The results stay finite, up to about 1e36 for these vertices, but are far outside the range of
// an int.
void huge_projection(void*, float x, float y, float, float* sx, float* sy) {
  *sx = x * 1e30f;
  *sy = y * 1e30f;
}
void half_nan_projection(void*, float x, float y, float z, float* sx, float* sy) {
  perspective(nullptr, x, y, z, sx, sy);
  if (x > 0) *sx = NAN;
}

TEST(HostMeshDraw, HostileProjectionsVerticesAndSizes) {
  // The first triangle crosses the near plane with huge coordinates, the second has one corner far
  // behind it, and the third lies wholly behind a plane at 1.
  MeshPtr m = make_mesh({plain()}, {{0, {vtx(-1e6f, -3, -1e6f), vtx(1e6f, -3, 1e6f), vtx(0, 1e6f, 2)}},
                                    {0, {vtx(-1, -1, 3), vtx(1, -1, 3), vtx(0, 1, -1e6f)}},
                                    {0, {vtx(-1e6f, 1e6f, -5), vtx(1e6f, 1e6f, -1), vtx(0, 0, -1e6f)}}});
  struct Case {
    const char* what;
    HostMeshProject project;
    float near_plane;
  };
  const Case cases[] = {{"perspective", perspective, 1.0f}, {"NaN", nan_projection, 1.0f},
                        {"1e30", huge_projection, 1.0f},    {"half NaN", half_nan_projection, 1.0f},
                        {"near NaN", perspective, NAN},     {"near -1", perspective, -1.0f}};
  for (const Case& c : cases) {
    Frame f(m.get(), 64, 64);
    f.p.project = c.project;
    f.p.near_plane = c.near_plane;
    f.p.samples = 3;
    const int64_t n = f.draw();
    // The count is of target pixels, not of samples or of overlapping triangles, so it cannot
    // exceed the frame's size.
    EXPECT_LE(n, 64 * 64) << c.what;
    EXPECT_EQ(n, f.stats.pixels_written) << c.what;
    if (c.project == nan_projection) {
      EXPECT_EQ(n, 0);
    }
  }

  // Samples outside 1..4 are clamped.
  std::vector<Tri> tris;
  // The fractional edges matter: with whole numbers every pixel would be fully in or out, and one
  // sample would give the same picture as four.
  rect(tris, 0, 1.3f, 1.6f, 6.7f, 5.2f, 2);
  MeshPtr r = make_mesh({plain()}, tris);
  auto pixels = [&](int samples) {
    Frame f(r.get(), 8, 8);
    f.p.samples = samples;
    f.draw();
    return f.px;
  };
  EXPECT_EQ(pixels(0), pixels(1));
  EXPECT_EQ(pixels(9), pixels(4));
  EXPECT_NE(pixels(4), pixels(1));

  // Arguments that stop the draw before anything, stats included.
  Frame f(r.get(), 8, 8);
  // Each call below spoils one argument in a fresh copy that still points at these statistics. The
  // nines must survive, unlike the sevens of the scissor test, because these checks come before
  // the reset.
  f.stats = HostMeshDrawStats{9, 9, 9, 9, 9, 9, 9, 9};
  HostMeshDrawParams p = f.p;
  p.mesh = nullptr;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  p = f.p;
  p.target = nullptr;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  p = f.p;
  p.project = nullptr;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  p = f.p;
  p.height = 0;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  p = f.p;
  // A row of 8 pixels needs 32 bytes, so 31 is one too few.
  p.pitch = 31;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  EXPECT_EQ(host_mesh_draw(nullptr), 0);
  EXPECT_EQ(f.stats.pixels_written, 9);
}

TEST(HostMeshDraw, HugeTargetAtFourSamples) {
  constexpr int kSide = 20000;
  // Left untouched where nothing is drawn: the pages are never made.
  uint32_t* target = static_cast<uint32_t*>(calloc(size_t(kSide) * kSide, 4));
  ASSERT_NE(target, nullptr);
  std::vector<Tri> small, whole;
  rect(small, 0, 100, 200, 110, 204, 2);
  rect(whole, 0, -10, -10, kSide + 10, kSide + 10, 2);
  MeshPtr small_mesh = make_mesh({plain()}, small), whole_mesh = make_mesh({plain()}, whole);
  HostMeshDrawStats stats;
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.project = flat;
  p.target = target;
  p.width = p.height = kSide;
  p.pitch = uint64_t(kSide) * 4;
  p.samples = 4;
  p.stats = &stats;
  p.mesh = small_mesh.get();
  // The target is as large as in the failing draw below; only the area covered differs, so the
  // sample buffers must follow what is drawn and not the target's size.
  EXPECT_EQ(host_mesh_draw(&p), 10 * 4);
  EXPECT_EQ(target[size_t(202) * kSide + 105], 0xFFFFFFFFu);
  EXPECT_EQ(stats.min_x, 100);
  EXPECT_EQ(stats.max_y, 203);
  // Sample buffers for the whole target (6.4e9 samples) cannot be had.
  p.mesh = whole_mesh.get();
  EXPECT_EQ(host_mesh_draw(&p), 0);
  // Both triangles had been submitted when the buffers could not be had, but the limb does not
  // count as drawn and the target keeps its zeros.
  EXPECT_EQ(stats.triangles_submitted, 2);
  EXPECT_EQ(stats.limbs_drawn, 0);
  EXPECT_EQ(target[size_t(5000) * kSide + 5000], 0u);
  free(target);
}

}  // namespace
