/*
 * Draws the launcher's animated backdrops into ImGui draw lists: a field of columns seen from
 * above with turning glass cubes, one slanted glass cube, or a theme gradient with optional
 * spirals and scanlines. draw_crt_background picks one by the theme's style number. For the
 * columns, time fixes the camera, build_faces lists the faces with their depths, and they are
 * painted far to near, because a draw list has no depth test. Only the column table is kept
 * between frames; the geometry is worked out again from time and size.
 */
#include "launcher/ui/media/backgrounds.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "launcher/ui/theme.h"

namespace ps2_background_detail {

// Hashes an integer to a value from 0 to 1, both included. Equal inputs give equal values, so
// details drawn from a seed stay put from frame to frame.
float rand(uint32_t v) {
  uint32_t h = v;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return float((h & 0xFFFFu) ^ (h >> 16)) / 65535.0f;
}

// Built on the first call, then shared. The 120 cells form a grid of 12 by 10; sorting them by a
// hashed key and keeping the first kColumns gives a scattered choice with no cell twice, so
// kColumns may not exceed 120.
const std::array<Column, kColumns>& columns() {
  static const std::array<Column, kColumns> table = [] {
    struct Cell {
      float key;
      int n;
    };
    std::array<Cell, 120> cells{};
    for (int n = 0; n < 120; ++n) {
      const uint32_t a = 0x767F4D91u + uint32_t(n) * 0x7D7B7073u;
      const uint32_t v = (a ^ (a >> 15)) * 0x846CA68Bu;
      cells[n] = {float((v & 0xFFFFu) ^ (v >> 16)) / 65535.0f, n};
    }
    std::sort(cells.begin(), cells.end(),
              [](const Cell& l, const Cell& r) { return l.key != r.key ? l.key < r.key : l.n < r.n; });
    std::array<Column, kColumns> out{};
    for (int i = 0; i < kColumns; ++i) {
      const int n = cells[i].n;
      // Differs for each cell, so top_shadows can use it as the column's identity.
      const uint32_t seed = 47u * uint32_t(n) + 809u;
      // Cell 17 is column 5, row 1 of the grid: x = -0.5 * 2.25 = -1.125 and z = -3.5 * 1.72 =
      // -6.02. Heights run from 3.3 to 11.9. The sizes 1.58 and 1.36 are twice the 0.79 and 0.68
      // written out in the face and shadow code, and must change with them.
      out[i] = {(float(n % 12) - 5.5f) * 2.25f, (float(n / 12) - 4.5f) * 1.72f, 1.58f, 1.36f,
                3.3f + 8.6f * rand(seed), seed};
    }
    return out;
  }();
  return table;
}

// Places the eye about 30 above and 1.65 beside the point (0, 2.6, 0) it looks at, so the view is
// almost straight down.
Camera camera(float T) {
  if (!std::isfinite(T)) T = 0;
  Camera c{};
  // Smoothstep over the first six seconds: the distance eases from 31 to 30 and is 30.5 at T = 3.
  const float s = std::clamp(T / 6.0f, 0.0f, 1.0f);
  c.distance = 31.0f - s * s * (3.0f - 2.0f * s);
  // 2.7225 is 1.65 squared, so a and b below form a unit vector and project needs no normalising.
  c.t = std::sqrt(c.distance * c.distance + 2.7225f);
  c.yaw = 0.025f + 0.035f * std::sin(0.045f * T);
  c.a = 1.65f / c.t;
  c.b = c.distance / c.t;
  c.sin_yaw = std::sin(c.yaw);
  c.cos_yaw = std::cos(c.yaw);
  c.eye = {1.65f * c.sin_yaw, c.distance + 2.6f, 1.65f * c.cos_yaw};
  return c;
}

// Measures the point from (0, 2.6, 0) and takes its depth along the view axis: c.t at that centre,
// 0 at the eye. The scale follows the height alone, so a wider area shows more at the sides.
ImVec2 project(const Camera& c, ImVec2 pos, ImVec2 size, Vec3 p, float* depth) {
  const float r = p.x * c.sin_yaw + p.z * c.cos_yaw;
  const float e = p.y - 2.6f;
  const float d = c.t - c.a * r - c.b * e;
  if (depth) *depth = d;
  // At height 1080 and depth 30 one unit is 0.92 * 1080 / 30 = 33.12 pixels. Depths under 2 count
  // as 2 here, which keeps the divisor positive; the reported depth is not clamped.
  const float k = 0.92f * size.y / std::max(d, 2.0f);
  return ImVec2(pos.x + size.x * 0.5f + (p.x * c.cos_yaw - p.z * c.sin_yaw) * k,
                pos.y + size.y * 0.5f - (c.a * e - c.b * r) * k);
}

namespace {

// Packs red into the lowest byte. Channels are clamped and non-finite ones become 0, but alpha is
// shifted in as it is and must lie in 0 to 255.
ImU32 rgb(float r, float g, float b, int alpha) {
  auto channel = [](float v) { return ImU32(std::isfinite(v) ? std::clamp(v, 0.0f, 255.0f) : 0.0f); };
  return channel(r) | channel(g) << 8 | channel(b) << 16 | ImU32(alpha) << 24;
}

float face_depth(const Camera& c, const Face& f) {
  float sum = 0;
  for (const Vec3& v : f.v) {
    float d;
    project(c, ImVec2(0, 0), ImVec2(1, 1), v, &d);
    sum += d;
  }
  return sum * 0.25f;
}

constexpr Vec3 kObjects[4] = {{-8.5f, 11.0f, -4.7f}, {7.6f, 11.3f, -4.0f}, {-7.8f, 11.4f, 6.3f}, {-1.0f, 12.1f, -0.3f}};
// Bit 0 of a corner number selects x, bit 1 y and bit 2 z. Each row walks round one face, and the
// normals below follow the same row order.
constexpr int kCubeFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
constexpr Vec3 kCubeNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};

// Holds the cosines and sines of three angles, shared by a cube's corners and normals. apply turns
// about x, then y, then z; another order gives another pose.
struct Turn {
  float ca, sa, cb, sb, cg, sg;
  Vec3 apply(Vec3 p) const {
    const float y1 = p.y * ca - p.z * sa, z1 = p.y * sa + p.z * ca;
    const float x2 = p.x * cb + z1 * sb, z2 = z1 * cb - p.x * sb;
    return {x2 * cg - y1 * sg, x2 * sg + y1 * cg, z2};
  }
};

}  // namespace

// The array must have room for kMaxFaces. A column gives at most three faces and the cubes give 4
// * 2 * 6 = 48; the cubes come last, so they are the first dropped when the array is full.
int build_faces(const Camera& c, float T, Face* out) {
  if (!std::isfinite(T)) T = 0;
  int n = 0;
  auto add = [&](const Face& f) {
    if (n >= kMaxFaces) return;
    out[n] = f;
    out[n].depth = face_depth(c, out[n]);
    ++n;
  };
  const auto& cols = columns();
  for (int i = 0; i < kColumns; ++i) {
    const Column& col = cols[i];
    const float x0 = col.x - 0.79f, x1 = col.x + 0.79f, z0 = col.z - 0.68f, z1 = col.z + 0.68f, H = col.height;
    const float L = std::sqrt(col.x * col.x + col.z * col.z);
    // Each column has its own brightness, 0.66 to 1.05, cut with distance from the centre: not at
    // all up to 7, by 19 percent at 11.5.
    const float E = (0.66f + 0.39f * rand(col.seed + 5)) * (1.0f - 0.38f * std::clamp((L - 7.0f) / 9.0f, 0.0f, 1.0f));
    const float G = std::max(1.0f - L / 14.0f, 0.0f);
    const ImU32 A = rgb(48 * E, 53 * E, 65 * E + 14 * G, 255);
    const ImU32 B = rgb(69 * E, 74 * E, 87 * E + 15 * G, 255);
    const ImU32 top = rgb(174 * E, 180 * E, 195 * E, 255);
    // Only the side turned to the eye is added, and neither when the eye is within the column's
    // span. The foot corners come first, which fade_vertices relies on.
    if (x1 < c.eye.x)
      add({{{x1, 0, z0}, {x1, 0, z1}, {x1, H, z1}, {x1, H, z0}}, A, 0, -1, 1});
    else if (x0 > c.eye.x)
      add({{{x0, 0, z1}, {x0, 0, z0}, {x0, H, z0}, {x0, H, z1}}, B, 0, -1, 1});
    if (z1 < c.eye.z)
      add({{{x1, 0, z1}, {x0, 0, z1}, {x0, H, z1}, {x1, H, z1}}, B, 0, -1, 1});
    else if (z0 > c.eye.z)
      add({{{x0, 0, z0}, {x1, 0, z0}, {x1, H, z0}, {x0, H, z0}}, A, 0, -1, 1});
    // The column index marks this face as a top and tells draw_face which column's details to
    // paint on it.
    add({{{x0, H, z0}, {x1, H, z0}, {x1, H, z1}, {x0, H, z1}}, top, 0, i, 0});
  }
  for (int v = 0; v < 4; ++v) {
    const Vec3 at = {kObjects[v].x, kObjects[v].y + 0.25f * std::sin(1.6f * float(v) + 0.5f * T), kObjects[v].z};
    const float p = 1.4f * float(v);
    const float g = 0.3f * p + 0.11f * T;
    struct Layer {
      float half, rate1, rate2;
      int front_alpha, back_alpha;
    };
    static constexpr Layer kLayers[2] = {{1.37f, 0.2f, 0.29f, 0x3F, 0x1F}, {0.86f, -0.17f, 0.21f, 0x68, 0x38}};
    for (const Layer& layer : kLayers) {
      const float a = layer.rate1 * T + p, b = layer.rate2 * T + p;
      const Turn turn{std::cos(a), std::sin(a), std::cos(b), std::sin(b), std::cos(g), std::sin(g)};
      Vec3 corner[8];
      for (int l = 0; l < 8; ++l) {
        const float h = layer.half;
        const Vec3 q = turn.apply({(l & 1) ? h : -h, (l & 2) ? h : -h, l < 4 ? -h : h});
        corner[l] = {q.x + at.x, q.y + at.y, q.z + at.z};
      }
      for (int f = 0; f < 6; ++f) {
        const Vec3 nrm = turn.apply(kCubeNormals[f]);
        const float E = std::max(0.0f, -0.31f * nrm.x + 0.93f * nrm.y + 0.17f * nrm.z);
        // Only the sign counts. Faces turned away are still added, fainter, so the far walls show
        // through the glass.
        const float towards = nrm.x * (c.eye.x - at.x) + nrm.y * (c.eye.y - at.y) + nrm.z * (c.eye.z - at.z);
        const ImU32 colour = rgb(61 + 62 * E, 71 + 62 * E, 97 + 71 * E, towards > 0 ? layer.front_alpha : layer.back_alpha);
        const int* k = kCubeFaces[f];
        add({{corner[k[0]], corner[k[1]], corner[k[2]], corner[k[3]]}, colour, 0, -1, 0});
      }
    }
  }
  return n;
}

// Projects taller columns onto one top as rectangles clipped to it. The output needs four rows;
// further shadows are dropped.
int top_shadows(const Column* cols, int count, int index, float (*out)[4]) {
  if (!cols || index < 0 || index >= count) return 0;
  const Column& me = cols[index];
  const float x0 = me.x - 0.79f, x1 = me.x + 0.79f, z0 = me.z - 0.68f, z1 = me.z + 0.68f;
  int n = 0;
  for (int i = 0; i < count && n < 4; ++i) {
    const Column& o = cols[i];
    if (o.height <= me.height || o.seed == me.seed) continue;
    const float dh = o.height - me.height;
    // The shadow slides 0.31 in x and -0.17 in z per unit of height difference. A neighbour 2.25
    // to the left and 4 higher has its right edge at -2.25 + 0.79 + 1.24 = -0.22 from this centre,
    // leaving a strip 0.57 wide.
    const float sx0 = std::max(o.x - 0.79f + 0.31f * dh, x0), sx1 = std::min(o.x + 0.79f + 0.31f * dh, x1);
    const float sz0 = std::max(o.z - 0.68f - 0.17f * dh, z0), sz1 = std::min(o.z + 0.68f - 0.17f * dh, z1);
    if (sx1 <= sx0 || sz1 <= sz0) continue;
    out[n][0] = sx0;
    out[n][1] = sz0;
    out[n][2] = sx1;
    out[n][3] = sz1;
    ++n;
  }
  return n;
}

}  // namespace ps2_background_detail

namespace {

using ps2_background_detail::Camera;
using ps2_background_detail::Face;
using ps2_background_detail::Vec3;

// Takes 0xRRGGBB and swaps red and blue for ImGui's default order: 0x1D2D66 puts 0x1D in the
// lowest byte.
constexpr ImU32 col(uint32_t rgb_hex, int alpha) {
  return ((rgb_hex >> 16) & 0xFF) | (rgb_hex & 0xFF00) | (rgb_hex & 0xFF) << 16 | ImU32(alpha) << 24;
}

float finite_time(double t) { return std::isfinite(t) ? float(t) : 0.0f; }

bool usable(ImVec2 size) {
  return std::isfinite(size.x) && std::isfinite(size.y) && size.x > 0 && size.y > 0;
}

// The fill's order must be clockwise on screen for the fringe to face out.
void quad(ImDrawList* dl, const ImVec2 (&p)[4], ImU32 colour) {
  // Cross product of two edges; with y pointing down, positive means clockwise. Swapping corners 1
  // and 3 reverses the order.
  const float turn = (p[2].y - p[0].y) * (p[1].x - p[0].x) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
  if (turn < 0) {
    const ImVec2 q[4] = {p[0], p[3], p[2], p[1]};
    dl->AddConvexPolyFilled(q, 4, colour);
  } else {
    dl->AddConvexPolyFilled(p, 4, colour);
  }
}

void world_quad(ImDrawList* dl, const Camera& c, ImVec2 pos, ImVec2 size, const Vec3 (&v)[4], ImU32 colour) {
  const ImVec2 p[4] = {ps2_background_detail::project(c, pos, size, v[0], nullptr),
                       ps2_background_detail::project(c, pos, size, v[1], nullptr),
                       ps2_background_detail::project(c, pos, size, v[2], nullptr),
                       ps2_background_detail::project(c, pos, size, v[3], nullptr)};
  quad(dl, p, colour);
}

// Alpha comes from the vertex's own colour, so the transparent rim of an anti-aliased fill stays
// transparent.
ImU32 mix_rgb(ImU32 base, ImU32 face, float k, ImU32 keep_alpha) {
  ImU32 out = keep_alpha & IM_COL32_A_MASK;
  for (int shift = 0; shift < 24; shift += 8) {
    const float b = float((base >> shift) & 0xFF), f = float((face >> shift) & 0xFF);
    out |= ImU32(std::clamp(b + (f - b) * k, 0.0f, 255.0f)) << shift;
  }
  return out;
}

// Side faces darken towards their foot.
void fade_vertices(ImDrawList* dl, int from, const ImVec2 (&p)[4], ImU32 face) {
  // Runs from the middle of the foot edge, corners 0 and 1, to the middle of the top edge; each
  // vertex is placed along this line.
  const ImVec2 m0((p[0].x + p[1].x) * 0.5f, (p[0].y + p[1].y) * 0.5f);
  const ImVec2 A((p[2].x + p[3].x) * 0.5f - m0.x, (p[2].y + p[3].y) * 0.5f - m0.y);
  const float len2 = A.x * A.x + A.y * A.y;
  constexpr ImU32 kBase = IM_COL32(22, 22, 24, 0);
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    float s = 1;
    if (len2 > 0.001f) s = std::clamp(((v.pos.x - m0.x) * A.x + (v.pos.y - m0.y) * A.y) / len2, 0.0f, 1.0f);
    // Smoothstep: a quarter of the way up gives only 0.156, which stretches the dark foot. A line
    // of almost no length leaves s at 1, the full colour.
    v.col = mix_rgb(kBase, face, s * s * (3 - 2 * s), v.col);
  }
}

void draw_face(ImDrawList* dl, const Camera& c, ImVec2 pos, ImVec2 size, const Face& f) {
  namespace d = ps2_background_detail;
  const ImVec2 p[4] = {d::project(c, pos, size, f.v[0], nullptr), d::project(c, pos, size, f.v[1], nullptr),
                       d::project(c, pos, size, f.v[2], nullptr), d::project(c, pos, size, f.v[3], nullptr)};
  const int from = dl->VtxBuffer.Size;
  quad(dl, p, f.colour);
  if (f.fade) fade_vertices(dl, from, p, f.colour);
  if (f.column < 0) return;
  const d::Column& column = d::columns()[f.column];
  const float x0 = column.x - 0.79f, z0 = column.z - 0.68f, H = column.height;
  // Faint flecks, dark and light in turn. They start at 0.04 to 0.92 of the top's width and depth
  // and span at most 0.05, so they end by 0.97 and stay on it.
  for (uint32_t k = 0; k < 24; ++k) {
    const uint32_t u = column.seed + 4 + 173 * k;
    const float xa = x0 + (0.04f + 0.88f * d::rand(u - 3)) * 1.58f;
    const float za = z0 + (0.04f + 0.88f * d::rand(u - 2)) * 1.36f;
    const float xb = xa + (0.018f + 0.032f * d::rand(u - 1)) * 1.58f;
    const float zb = za + (0.018f + 0.032f * d::rand(u)) * 1.36f;
    const Vec3 v[4] = {{xa, H, za}, {xb, H, za}, {xb, H, zb}, {xa, H, zb}};
    world_quad(dl, c, pos, size, v, (k & 1) ? col(0xEBEDF4, 18) : col(0x090C14, 22));
  }
  float shadows[4][4];
  const int n = d::top_shadows(d::columns().data(), d::kColumns, f.column, shadows);
  for (int i = 0; i < n; ++i) {
    const float* s = shadows[i];
    const Vec3 v[4] = {{s[0], H, s[1]}, {s[2], H, s[1]}, {s[2], H, s[3]}, {s[0], H, s[3]}};
    world_quad(dl, c, pos, size, v, col(0x080C19, 92));
  }
}

ImU32 theme_colour(const KvqColor& k, float alpha_scale) {
  return ImGui::GetColorU32(ImVec4(k.r, k.g, k.b, k.a * alpha_scale));
}

void draw_gradient(ImDrawList* bg, ImDrawList* fg, const LauncherTheme& th, ImVec2 P, ImVec2 size, float T) {
  const float w = size.x, h = size.y;
  const ImU32 top = theme_colour(th.background, 1), mid = theme_colour(th.background2, 1);
  const float split = P.y + 0.42f * h;
  bg->AddRectFilledMultiColor(P, ImVec2(P.x + w, split), top, top, mid, mid);
  bg->AddRectFilledMultiColor(ImVec2(P.x, split), ImVec2(P.x + w, P.y + h), mid, mid, top, top);
  const ImU32 haze = theme_colour(th.accent, 0.1f), clear = theme_colour(th.accent, 0);
  bg->AddRectFilledMultiColor(P, ImVec2(P.x + w, P.y + 90), haze, haze, clear, clear);
  if (th.background_style == 3) {
    const float reach = 0.43f * std::min(w, h);
    for (int i = 0; i < 3; ++i) {
      const ImU32 line = theme_colour(th.accent, 0.045f - 0.011f * float(i));
      const float thick = 10.0f - 2.0f * float(i);
      ImVec2 last;
      for (int j = 0; j <= 160; ++j) {
        const float angle = 0.12f * float(i) + 13.4f * float(j) / 160.0f + 0.035f * T;
        const float radius = reach * (0.05f + 0.95f * float(j) / 160.0f);
        const ImVec2 at(P.x + 0.81f * w + radius * std::cos(angle), P.y + 0.47f * h + radius * std::sin(angle));
        if (j) bg->AddLine(last, at, line, thick);
        last = at;
      }
    }
  }
  if (!th.scanlines || !fg) return;
  // Only the rows the draw list can show: a tall area stays a few lines.
  const ImU32 line = theme_colour(th.scanline_color, 1);
  const ImVec2 clip_min = fg->GetClipRectMin(), clip_max = fg->GetClipRectMax();
  const float end = std::min(P.y + h, clip_max.y + 1);
  float first = P.y;
  // Starts a multiple of 3 below P.y, so the lines do not shift as the clip moves: with P.y at 0
  // and the clip top at 101, the first is at 99.
  if (clip_min.y - 1 > P.y) first = P.y + 3.0f * std::floor((clip_min.y - 1 - P.y) / 3.0f);
  const float x0 = std::max(P.x, clip_min.x - 1), x1 = std::min(P.x + w, clip_max.x + 1);
  if (x1 <= x0) return;
  for (float y = first; y < end; y += 3.0f) fg->AddLine(ImVec2(x0, y), ImVec2(x1, y), line, 1.0f);
}

}  // namespace

void draw_ps2_startup_background(ImDrawList* dl, ImVec2 P, ImVec2 size, double time) {
  namespace d = ps2_background_detail;
  if (!dl || !usable(size)) return;
  const float w = size.x, h = size.y;
  const float T = finite_time(time);
  const Camera c = d::camera(T);
  // Intersects with the current clip and is matched by the pop at the end; the early return comes
  // before it.
  dl->PushClipRect(P, ImVec2(P.x + w, P.y + h), true);
  dl->AddRectFilled(P, ImVec2(P.x + w, P.y + h), col(0x161618, 255));
  const ImVec2 glow = d::project(c, P, size, {0, 4.0f, 0}, nullptr);
  // Eight discs from 0.376 down to 0.152 of the height; their faint alpha adds up towards the
  // middle into a soft glow.
  for (int n = 8; n >= 1; --n) dl->AddCircleFilled(glow, (0.032f * float(n) + 0.12f) * h, col(0x1D2D66, 5), 32);

  Face faces[d::kMaxFaces];
  const int count = d::build_faces(c, T, faces);
  uint16_t order[d::kMaxFaces];
  for (int i = 0; i < count; ++i) order[i] = uint16_t(i);
  // Farthest first, so nearer faces cover them. Sorting 16-bit indices avoids moving whole faces.
  std::sort(order, order + count, [&](uint16_t l, uint16_t r) { return faces[l].depth > faces[r].depth; });
  for (int i = 0; i < count; ++i) draw_face(dl, c, P, size, faces[order[i]]);

  // Drawn after the faces, so columns never hide these lights. Their sizes are in screen units and
  // do not change with depth.
  for (int l = 0; l < 7; ++l) {
    const float phi = (0.4f + 0.033f * float(l)) * T + 0.897f * float(l);
    const float R = 4.0f + 0.38f * float(l);
    const ImVec2 at = d::project(c, P, size, {R * std::cos(phi), 10.3f + 1.5f * std::sin(1.3f * phi), R * std::sin(phi)},
                                 nullptr);
    const bool warm = l % 4 == 1;
    dl->AddCircleFilled(at, 7.0f, warm ? col(0xBC5042, 10) : col(0x7B9DE6, 12), 12);
    dl->AddCircleFilled(at, 3.2f, warm ? col(0xDC6C57, 35) : col(0xA1BEF4, 45), 10);
    dl->AddCircleFilled(at, 1.3f, col(0xE1E4F2, 130), 8);
  }

  const ImU32 dark = IM_COL32(0, 0, 0, 155), clear = IM_COL32(0, 0, 0, 0);
  // The four colours go clockwise from the upper left corner, so this band is dark at the left
  // edge and clear inwards.
  dl->AddRectFilledMultiColor(P, ImVec2(P.x + 0.18f * w, P.y + h), dark, clear, clear, dark);
  dl->AddRectFilledMultiColor(ImVec2(P.x + w - 0.18f * w, P.y), ImVec2(P.x + w, P.y + h), clear, dark, dark, clear);
  dl->AddRectFilledMultiColor(P, ImVec2(P.x + w, P.y + 0.16f * h), dark, dark, clear, clear);
  dl->AddRectFilledMultiColor(ImVec2(P.x, P.y + h - 0.16f * h), ImVec2(P.x + w, P.y + h), clear, clear, dark, dark);
  dl->PopClipRect();
}

namespace gamecube_background {

// Half the cube's extent, since the octagon's template spans -1 to 1. An area of 1920 by 1080
// gives min(768 * 0.7, 453.6) = 453.6; one of 800 by 1080 gives 496.8 * 0.7 = 347.76.
float cube_size(float w, float h) { return std::min(std::max(0.4f * w, 0.46f * h) * 0.7f, 0.42f * h); }

// Fills the shape flat, then recolours the new vertices from a at point 0 to b at point 4, the
// opposite corner. Alpha stays that of a.
void glass(ImDrawList* dl, const ImVec2 (&points)[8], ImU32 a, ImU32 b) {
  if (!dl) return;
  const int from = dl->VtxBuffer.Size;
  dl->AddConvexPolyFilled(points, 8, a);
  const ImVec2 axis(points[4].x - points[0].x, points[4].y - points[0].y);
  const float len2 = axis.x * axis.x + axis.y * axis.y;
  if (!(len2 > 0)) return;
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    const float t = std::clamp(((v.pos.x - points[0].x) * axis.x + (v.pos.y - points[0].y) * axis.y) / len2, 0.0f, 1.0f);
    v.col = mix_rgb(a, b, t, v.col);
  }
}

}  // namespace gamecube_background

namespace {

// A square with cut corners, slightly sheared, listed clockwise from the upper left. glass and the
// edge highlights depend on this numbering.
void octagon(ImVec2 (&out)[8], float X0, float Y0, float S) {
  static constexpr float kTemplate[8][2] = {{-0.89f, -1}, {0.89f, -1}, {1, -0.89f}, {1, 0.89f},
                                            {0.89f, 1},   {-0.89f, 1}, {-1, 0.89f}, {-1, -0.89f}};
  for (int i = 0; i < 8; ++i) {
    const float px = kTemplate[i][0], py = kTemplate[i][1];
    out[i] = ImVec2(X0 + (0.93f * px - 0.1f * py) * S, Y0 + (0.085f * px + py) * S);
  }
}

}  // namespace

void draw_gamecube_background(ImDrawList* dl, ImVec2 P, ImVec2 size, double time) {
  if (!dl || !usable(size)) return;
  const float w = size.x, h = size.y;
  const double t = std::isfinite(time) ? time : 0.0;
  dl->AddRectFilledMultiColor(P, ImVec2(P.x + w, P.y + h), col(0x0D0A1D, 255), col(0x1C1238, 255), col(0x110C25, 255),
                              col(0x090714, 255));
  const ImVec2 Q(P.x + w / 2, P.y + h / 2);
  const float f = gamecube_background::cube_size(w, h);
  for (int i = 1; i <= 16; ++i) dl->AddCircleFilled(Q, (0.3f + 0.064f * float(i)) * f, col(0x5440A6, 4), 64);
  // Bobs by 1.7 percent of the height, one cycle in about seven seconds. The glow above is centred
  // on Q and stays still.
  const float Y = Q.y + 0.017f * h * float(std::sin(0.9 * t));
  ImVec2 o[8];
  octagon(o, Q.x + 0.053f * f, Y - 0.069f * f, f);
  gamecube_background::glass(dl, o, col(0x385E70, 122), col(0x211C51, 122));
  dl->AddPolyline(o, 8, col(0x728DB0, 154), ImDrawFlags_Closed, 1.0f);
  struct Layer {
    float scale;
    uint32_t a, b;
    int alpha;
  };
  static constexpr Layer kFront[4] = {{1.0f, 0x597E7E, 0x241B64, 190},
                                      {0.975f, 0x8BA7AC, 0x423893, 149},
                                      {0.936f, 0x22354C, 0x17113D, 220},
                                      {0.905f, 0x4D716E, 0x211752, 185}};
  // Painted from the largest plate to the smallest, so each inner one tints those under it and
  // leaves a rim of the outer one.
  for (const Layer& l : kFront) {
    octagon(o, Q.x, Y, l.scale * f);
    gamecube_background::glass(dl, o, col(l.a, l.alpha), col(l.b, l.alpha));
  }
  octagon(o, Q.x, Y, f);
  dl->AddPolyline(o, 8, col(0xB5B5E4, 145), ImDrawFlags_Closed, 1.0f);
  octagon(o, Q.x, Y, 0.905f * f);
  dl->AddPolyline(o, 8, col(0x95A1C9, 92), ImDrawFlags_Closed, 1.0f);
  // Lit edges on the second plate: o[0] to o[1] is the top, o[7] to o[0] the upper left cut, o[4]
  // to o[5] the bottom.
  octagon(o, Q.x, Y, 0.975f * f);
  dl->AddLine(o[0], o[1], col(0xD2ECE2, 162), 2.0f);
  dl->AddLine(o[7], o[0], col(0xC2DDDB, 140), 1.7f);
  dl->AddLine(o[4], o[5], col(0x8572E0, 147), 2.0f);
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  // Does nothing outside a frame, between NewFrame and its end, where the shared draw lists are
  // not open for drawing.
  if (!g || !g->WithinFrameScope || !usable(size)) return;
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  if (!bg) return;
  LauncherTheme fallback;
  const LauncherTheme* th = g_th ? g_th : launcher_theme_for_game(&fallback, nullptr);
  const double time = ImGui::GetTime();
  if (th->background_style == 1) {
    draw_ps2_startup_background(bg, pos, size, time);
    return;
  }
  if (th->background_style == 2) {
    draw_gamecube_background(bg, pos, size, time);
    return;
  }
  // Style numbers other than 1 and 2 end here, so scanlines are drawn only with the gradient.
  draw_gradient(bg, ImGui::GetForegroundDrawList(), *th, pos, size, finite_time(time));
}
