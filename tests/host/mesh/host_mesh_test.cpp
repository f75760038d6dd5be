/*
 * Builds small meshes through the builder API, turns them into binary blobs and checks what the
 * loader, the limb placement and the drawer make of them. Most loader tests start from one
 * reference blob, overwrite bytes at known offsets or cut it short, and expect either a null mesh
 * with a set message or a mesh whose pointers and limb order hold up. Random limb forests are
 * compared with a plain reference ordering. The builder tests cover sharing and refusals, and the
 * placement test compares matrices with values worked out by hand.
 */
#include "host/mesh/host_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/mesh/host_mesh_draw.h"
#include "host/mesh/mesh_fixture.h"

namespace {

using namespace mesh_test;

// Header fields.
constexpr size_t kCounts = 12, kScale = 36, kOffsets = 40, kTexelOffset = 64, kTexelSize = 68, kRotationOffset = 72,
                 kRotationSize = 76, kTotal = 80;
// The order is that of the six counts at kCounts and the six offsets at kOffsets, so a section's
// number indexes both. Limbs are number 4: their count sits at 12 + 16 = 28 and their offset at 40
// + 16 = 56.
enum Section { kTextures, kMaterials, kTriangles, kLists, kLimbs, kPoses };
// Indexed by Section, so the two lists must stay in step. A triangle's 88 bytes are a 4-byte
// material index and three vertices of 28 bytes.
constexpr size_t kRecordSize[] = {12, 16, 88, 40, 32, 48};

// Reads the section's offset out of the blob as it stands, so a test that changes an offset must
// work out its record positions first. Triangle 3 starts 3 * 88 = 264 bytes into its section.
size_t record(const Blob& b, Section s, size_t index) { return get32(b, kOffsets + 4 * s) + kRecordSize[s] * index; }

// Two textures (side x side and 4 x 4), three materials, two display lists
// of two triangles, a chain of three limbs and two poses.
Blob small_blob(int side = 16) {
  BuilderPtr b(host_mesh_builder_create());
  std::vector<uint32_t> big(size_t(side) * side), small(16);
  // The texels differ from one another, so one fetched from the wrong place shows up as a wrong
  // value.
  for (size_t i = 0; i < big.size(); ++i) big[i] = 0xFF000000u | uint32_t(i * 0x010203u);
  for (size_t i = 0; i < small.size(); ++i) small[i] = 0x80000000u | uint32_t(i * 0x100804u);
  EXPECT_EQ(host_mesh_builder_add_texture(b.get(), side, side, 0, 0, 0, 0, big.data()), 0);
  EXPECT_EQ(host_mesh_builder_add_texture(b.get(), 4, 4, 1, 2, 2, 0, small.data()), 1);
  EXPECT_EQ(host_mesh_builder_add_material(b.get(), kHostMeshTextured | kHostMeshVertexColour, 0, nullptr, nullptr), 0);
  const uint8_t orange[4] = {250, 160, 40, 255};
  EXPECT_EQ(host_mesh_builder_add_material(b.get(), kHostMeshLit | kHostMeshColour1Rgb, -1, orange, nullptr), 1);
  EXPECT_EQ(host_mesh_builder_add_material(b.get(), kHostMeshTextured | kHostMeshBilinear, 1, nullptr, orange), 2);
  // Triangles 0 and 1 go to the list "body", 2 and 3 to "head". The crafted blobs count on these
  // positions: "head" has first 2 and count 2, and ends exactly at the fourth and last triangle.
  const HostMeshVertex t0[3] = {vtx(-1, -1, 0, 0, 0), vtx(1, -1, 0, 16, 0), vtx(1, 1, 0, 16, 16)};
  const HostMeshVertex t1[3] = {vtx(-1, -1, 0, 0, 0, 0xFF0000FF, 0, 0, -127), vtx(1, 1, 0), vtx(-1, 1, 0.5f)};
  const HostMeshVertex t2[3] = {vtx(0, 0, 0, 0, 0), vtx(0.5f, 0, 0, 4, 0), vtx(0, 0.5f, 0, 0, 4)};
  const HostMeshVertex t3[3] = {vtx(0, 0, 0), vtx(-0.5f, 0, 0), vtx(0, 0.5f, -0.25f)};
  EXPECT_EQ(host_mesh_builder_begin_display_list(b.get(), "body"), 0);
  host_mesh_builder_add_triangle(b.get(), 0, t0);
  host_mesh_builder_add_triangle(b.get(), 1, t1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(b.get(), "head"), 1);
  host_mesh_builder_add_triangle(b.get(), 2, t2);
  host_mesh_builder_add_triangle(b.get(), 1, t3);
  // Limb 1 stands one unit up from limb 0 and is turned 30 degrees about z. Limb 2 has no display
  // list and only lengthens the chain.
  const float at[3] = {0, 0, 5}, up[3] = {0, 1, 0}, tilt[3] = {0, 0, 30};
  EXPECT_EQ(host_mesh_builder_add_limb(b.get(), -1, 0, at, nullptr), 0);
  EXPECT_EQ(host_mesh_builder_add_limb(b.get(), 0, 1, up, tilt), 1);
  EXPECT_EQ(host_mesh_builder_add_limb(b.get(), 1, -1, up, nullptr), 2);
  // A pose holds three angles per limb, nine floats here, so "nod" begins at float 9 of the 18 in
  // the rotation data.
  const float rest[9] = {}, nod[9] = {10, 0, 0, 0, 20, 0, 0, 0, 30}, vec[3] = {1, 2, 3};
  EXPECT_EQ(host_mesh_builder_add_pose(b.get(), "rest", nullptr, rest, 3), 0);
  EXPECT_EQ(host_mesh_builder_add_pose(b.get(), "nod", vec, nod, 3), 1);
  host_mesh_builder_set_model_scale(b.get(), 2.5f);
  return finish(b.get());
}

// The mesh is whole: every pointer it hands out can be read to its end and
// the limb order places parents before children.
void walk(const HostMesh& m) {
  // Adding up what is read gives the loops a result, which the last expectation then uses.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < m.texture_count; ++i)
    for (size_t k = 0; k < size_t(m.textures[i].width) * m.textures[i].height; ++k) sum += m.textures[i].texels[k];
  for (uint32_t i = 0; i < m.pose_count; ++i)
    for (size_t k = 0; k < 3 * size_t(m.limb_count); ++k) sum += std::isfinite(m.poses[i].rotations[k]);
  for (uint32_t i = 0; i < m.display_list_count; ++i)
    ASSERT_LE(uint64_t(m.display_lists[i].first) + m.display_lists[i].count, m.triangle_count);
  // Marks the limbs already met. With every entry in range and none repeated, limb_count entries
  // must name each limb exactly once.
  std::vector<int> seen(m.limb_count, 0);
  for (uint32_t k = 0; k < m.limb_count; ++k) {
    const uint32_t limb = m.limb_order[k];
    ASSERT_LT(limb, m.limb_count);
    ASSERT_EQ(seen[limb], 0);
    const int32_t parent = m.limbs[limb].parent;
    // A root has parent -1 and may stand anywhere in the order. The left side of the test keeps -1
    // from being used as an index into seen.
    ASSERT_TRUE(parent == -1 || seen[size_t(parent)]) << "limb " << limb << " before its parent";
    seen[limb] = 1;
  }
  // The sum is unsigned, so this holds whatever was read. The work of the function is in the reads
  // and in the assertions above, which on failure return from walk but not from the test that
  // called it.
  EXPECT_GE(sum, 0u);
}

// Loads the least that makes a mesh and then the reference mesh, and checks that values given to
// the builder come back from the loaded fields.
TEST(HostMeshLoad, OneTriangleModelAndTheSmallModel) {
  BuilderPtr b(host_mesh_builder_create());
  ASSERT_EQ(host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr), 0);
  ASSERT_EQ(host_mesh_builder_begin_display_list(b.get(), "only"), 0);
  // The extremes are spread over the three vertices, so the bounds have to be gathered per axis: x
  // runs from -1 to 7, y from -5 to 8 and z from -9 to 6.
  const HostMeshVertex tri[3] = {vtx(-1, 2, 3), vtx(4, -5, 6), vtx(7, 8, -9)};
  ASSERT_EQ(host_mesh_builder_add_triangle(b.get(), 0, tri), 1);
  ASSERT_EQ(host_mesh_builder_add_limb(b.get(), -1, 0, nullptr, nullptr), 0);
  const Blob blob = finish(b.get());
  // An 84-byte header, then one material, one triangle, one display list and one limb: 260 bytes.
  // Without textures and poses, no texel or rotation data follows.
  ASSERT_EQ(blob.size(), 84u + 16 + 88 + 40 + 32);
  MeshPtr m = load(blob);
  ASSERT_TRUE(m);
  const float lo[3] = {-1, -5, -9}, hi[3] = {7, 8, 6};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(m->bounds_min[r], lo[r]);
    EXPECT_EQ(m->bounds_max[r], hi[r]);
  }
  EXPECT_EQ(m->materials[0].texture, -1);
  // A null colour given to the builder comes back as 0xFF, and a scale that was not set as 1.
  EXPECT_EQ(m->materials[0].colour1[0], 0xFF);
  EXPECT_EQ(m->model_scale, 1.0f);

  const Blob small = small_blob();
  const char* message = nullptr;
  MeshPtr s = load(small, &message);
  ASSERT_TRUE(s) << message;
  walk(*s);
  EXPECT_EQ(s->model_scale, 2.5f);
  EXPECT_EQ(host_mesh_find_display_list(s.get(), "head"), 1);
  EXPECT_EQ(host_mesh_find_display_list(s.get(), "neck"), -1);
  EXPECT_EQ(host_mesh_find_pose(s.get(), "nod"), 1);
  EXPECT_EQ(s->poses[1].vector[2], 3.0f);
  // Float 4 of a pose is the y angle of limb 1, since limb 0 takes floats 0 to 2.
  EXPECT_EQ(s->poses[1].rotations[4], 20.0f);
  EXPECT_EQ(s->textures[1].wrap_s, 1);
  EXPECT_EQ(s->textures[1].mask_s, 2);
  EXPECT_EQ(s->textures[1].texels[5], 0x80000000u | 5 * 0x100804u);
  float lo2[3], hi2[3];
  // These bounds are in the list's own space, without limb placement: z reaches down to -0.25
  // here, while the bind bounds below put the same vertex at 4.75. Index 2 is one past the last
  // list and is refused.
  ASSERT_TRUE(host_mesh_display_list_bounds(s.get(), 1, lo2, hi2));
  EXPECT_EQ(lo2[0], -0.5f);
  EXPECT_EQ(hi2[1], 0.5f);
  EXPECT_EQ(lo2[2], -0.25f);
  EXPECT_FALSE(host_mesh_display_list_bounds(s.get(), 2, lo2, hi2));
  // Bind bounds: the body at z = 5; the head, raised by 1 and turned 30
  // degrees, reaches y = 1 + 0.5 cos 30.
  EXPECT_NEAR(s->bounds_min[0], -1.0f, 1e-6);
  EXPECT_NEAR(s->bounds_max[1], 1.0f + 0.5f * std::cos(0.5235988f), 1e-5);
  // Limb 0 lifts the whole model to z = 5, and the turn about z leaves the head's lowest vertex at
  // 5 - 0.25.
  EXPECT_NEAR(s->bounds_min[2], 4.75f, 1e-6);
}

// One row of the damage table: a label for failure output, an edit applied to a good blob, and the
// exact message the loader must then give.
struct Craft {
  const char* what;
  std::function<void(Blob&)> change;
  const char* message;
};

// Damages one property of a good blob per row, so the message shows which check refused it. Values
// tend to sit right at a limit, such as 83 bytes for an 84-byte header or material 3 of 3.
TEST(HostMeshLoad, CraftedBlobsGiveTheirMessage) {
  const Blob base = small_blob();
  // Position of a limb record. The rows that use it capture it by reference, so it has to outlive
  // the table.
  auto limb = [](const Blob& b, size_t i) { return record(b, kLimbs, i); };
  // Offsets inside a record follow its layout. A triangle's material is at 0 and its vertices at
  // 4, 32 and 60, so 4 + 28 + 12 is s of the second vertex. A list has its name in 32 bytes, then
  // first and count. A limb has parent, list, translation at 8 and rotation at 20. In the texture
  // rows, 256 + 1 leaves the 16 texels of texture 1 ending at 273, past the 272 stored.
  const Craft crafts[] = {
      {"short", [](Blob& b) { b.resize(83); }, "host_mesh: blob missing or implausible size"},
      {"over 64 MiB", [](Blob& b) { b.resize(67108865); }, "host_mesh: blob missing or implausible size"},
      {"magic", [](Blob& b) { b[3] ^= 0x01; }, "host_mesh: bad magic"},
      {"version 2", [](Blob& b) { put32(b, 8, 2); }, "host_mesh: unsupported version"},
      {"textures", [](Blob& b) { put32(b, kCounts, 1048577); }, "host_mesh: count out of range"},
      {"poses", [](Blob& b) { put32(b, kCounts + 20, 0xFFFFFFFFu); }, "host_mesh: count out of range"},
      {"total", [](Blob& b) { put32(b, kTotal, uint32_t(b.size() + 4)); }, "host_mesh: total_size mismatch"},
      {"scale 0", [](Blob& b) { putf(b, kScale, 0.0f); }, "host_mesh: bad model_scale"},
      {"scale -1", [](Blob& b) { putf(b, kScale, -1.0f); }, "host_mesh: bad model_scale"},
      {"scale NaN", [](Blob& b) { putf(b, kScale, NAN); }, "host_mesh: bad model_scale"},
      {"scale inf", [](Blob& b) { putf(b, kScale, INFINITY); }, "host_mesh: bad model_scale"},
      {"odd offset", [](Blob& b) { put32(b, kOffsets + 4 * kLimbs, get32(b, kOffsets + 4 * kLimbs) + 2); },
       "host_mesh: section out of bounds"},
      {"past the end", [](Blob& b) { put32(b, kOffsets + 4 * kTriangles, uint32_t(b.size() - 84)); },
       "host_mesh: section out of bounds"},
      {"offset wraps", [](Blob& b) { put32(b, kOffsets + 4 * kTextures, 0xFFFFFFF0u); },
       "host_mesh: section out of bounds"},
      {"texels past", [](Blob& b) { put32(b, kTexelSize, uint32_t(b.size())); }, "host_mesh: section out of bounds"},
      {"rotations wrap",
       [](Blob& b) {
         // The offset is a multiple of 4, so alignment does not refuse it. In 32 bits 0xFFFFFFFC +
         // 8 wraps to 4, which would look like a range inside the blob.
         put32(b, kRotationOffset, 0xFFFFFFFCu);
         put32(b, kRotationSize, 8);
       },
       "host_mesh: section out of bounds"},
      {"odd texel offset", [](Blob& b) { put32(b, kTexelOffset, get32(b, kTexelOffset) + 1); },
       "host_mesh: section out of bounds"},
      {"no triangles", [](Blob& b) { put32(b, kCounts + 8, 0); }, "host_mesh: empty mesh"},
      {"no lists", [](Blob& b) { put32(b, kCounts + 12, 0); }, "host_mesh: empty mesh"},
      {"no limbs", [](Blob& b) { put32(b, kCounts + 16, 0); }, "host_mesh: empty mesh"},
      {"no materials", [](Blob& b) { put32(b, kCounts + 4, 0); }, "host_mesh: empty mesh"},
      {"width 0", [](Blob& b) { b[record(b, kTextures, 0)] = 0; }, "host_mesh: invalid texture record"},
      {"width 1025", [](Blob& b) { put32(b, record(b, kTextures, 1), 1025 | 4 << 16); },
       "host_mesh: invalid texture record"},
      {"wrap 3", [](Blob& b) { b[record(b, kTextures, 1) + 4] = 3; }, "host_mesh: invalid texture record"},
      {"mask 11", [](Blob& b) { b[record(b, kTextures, 1) + 7] = 11; }, "host_mesh: invalid texture record"},
      {"texels beyond", [](Blob& b) { put32(b, record(b, kTextures, 1) + 8, 256 + 1); },
       "host_mesh: invalid texture record"},
      {"first texel wraps", [](Blob& b) { put32(b, record(b, kTextures, 0) + 8, 0xFFFFFF00u); },
       "host_mesh: invalid texture record"},
      {"texture 2 of 2", [](Blob& b) { put32(b, record(b, kMaterials, 0) + 4, 2); },
       "host_mesh: invalid material texture"},
      {"texture -2", [](Blob& b) { put32(b, record(b, kMaterials, 1) + 4, uint32_t(-2)); },
       "host_mesh: invalid material texture"},
      {"textured without texture", [](Blob& b) { put32(b, record(b, kMaterials, 0) + 4, uint32_t(-1)); },
       "host_mesh: invalid material texture"},
      {"material 3 of 3", [](Blob& b) { put32(b, record(b, kTriangles, 3), 3); },
       "host_mesh: triangle material out of range"},
      {"x NaN", [](Blob& b) { putf(b, record(b, kTriangles, 1) + 4, NAN); }, "host_mesh: non-finite vertex"},
      {"s inf", [](Blob& b) { putf(b, record(b, kTriangles, 2) + 4 + 28 + 12, INFINITY); },
       "host_mesh: non-finite vertex"},
      {"z 1000001", [](Blob& b) { putf(b, record(b, kTriangles, 0) + 4 + 56 + 8, 1000001.0f); },
       "host_mesh: non-finite vertex"},
      {"list past", [](Blob& b) { put32(b, record(b, kLists, 1) + 36, 3); },
       "host_mesh: display list range out of bounds"},
      {"list first wraps",
       [](Blob& b) {
         // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, below the four triangles present, so a check on
         // the wrapped sum would let the range through.
         put32(b, record(b, kLists, 1) + 32, 0xFFFFFFFFu);
         put32(b, record(b, kLists, 1) + 36, 2);
       },
       "host_mesh: display list range out of bounds"},
      {"own parent", [&](Blob& b) { put32(b, limb(b, 1), 1); }, "host_mesh: invalid limb record"},
      {"parent 3 of 3", [&](Blob& b) { put32(b, limb(b, 1), 3); }, "host_mesh: invalid limb record"},
      {"parent -2", [&](Blob& b) { put32(b, limb(b, 0), uint32_t(-2)); }, "host_mesh: invalid limb record"},
      {"list 2 of 2", [&](Blob& b) { put32(b, limb(b, 2) + 4, 2); }, "host_mesh: invalid limb record"},
      {"list -2", [&](Blob& b) { put32(b, limb(b, 2) + 4, uint32_t(-2)); }, "host_mesh: invalid limb record"},
      {"translation NaN", [&](Blob& b) { putf(b, limb(b, 0) + 12, NAN); }, "host_mesh: invalid limb record"},
      {"rotation inf", [&](Blob& b) { putf(b, limb(b, 2) + 28, -INFINITY); }, "host_mesh: invalid limb record"},
      {"two limbs each other's parent",
       [&](Blob& b) {
         // Both parents are in range and neither limb is its own parent, so the record checks have
         // nothing to object to. The loop comes to light only when the limbs are put in order.
         put32(b, limb(b, 1), 2);
         put32(b, limb(b, 2), 1);
       },
       "host_mesh: limb parent cycle"},
      {"pose first 1", [](Blob& b) { put32(b, record(b, kPoses, 1) + 44, 1); }, "host_mesh: invalid pose record"},
      {"pose past", [](Blob& b) { put32(b, record(b, kPoses, 1) + 44, 12); }, "host_mesh: invalid pose record"},
      {"pose first wraps", [](Blob& b) { put32(b, record(b, kPoses, 0) + 44, 0xFFFFFFFFu); },
       "host_mesh: invalid pose record"},
      {"pose vector NaN", [](Blob& b) { putf(b, record(b, kPoses, 0) + 36, NAN); }, "host_mesh: invalid pose record"},
      {"pose rotation NaN", [](Blob& b) { putf(b, get32(b, kRotationOffset) + 4 * 13, NAN); },
       "host_mesh: non-finite pose rotation"},
  };
  for (const Craft& c : crafts) {
    // A fresh copy per row keeps one row's damage out of the next.
    Blob b = base;
    c.change(b);
    // Starts as null, so a loader that refuses without setting a message fails the string
    // comparison.
    const char* message = nullptr;
    MeshPtr m = load(b, &message);
    EXPECT_FALSE(m) << c.what;
    EXPECT_STREQ(message, c.message) << c.what;
  }
  const char* message = nullptr;
  // The size is a good one, so the null pointer alone causes the refusal. It shares its message
  // with the size checks.
  EXPECT_EQ(host_mesh_load(nullptr, base.size(), &message), nullptr);
  EXPECT_STREQ(message, "host_mesh: blob missing or implausible size");
  // Success leaves the message alone; a null message pointer is fine.
  message = "untouched";
  MeshPtr ok = load(base, &message);
  EXPECT_TRUE(ok);
  EXPECT_STREQ(message, "untouched");
  Blob bad = base;
  bad[0] = 0;
  // The first byte belongs to the magic, so the load fails and has a message to report, yet it
  // must not write through the null pointer.
  EXPECT_EQ(host_mesh_load(bad.data(), bad.size(), nullptr), nullptr);
}

// Limbs that together reference more triangles than a draw may transform.
TEST(HostMeshLoad, DrawnTriangleCap) {
  // The limit lies on a product: 1024 triangles times 4096 limbs is 4194304 and loads, while one
  // more limb gives 4195328 and is refused. The blob stores the 1024 triangles once, so its size
  // does not reveal the cost.
  for (const int limbs : {4096, 4097}) {
    BuilderPtr b(host_mesh_builder_create());
    host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b.get(), "strip");
    for (int i = 0; i < 1024; ++i) {
      // x grows with the index, so the last triangle puts the upper x bound at 1023. The limbs
      // have no translation or rotation, and so none of them moves it.
      const HostMeshVertex t[3] = {vtx(float(i), 0, 0), vtx(float(i), 1, 0), vtx(float(i), 0, 1)};
      host_mesh_builder_add_triangle(b.get(), 0, t);
    }
    host_mesh_builder_add_limb(b.get(), -1, 0, nullptr, nullptr);
    for (int i = 1; i < limbs; ++i) host_mesh_builder_add_limb(b.get(), 0, 0, nullptr, nullptr);
    // Limbs without a display list cost nothing.
    host_mesh_builder_add_limb(b.get(), 0, -1, nullptr, nullptr);
    const char* message = nullptr;
    // The builder finishes both models, since finish would record a test failure otherwise. The
    // cap is enforced by the loader.
    MeshPtr m = load(finish(b.get()), &message);
    if (limbs == 4096) {
      ASSERT_TRUE(m) << message;
      EXPECT_EQ(m->bounds_max[0], 1023.0f);
    } else {
      EXPECT_FALSE(m);
      EXPECT_STREQ(message, "host_mesh: count out of range");
    }
  }
}

// First cuts the blob at every length short of the whole, then changes one random byte at a time.
// The cuts must be refused, while a changed blob may load but must then be whole and drawable.
TEST(HostMeshLoad, EveryTruncationAndRandomByteFlips) {
  // A small texture keeps the flips on the records.
  const Blob base = small_blob(2);
  ASSERT_FALSE(base.empty());
  for (size_t n = 0; n < base.size(); ++n) {
    // Exactly sized copies, so that a read past the end is caught.
    for (const bool patch_total : {false, true}) {
      Blob cut(base.begin(), base.begin() + n);
      // With the stored total corrected, the cut blob gets past the total_size check and has to be
      // refused by a later one. Below 84 bytes the field is not there to patch.
      if (patch_total && n >= 84) put32(cut, kTotal, uint32_t(n));
      const char* message = nullptr;
      // Calls the loader directly so that a length of 0 goes in with a null pointer, as data() of
      // an empty vector is not certain to be null.
      MeshPtr m(host_mesh_load(n ? cut.data() : nullptr, n, &message));
      EXPECT_FALSE(m) << n;
      EXPECT_NE(message, nullptr) << n;
    }
  }

  // A fixed seed makes the trials repeat exactly, so a failure can be run again.
  std::mt19937 rng(59);
  int loaded = 0;
  std::vector<uint32_t> frame(32 * 32);
  // Centres the picture in the 32 x 32 frame: x = 1 at z = 5 lands on 16 + 8 / 5 = 17.6. A changed
  // vertex or translation may bring z to 0, so the drawer can be handed positions that are not
  // finite. The lambda captures nothing, which lets it convert to a plain function pointer.
  auto project = [](void*, float x, float y, float z, float* sx, float* sy) {
    *sx = 16 + 8 * x / z;
    *sy = 16 - 8 * y / z;
  };
  Blob b(base.size());
  for (int trial = 0; trial < 100000; ++trial) {
    memcpy(b.data(), base.data(), b.size());
    const size_t at = rng() % b.size();
    // The mask runs from 1 to 255 and is never 0, so the byte does change in each trial.
    b[at] ^= uint8_t(1 + rng() % 255);
    const char* message = nullptr;
    MeshPtr m = load(b, &message);
    if (!m) {
      // A refusal is a fair outcome here, provided it comes with a message.
      ASSERT_NE(message, nullptr);
      continue;
    }
    ++loaded;
    walk(*m);
    // Draws one in sixteen of the meshes that load, which bounds the time spent on drawing over
    // 100000 trials.
    if (loaded % 16 == 0) {
      HostMeshDrawParams p;
      host_mesh_draw_params_init(&p);
      p.mesh = m.get();
      p.project = project;
      p.target = frame.data();
      p.width = p.height = 32;
      // The pitch is in bytes: 32 pixels of 4 bytes.
      p.pitch = 32 * 4;
      p.samples = 2;
      // Poses 0 and 1 exist and 2 does not, so the drawer also meets an index one past the end.
      p.pose = int(rng() % 3);
      host_mesh_draw(&p);
    }
  }
  // Most flips land in vertex data and still give a model.
  EXPECT_GT(loaded, 10000);
}

// The passes the loader's order stands for, literally.
std::vector<uint32_t> reference_order(const std::vector<int>& parents, bool* complete) {
  std::vector<uint32_t> order;
  std::vector<bool> done(parents.size(), false);
  for (bool added = true; added;) {
    added = false;
    for (size_t i = 0; i < parents.size(); ++i) {
      if (!done[i] && (parents[i] < 0 || done[size_t(parents[i])])) {
        done[i] = true;
        order.push_back(uint32_t(i));
        added = true;
      }
    }
  }
  *complete = order.size() == parents.size();
  return order;
}

// Wraps a parent list in the smallest model that can carry it: one triangle, drawn by limb 0
// alone. Parents are checked when the builder finishes, so a limb may name one that is added after
// it. Loops pass the builder and are left for the loader.
Blob limb_blob(const std::vector<int>& parents) {
  BuilderPtr b(host_mesh_builder_create());
  host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b.get(), "tri");
  const HostMeshVertex t[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  host_mesh_builder_add_triangle(b.get(), 0, t);
  for (size_t i = 0; i < parents.size(); ++i)
    host_mesh_builder_add_limb(b.get(), parents[i], i == 0 ? 0 : -1, nullptr, nullptr);
  return finish(b.get());
}

// Compares the loader's order with the reference on 1000 small forests. The order must match
// exactly, so another valid order with parents first would still fail.
TEST(HostMeshLoad, LimbOrderMatchesRepeatedPassesOnRandomForests) {
  std::mt19937 rng(1959);
  int cycles = 0;
  for (int forest = 0; forest < 1000; ++forest) {
    const size_t n = 1 + rng() % 40;
    std::vector<uint32_t> perm(n);
    for (size_t i = 0; i < n; ++i) perm[i] = uint32_t(i);
    std::shuffle(perm.begin(), perm.end(), rng);
    // Each limb hangs from one that comes before it in a random order, so
    // parents sit on either side in index order.
    std::vector<int> parents(n);
    // Testing j == 0 first makes the first limb a root and also avoids a remainder by zero. After
    // that about one limb in five is a further root.
    for (size_t j = 0; j < n; ++j) parents[perm[j]] = j == 0 || rng() % 5 == 0 ? -1 : int(perm[rng() % j]);
    if (forest % 10 == 9 && n >= 2) {
      // Close a loop: a limb hangs from its own descendant (or a peer).
      const uint32_t a = perm[rng() % n], c = perm[rng() % n];
      // Making the two limbs each other's parent closes a loop whatever the rest looks like. Equal
      // picks are skipped, because a limb that is its own parent is refused with a different
      // message.
      if (a != c) parents[a] = int(c), parents[c] = int(a);
    }
    bool complete = false;
    const std::vector<uint32_t> want = reference_order(parents, &complete);
    const char* message = nullptr;
    MeshPtr m = load(limb_blob(parents), &message);
    if (!complete) {
      ++cycles;
      EXPECT_FALSE(m);
      EXPECT_STREQ(message, "host_mesh: limb parent cycle");
      continue;
    }
    ASSERT_TRUE(m) << message;
    ASSERT_EQ(m->limb_count, n);
    EXPECT_EQ(std::vector<uint32_t>(m->limb_order, m->limb_order + n), want) << "forest " << forest;
  }
  // At most 100 forests get the chance of a loop, and some miss it through equal picks or a single
  // limb, so the bound stays well below 100.
  EXPECT_GT(cycles, 50);
}

// The worst case for repeated passes: each limb hangs from the next, so a pass in index order adds
// just one. Done literally, 2^20 limbs would take about 2^40 checks, so the loader has to reach
// the same order in another way.
TEST(HostMeshLoad, ReversedChainOfAMillionLimbs) {
  // Hides the Section value of the same name within this test.
  constexpr int kLimbs = 1048576;
  std::vector<int> parents(kLimbs);
  for (int i = 0; i < kLimbs; ++i) parents[size_t(i)] = i + 1 < kLimbs ? i + 1 : -1;
  const Blob blob = limb_blob(parents);
  const char* message = nullptr;
  MeshPtr m = load(blob, &message);
  ASSERT_TRUE(m) << message;
  // Counting the misplaced limbs gives one failure in place of up to a million.
  int misplaced = 0;
  for (uint32_t k = 0; k < uint32_t(kLimbs); ++k) misplaced += m->limb_order[k] != uint32_t(kLimbs) - 1 - k;
  EXPECT_EQ(misplaced, 0);
}

// Runs one builder through accepted, shared and refused calls, then loads the result. Refused
// calls return -1 or, for triangles, 0, and take no index, as the numbers that follow show.
TEST(HostMeshBuilder, SharingNamesAndRefusals) {
  BuilderPtr b(host_mesh_builder_create());
  HostMeshBuilder* h = b.get();
  std::vector<uint32_t> texels(8 * 4, 0xFF112233u);
  EXPECT_EQ(host_mesh_builder_add_texture(h, 8, 4, 0, 2, 3, 0, texels.data()), 0);
  EXPECT_EQ(host_mesh_builder_add_texture(h, 8, 4, 0, 2, 3, 0, texels.data()), 0);  // shared
  EXPECT_EQ(host_mesh_builder_add_texture(h, 8, 4, 0, 2, 3, 1, texels.data()), 1);  // another mode
  // One changed texel, the last of 32, is enough for a new texture. The buffer is the same one as
  // before, so comparing pointers could not tell the two apart.
  texels[31] = 0;
  EXPECT_EQ(host_mesh_builder_add_texture(h, 8, 4, 0, 2, 3, 0, texels.data()), 2);  // other texels
  EXPECT_EQ(host_mesh_builder_add_texture(h, 1025, 1, 0, 0, 0, 0, texels.data()), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(h, 0, 1, 0, 0, 0, 0, texels.data()), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(h, 1, 1, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_texture_count(h), 3);

  const uint8_t red[4] = {255, 0, 0, 255};
  EXPECT_EQ(host_mesh_builder_add_material(h, kHostMeshTextured, 1, red, nullptr), 0);
  EXPECT_EQ(host_mesh_builder_add_material(h, kHostMeshTextured, 1, red, nullptr), 0);
  // Without the textured flag the texture number plays no part, so textures 1 and 2 lead to the
  // same shared material.
  EXPECT_EQ(host_mesh_builder_add_material(h, kHostMeshLit, 1, red, nullptr), 1);  // texture dropped
  EXPECT_EQ(host_mesh_builder_add_material(h, kHostMeshLit, 2, red, nullptr), 1);
  EXPECT_EQ(host_mesh_builder_add_material(h, kHostMeshTextured, 3, red, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_material(h, kHostMeshTextured, -1, red, nullptr), -1);

  const HostMeshVertex t[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  EXPECT_EQ(host_mesh_builder_add_triangle(h, 0, t), 0);  // no display list yet
  // Names are cut to 31 characters, which leaves room for a terminator in the 32-byte field.
  // Uniqueness is judged after the cut, so a different 32nd character does not help.
  const std::string long_name(40, 'a');
  EXPECT_EQ(host_mesh_builder_begin_display_list(h, long_name.c_str()), 0);
  EXPECT_EQ(host_mesh_builder_begin_display_list(h, (std::string(31, 'a') + "b").c_str()), -1);  // same 31
  EXPECT_EQ(host_mesh_builder_begin_display_list(h, ""), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(h, "arm"), 1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(h, "arm"), -1);
  EXPECT_EQ(host_mesh_builder_add_triangle(h, 2, t), 0);
  EXPECT_EQ(host_mesh_builder_add_triangle(h, -1, t), 0);
  // Goes to "arm", the list begun last. The refused second "arm" before it did not change that.
  EXPECT_EQ(host_mesh_builder_add_triangle(h, 1, t), 1);
  EXPECT_EQ(host_mesh_builder_add_limb(h, -1, 2, nullptr, nullptr), -1);
  // -1 is the only negative list number accepted and stands for a limb that draws nothing.
  EXPECT_EQ(host_mesh_builder_add_limb(h, -1, -2, nullptr, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_limb(h, -1, 1, nullptr, nullptr), 0);
  const float rot[6] = {};
  EXPECT_EQ(host_mesh_builder_add_pose(h, "p", nullptr, rot, 0), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(h, "", nullptr, rot, 1), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(h, "p", nullptr, rot, 1), 0);
  EXPECT_EQ(host_mesh_builder_add_pose(h, "p", nullptr, rot, 1), -1);
  EXPECT_EQ(host_mesh_builder_triangle_count(h), 1);
  EXPECT_EQ(host_mesh_builder_display_list_count(h), 2);
  EXPECT_EQ(host_mesh_builder_material_count(h), 2);
  EXPECT_EQ(host_mesh_builder_limb_count(h), 1);
  EXPECT_EQ(host_mesh_builder_limb_count(nullptr), 0);

  // The blob is a temporary and is gone after this statement, so the fields read below must belong
  // to the mesh itself.
  MeshPtr m = load(finish(h));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->display_lists[0].name, std::string(31, 'a'));
  // The first list got no triangles, so "arm" also starts at triangle 0.
  EXPECT_EQ(m->display_lists[1].first, 0u);
  EXPECT_EQ(m->display_lists[1].count, 1u);
  EXPECT_EQ(m->textures[2].texels[31], 0u);
  EXPECT_EQ(m->textures[1].mask_t, 1);
}

// Covers faults that show only once the model is complete. The add calls return nothing useful
// about them here, and finish has to name them.
TEST(HostMeshBuilder, FinishRefusals) {
  struct Case {
    const char* message;
    std::function<void(HostMeshBuilder*)> build;
  };
  const HostMeshVertex t[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  // Everything a mesh needs except a limb, so a case can supply the limb part or leave it out.
  auto minimal = [&](HostMeshBuilder* h) {
    host_mesh_builder_add_material(h, 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(h, "l");
    host_mesh_builder_add_triangle(h, 0, t);
  };
  const float rot[6] = {};
  const Case cases[] = {
      {"builder: empty mesh", [&](HostMeshBuilder* h) { minimal(h); }},
      {"builder: empty mesh",
       [&](HostMeshBuilder* h) {
         host_mesh_builder_add_material(h, 0, -1, nullptr, nullptr);
         host_mesh_builder_begin_display_list(h, "l");
         host_mesh_builder_add_limb(h, -1, 0, nullptr, nullptr);
       }},
      {"builder: limb parent out of range",
       [&](HostMeshBuilder* h) {
         minimal(h);
         // The first limb names index 0 as its parent, which is itself.
         host_mesh_builder_add_limb(h, 0, 0, nullptr, nullptr);
       }},
      {"builder: limb parent out of range",
       [&](HostMeshBuilder* h) {
         minimal(h);
         host_mesh_builder_add_limb(h, -1, 0, nullptr, nullptr);
         // Two limbs make 0 and 1 valid, so parent 2 is one past the end.
         host_mesh_builder_add_limb(h, 2, 0, nullptr, nullptr);
       }},
      {"builder: pose limb count mismatch",
       [&](HostMeshBuilder* h) {
         minimal(h);
         host_mesh_builder_add_limb(h, -1, 0, nullptr, nullptr);
         // The pose brings angles for two limbs to a model of one. Adding it does not settle this,
         // since more limbs could still follow.
         host_mesh_builder_add_pose(h, "two", nullptr, rot, 2);
       }},
  };
  for (const Case& c : cases) {
    BuilderPtr b(host_mesh_builder_create());
    c.build(b.get());
    // Junk values, so the checks below prove that a refusal resets both outputs. The pointer is
    // compared but not followed.
    void* blob = reinterpret_cast<void*>(1);
    size_t size = 1;
    const char* message = nullptr;
    EXPECT_EQ(host_mesh_builder_finish(b.get(), &blob, &size, &message), 0) << c.message;
    EXPECT_STREQ(message, c.message);
    EXPECT_EQ(blob, nullptr);
    EXPECT_EQ(size, 0u);
  }
  const char* message = nullptr;
  size_t size = 0;
  void* blob = nullptr;
  EXPECT_EQ(host_mesh_builder_finish(nullptr, &blob, &size, &message), 0);
  EXPECT_STREQ(message, "builder: bad arguments");
  BuilderPtr b(host_mesh_builder_create());
  EXPECT_EQ(host_mesh_builder_finish(b.get(), nullptr, &size, &message), 0);
  EXPECT_STREQ(message, "builder: bad arguments");
}

// Placement callback that edits a limb through its pointers before the matrix is made. A return of
// 0 hides the limb.
int hide_limb_one(void*, int limb, int32_t* list, float translation[3], float*) {
  if (limb == 2) *list = 7;  // no such list
  if (limb == 0) translation[0] += 100.0f;
  return limb != 1;
}

// Checks placement as root times parent times local, then a pose, then the callback. Matrices are
// three rows of four, with the translation in elements 3, 7 and 11.
TEST(HostMeshPlace, ChildIsParentTimesLocalOverridesAndPoses) {
  BuilderPtr b(host_mesh_builder_create());
  host_mesh_builder_add_material(b.get(), 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b.get(), "a");
  const HostMeshVertex t[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  host_mesh_builder_add_triangle(b.get(), 0, t);
  host_mesh_builder_begin_display_list(b.get(), "b");
  host_mesh_builder_add_triangle(b.get(), 0, t);
  // Limb 0 turns its child's offset (1, 0, 0) into (0, 1, 0), so the child lands at (1, 3, 3), and
  // the root's shift of 10 makes that (11, 3, 3).
  const float t0[3] = {1, 2, 3}, r0[3] = {0, 0, 90}, t1[3] = {1, 0, 0}, r1[3] = {90, 0, 0};
  host_mesh_builder_add_limb(b.get(), -1, 0, t0, r0);
  host_mesh_builder_add_limb(b.get(), 0, 1, t1, r1);
  host_mesh_builder_add_limb(b.get(), 1, 1, nullptr, nullptr);
  const float flat[9] = {};
  host_mesh_builder_add_pose(b.get(), "flat", nullptr, flat, 3);
  MeshPtr m = load(finish(b.get()));
  ASSERT_TRUE(m);

  // Rz(90) x Rx(90) by hand, origin (1, 2, 3) + Rz(90) (1, 0, 0), moved by the root.
  const float root[12] = {1, 0, 0, 10, 0, 1, 0, 0, 0, 0, 1, 0};
  const float want[12] = {0, 0, 1, 11, 1, 0, 0, 3, 0, 1, 0, 3};
  HostMeshPlacedLimb placed[3];
  // Pose -1 selects the limbs' own rotations.
  place_limbs(m.get(), -1, root, nullptr, nullptr, placed);
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(placed[1].matrix[k], want[k], 1e-6) << k;
  EXPECT_TRUE(placed[0].drawn && placed[1].drawn && placed[2].drawn);
  EXPECT_EQ(placed[2].display_list, 1);

  // The pose's rotations replace the limbs' own.
  place_limbs(m.get(), 0, root, nullptr, nullptr, placed);
  // With rotations at zero the child's offset stays on x: 1 + 1 + 10 = 12.
  const float flat_want[12] = {1, 0, 0, 12, 0, 1, 0, 2, 0, 0, 1, 3};
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(placed[1].matrix[k], flat_want[k], 1e-6) << k;

  // Pose 5 does not exist and the root is null, and both are accepted. Limb 0 ends at x = 1 + 100,
  // with no root shift.
  place_limbs(m.get(), 5, nullptr, hide_limb_one, nullptr, placed);
  EXPECT_TRUE(placed[0].drawn);
  EXPECT_NEAR(placed[0].matrix[3], 101.0f, 1e-6);
  EXPECT_FALSE(placed[1].drawn);  // hidden, list kept
  EXPECT_EQ(placed[1].display_list, 1);
  EXPECT_FALSE(placed[2].drawn);  // list 7 of 2
  EXPECT_EQ(placed[2].display_list, -1);

  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m.get();
  float origin[3];
  // Freshly initialised parameters use the limbs' own rotations and no root shift: the origin is
  // (1, 3), where the flat pose would give (2, 2).
  ASSERT_TRUE(host_mesh_limb_origin(&p, 1, origin));
  EXPECT_NEAR(origin[0], 1.0f, 1e-6);
  EXPECT_NEAR(origin[1], 3.0f, 1e-6);
  EXPECT_FALSE(host_mesh_limb_origin(&p, 3, origin));
}

}  // namespace
