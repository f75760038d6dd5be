// Host mesh: loading a blob of about 64 MiB (the largest accepted), loading
// a chain of 1,048,576 limbs listed child before parent, and drawing a
// 5,000-triangle textured, lit sphere that covers a 512 x 512 target at
// 2 x 2 samples.
#include "host/mesh/host_mesh.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/mesh/host_mesh_draw.h"

namespace {

// Consumes the builder: it is destroyed on failure as well, so callers must not use it again. The
// blob is copied into the vector and its own memory freed; a failed build gives an empty vector.
std::vector<uint8_t> finish(HostMeshBuilder* builder) {
  void* blob = nullptr;
  size_t size = 0;
  const char* message = nullptr;
  std::vector<uint8_t> out;
  if (host_mesh_builder_finish(builder, &blob, &size, &message)) {
    out.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
    free(blob);
  }
  host_mesh_builder_destroy(builder);
  return out;
}

// Normals are packed to signed bytes, so each component must lie within -1 to 1: 1 becomes 127,
// -0.5 becomes -64. The colour is opaque white.
HostMeshVertex vertex(float x, float y, float z, float s, float t, float nx, float ny, float nz) {
  HostMeshVertex v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.s = s;
  v.t = t;
  v.nx = int8_t(std::lround(nx * 127));
  v.ny = int8_t(std::lround(ny * 127));
  v.nz = int8_t(std::lround(nz * 127));
  v.r = v.g = v.b = v.a = 255;
  return v;
}

// 720,000 triangles in 64 limbs' display lists, then textures up to 64 MiB.
std::vector<uint8_t> big_blob() {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, kHostMeshLit, -1, nullptr, nullptr);
  uint32_t seed = 1;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly, so the result lies from -0.5 up to, but not including,
    // 0.5. That also keeps it in range for the packed normals.
    return float(seed >> 8) / float(1 << 24) - 0.5f;
  };
  constexpr int kLists = 64, kPerList = 720000 / kLists;
  for (int l = 0; l < kLists; ++l) {
    host_mesh_builder_begin_display_list(b, ("part" + std::to_string(l)).c_str());
    for (int i = 0; i < kPerList; ++i) {
      HostMeshVertex v[3];
      for (HostMeshVertex& x : v) x = vertex(next(), next(), next(), next(), next(), next(), next(), next());
      host_mesh_builder_add_triangle(b, 0, v);
    }
  }
  for (int l = 0; l < kLists; ++l) {
    const float at[3] = {float(l), 0, 0}, turn[3] = {0, float(l), 0};
    host_mesh_builder_add_limb(b, l == 0 ? -1 : 0, l, at, turn);
  }
  // Counts the bytes used before any texture, at 88 a triangle: 63,364,708 in all. It must agree
  // with what the builder has been given, as the textures below are sized from it.
  uint64_t size = 84 + 16 + 88ull * kLists * kPerList + 40ull * kLists + 32ull * kLists;
  std::vector<uint32_t> texels(1024 * 1024);
  // Fills what is left of 67,108,864 bytes, at 12 bytes a texture plus 4 a texel. First comes 1024
  // x 914, leaving 400 bytes; then (400 - 12) / 4 = 97 texels make a 97 x 1 texture that ends
  // exactly on the limit. The loop condition leaves room for at least one texel, so `w` is never
  // zero in the division.
  for (uint32_t h = 1; size < 67108864 - 12 - 4;) {
    const uint64_t room = (67108864 - size - 12) / 4;
    const int w = room >= 1024 ? 1024 : int(room);
    const int rows = int(std::min<uint64_t>(1024, room / uint64_t(w)));
    for (uint32_t& t : texels) t = h++;  // no two alike
    host_mesh_builder_add_texture(b, w, rows, 0, 0, 0, 0, texels.data());
    size += 12 + 4ull * w * rows;
  }
  return finish(b);
}

std::vector<uint8_t> reversed_chain() {
  HostMeshBuilder* b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "tri");
  const HostMeshVertex v[3] = {vertex(0, 0, 0, 0, 0, 0, 0, -1), vertex(1, 0, 0, 0, 0, 0, 0, -1),
                               vertex(0, 1, 0, 0, 0, 0, 0, -1)};
  host_mesh_builder_add_triangle(b, 0, v);
  constexpr int kLimbs = 1048576;
  const float step[3] = {0, 0.001f, 0}, bend[3] = {0, 0, 0.01f};
  // Limb i names limb i + 1 as its parent, so each parent comes later in the list and the last
  // limb is the root. Only limb 0, the deepest, has a display list.
  for (int i = 0; i < kLimbs; ++i)
    host_mesh_builder_add_limb(b, i + 1 < kLimbs ? i + 1 : -1, i == 0 ? 0 : -1, step, bend);
  return finish(b);
}

// The blob is built before the call and is not timed; freeing the mesh is, as it happens inside
// the loop.
void load_bench(benchmark::State& state, const std::vector<uint8_t>& blob) {
  for (auto _ : state) {
    const char* message = nullptr;
    HostMesh* m = host_mesh_load(blob.data(), blob.size(), &message);
    if (!m) {
      state.SkipWithError(message);
      // The benchmark library needs the loop to be left after SkipWithError.
      break;
    }
    benchmark::DoNotOptimize(m->bounds_max[0]);
    host_mesh_free(m);
  }
  state.counters["MiB"] = double(blob.size()) / (1 << 20);
}

void BM_LoadBlob64MiB(benchmark::State& state) { load_bench(state, big_blob()); }
BENCHMARK(BM_LoadBlob64MiB)->Unit(benchmark::kMillisecond);

void BM_LoadReversedChain1M(benchmark::State& state) { load_bench(state, reversed_chain()); }
BENCHMARK(BM_LoadReversedChain1M)->Unit(benchmark::kMillisecond);

// A UV sphere of 50 x 50 quads (5,000 triangles), textured and lit.
HostMesh* sphere(uint32_t flags) {
  HostMeshBuilder* b = host_mesh_builder_create();
  std::vector<uint32_t> texels(64 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) texels[size_t(y) * 64 + x] = ((x ^ y) & 8) ? 0xFFE0C080u : 0xFF4060A0u;
  host_mesh_builder_add_texture(b, 64, 64, 0, 0, 0, 0, texels.data());
  host_mesh_builder_add_material(b, flags, 0, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "sphere");
  constexpr int kN = 50;
  // On a unit sphere the position is also the normal. Column 50 repeats the points of column 0 but
  // with s = 256, so the last quads run on from s = 250.88 instead of jumping back to 0.
  auto at = [](int i, int j) {
    const float theta = 3.14159265f * float(i) / kN, phi = 2 * 3.14159265f * float(j) / kN;
    const float x = std::sin(theta) * std::cos(phi), y = std::cos(theta), z = std::sin(theta) * std::sin(phi);
    return vertex(x, y, z, 256.0f * float(j) / kN, 128.0f * float(i) / kN, x, y, z);
  };
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      const HostMeshVertex q[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
      // In the first and last rows one triangle of each quad collapses at the pole, so 100 of the
      // 5,000 have next to no area.
      const HostMeshVertex t0[3] = {q[0], q[1], q[2]}, t1[3] = {q[0], q[2], q[3]};
      host_mesh_builder_add_triangle(b, 0, t0);
      host_mesh_builder_add_triangle(b, 0, t1);
    }
  }
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  const std::vector<uint8_t> blob = finish(b);
  return host_mesh_load(blob.data(), blob.size(), nullptr);
}

// Perspective about the centre of the 512 x 512 target, with y flipped so that up in the mesh is
// up in the picture. It divides by z, so z must not be zero.
void project(void*, float x, float y, float z, float* sx, float* sy) {
  *sx = 256 + 760 * x / z;
  *sy = 256 - 760 * y / z;
}

void draw_bench(benchmark::State& state, uint32_t flags) {
  HostMesh* mesh = sphere(flags);
  // Filled once only: later draws go over the picture of the one before.
  std::vector<uint32_t> target(512 * 512, 0xFF000000u);
  HostMeshDrawStats stats{};
  HostMeshDrawParams p;
  // Comes before the assignments, so that fields not set here keep their defaults.
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  // Turned a little, 2.2 units in front of the eye.
  const float c = std::cos(0.4f), s = std::sin(0.4f);
  // At this distance the sphere's outline has a radius of 760 / sqrt(2.2 * 2.2 - 1), about 388
  // pixels. The corners are 362 from the centre, so the whole target is covered. The nearest
  // point, at z = 1.2, stays beyond the near plane.
  const float rotation[9] = {c, 0, s, 0, 1, 0, -s, 0, c}, translation[3] = {0, 0, 2.2f};
  host_mesh_matrix_compose(p.root_matrix, rotation, 1.0f, translation);
  p.project = project;
  p.near_plane = 0.1f;
  p.target = target.data();
  p.pitch = 512 * 4;
  p.width = p.height = 512;
  p.samples = 2;
  p.light[0] = -0.4f;
  p.light[1] = 0.5f;
  p.light[2] = -0.75f;
  p.ambient = 0.3f;
  p.diffuse = 0.8f;
  p.stats = &stats;
  for (auto _ : state) benchmark::DoNotOptimize(host_mesh_draw(&p));
  state.counters["pixels"] = stats.pixels_written;
  state.counters["rasterised"] = stats.triangles_rasterised;
  host_mesh_free(mesh);
}

void BM_DrawTexturedLitSphere512(benchmark::State& state) {
  draw_bench(state, kHostMeshTextured | kHostMeshVertexColour | kHostMeshLit);
}
BENCHMARK(BM_DrawTexturedLitSphere512)->Unit(benchmark::kMillisecond);

// Differs from the benchmark above in the bilinear flag alone, so the gap between the two is the
// cost of filtering.
void BM_DrawTexturedLitSphere512Bilinear(benchmark::State& state) {
  draw_bench(state, kHostMeshTextured | kHostMeshVertexColour | kHostMeshLit | kHostMeshBilinear);
}
BENCHMARK(BM_DrawTexturedLitSphere512Bilinear)->Unit(benchmark::kMillisecond);

}  // namespace
