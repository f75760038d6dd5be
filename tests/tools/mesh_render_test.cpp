// mesh_render's demo model through the builder and the loader, and the
// program as a user runs it.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/mesh/host_mesh.h"
#include "tests/tools/romrun_child.h"
#include "tools/mesh_demo.h"

namespace {

// Builds the demo mesh, loads the blob back and holds each table against the demo's own vectors.
// Counts are asserted before the loops that index by them, so a table that is too short ends the
// test instead of being read past its end.
TEST(MeshRender, DemoModelSurvivesBuilderAndLoaderRecordForRecord) {
  const MeshDemo demo = mesh_demo_model();
  HostMeshBuilder* builder = host_mesh_builder_create();
  ASSERT_TRUE(mesh_demo_build(demo, builder));
  void* blob = nullptr;
  size_t size = 0;
  const char* message = nullptr;
  ASSERT_EQ(host_mesh_builder_finish(builder, &blob, &size, &message), 1) << message;
  host_mesh_builder_destroy(builder);
  HostMesh* m = host_mesh_load(blob, size, &message);
  // The blob outlived its builder and goes before the mesh is first read, so the mesh has to hold
  // its own copies; pointers into the blob would dangle from here on.
  free(blob);
  ASSERT_NE(m, nullptr) << message;

  ASSERT_EQ(m->texture_count, 1u);
  const HostMeshTexture& t = m->textures[0];
  EXPECT_EQ(t.width, demo.texture_width);
  EXPECT_EQ(t.height, demo.texture_height);
  EXPECT_EQ(t.wrap_s, demo.wrap_s);
  EXPECT_EQ(t.wrap_t, demo.wrap_t);
  EXPECT_EQ(t.mask_s, demo.mask_s);
  EXPECT_EQ(t.mask_t, demo.mask_t);
  // The texel pointer carries no length, so the demo's vector says how many to read.
  EXPECT_EQ(std::vector<uint32_t>(t.texels, t.texels + demo.texels.size()), demo.texels);

  ASSERT_EQ(m->material_count, demo.materials.size());
  // memcmp compares bytes, not values: 0.0f and -0.0f would count as different.
  for (size_t i = 0; i < demo.materials.size(); ++i)
    EXPECT_EQ(memcmp(&m->materials[i], &demo.materials[i], sizeof(HostMeshMaterial)), 0) << "material " << i;

  ASSERT_EQ(m->display_list_count, demo.lists.size());
  // Lists lie back to back in one triangle array, so each starts where the one before ended: lists
  // of 12 and 4 triangles would have to start at 0 and 12.
  uint32_t first = 0;
  for (size_t l = 0; l < demo.lists.size(); ++l) {
    const HostMeshDisplayList& list = m->display_lists[l];
    EXPECT_STREQ(list.name, demo.lists[l].name);
    EXPECT_EQ(list.first, first);
    ASSERT_EQ(list.count, demo.lists[l].triangles.size());
    for (uint32_t k = 0; k < list.count; ++k)
      EXPECT_EQ(memcmp(&m->triangles[first + k], &demo.lists[l].triangles[k], sizeof(HostMeshTriangle)), 0)
          << demo.lists[l].name << " triangle " << k;
    first += list.count;
  }
  // After the loop `first` is the sum of the list counts, so this rules out triangles that belong
  // to no list.
  EXPECT_EQ(m->triangle_count, first);

  ASSERT_EQ(m->limb_count, demo.limbs.size());
  for (size_t i = 0; i < demo.limbs.size(); ++i)
    EXPECT_EQ(memcmp(&m->limbs[i], &demo.limbs[i], sizeof(HostMeshLimb)), 0) << "limb " << i;

  ASSERT_EQ(m->pose_count, demo.poses.size());
  for (size_t i = 0; i < demo.poses.size(); ++i) {
    const HostMeshPose& p = m->poses[i];
    EXPECT_STREQ(p.name, demo.poses[i].name);
    EXPECT_EQ(memcmp(p.vector, demo.poses[i].vector, sizeof p.vector), 0);
    // Three floats for each limb; limb_count was checked against the demo above, so the range has
    // the intended length.
    EXPECT_EQ(std::vector<float>(p.rotations, p.rotations + 3 * m->limb_count), demo.poses[i].rotations);
  }
  EXPECT_EQ(m->model_scale, 1.0f);
  host_mesh_free(m);
}

struct Png {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

// Asks for three channels whatever the file holds. A file that cannot be read gives an empty rgb,
// and freeing the null pointer then does nothing.
Png read_png(const std::string& path) {
  Png png;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &png.w, &png.h, &channels, 3);
  if (data) png.rgb.assign(data, data + size_t(png.w) * png.h * 3);
  stbi_image_free(data);
  return png;
}

// The first run writes the blob and a picture, the second draws from that blob, so equal pictures
// show that the file carries what the renderer needs.
TEST(MeshRender, BlobRoundTripPosesAndABadBlob) {
  using romrun_child::run_program;
  using romrun_child::scratch;
  const std::string bin = scratch("mesh.bin"), a = scratch("mesh_a.png"), b = scratch("mesh_b.png"),
                    w = scratch("mesh_w.png");
  auto r = run_program(GORVASH_MESH_RENDER_PATH, {"--blob-out", bin, "--out", a});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run_program(GORVASH_MESH_RENDER_PATH, {"--blob", bin, "--out", b});
  ASSERT_EQ(r.code, 0) << r.err;
  r = run_program(GORVASH_MESH_RENDER_PATH, {"--pose", "wave", "--out", w});
  ASSERT_EQ(r.code, 0) << r.err;
  const Png pa = read_png(a), pb = read_png(b), pw = read_png(w);
  ASSERT_EQ(pa.w, 640);
  ASSERT_EQ(pa.h, 480);
  EXPECT_EQ(pa.rgb, pb.rgb);
  // The wave tilts the pyramid on top of the cube: the picture changes, but
  // not from row 300 down, where only the cube's sides are.
  ASSERT_EQ(pw.rgb.size(), pa.rgb.size());
  // Byte offset of row 300: 300 * 640 * 3 = 576000. The size check above makes it valid in both
  // pictures.
  const size_t split = size_t(300) * 640 * 3;
  EXPECT_NE(std::vector<uint8_t>(pa.rgb.begin(), pa.rgb.begin() + split),
            std::vector<uint8_t>(pw.rgb.begin(), pw.rgb.begin() + split));
  EXPECT_EQ(std::vector<uint8_t>(pa.rgb.begin() + split, pa.rgb.end()),
            std::vector<uint8_t>(pw.rgb.begin() + split, pw.rgb.end()));
  // The cube is there: its front corner's column is not background.
  EXPECT_NE(pa.rgb[(size_t(400) * 640 + 300) * 3], pa.rgb[0]);

  std::string bytes = romrun_child::slurp(bin);
  ASSERT_GT(bytes.size(), 84u);
  // One changed byte leaves the length and the rest as they were, so the refusal can only come
  // from the magic.
  bytes[0] = 'X';
  romrun_child::write_image("mesh.bin", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  r = run_program(GORVASH_MESH_RENDER_PATH, {"--blob", bin, "--out", b});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "host_mesh: bad magic\n");
  // Exit code 1 stands for a blob or pose that cannot be used, 2 for an option value that is
  // refused.
  r = run_program(GORVASH_MESH_RENDER_PATH, {"--pose", "jump"});
  EXPECT_EQ(r.code, 1);
  r = run_program(GORVASH_MESH_RENDER_PATH, {"--samples", "0"});
  EXPECT_EQ(r.code, 2);
  for (const std::string& f : {bin, a, b, w}) unlink(f.c_str());
}

}  // namespace
