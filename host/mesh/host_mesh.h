// Skeletal meshes for presentation code: the "N64MESHB" blob (one
// little-endian, self-contained model), a builder that writes one, a loader
// that checks one completely, and limb placement for posing.
#pragma once
#include <cstddef>
#include <cstdint>

// Material flags.
enum : uint32_t {
  kHostMeshTextured = 0x0001,
  kHostMeshVertexColour = 0x0002,
  kHostMeshLit = 0x0004,
  kHostMeshColour1Rgb = 0x0008,
  kHostMeshColour1Alpha = 0x0010,
  kHostMeshColour2Rgb = 0x0020,
  kHostMeshColour2Alpha = 0x0040,
  kHostMeshBlend = 0x0080,
  kHostMeshAlphaTest = 0x0100,
  kHostMeshCullForward = 0x0200,   // drops triangles that are not reversed
  kHostMeshCullReversed = 0x0400,  // drops reversed triangles
  kHostMeshBilinear = 0x0800,
  kHostMeshNoDepthWrite = 0x1000,
  kHostMeshNoDepthTest = 0x2000,
  kHostMeshAdditive = 0x4000,
  kHostMeshColourRamp = 0x8000,  // colour 2 at 0 to colour 1 at 1, by the shaded colour
};
enum : uint8_t { kHostMeshWrapRepeat = 0, kHostMeshWrapMirror = 1, kHostMeshWrapClamp = 2 };

constexpr uint32_t kHostMeshHeaderSize = 84;
constexpr uint32_t kHostMeshMaxBlob = 67108864;
constexpr uint32_t kHostMeshMaxCount = 1048576;
// Triangles that the drawn limbs of one model may reference in all.
constexpr uint64_t kHostMeshMaxDrawnTriangles = 4194304;

struct HostMeshTexture {
  uint16_t width, height;  // 1..1,024
  uint8_t wrap_s, wrap_t;  // kHostMeshWrap*
  uint8_t mask_s, mask_t;  // period 2^mask texels; 0: the size
  const uint32_t* texels;  // width x height, 0xAARRGGBB, rows packed
};

struct HostMeshMaterial {
  uint32_t flags;
  int32_t texture;                 // -1 for none
  uint8_t colour1[4], colour2[4];  // R, G, B, A
};

struct HostMeshVertex {
  float x, y, z;
  float s, t;         // in texels
  int8_t nx, ny, nz;  // normal x 127
  uint8_t zero;
  uint8_t r, g, b, a;
};

struct HostMeshTriangle {
  uint32_t material;
  HostMeshVertex v[3];
};

struct HostMeshDisplayList {
  char name[32];          // NUL-terminated
  uint32_t first, count;  // a run of triangles
};

struct HostMeshLimb {
  int32_t parent;        // -1 for a root
  int32_t display_list;  // -1 for none
  float translation[3];
  float rotation[3];  // degrees
};

struct HostMeshPose {
  char name[32];
  float vector[3];         // carried with the pose, unused here
  const float* rotations;  // one x, y, z triple (degrees) per limb
};

// A loaded model; read-only for callers, freed by host_mesh_free.
struct HostMesh {
  uint32_t texture_count, material_count, triangle_count, display_list_count, limb_count, pose_count;
  const HostMeshTexture* textures;
  const HostMeshMaterial* materials;
  const HostMeshTriangle* triangles;
  const HostMeshDisplayList* display_lists;
  const HostMeshLimb* limbs;
  const HostMeshPose* poses;
  const uint32_t* limb_order;  // limb indices, parents before children
  float model_scale;
  float bounds_min[3], bounds_max[3];  // bind pose
};

// A new mesh from a copy of `blob`, or null with `*message` set (when given).
HostMesh* host_mesh_load(const void* blob, size_t length, const char** message);
void host_mesh_free(HostMesh* mesh);
// Index of the first display list (pose) named `name` (32 characters
// compared), else -1.
int host_mesh_find_display_list(const HostMesh* mesh, const char* name);
int host_mesh_find_pose(const HostMesh* mesh, const char* name);
// Extent of the raw vertex positions of a display list; false for a bad
// index or an empty list.
bool host_mesh_display_list_bounds(const HostMesh* mesh, int index, float min[3], float max[3]);

// Per-limb hook while placing: may change the display list, translation and
// rotation; returns non-zero to show the limb.
typedef int (*HostMeshLimbOverride)(void* user, int limb, int32_t* display_list, float translation[3],
                                    float rotation[3]);

struct HostMeshPlacedLimb {
  float matrix[12];      // 3 x 4 row-major model-to-view
  int32_t display_list;  // -1 for none
  bool drawn;
};

// Poses the skeleton into `out` (one entry per limb, by limb index): `pose`
// outside 0..pose count - 1 takes the limbs' own rotations; `root` (3 x 4
// row-major) places the roots; `limb_override` may be null.
void place_limbs(const HostMesh* mesh, int pose, const float root[12], HostMeshLimbOverride limb_override,
                 void* override_user, HostMeshPlacedLimb* out);

// Assembles a blob. Indices returned are -1 on refusal.
struct HostMeshBuilder;
HostMeshBuilder* host_mesh_builder_create();
void host_mesh_builder_destroy(HostMeshBuilder* builder);
// Identical textures (size, modes, texels) share one index.
int host_mesh_builder_add_texture(HostMeshBuilder* builder, int width, int height, uint8_t wrap_s, uint8_t wrap_t,
                                  uint8_t mask_s, uint8_t mask_t, const uint32_t* texels);
// Colours are R, G, B, A bytes; null stores FF FF FF FF. Identical materials
// share one index.
int host_mesh_builder_add_material(HostMeshBuilder* builder, uint32_t flags, int texture, const uint8_t* colour1,
                                   const uint8_t* colour2);
// Starts a display list that takes the triangles added from now on.
int host_mesh_builder_begin_display_list(HostMeshBuilder* builder, const char* name);
int host_mesh_builder_add_triangle(HostMeshBuilder* builder, int material, const HostMeshVertex v[3]);
// Null translation or rotation reads as zeros.
int host_mesh_builder_add_limb(HostMeshBuilder* builder, int parent, int display_list, const float translation[3],
                               const float rotation[3]);
// `rotations` holds `triple_count` x, y, z triples; null vector reads as zeros.
int host_mesh_builder_add_pose(HostMeshBuilder* builder, const char* name, const float vector[3],
                               const float* rotations, int triple_count);
void host_mesh_builder_set_model_scale(HostMeshBuilder* builder, float scale);
// 1 with a new blob (free it with free()), else 0 with `*message` set.
int host_mesh_builder_finish(HostMeshBuilder* builder, void** blob, size_t* size, const char** message);
int host_mesh_builder_texture_count(const HostMeshBuilder* builder);
int host_mesh_builder_material_count(const HostMeshBuilder* builder);
int host_mesh_builder_triangle_count(const HostMeshBuilder* builder);
int host_mesh_builder_display_list_count(const HostMeshBuilder* builder);
int host_mesh_builder_limb_count(const HostMeshBuilder* builder);
