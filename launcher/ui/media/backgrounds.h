// The full-window backdrops behind the launcher's windows, chosen by the
// current theme's background style: the two-band gradient with its accent
// haze (with three turning spirals for style 3, scanlines when the theme
// asks), the lit column scene (style 1) and the glass octagon (style 2).
// Everything goes into Dear ImGui's draw lists and is animated by ImGui's
// time alone; only the column table outlives a frame. Main thread, inside
// an ImGui frame.
#pragma once
#include <imgui.h>

#include <array>
#include <cstdint>

// The backdrop of g_th over the rectangle: into the background draw list,
// scanlines into the foreground one. Nothing outside an ImGui frame or for
// an empty rectangle.
void draw_crt_background(ImVec2 pos, ImVec2 size);

// Style 1 and style 2 into `dl` over the rectangle at `time` seconds.
void draw_ps2_startup_background(ImDrawList* dl, ImVec2 pos, ImVec2 size, double time);
void draw_gamecube_background(ImDrawList* dl, ImVec2 pos, ImVec2 size, double time);

namespace gamecube_background {
// A filled convex octagon ramped from `a` at point 0 to `b` at point 4.
void glass(ImDrawList* dl, const ImVec2 (&points)[8], ImU32 a, ImU32 b);
// The cube size for an area.
float cube_size(float w, float h);
}  // namespace gamecube_background

namespace ps2_background_detail {

struct Column {
  float x, z;  // centre
  float width, depth, height;
  uint32_t seed;
};

struct Vec3 {
  float x, y, z;
};

struct Face {
  Vec3 v[4];
  ImU32 colour;
  float depth;
  int32_t column;  // the top's column; -1 for sides and cubes
  uint8_t fade;
};

constexpr int kColumns = 90;
constexpr int kMaxFaces = 320;

// Built on the first call, the same for the rest of the process.
const std::array<Column, kColumns>& columns();

// The scene's hash, 0..1.
float rand(uint32_t v);

struct Camera {
  float distance, yaw;
  float t, a, b, sin_yaw, cos_yaw;
  Vec3 eye;
};
// At time `T` (seconds; not finite counts as 0).
Camera camera(float T);
// Screen position of a world point over the rectangle; its depth in `depth`
// when not null.
ImVec2 project(const Camera& c, ImVec2 pos, ImVec2 size, Vec3 p, float* depth);

// The faces of the columns and cubes at time T, in listing order, at most
// kMaxFaces; their count.
int build_faces(const Camera& c, float T, Face* out);

// The shadows that the taller columns of `table` cast on the top of its
// column `index`, as world rectangles {x0, z0, x1, z1} clipped to the top;
// their count (0..4).
int top_shadows(const Column* table, int count, int index, float (*out)[4]);

}  // namespace ps2_background_detail
