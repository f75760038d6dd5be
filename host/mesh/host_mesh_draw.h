// Software drawing of a loaded mesh into a 32-bit frame: limbs posed, lit
// and near-clipped, perspective-correct attributes, a depth buffer and
// supersampling in private sample buffers that cover only the model.
#pragma once
#include <cstdint>

#include "host/mesh/host_mesh.h"

// View point (x, y, z) to target pixels.
typedef void (*HostMeshProject)(void* user, float x, float y, float z, float* screen_x, float* screen_y);

struct HostMeshInstance {
  int32_t display_list;
  float matrix[12];  // 3 x 4 row-major model-to-view
  float opacity;
};

struct HostMeshDrawStats {
  int32_t limbs_drawn, triangles_submitted, triangles_rasterised, pixels_written;
  int32_t min_x, min_y, max_x, max_y;  // written pixels
};

struct HostMeshDrawParams {
  const HostMesh* mesh;
  int32_t pose;           // outside 0..pose count - 1: the limbs' own rotations
  float root_matrix[12];  // 3 x 4 row-major, for the root limbs
  HostMeshProject project;
  void* project_user;
  float near_plane;  // view z; at least 0.001 is used
  HostMeshLimbOverride limb_override;
  void* limb_override_user;
  uint32_t* target;  // 0xAARRGGBB
  uint64_t pitch;    // bytes per row
  int32_t width, height;
  int32_t scissor_x, scissor_y, scissor_width, scissor_height;  // width or height below 1: whole target
  int32_t samples;                                              // per axis, 1..4
  int32_t winding;  // non-zero swaps which screen winding counts as reversed
  float light[3];
  float ambient, diffuse;
  float colour_scale[3];
  float alpha_scale;
  int32_t cutout_onto_empty;  // pixels that are 0 take only what is at least half covered
  const HostMeshInstance* instances;
  int32_t instance_count;  // at most 8 are drawn
  HostMeshDrawStats* stats;
};

void host_mesh_draw_params_init(HostMeshDrawParams* params);
// Pixels written; 0 when nothing could be drawn (missing mesh, target or
// projection, bad size or pitch, sample buffers that cannot be had).
int64_t host_mesh_draw(const HostMeshDrawParams* params);
// The translation column of a limb's placed matrix under the parameters'
// pose, root and override; false for a bad limb or no memory.
bool host_mesh_limb_origin(const HostMeshDrawParams* params, int limb, float out[3]);
// Rows of `rotation` (3 x 3 row-major) times `scale`, with `translation`
// (null: 0) as the fourth column.
void host_mesh_matrix_compose(float out[12], const float rotation[9], float scale, const float translation[3]);
