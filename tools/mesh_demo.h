// The demo model of mesh_render, as plain parts so that a test can compare
// a loaded blob with what went in: a textured, lit cube as the root limb and
// a lit pyramid on top of it as its child; poses "rest" and "wave" (the
// pyramid tilts).
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/mesh/host_mesh.h"

// Builds a small model in memory and then replays it into a mesh builder. mesh_demo_model fills a
// MeshDemo whose parts refer to each other by position: a triangle names its material, a limb its
// parent limb and display list, a material its texture. mesh_demo_build adds the parts in order,
// referred-to parts first, and insists that texture and materials get the numbers used here.
// Reordering a vector therefore means changing the numbers that point into it. The names are
// string literals, so copies of the structs can share the pointers.
struct MeshDemoList {
  const char* name;
  std::vector<HostMeshTriangle> triangles;
};

struct MeshDemoPose {
  const char* name;
  float vector[3];
  std::vector<float> rotations;  // one triple per limb
};

struct MeshDemo {
  int texture_width, texture_height;
  uint8_t wrap_s, wrap_t, mask_s, mask_t;
  // Row by row, texture_width * texture_height entries. The builder gets the bare pointer, so the
  // length must agree with those two fields.
  std::vector<uint32_t> texels;
  std::vector<HostMeshMaterial> materials;
  std::vector<MeshDemoList> lists;
  std::vector<HostMeshLimb> limbs;
  std::vector<MeshDemoPose> poses;
};

namespace mesh_demo_detail {

// The components of n must lie within -1..1, so that times 127 they fit an int8_t: 0.447 becomes
// 57 and -0.894 becomes -114. The colour has red in its top byte and alpha in its lowest.
inline HostMeshVertex vertex(const float p[3], float s, float t, const float n[3], uint32_t rgba) {
  HostMeshVertex v{};
  v.x = p[0];
  v.y = p[1];
  v.z = p[2];
  v.s = s;
  v.t = t;
  v.nx = static_cast<int8_t>(std::lround(n[0] * 127.0f));
  v.ny = static_cast<int8_t>(std::lround(n[1] * 127.0f));
  v.nz = static_cast<int8_t>(std::lround(n[2] * 127.0f));
  v.r = uint8_t(rgba >> 24);
  v.g = uint8_t(rgba >> 16);
  v.b = uint8_t(rgba >> 8);
  v.a = uint8_t(rgba);
  return v;
}

inline HostMeshTriangle triangle(uint32_t material, const HostMeshVertex& a, const HostMeshVertex& b,
                                 const HostMeshVertex& c) {
  HostMeshTriangle t{};
  t.material = material;
  t.v[0] = a;
  t.v[1] = b;
  t.v[2] = c;
  return t;
}

}  // namespace mesh_demo_detail

inline MeshDemo mesh_demo_model() {
  using namespace mesh_demo_detail;
  // Zeroed, which is also the final value of mask_s and mask_t, since nothing below sets them.
  MeshDemo demo{};
  // A 32 x 32 tile: four coloured quarters split by light grout lines.
  demo.texture_width = demo.texture_height = 32;
  demo.wrap_s = demo.wrap_t = kHostMeshWrapRepeat;
  demo.texels.resize(32 * 32);
  static const uint32_t kQuarters[4] = {0xFFC04030u, 0xFF3070C0u, 0xFF40A050u, 0xFFD0B040u};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool grout = x % 16 < 1 || y % 16 < 1;
      // Texel (20, 5) takes quarter 0 * 2 + 1 = 1. Rows and columns 0 and 16 are grout.
      demo.texels[size_t(y) * 32 + x] = grout ? 0xFFE8E8E0u : kQuarters[(y / 16) * 2 + x / 16];
    }
  }
  HostMeshMaterial cube{
      kHostMeshTextured | kHostMeshVertexColour | kHostMeshLit, 0, {255, 255, 255, 255}, {255, 255, 255, 255}};
  HostMeshMaterial pyramid{
      kHostMeshVertexColour | kHostMeshLit | kHostMeshColour1Rgb, -1, {235, 170, 60, 255}, {255, 255, 255, 255}};
  demo.materials = {cube, pyramid};

  // Cube of side 1 around the origin; each face takes the whole tile.
  MeshDemoList cube_list{"cube", {}};
  // In each row u x v is the opposite of the normal, so corners 0, 1, 2 run clockwise seen from
  // outside in right-handed axes. The pyramid has the same winding; a new face needs it too, or it
  // would face the other way from the rest.
  static const float kFaces[6][3][3] = {
      // normal, u axis, v axis
      {{1, 0, 0}, {0, 0, -1}, {0, -1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
  };
  for (const auto& face : kFaces) {
    HostMeshVertex corner[4];
    for (int k = 0; k < 4; ++k) {
      // k walks round the square as (-,-), (+,-), (+,+), (-,+), so triangles 0-1-2 and 0-2-3 share
      // a diagonal and cover it.
      const float su = (k == 1 || k == 2) ? 0.5f : -0.5f, sv = k >= 2 ? 0.5f : -0.5f;
      float p[3];
      for (int r = 0; r < 3; ++r) p[r] = 0.5f * face[0][r] + su * face[1][r] + sv * face[2][r];
      // Maps -0.5..0.5 to 0..32, so s and t count texels.
      corner[k] = vertex(p, (su + 0.5f) * 32.0f, (sv + 0.5f) * 32.0f, face[0], 0xFFFFFFFFu);
    }
    cube_list.triangles.push_back(triangle(0, corner[0], corner[1], corner[2]));
    cube_list.triangles.push_back(triangle(0, corner[0], corner[2], corner[3]));
  }

  // Square pyramid standing on y = 0, apex at y = 0.8.
  MeshDemoList pyramid_list{"pyramid", {}};
  static const float kBase[4][3] = {{-0.4f, 0, -0.4f}, {0.4f, 0, -0.4f}, {0.4f, 0, 0.4f}, {-0.4f, 0, 0.4f}};
  static const float kApex[3] = {0, 0.8f, 0};
  for (int k = 0; k < 4; ++k) {
    const float* a = kBase[k];
    // The remainder closes the ring: side 3 runs from corner 3 back to corner 0.
    const float* b = kBase[(k + 1) % 4];
    // Outward normal of the side (a, b, apex).
    const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float w[3] = {kApex[0] - a[0], kApex[1] - a[1], kApex[2] - a[2]};
    float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // With this corner order u x w points inward, hence the minus. For side 0 it is (0, -0.32,
    // 0.64) with length 0.716, which turns into (0, 0.447, -0.894): upwards and away from the
    // axis.
    for (float& c : n) c /= -len;
    pyramid_list.triangles.push_back(triangle(1, vertex(a, 0, 0, n, 0xFFFFFFFFu), vertex(b, 0, 0, n, 0xFFFFFFFFu),
                                              vertex(kApex, 0, 0, n, 0xFFFFFFFFu)));
  }
  static const float kDown[3] = {0, -1, 0};
  // The base goes round against the corner order of the sides, which keeps the winding the same
  // when seen from below.
  pyramid_list.triangles.push_back(triangle(1, vertex(kBase[0], 0, 0, kDown, 0xFFFFFFFFu),
                                            vertex(kBase[2], 0, 0, kDown, 0xFFFFFFFFu),
                                            vertex(kBase[1], 0, 0, kDown, 0xFFFFFFFFu)));
  pyramid_list.triangles.push_back(triangle(1, vertex(kBase[0], 0, 0, kDown, 0xFFFFFFFFu),
                                            vertex(kBase[3], 0, 0, kDown, 0xFFFFFFFFu),
                                            vertex(kBase[2], 0, 0, kDown, 0xFFFFFFFFu)));
  demo.lists = {cube_list, pyramid_list};

  // The offset of 0.5 lifts the pyramid's base from its own y = 0 to the top of the cube.
  demo.limbs = {HostMeshLimb{-1, 0, {0, 0, 0}, {0, 0, 0}}, HostMeshLimb{0, 1, {0, 0.5f, 0}, {0, 0, 0}}};
  // Two triples each, in limb order; "wave" turns limb 1 alone.
  demo.poses = {MeshDemoPose{"rest", {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
                MeshDemoPose{"wave", {0, 0, 0}, {0, 0, 0, 0, 30, 35}}};
  return demo;
}

// Adds the model to a new builder; false when any part is refused.
inline bool mesh_demo_build(const MeshDemo& demo, HostMeshBuilder* builder) {
  const int texture = host_mesh_builder_add_texture(builder, demo.texture_width, demo.texture_height, demo.wrap_s,
                                                    demo.wrap_t, demo.mask_s, demo.mask_t, demo.texels.data());
  if (texture != 0) return false;
  for (size_t i = 0; i < demo.materials.size(); ++i) {
    const HostMeshMaterial& m = demo.materials[i];
    // Triangles hold positions in demo.materials, so the builder's number has to equal i.
    if (host_mesh_builder_add_material(builder, m.flags, m.texture, m.colour1, m.colour2) != int(i)) return false;
  }
  for (const MeshDemoList& list : demo.lists) {
    // Triangles are added without naming a list, so each list must be filled before the next one
    // begins.
    if (host_mesh_builder_begin_display_list(builder, list.name) < 0) return false;
    for (const HostMeshTriangle& t : list.triangles)
      if (!host_mesh_builder_add_triangle(builder, int(t.material), t.v)) return false;
  }
  for (const HostMeshLimb& l : demo.limbs)
    if (host_mesh_builder_add_limb(builder, l.parent, l.display_list, l.translation, l.rotation) < 0) return false;
  for (const MeshDemoPose& p : demo.poses)
    if (host_mesh_builder_add_pose(builder, p.name, p.vector, p.rotations.data(), int(p.rotations.size() / 3)) < 0)
      return false;
  return true;
}
