// mesh_render: draws a skeletal mesh blob with the host's software mesh
// renderer into a 640 x 480 PNG, for developers checking models and the
// renderer. Without --blob it uses a built-in demo model.
//
//   mesh_render [--blob FILE] [--blob-out FILE] [--pose NAME] [--samples N] [--out FILE.png]
//
// Exit 0 on success, 1 when the blob cannot be loaded or a file cannot be
// read or written, 2 on bad arguments.
#include <stb_image_write.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/mesh/host_mesh.h"
#include "host/mesh/host_mesh_draw.h"
#include "tools/mesh_demo.h"

namespace {

// Obtains a blob, from a file or by building the demo, optionally saves it, loads it, and draws it
// if an image was asked for. The demo goes through the same loader as a file, so it exercises the
// format as well as the drawing. frame_model places the mesh in front of a camera at the origin
// that looks along +z, and project maps that space to pixels. The distance in the one and the
// focal length given to the other both come from kFovY, so they must change together for the model
// to fit.
constexpr int kWidth = 640, kHeight = 480;
constexpr float kFovY = 0.9f;  // radians
constexpr uint32_t kBackground = 0xFF20242Cu;

void usage(FILE* out) {
  fputs(
      "usage: mesh_render [--blob FILE] [--blob-out FILE] [--pose NAME] [--samples N] [--out FILE.png]\n"
      "  --blob FILE      load this mesh blob instead of the built-in demo model\n"
      "  --blob-out FILE  write the blob in use to FILE\n"
      "  --pose NAME      draw in this pose (default: the limbs' own rotations)\n"
      "  --samples N      supersampling per axis, 1..4 (default 2)\n"
      "  --out FILE.png   draw 640 x 480 and write it as PNG\n",
      out);
}

// Replaces the contents of data. An empty file counts as success with no bytes; after a read error
// data keeps what was read before it.
bool read_file(const char* path, std::vector<uint8_t>& data) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "mesh_render: cannot open %s: %s\n", path, strerror(errno));
    return false;
  }
  data.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  // fread returns 0 at the end and on an error alike. ferror tells them apart and has to be asked
  // while the stream is still open.
  const bool ok = !ferror(f);
  fclose(f);
  if (!ok) fprintf(stderr, "mesh_render: cannot read %s\n", path);
  return ok;
}

bool write_file(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "wb");
  bool ok = f && fwrite(data, 1, size, f) == size;
  // Buffered bytes may be written out as late as this, so a full disk can show up here after
  // fwrite has succeeded.
  if (f && fclose(f) != 0) ok = false;
  if (!ok) fprintf(stderr, "mesh_render: cannot write %s: %s\n", path, strerror(errno));
  return ok;
}

bool demo_blob(std::vector<uint8_t>& out) {
  HostMeshBuilder* builder = host_mesh_builder_create();
  const bool built = builder && mesh_demo_build(mesh_demo_model(), builder);
  void* blob = nullptr;
  size_t size = 0;
  // Stands when finish is not reached, because the builder is null or a part was refused.
  const char* message = "builder: a part was refused";
  const bool ok = built && host_mesh_builder_finish(builder, &blob, &size, &message);
  host_mesh_builder_destroy(builder);
  if (!ok) {
    fprintf(stderr, "mesh_render: %s\n", message);
    return false;
  }
  // The finished blob is a heap block of its own that this function has to free once it is copied.
  out.assign(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
  free(blob);
  return true;
}

// Focal length and image centre, in pixels. The draw parameters hold a bare pointer to it, so it
// has to outlive the draw call.
struct Camera {
  float focal, cx, cy;
};

// Divides by depth, so z must not be 0. The minus turns y pointing up into rows counted downwards.
// With a focal length of 497, x = 0.5 and z = 2 land on column 320 + 124 = 444.
void project(void* user, float x, float y, float z, float* sx, float* sy) {
  const Camera* c = static_cast<const Camera*>(user);
  *sx = c->cx + c->focal * x / z;
  *sy = c->cy - c->focal * y / z;
}

// Looks at the bind-pose bounds from above and to the right, far enough
// back for them to fit the view.
void frame_model(const HostMesh* mesh, float root[12]) {
  float centre[3], radius2 = 0.0f;
  for (int r = 0; r < 3; ++r) {
    centre[r] = 0.5f * (mesh->bounds_min[r] + mesh->bounds_max[r]);
    const float half = 0.5f * (mesh->bounds_max[r] - mesh->bounds_min[r]);
    // Half the box diagonal is the radius of a sphere around the box, which holds the model
    // however it is turned.
    radius2 += half * half;
  }
  // Keeps the distance above zero when the bounds shrink to a point.
  const float radius = std::max(std::sqrt(radius2), 1e-3f);
  const float yaw = -0.6f, pitch = -0.45f;
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Rx(pitch) x Ry(yaw)
  const float rotation[9] = {cy, 0, sy, sp * sy, cp, -sp * cy, -cp * sy, sp, cp * cy};
  // A sphere touches the edge of the view at radius / sin(half angle); the factor adds a 5 %
  // margin. Half sizes 0.5, 0.9 and 0.5 give radius 1.14 and distance 2.76. The image is wider
  // than high, so what fits the height fits the width.
  const float distance = radius / std::sin(0.5f * kFovY) * 1.05f;
  float translation[3];
  // The rotated centre, negated, brings the middle of the model to the origin; the distance then
  // moves it straight ahead, to the middle of the image.
  for (int r = 0; r < 3; ++r)
    translation[r] = -(rotation[3 * r] * centre[0] + rotation[3 * r + 1] * centre[1] + rotation[3 * r + 2] * centre[2]);
  translation[2] += distance;
  host_mesh_matrix_compose(root, rotation, 1.0f, translation);
}

bool write_png(const char* path, const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> rgb(pixels.size() * 3);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // The top byte is dropped: 0xFF20242C becomes 0x20, 0x24, 0x2C.
    rgb[i * 3 + 0] = uint8_t(pixels[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(pixels[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(pixels[i]);
  }
  if (stbi_write_png(path, kWidth, kHeight, 3, rgb.data(), kWidth * 3)) return true;
  fprintf(stderr, "mesh_render: cannot write %s\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* blob_path = nullptr;
  const char* blob_out = nullptr;
  const char* pose_name = nullptr;
  const char* out_path = nullptr;
  int samples = 2;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      usage(stdout);
      return 0;
    }
    // Everything but help takes a value, so a last word without one is wrong whatever it is.
    if (i + 1 >= argc) {
      fprintf(stderr, "mesh_render: %s\n", strncmp(arg, "--", 2) ? "unexpected argument" : "missing value");
      usage(stderr);
      return 2;
    }
    // Taken as it comes, even if it starts with dashes: in "--out --help" the second word is a
    // file name.
    const char* value = argv[++i];
    if (!strcmp(arg, "--blob")) {
      blob_path = value;
    } else if (!strcmp(arg, "--blob-out")) {
      blob_out = value;
    } else if (!strcmp(arg, "--pose")) {
      pose_name = value;
    } else if (!strcmp(arg, "--out")) {
      out_path = value;
    } else if (!strcmp(arg, "--samples")) {
      char* end = nullptr;
      const long n = strtol(value, &end, 10);
      // Refuses empty text, trailing characters as in "2x" and numbers out of range. On overflow
      // strtol returns its smallest or largest value, which the range test catches.
      if (!*value || *end || n < 1 || n > 4) {
        fprintf(stderr, "mesh_render: --samples takes 1..4\n");
        return 2;
      }
      samples = int(n);
    } else {
      fprintf(stderr, "mesh_render: unknown option %s\n", arg);
      usage(stderr);
      return 2;
    }
  }

  std::vector<uint8_t> blob;
  if (blob_path ? !read_file(blob_path, blob) : !demo_blob(blob)) return 1;
  // Comes before loading, so a blob that the loader rejects has still been saved.
  if (blob_out && !write_file(blob_out, blob.data(), blob.size())) return 1;
  const char* message = nullptr;
  HostMesh* mesh = host_mesh_load(blob.data(), blob.size(), &message);
  if (!mesh) {
    fprintf(stderr, "%s\n", message);
    return 1;
  }
  int pose = -1;
  if (pose_name) {
    pose = host_mesh_find_pose(mesh, pose_name);
    if (pose < 0) {
      fprintf(stderr, "mesh_render: the model has no pose \"%s\"\n", pose_name);
      host_mesh_free(mesh);
      return 1;
    }
  }
  printf("mesh_render: %u triangles, %u display lists, %u limbs, %u poses\n", mesh->triangle_count,
         mesh->display_list_count, mesh->limb_count, mesh->pose_count);

  int status = 0;
  // Without --out the run is a load check that ends after the counts.
  if (out_path) {
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight, kBackground);
    // 240 / tan(0.45) is about 497 pixels, which makes the view angle span the 480 rows.
    Camera camera{0.5f * kHeight / std::tan(0.5f * kFovY), 0.5f * kWidth, 0.5f * kHeight};
    HostMeshDrawParams params;
    // Defaults go in first; a later call could overwrite the fields set below.
    host_mesh_draw_params_init(&params);
    params.mesh = mesh;
    params.pose = pose;
    frame_model(mesh, params.root_matrix);
    params.project = project;
    params.project_user = &camera;
    params.near_plane = 0.05f;
    params.target = pixels.data();
    // In bytes, 2560 per row, where width and height are in pixels.
    params.pitch = uint64_t(kWidth) * 4;
    params.width = kWidth;
    params.height = kHeight;
    params.samples = samples;
    params.light[0] = -0.35f;
    params.light[1] = 0.6f;
    params.light[2] = -0.7f;
    params.ambient = 0.35f;
    params.diffuse = 0.75f;
    const int64_t written = host_mesh_draw(&params);
    if (!write_png(out_path, pixels)) {
      // Kept as a status instead of returning, so that the mesh is still freed.
      status = 1;
    } else {
      printf("mesh_render: wrote %s (%lld pixels drawn)\n", out_path, static_cast<long long>(written));
    }
  }
  host_mesh_free(mesh);
  return status;
}
