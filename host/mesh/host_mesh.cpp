/*
 * Loads a little-endian binary model into one owned mesh, places its limbs in space for drawing,
 * and builds such binaries from parts. Loading checks the header, then each table in turn, then
 * orders the limbs and measures the bind pose; the first error drops the whole mesh. Placing walks
 * the limbs parents first, so each matrix is its parent's times its own. The builder collects
 * records in growing arrays, and finish lays them out in the same record sizes the loader reads,
 * so reader and writer must change together. A failed allocation in the builder is remembered and
 * makes finish refuse.
 */
#include "host/mesh/host_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr float kDegrees = 0.017453292f;
// Sizes in the file, not sizeof of the structs. A triangle is 4 bytes of material plus three
// vertices of 28, which makes 88; a limb is two 32-bit indices and six floats, which makes 32.
constexpr size_t kTextureRecord = 12, kMaterialRecord = 16, kTriangleRecord = 88, kListRecord = 40, kLimbRecord = 32,
                 kPoseRecord = 48;
// Eight characters without a terminator, so it is compared and written by length.
constexpr char kMagic[8] = {'N', '6', '4', 'M', 'E', 'S', 'H', 'B'};

// Reading byte by byte gives the same value on any host byte order and needs no alignment.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
float rdf(const uint8_t* p) {
  const uint32_t bits = rd32(p);
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// The size limit refuses values that are finite but absurdly large; isfinite also rejects NaN.
bool vertex_float_ok(float v) { return std::isfinite(v) && std::fabs(v) <= 1000000.0f; }

// Owns everything the public part points at: one block holds the records,
// the limb order, the texels and the rotations.
struct HostMeshOwned : HostMesh {
  // Sole owner of the memory; the pointers below and the public ones point into it and die with
  // it.
  std::unique_ptr<uint8_t[]> block;
  // The loader writes through these; allocate() stores the same addresses in the public pointers.
  HostMeshTexture* texture_store = nullptr;
  HostMeshMaterial* material_store = nullptr;
  HostMeshTriangle* triangle_store = nullptr;
  HostMeshDisplayList* list_store = nullptr;
  HostMeshLimb* limb_store = nullptr;
  HostMeshPose* pose_store = nullptr;
  uint32_t* order_store = nullptr;
  uint32_t* texels = nullptr;
  float* rotations = nullptr;
  // Counted in elements, not bytes. The texture and pose records are checked against these.
  size_t texel_count = 0, rotation_count = 0;

  // Lays out the block; throws std::bad_alloc when it cannot be had.
  void allocate(size_t texels_wanted, size_t rotations_wanted) {
    size_t at = 0;
    // Reserves a section and rounds its size up to 8, so the next one starts aligned: 20 bytes
    // take 24.
    auto take = [&](size_t bytes) {
      const size_t start = at;
      at += (bytes + 7) & ~size_t(7);
      return start;
    };
    // Reads the record counts, so they must be set before allocate() is called. The contents stay
    // uninitialised until the loader fills them.
    const size_t t = take(sizeof(HostMeshTexture) * texture_count), m = take(sizeof(HostMeshMaterial) * material_count),
                 tr = take(sizeof(HostMeshTriangle) * triangle_count),
                 l = take(sizeof(HostMeshDisplayList) * display_list_count),
                 li = take(sizeof(HostMeshLimb) * limb_count), po = take(sizeof(HostMeshPose) * pose_count),
                 o = take(sizeof(uint32_t) * limb_count), tx = take(sizeof(uint32_t) * texels_wanted),
                 r = take(sizeof(float) * rotations_wanted);
    block.reset(new uint8_t[at ? at : 1]);
    uint8_t* base = block.get();
    textures = texture_store = reinterpret_cast<HostMeshTexture*>(base + t);
    materials = material_store = reinterpret_cast<HostMeshMaterial*>(base + m);
    triangles = triangle_store = reinterpret_cast<HostMeshTriangle*>(base + tr);
    display_lists = list_store = reinterpret_cast<HostMeshDisplayList*>(base + l);
    limbs = limb_store = reinterpret_cast<HostMeshLimb*>(base + li);
    poses = pose_store = reinterpret_cast<HostMeshPose*>(base + po);
    limb_order = order_store = reinterpret_cast<uint32_t*>(base + o);
    texels = reinterpret_cast<uint32_t*>(base + tx);
    rotations = reinterpret_cast<float*>(base + r);
    texel_count = texels_wanted;
    rotation_count = rotations_wanted;
  }
};

void identity(float m[12]) {
  // Three rows of four: the rotation in the first three columns, the translation at 3, 7 and 11.
  static const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  memcpy(m, kIdentity, sizeof kIdentity);
}

// out = a x b for 3 x 4 affine matrices; out may not alias.
void affine_mul(const float a[12], const float b[12], float out[12]) {
  for (int r = 0; r < 3; ++r) {
    const float* ar = a + 4 * r;
    for (int c = 0; c < 4; ++c) out[4 * r + c] = ar[0] * b[c] + ar[1] * b[4 + c] + ar[2] * b[8 + c];
    // The missing fourth row counts as 0 0 0 1, so only the last column takes a's own translation:
    // with no rotation, offsets 5 and 2 add to 7.
    out[4 * r + 3] += ar[3];
  }
}

// T(t) x Rz x Ry x Rx, angles in degrees.
void local_matrix(const float t[3], const float r[3], float m[12]) {
  // The x rotation acts first on a point and the translation last. With r = {0, 0, 90}, m[0] is
  // about 0 and m[4] is 1, so the point (1, 0, 0) turns to (0, 1, 0).
  const float sx = std::sin(r[0] * kDegrees), cx = std::cos(r[0] * kDegrees);
  const float sy = std::sin(r[1] * kDegrees), cy = std::cos(r[1] * kDegrees);
  const float sz = std::sin(r[2] * kDegrees), cz = std::cos(r[2] * kDegrees);
  m[0] = cz * cy;
  m[1] = cz * sy * sx - sz * cx;
  m[2] = cz * sy * cx + sz * sx;
  m[3] = t[0];
  m[4] = sz * cy;
  m[5] = sz * sy * sx + cz * cx;
  m[6] = sz * sy * cx - cz * sx;
  m[7] = t[1];
  m[8] = -sy;
  m[9] = cy * sx;
  m[10] = cy * cx;
  m[11] = t[2];
}

// Parents before children, in the order repeated passes over the limbs in
// index order would append them: a limb lands in its parent's pass, or the
// next one when the parent comes later in index order.
const char* order_limbs(const HostMeshLimb* limbs, size_t n, uint32_t* order) {
  // Marks outside the range of real pass numbers. Visiting means the limb is on the chain being
  // climbed right now.
  constexpr uint32_t kUnknown = 0xFFFFFFFFu, kVisiting = 0xFFFFFFFEu;
  // Passes, then the walk up a chain, then the start of each pass in `order`.
  std::unique_ptr<uint32_t[]> scratch(new uint32_t[3 * n + 2]);
  // The start part needs max_pass + 2 entries. max_pass is at most n - 1, so the n + 2 left after
  // the first two parts are enough.
  uint32_t* pass = scratch.get();
  uint32_t* chain = pass + n;
  uint32_t* start = chain + n;
  std::fill(pass, pass + n, kUnknown);
  size_t depth = 0;
  uint32_t max_pass = 0;
  bool any_root = false;
  for (size_t i = 0; i < n; ++i) {
    uint32_t j = static_cast<uint32_t>(i);
    // Climbs until it meets a root or a limb whose pass is known. Results are kept, so each limb
    // is climbed through once, however deep the tree.
    while (pass[j] == kUnknown) {
      const int32_t parent = limbs[j].parent;
      if (parent < 0) {
        pass[j] = 0;
        any_root = true;
        break;
      }
      pass[j] = kVisiting;
      chain[depth++] = j;
      j = static_cast<uint32_t>(parent);
    }
    // Meeting a limb of the chain in progress means the parents loop back on themselves.
    if (pass[j] == kVisiting) return "host_mesh: limb parent cycle";
    while (depth > 0) {
      const uint32_t k = chain[--depth];
      const uint32_t p = static_cast<uint32_t>(limbs[k].parent);
      // Unwinds from the nearest known ancestor down. Only a parent with a higher index costs a
      // pass: parents {2, -1, 1} give passes {1, 0, 0} and the order 1, 2, 0.
      pass[k] = pass[p] + (p > k ? 1u : 0u);
      if (pass[k] > max_pass) max_pass = pass[k];
    }
  }
  if (!any_root) return "host_mesh: no root limb";
  // Counting sort by pass keeps index order within a pass.
  std::fill(start, start + size_t(max_pass) + 2, 0u);
  // Counting one slot further on makes the running sum leave the first place of pass p in
  // start[p]. For passes {1, 0, 0} that is 0 and 2.
  for (size_t i = 0; i < n; ++i) ++start[pass[i] + 1];
  for (size_t p = 1; p < size_t(max_pass) + 2; ++p) start[p] += start[p - 1];
  for (size_t i = 0; i < n; ++i) order[start[pass[i]]++] = static_cast<uint32_t>(i);
  return nullptr;
}

// Bind-pose bounds: every vertex of the drawn limbs' display lists after
// their limb transforms; all 0 without one.
const char* host_mesh_internal_bind_bounds(HostMeshOwned* mesh) {
  // A list shared by several limbs counts once for each, because it is transformed that often. The
  // sum is 64-bit so it cannot wrap under the limit.
  uint64_t referenced = 0;
  for (uint32_t i = 0; i < mesh->limb_count; ++i)
    if (mesh->limbs[i].display_list >= 0) referenced += mesh->list_store[size_t(mesh->limbs[i].display_list)].count;
  // Every referenced triangle is transformed here and in each draw.
  if (referenced > kHostMeshMaxDrawnTriangles) return "host_mesh: count out of range";
  std::unique_ptr<HostMeshPlacedLimb[]> placed(new HostMeshPlacedLimb[mesh->limb_count]);
  float root[12];
  identity(root);
  // Pose -1 and no override place the limbs with their own rotations under an identity root.
  place_limbs(mesh, -1, root, nullptr, nullptr, placed.get());
  // Inverted infinities let the first real vertex set both ends.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  for (uint32_t i = 0; i < mesh->limb_count; ++i) {
    const HostMeshPlacedLimb& p = placed[i];
    if (!p.drawn) continue;
    const HostMeshDisplayList& list = mesh->list_store[size_t(p.display_list)];
    const float* m = p.matrix;
    const HostMeshTriangle* tri = mesh->triangle_store + list.first;
    for (uint32_t t = 0; t < list.count; ++t) {
      for (const HostMeshVertex& v : tri[t].v) {
        // A NaN from a far-flung limb chain widens nothing.
        const float q[3] = {m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3], m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7],
                            m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11]};
        lo[0] = q[0] < lo[0] ? q[0] : lo[0];
        lo[1] = q[1] < lo[1] ? q[1] : lo[1];
        lo[2] = q[2] < lo[2] ? q[2] : lo[2];
        hi[0] = q[0] > hi[0] ? q[0] : hi[0];
        hi[1] = q[1] > hi[1] ? q[1] : hi[1];
        hi[2] = q[2] > hi[2] ? q[2] : hi[2];
      }
    }
    any = any || list.count > 0;
  }
  for (int r = 0; r < 3; ++r) {
    mesh->bounds_min[r] = any ? lo[r] : 0.0f;
    mesh->bounds_max[r] = any ? hi[r] : 0.0f;
  }
  return nullptr;
}

// Returns null on success or a static error text, leaving the mesh half filled for the caller to
// delete. The caller must have checked that the header is there, since fields up to byte 83 are
// read without a length test.
const char* load_into(HostMeshOwned* mesh, const uint8_t* b, size_t length) {
  if (memcmp(b, kMagic, 8) != 0) return "host_mesh: bad magic";
  if (rd32(b + 8) != 1) return "host_mesh: unsupported version";
  uint32_t counts[6];
  for (int i = 0; i < 6; ++i) {
    counts[i] = rd32(b + 12 + 4 * i);
    if (counts[i] > kHostMeshMaxCount) return "host_mesh: count out of range";
  }
  // The stored size must match exactly, so a cut or padded blob is refused.
  if (rd32(b + 80) != length) return "host_mesh: total_size mismatch";
  const float scale = rdf(b + 36);
  if (!std::isfinite(scale) || !(scale > 0.0f)) return "host_mesh: bad model_scale";
  // Set before allocate(), which sizes the block from these counts.
  mesh->texture_count = counts[0];
  mesh->material_count = counts[1];
  mesh->triangle_count = counts[2];
  mesh->display_list_count = counts[3];
  mesh->limb_count = counts[4];
  mesh->pose_count = counts[5];
  mesh->model_scale = scale;

  // Sums in 64 bits: 32-bit offsets plus sizes must not wrap back inside.
  static const size_t kRecord[6] = {kTextureRecord, kMaterialRecord, kTriangleRecord,
                                    kListRecord,    kLimbRecord,     kPoseRecord};
  uint32_t offsets[6];
  for (int i = 0; i < 6; ++i) {
    offsets[i] = rd32(b + 40 + 4 * i);
    if (offsets[i] % 4 != 0 || uint64_t(offsets[i]) + uint64_t(counts[i]) * kRecord[i] > length)
      return "host_mesh: section out of bounds";
  }
  const uint32_t texel_offset = rd32(b + 64), texel_size = rd32(b + 68);
  const uint32_t rotation_offset = rd32(b + 72), rotation_size = rd32(b + 76);
  if (texel_offset % 4 != 0 || uint64_t(texel_offset) + texel_size > length || rotation_offset % 4 != 0 ||
      uint64_t(rotation_offset) + rotation_size > length)
    return "host_mesh: section out of bounds";
  // Textures and poses may be absent; triangles, lists, limbs and materials may not.
  if (counts[2] == 0 || counts[3] == 0) return "host_mesh: empty mesh";
  if (counts[4] == 0 || counts[1] == 0) return "host_mesh: empty mesh";

  // Only whole triples of rotations are kept: 28 bytes give 2 triples, so 6 floats.
  mesh->allocate(texel_size / 4, size_t(rotation_size / 12) * 3);
  for (size_t i = 0; i < mesh->texel_count; ++i) mesh->texels[i] = rd32(b + texel_offset + 4 * i);
  for (size_t i = 0; i < mesh->rotation_count; ++i) mesh->rotations[i] = rdf(b + rotation_offset + 4 * i);

  for (uint32_t i = 0; i < counts[0]; ++i) {
    const uint8_t* p = b + offsets[0] + kTextureRecord * i;
    HostMeshTexture& t = mesh->texture_store[i];
    t.width = rd16(p);
    t.height = rd16(p + 2);
    t.wrap_s = p[4];
    t.wrap_t = p[5];
    t.mask_s = p[6];
    t.mask_t = p[7];
    // An index into the texel array, not a byte offset. A 64 x 32 texture at 100 needs at least
    // 2148 texels in the mesh.
    const uint32_t first = rd32(p + 8);
    if (t.width < 1 || t.width > 1024 || t.height < 1 || t.height > 1024 || t.wrap_s > 2 || t.wrap_t > 2 ||
        t.mask_s > 10 || t.mask_t > 10 || uint64_t(first) + uint64_t(t.width) * t.height > mesh->texel_count)
      return "host_mesh: invalid texture record";
    t.texels = mesh->texels + first;
  }

  for (uint32_t i = 0; i < counts[1]; ++i) {
    const uint8_t* p = b + offsets[1] + kMaterialRecord * i;
    HostMeshMaterial& m = mesh->material_store[i];
    m.flags = rd32(p);
    m.texture = static_cast<int32_t>(rd32(p + 4));
    memcpy(m.colour1, p + 8, 4);
    memcpy(m.colour2, p + 12, 4);
    // -1 stands for no texture and is refused only on a material flagged as textured. The 64-bit
    // cast keeps -1 from being compared as a huge unsigned number.
    if (m.texture < -1 || m.texture >= int64_t(counts[0]) || ((m.flags & kHostMeshTextured) && m.texture == -1))
      return "host_mesh: invalid material texture";
  }

  for (uint32_t i = 0; i < counts[2]; ++i) {
    const uint8_t* p = b + offsets[2] + kTriangleRecord * i;
    HostMeshTriangle& t = mesh->triangle_store[i];
    t.material = rd32(p);
    // Checked once here, so the stored index can be used directly on the material table.
    if (t.material >= counts[1]) return "host_mesh: triangle material out of range";
    for (int k = 0; k < 3; ++k) {
      // After the material come three 28-byte vertices: five floats, three normal bytes, one
      // filler and four colour bytes. The last one starts at byte 60 and ends the record at 88.
      const uint8_t* q = p + 4 + 28 * k;
      HostMeshVertex& v = t.v[k];
      v.x = rdf(q);
      v.y = rdf(q + 4);
      v.z = rdf(q + 8);
      v.s = rdf(q + 12);
      v.t = rdf(q + 16);
      // Normals are signed bytes, so 0x81 becomes -127.
      v.nx = static_cast<int8_t>(q[20]);
      v.ny = static_cast<int8_t>(q[21]);
      v.nz = static_cast<int8_t>(q[22]);
      // The filler byte of the file is ignored, whatever it holds.
      v.zero = 0;
      v.r = q[24];
      v.g = q[25];
      v.b = q[26];
      v.a = q[27];
      if (!vertex_float_ok(v.x) || !vertex_float_ok(v.y) || !vertex_float_ok(v.z) || !vertex_float_ok(v.s) ||
          !vertex_float_ok(v.t))
        return "host_mesh: non-finite vertex";
    }
  }

  for (uint32_t i = 0; i < counts[3]; ++i) {
    const uint8_t* p = b + offsets[3] + kListRecord * i;
    HostMeshDisplayList& l = mesh->list_store[i];
    memcpy(l.name, p, 32);
    // Forces an end, so a name is at most 31 characters even when the file fills all 32 bytes.
    l.name[31] = 0;
    l.first = rd32(p + 32);
    l.count = rd32(p + 36);
    // Summed in 64 bits so that a large first cannot wrap back into range. An empty list may start
    // right at the end of the table.
    if (uint64_t(l.first) + l.count > counts[2]) return "host_mesh: display list range out of bounds";
  }

  for (uint32_t i = 0; i < counts[4]; ++i) {
    const uint8_t* p = b + offsets[4] + kLimbRecord * i;
    HostMeshLimb& l = mesh->limb_store[i];
    l.parent = static_cast<int32_t>(rd32(p));
    l.display_list = static_cast<int32_t>(rd32(p + 4));
    // Gathers the check over all six floats, so one test below can refuse the record.
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      l.translation[k] = rdf(p + 8 + 4 * k);
      l.rotation[k] = rdf(p + 20 + 4 * k);
      finite = finite && std::isfinite(l.translation[k]) && std::isfinite(l.rotation[k]);
    }
    // A parent of -1 makes a root. Here a limb is only refused as its own parent; longer loops are
    // found by order_limbs.
    if (l.parent < -1 || l.parent >= int64_t(counts[4]) || l.parent == int64_t(i) || l.display_list < -1 ||
        l.display_list >= int64_t(counts[3]) || !finite)
      return "host_mesh: invalid limb record";
  }

  // Must follow the loop above, since it uses parents as indices without checking them, and come
  // before the bounds, which need the order.
  if (const char* error = order_limbs(mesh->limb_store, counts[4], mesh->order_store)) return error;

  for (uint32_t i = 0; i < counts[5]; ++i) {
    const uint8_t* p = b + offsets[5] + kPoseRecord * i;
    HostMeshPose& pose = mesh->pose_store[i];
    memcpy(pose.name, p, 32);
    pose.name[31] = 0;
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      pose.vector[k] = rdf(p + 32 + 4 * k);
      finite = finite && std::isfinite(pose.vector[k]);
    }
    // Counted in floats and must start a triple. With 20 limbs a pose starting at 60 needs 120
    // floats in the array.
    const uint32_t first = rd32(p + 44);
    if (first % 3 != 0 || uint64_t(first) + 3 * uint64_t(counts[4]) > mesh->rotation_count || !finite)
      return "host_mesh: invalid pose record";
    // Points into the shared rotation array instead of copying, one triple per limb in index
    // order.
    pose.rotations = mesh->rotations + first;
    for (size_t k = 0; k < 3 * size_t(counts[4]); ++k)
      if (!std::isfinite(pose.rotations[k])) return "host_mesh: non-finite pose rotation";
  }

  // Runs last because it reads limbs, order, lists and triangles.
  return host_mesh_internal_bind_bounds(mesh);
}

}  // namespace

// Returns a new mesh to release with host_mesh_free, or null with a static text in *message, which
// is left alone on success. Everything is copied out of the blob, so it need not outlive the call.
HostMesh* host_mesh_load(const void* blob, size_t length, const char** message) {
  const char* error = nullptr;
  HostMeshOwned* mesh = nullptr;
  // Guarantees the full header before load_into reads it.
  if (!blob || length < kHostMeshHeaderSize || length > kHostMeshMaxBlob) {
    error = "host_mesh: blob missing or implausible size";
  } else {
    try {
      mesh = new HostMeshOwned();
      error = load_into(mesh, static_cast<const uint8_t*>(blob), length);
    } catch (const std::bad_alloc&) {
      // Catches failures of the mesh itself, its block and the scratch arrays used while loading.
      error = "host_mesh: out of memory";
    }
  }
  if (error) {
    // Also fine when no mesh was made yet, since deleting null does nothing.
    delete mesh;
    if (message) *message = error;
    return nullptr;
  }
  return mesh;
}

// The cast holds only for meshes made by host_mesh_load, which are really HostMeshOwned. Null is
// accepted.
void host_mesh_free(HostMesh* mesh) { delete static_cast<HostMeshOwned*>(mesh); }

// Returns the first match or -1. Stored names end within 31 characters, so a longer name finds
// nothing, even where the builder cut that same name to fit.
int host_mesh_find_display_list(const HostMesh* mesh, const char* name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->display_list_count; ++i)
    if (strncmp(mesh->display_lists[i].name, name, 32) == 0) return int(i);
  return -1;
}

// Same matching rules as for display lists.
int host_mesh_find_pose(const HostMesh* mesh, const char* name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->pose_count; ++i)
    if (strncmp(mesh->poses[i].name, name, 32) == 0) return int(i);
  return -1;
}

// Bounds of the raw vertices, before any limb transform, unlike the mesh's own bounds. An empty
// list returns false and leaves min and max untouched.
bool host_mesh_display_list_bounds(const HostMesh* mesh, int index, float min[3], float max[3]) {
  if (!mesh || !min || !max || index < 0 || uint32_t(index) >= mesh->display_list_count) return false;
  const HostMeshDisplayList& list = mesh->display_lists[index];
  if (list.count == 0) return false;
  for (int r = 0; r < 3; ++r) {
    min[r] = INFINITY;
    max[r] = -INFINITY;
  }
  for (uint32_t t = list.first; t < list.first + list.count; ++t) {
    for (const HostMeshVertex& v : mesh->triangles[t].v) {
      const float q[3] = {v.x, v.y, v.z};
      for (int r = 0; r < 3; ++r) {
        min[r] = std::fmin(min[r], q[r]);
        max[r] = std::fmax(max[r], q[r]);
      }
    }
  }
  return true;
}

// Writes one entry per limb at the limb's own index, so out needs limb_count entries. A null root
// counts as identity.
void place_limbs(const HostMesh* mesh, int pose, const float root[12], HostMeshLimbOverride limb_override,
                 void* override_user, HostMeshPlacedLimb* out) {
  if (!mesh || !out) return;
  float identity_root[12];
  if (!root) {
    identity(identity_root);
    root = identity_root;
  }
  // A pose number out of range, such as -1, falls back to the limbs' own rotations.
  const float* pose_rotations = pose >= 0 && uint32_t(pose) < mesh->pose_count ? mesh->poses[pose].rotations : nullptr;
  for (uint32_t k = 0; k < mesh->limb_count; ++k) {
    // Parents come first in this order, so out[limb.parent] is already filled when a child reads
    // it.
    const uint32_t i = mesh->limb_order[k];
    const HostMeshLimb& limb = mesh->limbs[i];
    float translation[3], rotation[3];
    memcpy(translation, limb.translation, sizeof translation);
    // A pose replaces rotations only; the translation stays the limb's.
    memcpy(rotation, pose_rotations ? pose_rotations + 3 * size_t(i) : limb.rotation, sizeof rotation);
    int32_t list = limb.display_list;
    bool shown = true;
    // The callback gets local copies, so its changes last for this placement only. Returning 0
    // hides the limb, but its matrix is still computed and its children still follow it.
    if (limb_override) shown = limb_override(override_user, int(i), &list, translation, rotation) != 0;
    // Checked after the callback, which may have set any number; a bad one turns into no list.
    if (list < -1 || list >= int64_t(mesh->display_list_count)) list = -1;
    float local[12];
    local_matrix(translation, rotation, local);
    const float* parent = limb.parent >= 0 ? out[limb.parent].matrix : root;
    affine_mul(parent, local, out[i].matrix);
    out[i].display_list = list;
    out[i].drawn = list >= 0 && shown;
  }
}

// ---- builder

struct HostMeshBuilder {
  struct Texture {
    uint16_t width, height;
    // The two wrap bytes and then the two mask bytes, in file order, so they are compared and
    // written as one piece.
    uint8_t modes[4];
    // Index of the first texel in the array shared by all textures.
    uint32_t first;
  };
  struct Pose {
    char name[32];
    float vector[3];
    // first counts floats and triples counts limbs, so the pose covers 3 * triples floats.
    size_t first, triples;
  };
  std::vector<Texture> textures;
  std::vector<HostMeshMaterial> materials;
  std::vector<HostMeshTriangle> triangles;
  std::vector<HostMeshDisplayList> lists;
  std::vector<HostMeshLimb> limbs;
  std::vector<Pose> poses;
  std::vector<uint32_t> texels;
  std::vector<float> rotations;
  // The list that new triangles go to; -1 until one is begun.
  int current_list = -1;
  float model_scale = 1.0f;
  // Set by any failed allocation and not cleared again: a piece may be missing, so finish refuses
  // the model.
  bool failed = false;
};

namespace {

// Copies at most 31 characters; false for a missing or empty name.
bool cut_name(const char* name, char out[32]) {
  if (!name || !name[0]) return false;
  // The zero fill gives equal names equal bytes throughout, which name_taken relies on, and leaves
  // a terminator after 31 characters.
  memset(out, 0, 32);
  memcpy(out, name, strnlen(name, 31));
  return true;
}

template <typename T>
bool name_taken(const std::vector<T>& records, const char name[32]) {
  // Compares cut names, so two names that differ only after the 31st character count as the same.
  for (const T& r : records)
    if (memcmp(r.name, name, 32) == 0) return true;
  return false;
}

// Little-endian writer over a buffer sized in advance.
struct BlobWriter {
  // Writes without a bounds check; at lets finish compare the bytes written with the size it
  // computed.
  uint8_t* p;
  size_t at = 0;
  void u8(uint8_t v) { p[at++] = v; }
  void u16(uint16_t v) {
    u8(uint8_t(v));
    u8(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i)));
  }
  void f32(float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    u32(bits);
  }
  void bytes(const void* data, size_t n) {
    memcpy(p + at, data, n);
    at += n;
  }
};

}  // namespace

// Returns null only when the builder itself cannot be allocated. If a reserve fails, the builder
// is returned marked as failed and the error shows at finish.
HostMeshBuilder* host_mesh_builder_create() {
  HostMeshBuilder* builder = new (std::nothrow) HostMeshBuilder();
  if (!builder) return nullptr;
  try {
    builder->textures.reserve(16);
    builder->materials.reserve(16);
    builder->triangles.reserve(16);
    builder->lists.reserve(16);
    builder->limbs.reserve(16);
    builder->poses.reserve(16);
    builder->texels.reserve(16);
    builder->rotations.reserve(16);
  } catch (const std::bad_alloc&) {
    builder->failed = true;
  }
  return builder;
}

void host_mesh_builder_destroy(HostMeshBuilder* builder) { delete builder; }

// Returns the index of the texture, or -1. One equal in size, modes and texels is reused, so the
// same index may come back for several calls.
int host_mesh_builder_add_texture(HostMeshBuilder* builder, int width, int height, uint8_t wrap_s, uint8_t wrap_t,
                                  uint8_t mask_s, uint8_t mask_t, const uint32_t* texels) {
  if (!builder || !texels || width < 1 || width > 1024 || height < 1 || height > 1024) return -1;
  const size_t n = size_t(width) * size_t(height);
  const uint8_t modes[4] = {wrap_s, wrap_t, mask_s, mask_t};
  for (size_t i = 0; i < builder->textures.size(); ++i) {
    const HostMeshBuilder::Texture& t = builder->textures[i];
    // The sizes are compared first, so the texel compare stays within the stored texture.
    if (t.width == width && t.height == height && memcmp(t.modes, modes, 4) == 0 &&
        memcmp(builder->texels.data() + t.first, texels, n * 4) == 0)
      return int(i);
  }
  try {
    HostMeshBuilder::Texture t{
        uint16_t(width), uint16_t(height), {wrap_s, wrap_t, mask_s, mask_t}, uint32_t(builder->texels.size())};
    builder->textures.push_back(t);
    try {
      builder->texels.insert(builder->texels.end(), texels, texels + n);
    } catch (const std::bad_alloc&) {
      // Takes the record back when its texels did not fit, so no record points at texels that are
      // not there.
      builder->textures.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    builder->failed = true;
    return -1;
  }
  return int(builder->textures.size() - 1);
}

int host_mesh_builder_add_material(HostMeshBuilder* builder, uint32_t flags, int texture, const uint8_t* colour1,
                                   const uint8_t* colour2) {
  if (!builder) return -1;
  HostMeshMaterial m{};
  m.flags = flags;
  if (flags & kHostMeshTextured) {
    if (texture < 0 || size_t(texture) >= builder->textures.size()) return -1;
    m.texture = texture;
  } else {
    // The given texture is ignored here, so untextured materials that differ only in it merge into
    // one.
    m.texture = -1;
  }
  // Stands in for either colour when none is given.
  static const uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  memcpy(m.colour1, colour1 ? colour1 : kWhite, 4);
  memcpy(m.colour2, colour2 ? colour2 : kWhite, 4);
  // An equal material is reused, as with textures.
  for (size_t i = 0; i < builder->materials.size(); ++i) {
    const HostMeshMaterial& o = builder->materials[i];
    if (o.flags == m.flags && o.texture == m.texture && memcmp(o.colour1, m.colour1, 4) == 0 &&
        memcmp(o.colour2, m.colour2, 4) == 0)
      return int(i);
  }
  try {
    builder->materials.push_back(m);
  } catch (const std::bad_alloc&) {
    builder->failed = true;
    return -1;
  }
  return int(builder->materials.size() - 1);
}

int host_mesh_builder_begin_display_list(HostMeshBuilder* builder, const char* name) {
  HostMeshDisplayList list{};
  // cut_name fills list.name before name_taken reads it, so the order of these tests matters.
  if (!builder || !cut_name(name, list.name) || name_taken(builder->lists, list.name)) return -1;
  // There is no call to end a list: beginning the next one does it. Triangles go only to the
  // newest list, so each list is one unbroken range.
  list.first = uint32_t(builder->triangles.size());
  list.count = 0;
  try {
    builder->lists.push_back(list);
  } catch (const std::bad_alloc&) {
    builder->failed = true;
    return -1;
  }
  builder->current_list = int(builder->lists.size() - 1);
  return builder->current_list;
}

// Returns 1 or 0, not an index. A list must have been begun, and the material must already exist.
int host_mesh_builder_add_triangle(HostMeshBuilder* builder, int material, const HostMeshVertex v[3]) {
  if (!builder || !v || builder->current_list < 0 || material < 0 || size_t(material) >= builder->materials.size())
    return 0;
  HostMeshTriangle t;
  t.material = uint32_t(material);
  for (int k = 0; k < 3; ++k) {
    t.v[k] = v[k];
    t.v[k].zero = 0;
  }
  try {
    builder->triangles.push_back(t);
  } catch (const std::bad_alloc&) {
    builder->failed = true;
    return 0;
  }
  // Raised only after the triangle is stored, so first + count stays at the end of the array.
  ++builder->lists[size_t(builder->current_list)].count;
  return 1;
}

// The display list must exist already, but the parent is not checked until finish, so it may name
// a limb that is added later.
int host_mesh_builder_add_limb(HostMeshBuilder* builder, int parent, int display_list, const float translation[3],
                               const float rotation[3]) {
  if (!builder || display_list < -1 || display_list >= int64_t(builder->lists.size())) return -1;
  // Zeroed, so a missing translation or rotation means none.
  HostMeshLimb limb{};
  limb.parent = parent;
  limb.display_list = display_list;
  if (translation) memcpy(limb.translation, translation, sizeof limb.translation);
  if (rotation) memcpy(limb.rotation, rotation, sizeof limb.rotation);
  try {
    builder->limbs.push_back(limb);
  } catch (const std::bad_alloc&) {
    builder->failed = true;
    return -1;
  }
  return int(builder->limbs.size() - 1);
}

// Reads 3 * triple_count floats. The count is compared with the limbs only in finish, so poses may
// be added before the limbs are complete.
int host_mesh_builder_add_pose(HostMeshBuilder* builder, const char* name, const float vector[3],
                               const float* rotations, int triple_count) {
  HostMeshBuilder::Pose pose{};
  if (!builder || !rotations || triple_count <= 0 || !cut_name(name, pose.name) ||
      name_taken(builder->poses, pose.name))
    return -1;
  if (vector) memcpy(pose.vector, vector, sizeof pose.vector);
  pose.first = builder->rotations.size();
  pose.triples = size_t(triple_count);
  try {
    builder->poses.push_back(pose);
    try {
      builder->rotations.insert(builder->rotations.end(), rotations, rotations + 3 * size_t(triple_count));
    } catch (const std::bad_alloc&) {
      builder->poses.pop_back();
      throw;
    }
  } catch (const std::bad_alloc&) {
    builder->failed = true;
    return -1;
  }
  return int(builder->poses.size() - 1);
}

void host_mesh_builder_set_model_scale(HostMeshBuilder* builder, float scale) {
  // Zero, negative and NaN fail the comparison and leave the earlier scale in place.
  if (builder && scale > 0.0f) builder->model_scale = scale;
}

// Returns 1 and a malloc'ed blob that the caller owns, or 0 with a text. The builder is only read,
// so more can be added and finish called again.
int host_mesh_builder_finish(HostMeshBuilder* builder, void** blob, size_t* size, const char** message) {
  auto fail = [&](const char* text) {
    if (message) *message = text;
    return 0;
  };
  // Cleared first, so a failed call leaves no old pointer or size behind.
  if (blob) *blob = nullptr;
  if (size) *size = 0;
  if (!builder || !blob || !size) return fail("builder: bad arguments");
  if (builder->failed) return fail("builder: out of memory during construction");
  const HostMeshBuilder& b = *builder;
  if (b.triangles.empty() || b.lists.empty() || b.limbs.empty() || b.materials.empty())
    return fail("builder: empty mesh");
  for (size_t i = 0; i < b.limbs.size(); ++i)
    if (b.limbs[i].parent < -1 || b.limbs[i].parent >= int64_t(b.limbs.size()) || b.limbs[i].parent == int64_t(i))
      return fail("builder: limb parent out of range");
  for (const HostMeshBuilder::Pose& pose : b.poses)
    if (pose.triples != b.limbs.size()) return fail("builder: pose limb count mismatch");

  // In the order the sections are written below. All sizes are multiples of 4, which keeps each
  // offset on the 4-byte step the loader demands.
  const uint64_t sections[8] = {kTextureRecord * uint64_t(b.textures.size()),
                                kMaterialRecord * uint64_t(b.materials.size()),
                                kTriangleRecord * uint64_t(b.triangles.size()),
                                kListRecord * uint64_t(b.lists.size()),
                                kLimbRecord * uint64_t(b.limbs.size()),
                                kPoseRecord * uint64_t(b.poses.size()),
                                4 * uint64_t(b.texels.size()),
                                4 * uint64_t(b.rotations.size())};
  uint64_t offsets[8];
  uint64_t total = kHostMeshHeaderSize;
  for (int i = 0; i < 8; ++i) {
    // Each section starts where the last one ended: with 2 textures the materials start 24 bytes
    // after the header.
    offsets[i] = total;
    total += sections[i];
  }
  // Offsets and sizes are 32-bit fields: a larger model cannot be written.
  if (total > 0xFFFFFFFFu || total > SIZE_MAX) return fail("builder: size");
  uint8_t* out = static_cast<uint8_t*>(malloc(size_t(total)));
  if (!out) return fail("builder: out of memory");

  BlobWriter w{out};
  w.bytes(kMagic, 8);
  w.u32(1);
  const size_t counts[6] = {b.textures.size(), b.materials.size(), b.triangles.size(),
                            b.lists.size(),    b.limbs.size(),     b.poses.size()};
  // From here on the order of writes is the format: counts, scale and offsets must land on the
  // bytes load_into reads.
  for (size_t c : counts) w.u32(uint32_t(c));
  w.f32(b.model_scale);
  for (int i = 0; i < 6; ++i) w.u32(uint32_t(offsets[i]));
  w.u32(uint32_t(offsets[6]));
  w.u32(uint32_t(sections[6]));
  w.u32(uint32_t(offsets[7]));
  w.u32(uint32_t(sections[7]));
  w.u32(uint32_t(total));
  for (const HostMeshBuilder::Texture& t : b.textures) {
    w.u16(t.width);
    w.u16(t.height);
    w.bytes(t.modes, 4);
    w.u32(t.first);
  }
  for (const HostMeshMaterial& m : b.materials) {
    w.u32(m.flags);
    // -1 goes out as 0xFFFFFFFF, and the loader's cast turns it back.
    w.u32(uint32_t(m.texture));
    w.bytes(m.colour1, 4);
    w.bytes(m.colour2, 4);
  }
  for (const HostMeshTriangle& t : b.triangles) {
    w.u32(t.material);
    for (const HostMeshVertex& v : t.v) {
      w.f32(v.x);
      w.f32(v.y);
      w.f32(v.z);
      w.f32(v.s);
      w.f32(v.t);
      w.u8(uint8_t(v.nx));
      w.u8(uint8_t(v.ny));
      w.u8(uint8_t(v.nz));
      w.u8(0);
      w.u8(v.r);
      w.u8(v.g);
      w.u8(v.b);
      w.u8(v.a);
    }
  }
  for (const HostMeshDisplayList& l : b.lists) {
    w.bytes(l.name, 32);
    w.u32(l.first);
    w.u32(l.count);
  }
  for (const HostMeshLimb& l : b.limbs) {
    w.u32(uint32_t(l.parent));
    w.u32(uint32_t(l.display_list));
    for (float f : l.translation) w.f32(f);
    for (float f : l.rotation) w.f32(f);
  }
  for (const HostMeshBuilder::Pose& p : b.poses) {
    w.bytes(p.name, 32);
    for (float f : p.vector) w.f32(f);
    w.u32(uint32_t(p.first));
  }
  for (uint32_t t : b.texels) w.u32(t);
  for (float f : b.rotations) w.f32(f);
  // Cross-check that the fields written add up to the record sizes used for the offsets; a
  // mismatch gives no blob.
  if (w.at != total) {
    free(out);
    return fail("builder: size");
  }
  *blob = out;
  *size = size_t(total);
  return 1;
}

// Counts distinct textures after merging, so it can be lower than the number of add calls. Like
// the counts below, it is 0 for a null builder.
int host_mesh_builder_texture_count(const HostMeshBuilder* builder) {
  return builder ? int(builder->textures.size()) : 0;
}
int host_mesh_builder_material_count(const HostMeshBuilder* builder) {
  return builder ? int(builder->materials.size()) : 0;
}
int host_mesh_builder_triangle_count(const HostMeshBuilder* builder) {
  return builder ? int(builder->triangles.size()) : 0;
}
int host_mesh_builder_display_list_count(const HostMeshBuilder* builder) {
  return builder ? int(builder->lists.size()) : 0;
}
int host_mesh_builder_limb_count(const HostMeshBuilder* builder) { return builder ? int(builder->limbs.size()) : 0; }
