/*
 * Draws a posed model in software into a 32-bit pixel target. host_mesh_draw places the limbs,
 * finds the region their projected vertices cover, and sends display lists through draw_list,
 * which shades, clips, projects and passes triangles to raster_triangle and fill. fill writes to
 * the depth and colour sample buffers that one Draw object owns for the call; resolve then
 * averages the samples into target pixels. The order is fixed: bounds size the buffers, the
 * buffers must exist before a list is drawn, and resolve comes last.
 */
#include "host/mesh/host_mesh_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Sample buffers past 2^31 - 1 samples, or with a side past 2^24 samples
// (beyond what a float position can tell apart), are refused like an
// allocation that fails.
constexpr uint64_t kMaxSamples = 0x7FFFFFFF;
constexpr int64_t kMaxSampleSide = int64_t(1) << 24;
// host_mesh_draw clamps its instance count to this, so later instances are ignored.
constexpr int kMaxInstances = 8;
// Columns of one row shaded together.
constexpr int kRun = 32;
constexpr float kInv255 = 1.0f / 255.0f;

// View-space vertex with its colour: the nine values clipping interpolates.
struct ClipVertex {
  // clip_near walks these members as one flat float array starting at x, so they must all stay
  // floats and its loop count must match their number.
  float x, y, z, s, t, r, g, b, a;
};

// Sample position and the attributes divided by z: 1/z, s, t, r, g, b, a.
struct RasterVertex {
  float x, y;
  // The list above fills seven slots; the eighth stays 0, because draw_list leaves the last
  // element of its values array zero-initialised.
  float attr[8];
};

// NaN gives 0.
float clamp01(float v) {
  // NaN fails this comparison and takes the 0 branch; the opposite test would let it through to
  // the integer conversion in to_byte.
  const float c = v > 0.0f ? v : 0.0f;
  return c < 1.0f ? c : 1.0f;
}
// trunc(v x 255 + 0.5) of v clamped to 0..1.
uint32_t to_byte(float v) { return static_cast<uint32_t>(static_cast<int32_t>(clamp01(v) * 255.0f + 0.5f)); }
// The low byte of `c` as 0..1.
float unit(uint32_t c) { return float(static_cast<int32_t>(c & 0xFF)) * kInv255; }

// Integer part of a float known only to be some float: clamped first.
int64_t floor_clamped(double v, int64_t lo, int64_t hi) {
  // The negated comparison also sends NaN to lo. Both limits are tested before the cast because
  // converting an out-of-range double to int64_t is undefined.
  if (!(v > double(lo))) return lo;
  if (!(v < double(hi))) return hi;
  return static_cast<int64_t>(std::floor(v));
}
int64_t ceil_clamped(double v, int64_t lo, int64_t hi) {
  if (!(v > double(lo))) return lo;
  if (!(v < double(hi))) return hi;
  return static_cast<int64_t>(std::ceil(v));
}

// Elements 3, 7 and 11 of the row-major matrix are the translation.
void transform(const float m[12], float x, float y, float z, float out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
}

// One texture axis: period, size and wrap mode.
struct TexAxis {
  int32_t size, period;
  uint8_t mode;
  bool pow2;

  // Folds a texel index into 0..size - 1. Mirroring with period 4 works on a span of 8: index 5
  // lies in the second half and becomes 7 - 5 = 2, while -1 becomes 7 and then 0.
  int32_t wrap(int32_t c) const {
    switch (mode) {
      case kHostMeshWrapRepeat:
        if (pow2) {
          c &= period - 1;
        } else {
          c %= period;
          // The remainder takes the sign of the dividend, so negative results move up one period:
          // with period 3, -1 stays -1 and then becomes 2.
          if (c < 0) c += period;
        }
        break;
      case kHostMeshWrapMirror: {
        const int32_t p2 = 2 * period;
        if (pow2) {
          c &= p2 - 1;
        } else {
          c %= p2;
          if (c < 0) c += p2;
        }
        if (c >= period) c = p2 - 1 - c;
        break;
      }
      default:
        c = c < 0 ? 0 : c;
        break;
    }
    // A period longer than the texture leaves indices past the last texel, and those repeat the
    // edge: with size 4 and period 8, index 6 reads texel 3.
    return c < size - 1 ? c : size - 1;
  }
};

TexAxis tex_axis(uint16_t size, uint8_t mode, uint8_t mask) {
  // Mask 5 gives a period of 32 whatever the size; mask 0 takes the size, which need not be a
  // power of two.
  const int32_t period = mask ? int32_t(1) << mask : int32_t(size);
  return TexAxis{size, period, mode, (period & (period - 1)) == 0};
}

// Texel lookup with the texture's wrap modes; a repeating power-of-two
// period no larger than the size needs only masks.
struct Texel {
  const uint32_t* texels;
  int32_t width;
  TexAxis s, t;
  bool masks_only;
  int32_t mask_s, mask_t;

  explicit Texel(const HostMeshTexture& tex)
      : texels(tex.texels),
        width(tex.width),
        s(tex_axis(tex.width, tex.wrap_s, tex.mask_s)),
        t(tex_axis(tex.height, tex.wrap_t, tex.mask_t)) {
    // With both periods within the size, the final clamp in wrap could never take effect, so a
    // bitwise AND per axis gives the same index.
    masks_only = s.mode == kHostMeshWrapRepeat && t.mode == kHostMeshWrapRepeat && s.pow2 && t.pow2 &&
                 s.period <= s.size && t.period <= t.size;
    mask_s = s.period - 1;
    mask_t = t.period - 1;
  }
  uint32_t operator()(int32_t x, int32_t y) const {
    if (masks_only) return texels[size_t(y & mask_t) * size_t(width) + size_t(x & mask_s)];
    return texels[size_t(t.wrap(y)) * size_t(width) + size_t(s.wrap(x))];
  }
};

// floor() of a texel coordinate; coordinates far outside any texture wrap
// alike, and clamping first keeps the conversion defined.
int32_t texel_coord(float v) {
  // The limits are plus and minus 2^30, which leaves room for the + 1 of a bilinear neighbour. NaN
  // ends at the lower limit.
  float c = v > -1073741824.0f ? v : -1073741824.0f;
  c = c < 1073741824.0f ? c : 1073741824.0f;
  const int32_t i = static_cast<int32_t>(c);
  // The cast truncates towards zero, so a negative fraction needs one less: -1.25 casts to -1 and
  // becomes -2, while 1.75 stays 1.
  return i - (c < float(i) ? 1 : 0);
}

void unpack(uint32_t c, float out[4]) {
  out[0] = unit(c >> 16);
  out[1] = unit(c >> 8);
  out[2] = unit(c);
  out[3] = unit(c >> 24);
}

// What one triangle needs per sample.
struct TriangleSetup {
  const RasterVertex* v[3];          // area positive
  // Inclusive at both ends and clamped to the sample buffers; fill relies on this when it indexes
  // them.
  int64_t col0, col1, row0, row1;    // sample bounds
  float ax[3], ay[3], ex[3], ey[3];  // edge k from a to b, opposite vertex k
  float dx[8], dy[8];                // attribute planes
  uint32_t flags;
  // Null selects an untextured fill, even if the material's textured flag is set.
  const HostMeshTexture* tex;
  float c1[4], c2[4];
};

// Working state of one host_mesh_draw call. It owns depth and colour through raw pointers, so a
// copy would free them twice; pass it by reference.
struct Draw {
  const HostMeshDrawParams* p;
  const HostMesh* mesh;
  int32_t samples;
  float near_z;
  // Points from the surface towards the light: a normal along it gets the full diffuse term.
  float light[3];
  // Region of the target in pixels and the sample buffers over it.
  int64_t rx, ry, rw, rh;
  // Region size in samples, rw and rh times the samples per side. sw is also the row stride of
  // both buffers.
  int64_t sw, sh;
  // View-space z last written to each sample, infinity at first; smaller is nearer.
  float* depth = nullptr;
  // A sample is covered when its alpha byte is not 0: opaque samples hold
  // 255 and blended ones are written only with a non-zero alpha.
  uint32_t* colour = nullptr;
  // The caller's alpha scale, multiplied by the opacity of an instance while that instance is
  // drawn.
  float alpha_scale;
  HostMeshDrawStats stats;

  ~Draw() {
    free(depth);
    free(colour);
  }

  void vertex_shade(const HostMeshMaterial& m, const float matrix[12], const HostMeshVertex& v, ClipVertex& out) const;
  int clip_near(const ClipVertex in[3], ClipVertex out[4]) const;
  void raster_triangle(const RasterVertex* a, const RasterVertex* b, const RasterVertex* c, const HostMeshMaterial& m);
  template <bool kTextured, bool kBilinear, bool kVertexColour>
  void fill(const TriangleSetup& t);
  void draw_list(int32_t list, const float matrix[12]);
  template <int kSamples>
  void resolve();
};

void Draw::vertex_shade(const HostMeshMaterial& m, const float matrix[12], const HostMeshVertex& v,
                        ClipVertex& out) const {
  float view[3];
  transform(matrix, v.x, v.y, v.z, view);
  out.x = view[0];
  out.y = view[1];
  out.z = view[2];
  out.s = v.s;
  out.t = v.t;
  // Lighting replaces the vertex's own RGB with one grey level but keeps its alpha. The level
  // affects the picture only if the material also has the vertex colour flag, since fill otherwise
  // ignores the interpolated colour.
  if (m.flags & kHostMeshLit) {
    const float nx = v.nx / 127.0f, ny = v.ny / 127.0f, nz = v.nz / 127.0f;
    float n[3];
    for (int r = 0; r < 3; ++r) n[r] = matrix[4 * r] * nx + matrix[4 * r + 1] * ny + matrix[4 * r + 2] * nz;
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Dividing by the length removes the scale that the matrix put into the normal. A normal of
    // almost no length gets ambient light alone.
    const float intensity = len > 1e-6f ? (n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / len : 0.0f;
    // Surfaces facing away count as 0, not as negative light: with ambient 0.3 and diffuse 0.7, a
    // dot product of 0.5 gives 0.65 and one of -0.5 gives 0.3.
    const float value = clamp01(std::max(intensity, 0.0f) * p->diffuse + p->ambient);
    out.r = out.g = out.b = value;
  } else {
    out.r = v.r * kInv255;
    out.g = v.g * kInv255;
    out.b = v.b * kInv255;
  }
  out.a = v.a * kInv255;
}

// Walks the three edges in order, keeping each vertex at or beyond near_z and adding a new one
// where an edge crosses the plane. One vertex inside gives 3 corners and two inside give 4, so
// `out` needs room for four; none inside gives 0.
int Draw::clip_near(const ClipVertex in[3], ClipVertex out[4]) const {
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    const ClipVertex& a = in[i];
    const ClipVertex& b = in[(i + 1) % 3];
    const bool a_in = a.z >= near_z, b_in = b.z >= near_z;
    if (a_in) out[n++] = a;
    if (a_in != b_in) {
      // The two ends lie on opposite sides of the plane, so the divisor is not 0. With near_z 1,
      // a.z 0.5 and b.z 2.5, f is 0.25.
      const float f = (near_z - a.z) / (b.z - a.z);
      const float* pa = &a.x;
      const float* pb = &b.x;
      float* po = &out[n].x;
      for (int k = 0; k < 9; ++k) po[k] = pa[k] + (pb[k] - pa[k]) * f;
      ++n;
    }
  }
  return n;
}

void Draw::raster_triangle(const RasterVertex* v0, const RasterVertex* v1, const RasterVertex* v2,
                           const HostMeshMaterial& m) {
  float d = (v2->y - v0->y) * (v1->x - v0->x) - (v2->x - v0->x) * (v1->y - v0->y);
  // d is twice the signed area: corners (0,0), (4,0), (0,4) give 16. Edge-on triangles stop here,
  // and so do those with a NaN or infinite position from the projection callback.
  if (!std::isfinite(d) || d == 0.0f) return;
  // Facing must be settled before the swap below, which discards the sign of d.
  const bool reversed = p->winding == 0 ? d < 0.0f : d > 0.0f;
  if ((m.flags & kHostMeshCullForward) && !reversed) return;
  if ((m.flags & kHostMeshCullReversed) && reversed) return;
  // Exchanging two corners negates the area, so fill can use one sign of edge test for both
  // facings.
  if (d < 0.0f) {
    std::swap(v1, v2);
    d = -d;
  }
  // Counts what survives culling, including triangles found to lie outside the buffers just below;
  // a triangle clipped to four corners can count twice.
  ++stats.triangles_rasterised;

  TriangleSetup t;
  const double min_x = std::min({v0->x, v1->x, v2->x}), max_x = std::max({v0->x, v1->x, v2->x});
  const double min_y = std::min({v0->y, v1->y, v2->y}), max_y = std::max({v0->y, v1->y, v2->y});
  // This has to come before the clamping, which would pull a box lying wholly outside onto the
  // first or last row or column.
  if (max_x < 0.0 || max_y < 0.0 || min_x > double(sw) || min_y > double(sh)) return;
  t.col0 = floor_clamped(min_x, 0, sw - 1);
  t.col1 = ceil_clamped(max_x, 0, sw - 1);
  t.row0 = floor_clamped(min_y, 0, sh - 1);
  t.row1 = ceil_clamped(max_y, 0, sh - 1);
  t.v[0] = v0;
  t.v[1] = v1;
  t.v[2] = v2;
  // E(p) = (py - ay)(bx - ax) - (px - ax)(by - ay), non-negative inside.
  for (int k = 0; k < 3; ++k) {
    const RasterVertex* a = t.v[(k + 1) % 3];
    const RasterVertex* b = t.v[(k + 2) % 3];
    t.ax[k] = a->x;
    t.ay[k] = a->y;
    t.ex[k] = b->x - a->x;
    t.ey[k] = b->y - a->y;
  }
  // Attribute planes: value = v0 + dx (px - x0) + dy (py - y0); the same as
  // the barycentric weights over the area.
  const float inv_d = 1.0f / d;
  for (int k = 0; k < 8; ++k) {
    const float d1 = v1->attr[k] - v0->attr[k], d2 = v2->attr[k] - v0->attr[k];
    // With corners (0,0), (4,0), (0,4) and values 1, 3, 1, d1 is 2 and d2 is 0, so dx is 2 x 4 /
    // 16 = 0.5: four samples to the right add 2.
    t.dx[k] = (d1 * (v2->y - v0->y) + d2 * (v0->y - v1->y)) * inv_d;
    t.dy[k] = (d1 * (v0->x - v2->x) + d2 * (v1->x - v0->x)) * inv_d;
  }
  t.flags = m.flags;
  t.tex = (m.flags & kHostMeshTextured) && m.texture >= 0 && uint32_t(m.texture) < mesh->texture_count
              ? &mesh->textures[m.texture]
              : nullptr;
  for (int k = 0; k < 4; ++k) {
    t.c1[k] = unit(m.colour1[k]);
    t.c2[k] = unit(m.colour2[k]);
  }
  const bool vertex_colour = m.flags & kHostMeshVertexColour;
  // Texture, filter and vertex colour become template arguments, so the loops in fill need not
  // test them per sample. The bilinear flag has no effect without a texture.
  if (!t.tex) {
    vertex_colour ? fill<false, false, true>(t) : fill<false, false, false>(t);
  } else if (m.flags & kHostMeshBilinear) {
    vertex_colour ? fill<true, true, true>(t) : fill<true, true, false>(t);
  } else {
    vertex_colour ? fill<true, false, true>(t) : fill<true, false, false>(t);
  }
}

// Finds the covered run of columns in each row, then shades it in blocks: depth test, texel fetch,
// vertex and material colour, scaling, and last the write. Samples that fail the depth test are
// still computed if their block has a live one, and are dropped at the write.
template <bool kTextured, bool kBilinear, bool kVertexColour>
void Draw::fill(const TriangleSetup& t) {
  const uint32_t flags = t.flags;
  const float x0 = t.v[0]->x, y0 = t.v[0]->y;
  // Untextured variants still need an object here; its null texels are not read, because the
  // lookups sit under kTextured.
  const Texel texel = kTextured ? Texel(*t.tex) : Texel(HostMeshTexture{1, 1, 0, 0, 0, 0, nullptr});
  const float scale_r = p->colour_scale[0], scale_g = p->colour_scale[1], scale_b = p->colour_scale[2];
  const float scale_a = alpha_scale;
  const bool blend = flags & kHostMeshBlend, additive = flags & kHostMeshAdditive;
  // Additive alone is enough to make a material non-opaque, without the blend flag.
  const bool opaque = !blend && !additive, alpha_test = flags & kHostMeshAlphaTest;
  const bool depth_test = !(flags & kHostMeshNoDepthTest), depth_write = !(flags & kHostMeshNoDepthWrite);

  for (int64_t row = t.row0; row <= t.row1; ++row) {
    const float py = float(row) + 0.5f;
    float k_row[3];
    // The part of each edge function that stays constant along the row; inside subtracts the part
    // that varies with the column.
    for (int k = 0; k < 3; ++k) k_row[k] = (py - t.ay[k]) * t.ex[k];
    auto inside = [&](int64_t col) {
      const float px = float(col) + 0.5f;
      return k_row[0] - (px - t.ax[0]) * t.ey[0] >= 0.0f && k_row[1] - (px - t.ax[1]) * t.ey[1] >= 0.0f &&
             k_row[2] - (px - t.ax[2]) * t.ey[2] >= 0.0f;
    };
    // Each edge test is monotonic along a row, so the covered samples form
    // one run: estimate its ends, widened by a column, then settle them with
    // the exact test.
    double lo = double(t.col0), hi = double(t.col1);
    bool empty = false;
    for (int k = 0; k < 3; ++k) {
      // Solves the edge function for the column where it reaches 0; the 0.5 turns a sample centre
      // back into a column number. With ax 2, k_row 6 and ey 4 the result is 3, the last column
      // inside. When ey is 0 the value goes unused, as such an edge accepts or rejects the whole
      // row.
      const double edge = double(t.ax[k]) + double(k_row[k]) / double(t.ey[k]) - 0.5;
      if (t.ey[k] > 0.0f) {
        hi = std::min(hi, edge + 1.0);
      } else if (t.ey[k] < 0.0f) {
        lo = std::max(lo, edge - 1.0);
      } else if (k_row[k] < 0.0f) {
        empty = true;
      }
    }
    if (empty || !(lo <= hi)) continue;
    int64_t col_lo = ceil_clamped(lo, t.col0, t.col1), col_hi = floor_clamped(hi, t.col0, t.col1);
    while (col_lo <= col_hi && !inside(col_lo)) ++col_lo;
    while (col_hi >= col_lo && !inside(col_hi)) --col_hi;

    float base[8];
    // Attribute values at the centre of column 0, which may lie outside the triangle; column c is
    // then base + dx x c.
    for (int k = 0; k < 8; ++k) base[k] = t.v[0]->attr[k] + t.dy[k] * (py - y0) + t.dx[k] * (0.5f - x0);
    const size_t row_at = size_t(row) * size_t(sw);
    // A run of columns at a time: every step but the texel fetch and the
    // final write is a plain loop over the run that the compiler turns into
    // vector code, and no sample waits on the one before it.
    for (int32_t run = int32_t(col_lo); run <= int32_t(col_hi); run += kRun) {
      // The last block may be short: columns 10 to 50 are done as 32 and then 9.
      const int n = int(std::min<int64_t>(kRun, col_hi - run + 1));
      alignas(16) float fc[kRun], iz[kRun], zs[kRun], cr[kRun], cg[kRun], cb[kRun], ca[kRun];
      alignas(16) uint32_t out[kRun];
      alignas(16) int32_t pass[kRun];
      const float* run_depth = depth + row_at + size_t(run);
      int live = 0;
      for (int j = 0; j < n; ++j) {
        fc[j] = float(run + j);
        iz[j] = base[0] + t.dx[0] * fc[j];
        // 1/z is linear across the screen but z is not, so z is recovered per sample and then used
        // to undo the division in the other attributes.
        zs[j] = 1.0f / iz[j];
        // Samples behind what is drawn (or with 1/z not above 0) are left.
        pass[j] = iz[j] > 0.0f && (!depth_test || !(zs[j] > run_depth[j]));
        // Equal depth counts as a pass, so of two surfaces at the same z the one drawn later wins.
        live += pass[j];
      }
      if (live == 0) continue;
      if (kTextured) {
        // Texel centres lie at half positions, so filtering steps back by half a texel: s = 3.25
        // becomes 2.75, which mixes texels 2 and 3 with weight 0.75 on texel 3.
        const float off = kBilinear ? 0.5f : 0.0f;
        alignas(16) int32_t si[kRun], ti[kRun];
        alignas(16) float fs[kRun], ft[kRun];
        for (int j = 0; j < n; ++j) {
          const float s = (base[1] + t.dx[1] * fc[j]) * zs[j] - off;
          const float tt = (base[2] + t.dx[2] * fc[j]) * zs[j] - off;
          // Samples that failed the depth test come through here too, possibly with infinite or
          // NaN coordinates; the clamp in texel_coord keeps the conversion to an index defined.
          si[j] = texel_coord(s);
          ti[j] = texel_coord(tt);
          fs[j] = s - float(si[j]);
          ft[j] = tt - float(ti[j]);
        }
        if (!kBilinear) {
          alignas(16) uint32_t tx[kRun];
          for (int j = 0; j < n; ++j) tx[j] = texel(si[j], ti[j]);
          for (int j = 0; j < n; ++j) {
            cr[j] = unit(tx[j] >> 16);
            cg[j] = unit(tx[j] >> 8);
            cb[j] = unit(tx[j]);
            ca[j] = unit(tx[j] >> 24);
          }
        } else {
          alignas(16) uint32_t t00[kRun], t10[kRun], t01[kRun], t11[kRun];
          for (int j = 0; j < n; ++j) {
            t00[j] = texel(si[j], ti[j]);
            // Neighbours go through the same wrapping, so a repeating texture filters across its
            // seam.
            t10[j] = texel(si[j] + 1, ti[j]);
            t01[j] = texel(si[j], ti[j] + 1);
            t11[j] = texel(si[j] + 1, ti[j] + 1);
          }
          float* channels[4] = {cr, cg, cb, ca};
          static const int kShift[4] = {16, 8, 0, 24};
          for (int k = 0; k < 4; ++k) {
            float* c = channels[k];
            const int shift = kShift[k];
            for (int j = 0; j < n; ++j) {
              const float a = unit(t00[j] >> shift), b = unit(t10[j] >> shift);
              const float d = unit(t01[j] >> shift), e = unit(t11[j] >> shift);
              const float top = a + (b - a) * fs[j], bottom = d + (e - d) * fs[j];
              c[j] = top + (bottom - top) * ft[j];
            }
          }
        }
      } else {
        // White, so that vertex and material colours alone decide the result.
        for (int j = 0; j < n; ++j) cr[j] = cg[j] = cb[j] = ca[j] = 1.0f;
      }
      if (kVertexColour) {
        float* channels[4] = {cr, cg, cb, ca};
        for (int k = 0; k < 4; ++k) {
          float* c = channels[k];
          for (int j = 0; j < n; ++j) c[j] *= (base[3 + k] + t.dx[3 + k] * fc[j]) * zs[j];
        }
      }
      // The ramp takes the place of both RGB multiplies, while the alpha flags below still apply.
      // A shaded red of 0.25 between colour 2 at 0.2 and colour 1 at 1.0 gives 0.4.
      if (flags & kHostMeshColourRamp) {
        for (int j = 0; j < n; ++j) {
          cr[j] = t.c2[0] + (t.c1[0] - t.c2[0]) * cr[j];
          cg[j] = t.c2[1] + (t.c1[1] - t.c2[1]) * cg[j];
          cb[j] = t.c2[2] + (t.c1[2] - t.c2[2]) * cb[j];
        }
      } else {
        if (flags & kHostMeshColour1Rgb) {
          for (int j = 0; j < n; ++j) {
            cr[j] *= t.c1[0];
            cg[j] *= t.c1[1];
            cb[j] *= t.c1[2];
          }
        }
        if (flags & kHostMeshColour2Rgb) {
          for (int j = 0; j < n; ++j) {
            cr[j] *= t.c2[0];
            cg[j] *= t.c2[1];
            cb[j] *= t.c2[2];
          }
        }
      }
      if (flags & kHostMeshColour1Alpha)
        for (int j = 0; j < n; ++j) ca[j] *= t.c1[3];
      if (flags & kHostMeshColour2Alpha)
        for (int j = 0; j < n; ++j) ca[j] *= t.c2[3];
      for (int j = 0; j < n; ++j) {
        // Scaling comes before the clamp, so a scale above 1 can brighten a channel up to full but
        // not past it.
        cr[j] = clamp01(cr[j] * scale_r);
        cg[j] = clamp01(cg[j] * scale_g);
        cb[j] = clamp01(cb[j] * scale_b);
        ca[j] = clamp01(ca[j] * scale_a);
        out[j] = 0xFF000000u | to_byte(cr[j]) << 16 | to_byte(cg[j]) << 8 | to_byte(cb[j]);
      }

      for (int j = 0; j < n; ++j) {
        if (!pass[j]) continue;
        const float z = zs[j];
        const size_t i = row_at + size_t(run + j);
        const float a = ca[j];
        // Rejected samples leave depth alone as well, so holes do not hide what is drawn behind
        // them later. The alpha is the scaled one: 0.8 under a scale of 0.5 is 0.4 and is dropped.
        if (alpha_test && a < 0.5f) continue;
        if (opaque) {
          // Opaque materials ignore partial alpha and store 255; only alpha 0 leaves the sample
          // untouched.
          if (a <= 0.0f) continue;
          colour[i] = out[j];
        } else if (colour[i] >> 24) {
          // A covered sample mixes colours but keeps its stored alpha. Source 0.8 over 0.4 with
          // alpha 0.5 gives 0.6 when blending and 0.8 when additive.
          const uint32_t old = colour[i];
          float ex[4];
          unpack(old, ex);
          const float src[3] = {cr[j], cg[j], cb[j]};
          float mixed[3];
          for (int k = 0; k < 3; ++k) mixed[k] = additive ? clamp01(src[k] * a + ex[k]) : (src[k] - ex[k]) * a + ex[k];
          colour[i] = (old & 0xFF000000u) | to_byte(mixed[0]) << 16 | to_byte(mixed[1]) << 8 | to_byte(mixed[2]);
        } else {
          // An empty sample has nothing to mix with yet, so the colour is stored whole and its
          // alpha is kept as the weight that resolve uses against the target.
          const uint32_t alpha = static_cast<uint32_t>(std::lround(a * 255.0f));
          if (alpha != 0) colour[i] = alpha << 24 | (out[j] & 0x00FFFFFFu);
        }
        // Materials without depth writes leave the old depth, so surfaces behind them can still be
        // drawn afterwards.
        if (depth_write) depth[i] = z;
      }
    }
  }
}

void Draw::draw_list(int32_t list_index, const float matrix[12]) {
  const HostMeshDisplayList& list = mesh->display_lists[list_index];
  const float scale = float(samples);
  for (uint32_t t = list.first; t < list.first + list.count; ++t) {
    const HostMeshTriangle& tri = mesh->triangles[t];
    const HostMeshMaterial& m = mesh->materials[tri.material];
    ClipVertex in[3], clipped[4];
    for (int k = 0; k < 3; ++k) vertex_shade(m, matrix, tri.v[k], in[k]);
    // Clipping must precede projection: it keeps points at or behind the eye away from the
    // callback and from the division by c.z.
    const int n = clip_near(in, clipped);
    if (n < 3) continue;
    RasterVertex rv[4];
    for (int k = 0; k < n; ++k) {
      const ClipVertex& c = clipped[k];
      // If the callback leaves a coordinate unset, the NaN carries into the area and
      // raster_triangle drops the triangle.
      float sx = NAN, sy = NAN;
      p->project(p->project_user, c.x, c.y, c.z, &sx, &sy);
      // Converts target pixels to buffer samples: with rx 10 and 2 samples per side, sx 12.5
      // becomes 5.
      rv[k].x = (sx - float(rx)) * scale;
      rv[k].y = (sy - float(ry)) * scale;
      const float iz = 1.0f / c.z;
      const float values[8] = {1.0f, c.s, c.t, c.r, c.g, c.b, c.a};
      rv[k].attr[0] = iz;
      for (int j = 1; j < 8; ++j) rv[k].attr[j] = values[j] * iz;
    }
    raster_triangle(&rv[0], &rv[1], &rv[2], m);
    // Four corners form a convex polygon, split as a fan from corner 0 so that both halves keep
    // the same winding.
    if (n == 4) raster_triangle(&rv[0], &rv[2], &rv[3], m);
  }
}

template <int kSamples>
void Draw::resolve() {
  constexpr int64_t n = kSamples;
  // The weight of a pixel whose samples all have alpha 255: 4,080 for 4 samples per side.
  const float full = 255.0f * float(n * n);
  for (int64_t y = 0; y < rh; ++y) {
    // pitch counts bytes, so the row is found through a byte pointer.
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(p->target) + uint64_t(ry + y) * p->pitch);
    for (int64_t x = 0; x < rw; ++x) {
      // Channels weighted by each sample's own alpha, in whole numbers.
      uint32_t sum[3] = {0, 0, 0}, weight = 0;
      for (int64_t sy = 0; sy < n; ++sy) {
        const size_t at = size_t(y * n + sy) * size_t(sw) + size_t(x * n);
        for (int64_t sx = 0; sx < n; ++sx) {
          const uint32_t c = colour[at + sx], w = c >> 24;
          // The largest sum is 16 x 255 x 255 = 1,040,400, well within 32 bits. Empty samples
          // weigh 0 and add no colour.
          sum[0] += ((c >> 16) & 0xFF) * w;
          sum[1] += ((c >> 8) & 0xFF) * w;
          sum[2] += (c & 0xFF) * w;
          weight += w;
        }
      }
      if (weight == 0) continue;
      // Share of the pixel that the model covers: two of four samples at alpha 255 give 510 /
      // 1,020 = 0.5, an even mix with the old pixel.
      const float q = float(weight) / full;
      uint32_t& pixel = row[rx + x];
      float out[3];
      const float inv = 1.0f / (255.0f * float(weight));
      // In this mode an all-zero pixel is not mixed with: below half coverage it stays empty,
      // otherwise it takes the model's colour in full, which leaves no dark fringe.
      if (p->cutout_onto_empty && pixel == 0) {
        if (q < 0.5f) continue;
        for (int k = 0; k < 3; ++k) out[k] = float(sum[k]) * inv;
      } else {
        float ex[4];
        unpack(pixel, ex);
        for (int k = 0; k < 3; ++k) out[k] = ex[k] + (float(sum[k]) * inv - ex[k]) * q;
      }
      pixel = 0xFF000000u | to_byte(out[0]) << 16 | to_byte(out[1]) << 8 | to_byte(out[2]);
      const int32_t px = int32_t(rx + x), py = int32_t(ry + y);
      ++stats.pixels_written;
      stats.min_x = std::min(stats.min_x, px);
      stats.min_y = std::min(stats.min_y, py);
      stats.max_x = std::max(stats.max_x, px);
      stats.max_y = std::max(stats.max_y, py);
    }
  }
}

// Widens [lo, hi] by the projection of every vertex of a display list; the
// view z is raised to the near plane first.
void widen_bounds(const Draw& d, int32_t list_index, const float matrix[12], double lo[2], double hi[2]) {
  const HostMeshDisplayList& list = d.mesh->display_lists[list_index];
  for (uint32_t t = list.first; t < list.first + list.count; ++t) {
    for (const HostMeshVertex& v : d.mesh->triangles[t].v) {
      float view[3];
      transform(matrix, v.x, v.y, v.z, view);
      float sx = NAN, sy = NAN;
      // The raised z keeps points at or behind the eye from reaching the projection with a zero or
      // negative depth.
      d.p->project(d.p->project_user, view[0], view[1], std::max(view[2], d.near_z), &sx, &sy);
      // Vertices that cannot be projected are left out. If that is all of them, the bounds stay
      // infinite and host_mesh_draw returns 0.
      if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
      lo[0] = std::min(lo[0], double(sx));
      hi[0] = std::max(hi[0], double(sx));
      lo[1] = std::min(lo[1], double(sy));
      hi[1] = std::max(hi[1], double(sy));
    }
  }
}

bool instance_valid(const HostMesh* mesh, const HostMeshInstance& in) {
  return in.display_list >= 0 && uint32_t(in.display_list) < mesh->display_list_count;
}

}  // namespace

// Clears the structure, then sets the defaults that are not 0. Mesh, target, size, pitch and
// projection are left for the caller, and host_mesh_draw returns 0 without them. Pose -1 selects
// the limbs' own rotations, and ambient 1 with diffuse 0 shows lit materials at full brightness.
void host_mesh_draw_params_init(HostMeshDrawParams* params) {
  if (!params) return;
  *params = HostMeshDrawParams{};
  params->pose = -1;
  params->root_matrix[0] = params->root_matrix[5] = params->root_matrix[10] = 1.0f;
  params->near_plane = 1.0f;
  params->samples = 1;
  params->light[2] = -1.0f;
  params->ambient = 1.0f;
  params->diffuse = 0.0f;
  params->colour_scale[0] = params->colour_scale[1] = params->colour_scale[2] = 1.0f;
  params->alpha_scale = 1.0f;
}

// Returns the number of target pixels written. 0 also stands for refused parameters, a failed
// allocation or nothing visible.
int64_t host_mesh_draw(const HostMeshDrawParams* params) {
  if (!params || !params->mesh || !params->target || !params->project || params->width < 1 || params->height < 1 ||
      params->pitch < uint64_t(params->width) * 4)
    return 0;
  Draw d;
  d.p = params;
  d.mesh = params->mesh;
  // The extents start inverted so that the first pixel written sets both ends; if none is written,
  // min stays above max.
  d.stats = HostMeshDrawStats{0, 0, 0, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  // Copies the statistics out on every return from here on, early ones included; parameters
  // refused above leave the caller's statistics untouched. It is declared after d so that it is
  // destroyed first, while d still exists.
  struct StatsOut {
    Draw& d;
    ~StatsOut() {
      if (d.p->stats) *d.p->stats = d.stats;
    }
  } stats_out{d};

  d.samples = std::clamp(params->samples, 1, 4);
  // NaN, zero and negative values also fall back to 0.001, which keeps 1/z finite.
  d.near_z = params->near_plane > 0.001f ? params->near_plane : 0.001f;
  memcpy(d.light, params->light, sizeof d.light);
  const float light_len = std::sqrt(d.light[0] * d.light[0] + d.light[1] * d.light[1] + d.light[2] * d.light[2]);
  if (light_len > 1e-6f)
    for (float& l : d.light) l /= light_len;

  int64_t x0 = 0, y0 = 0, x1 = params->width, y1 = params->height;
  // A scissor less than 1 wide or high means no scissor, not an empty one.
  if (params->scissor_width >= 1 && params->scissor_height >= 1) {
    x0 = std::max<int64_t>(x0, params->scissor_x);
    y0 = std::max<int64_t>(y0, params->scissor_y);
    x1 = std::min<int64_t>(x1, int64_t(params->scissor_x) + params->scissor_width);
    y1 = std::min<int64_t>(y1, int64_t(params->scissor_y) + params->scissor_height);
  }
  if (x0 >= x1 || y0 >= y1) return 0;

  const HostMesh* mesh = d.mesh;
  std::unique_ptr<HostMeshPlacedLimb[]> placed(new (std::nothrow) HostMeshPlacedLimb[mesh->limb_count]);
  if (!placed) return 0;
  place_limbs(mesh, params->pose, params->root_matrix, params->limb_override, params->limb_override_user, placed.get());
  const int instances = params->instances ? std::clamp(params->instance_count, 0, kMaxInstances) : 0;

  // Inverted infinities, so that the first finite point sets both ends.
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  int64_t submitted = 0;
  for (uint32_t i = 0; i < mesh->limb_count; ++i) {
    if (!placed[i].drawn) continue;
    widen_bounds(d, placed[i].display_list, placed[i].matrix, lo, hi);
    submitted += mesh->display_lists[placed[i].display_list].count;
  }
  for (int i = 0; i < instances; ++i) {
    const HostMeshInstance& in = params->instances[i];
    if (!instance_valid(mesh, in)) continue;
    widen_bounds(d, in.display_list, in.matrix, lo, hi);
    submitted += mesh->display_lists[in.display_list].count;
  }
  d.stats.triangles_submitted = int32_t(std::min<int64_t>(submitted, INT32_MAX));
  if (submitted == 0 || !std::isfinite(lo[0]) || !std::isfinite(lo[1]) || !std::isfinite(hi[0]) ||
      !std::isfinite(hi[1]))
    return 0;

  // Only the model's projected bounds (plus a margin) get sample buffers.
  x0 = std::max(x0, floor_clamped(lo[0], INT32_MIN, INT32_MAX) - 1);
  y0 = std::max(y0, floor_clamped(lo[1], INT32_MIN, INT32_MAX) - 1);
  // The upper ends are exclusive, hence the larger step: a bound of 20.3 rounds up to 21 and gives
  // 23, so column 22 is the last one.
  x1 = std::min(x1, ceil_clamped(hi[0], INT32_MIN, INT32_MAX) + 2);
  y1 = std::min(y1, ceil_clamped(hi[1], INT32_MIN, INT32_MAX) + 2);
  if (x0 >= x1 || y0 >= y1) return 0;
  d.rx = x0;
  d.ry = y0;
  d.rw = x1 - x0;
  d.rh = y1 - y0;
  d.sw = d.rw * d.samples;
  d.sh = d.rh * d.samples;
  const uint64_t count = uint64_t(d.sw) * uint64_t(d.sh);
  // A count that wrapped round in 64 bits would need a side beyond the side limit, so it is
  // refused here as well.
  if (count > kMaxSamples || d.sw > kMaxSampleSide || d.sh > kMaxSampleSide) return 0;
  d.depth = static_cast<float*>(malloc(count * sizeof(float)));
  // Zeroed memory means alpha 0 throughout, which fill and resolve read as not covered.
  d.colour = static_cast<uint32_t*>(calloc(count, sizeof(uint32_t)));
  if (!d.depth || !d.colour) return 0;
  std::fill(d.depth, d.depth + count, INFINITY);

  d.alpha_scale = params->alpha_scale;
  // Limbs go first, in index order, then instances. The order shows wherever samples blend or
  // share a depth.
  for (uint32_t i = 0; i < mesh->limb_count; ++i) {
    if (!placed[i].drawn) continue;
    ++d.stats.limbs_drawn;
    d.draw_list(placed[i].display_list, placed[i].matrix);
  }
  for (int i = 0; i < instances; ++i) {
    const HostMeshInstance& in = params->instances[i];
    if (!instance_valid(mesh, in)) continue;
    d.alpha_scale = params->alpha_scale * in.opacity;
    d.draw_list(in.display_list, in.matrix);
  }
  // samples was clamped to 1..4, so the default case is 4.
  switch (d.samples) {
    case 1:
      d.resolve<1>();
      break;
    case 2:
      d.resolve<2>();
      break;
    case 3:
      d.resolve<3>();
      break;
    default:
      d.resolve<4>();
      break;
  }
  return d.stats.pixels_written;
}

// Poses the whole skeleton with the same settings and override as a draw, then reads the
// translation column of one limb's matrix. `out` is written only on success.
bool host_mesh_limb_origin(const HostMeshDrawParams* params, int limb, float out[3]) {
  if (!params || !params->mesh || !out || limb < 0 || uint32_t(limb) >= params->mesh->limb_count) return false;
  std::unique_ptr<HostMeshPlacedLimb[]> placed(new (std::nothrow) HostMeshPlacedLimb[params->mesh->limb_count]);
  if (!placed) return false;
  place_limbs(params->mesh, params->pose, params->root_matrix, params->limb_override, params->limb_override_user,
              placed.get());
  for (int r = 0; r < 3; ++r) out[r] = placed[limb].matrix[4 * r + 3];
  return true;
}

// Scales the rotation only; the translation is copied as given, and null reads as zeros. `out`
// must not overlap `rotation`, because the rows are 4 and 3 floats long and writing out[3] would
// overwrite an input not yet read.
void host_mesh_matrix_compose(float out[12], const float rotation[9], float scale, const float translation[3]) {
  if (!out || !rotation) return;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[4 * r + c] = rotation[3 * r + c] * scale;
    out[4 * r + 3] = translation ? translation[r] : 0.0f;
  }
}
