/*
 * Draws SNES HD frames with OpenGL by uploading frame data as textures and running a fragment
 * shader over the target. SnesHdGpuRender picks a target size and owns the result texture;
 * SnesHdGpuDrawLayers adds a larger sample target and a resolve pass when the frame asks for
 * several samples; HdDrawSamples fills the CPU planes, uploads them and draws into whatever draw
 * framebuffer is bound. Each of these levels saves the GL state it found and restores it.
 * Creating, drawing, reading timings and destroying need the same context current.
 */
#include "host/render/gl/hd_gpu.h"

#include <glad/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/render/gl/gl_build.h"
#include "host/render/gl/hd_gpu_planes.h"
#include "host/render/gl/hd_programs.h"
#include "ppu/hd/hd_frame.h"

namespace {

// The unit number is also the index into kSamplerNames and SnesHdGpu::textures, so a change to one
// order has to be made in all of them.
constexpr int kUnits = 9;
constexpr int kPictureUnit = 4, kTilemapUnit = 5, kCoordinateUnit = 8;
// One picture layer takes 256 x 128 x 2 = 65,536 bytes, so this cap keeps the picture array at 16
// MiB or less.
constexpr uint32_t kMaxSourceLayers = 256;
constexpr int kLogMax = 2048;
constexpr const char* kSamplerNames[kUnits] = {"native_plane", "object_plane", "palette_plane",
                                               "metadata",     "picture",      "tilemaps",
                                               "affine_plane", "overlay_plane", "coordinate_plane"};

// Uniform locations of a main program; -1 marks an absent uniform, and GL ignores writes to that
// location.
struct MainUniforms {
  GLint requested, output_size, scale, sampling;
};

}  // namespace

// The object comes zeroed from calloc, and a zero GL name means "not made yet". Code that adds a
// GL object here has to release it in SnesHdGpuDestroy.
struct SnesHdGpu {
  GLuint register_program, affine_program, coordinate_program, resolve_program;
  MainUniforms register_uniforms, affine_uniforms;
  GLint coord_requested_height, coord_output_height, coord_scale, coord_sampling;
  GLint resolve_samples;
  GLuint vertex_array;
  GLuint textures[kUnits];
  // Size of the storage each 2D unit has now, 0 before the first upload. The two array units get
  // fixed storage at creation and do not use these entries.
  uint32_t texture_width[kUnits], texture_height[kUnits];
  GLuint result_texture, result_framebuffer;
  uint32_t result_width, result_height;
  uint32_t last_width, last_height, last_scale;  // of the last success
  int last_mode;  // -1 before the first success
  GLuint samples_texture, samples_framebuffer;
  uint32_t samples_width, samples_height;
  GLuint coordinate_framebuffer;
  uint32_t max_texture, layers;
  // A GL error during a draw sets `failed`, and nothing clears it: every later draw with this
  // object is refused.
  bool fp64, failed;
  HdPlanes planes;
  HdCaches caches;
  uint64_t generation;
  bool timers;
  // Four sets of three timestamps: before the uploads, after them and after the draw.
  GLuint queries[12];
  int pending;  // query set awaiting read-back, -1 none
  // Number of the draw each set measured, counted from 1.
  uint64_t set_draw[4];
  SnesHdGpuStats stats;
  bool inject_error;
  // Working arrays for one draw: the array layer given to each picture or tilemap, and whether
  // that layer needs a new upload.
  uint16_t picture_layers[kSnesHdMaxPictures];
  uint8_t picture_changed[kSnesHdMaxPictures];
  uint16_t tilemap_layers[kSnesHdMaxTilemaps];
  uint8_t tilemap_changed[kSnesHdMaxTilemaps];
};

// Records the state that the passes here change, so they can run in the middle of a host's own
// rendering. Only the draw framebuffer binding is kept because the passes never bind a read
// framebuffer. A pass that touches further state has to add it both here and in hd_restore.
void hd_save(HdGlState* s) {
  glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vertex_array);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active_texture);
  glGetIntegerv(GL_VIEWPORT, s->viewport);
  glGetIntegerv(GL_SCISSOR_BOX, s->scissor_box);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  for (int i = 0; i < 4; ++i) s->colour_mask[i] = mask[i];
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &s->unpack_alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s->unpack_row_length);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s->unpack_buffer);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->draw_framebuffer);
  s->blend = glIsEnabled(GL_BLEND);
  s->depth_test = glIsEnabled(GL_DEPTH_TEST);
  s->cull_face = glIsEnabled(GL_CULL_FACE);
  s->scissor_test = glIsEnabled(GL_SCISSOR_TEST);
  s->srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  for (int u = 0; u < kUnits; ++u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->texture_2d[u]);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &s->texture_array[u]);
  }
  // Reading the bindings moved the active unit; putting it back keeps the save itself free of side
  // effects.
  glActiveTexture(GLenum(s->active_texture));
}

void hd_restore(const HdGlState& s) {
  for (int u = 0; u < kUnits; ++u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, GLuint(s.texture_2d[u]));
    glBindTexture(GL_TEXTURE_2D_ARRAY, GLuint(s.texture_array[u]));
  }
  // The active unit has to follow the loop, which changes it on every turn.
  glActiveTexture(GLenum(s.active_texture));
  glUseProgram(GLuint(s.program));
  glBindVertexArray(GLuint(s.vertex_array));
  glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
  glScissor(s.scissor_box[0], s.scissor_box[1], s.scissor_box[2], s.scissor_box[3]);
  glColorMask(s.colour_mask[0], s.colour_mask[1], s.colour_mask[2], s.colour_mask[3]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, s.unpack_alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, s.unpack_row_length);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(s.unpack_buffer));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(s.draw_framebuffer));
  const struct {
    GLenum cap;
    uint8_t on;
  } caps[] = {{GL_BLEND, s.blend},
              {GL_DEPTH_TEST, s.depth_test},
              {GL_CULL_FACE, s.cull_face},
              {GL_SCISSOR_TEST, s.scissor_test},
              {GL_FRAMEBUFFER_SRGB, s.srgb}};
  for (const auto& c : caps) {
    if (c.on) {
      glEnable(c.cap);
    } else {
      glDisable(c.cap);
    }
  }
}

namespace {

// Empties GL's error queue. The limit of 16 keeps a context that reports errors without end from
// hanging the loop.
void drain_errors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Returns 0 on failure, which GL never uses as a shader name. The shader object exists even when
// compiling fails, so it is deleted here.
GLuint hd_stage(GLenum kind, const char* preamble, const char* source) {
  char text[kLogMax];
  GlBuildLog log{text, sizeof(text)};
  GLuint shader = 0;
  if (!gl_compile_stage(kind, preamble, source, &shader, &log)) {
    fprintf(stderr, "SNES HD GPU shader: %.*s\n", int(log.length), log.text);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// One program of the vertex stage and a preamble plus fragment source; 0 when
// it does not build.
GLuint hd_shader(HdPreamble preamble, HdProgram program) {
  const GLuint vs = hd_stage(GL_VERTEX_SHADER, "", kHdVertexSource);
  if (!vs) return 0;
  const GLuint fs = hd_stage(GL_FRAGMENT_SHADER, hd_preamble(preamble), hd_program_source(program));
  if (!fs) {
    // No link will take over the vertex stage on this path, so it has to be deleted by hand.
    glDeleteShader(vs);
    return 0;
  }
  const GLuint p = glCreateProgram();
  char text[kLogMax];
  GlBuildLog log{text, sizeof(text)};
  // Linking disposes of both stages whether it succeeds or not, which leaves only the program to
  // delete on failure.
  if (!gl_link_stages(p, vs, fs, &log)) {
    fprintf(stderr, "SNES HD GPU %s program link: %.*s\n", preamble == kHdPreambleRegister ? "register" : "affine",
            int(log.length), log.text);
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

// Ties each sampler name to its unit once, since a program keeps its uniform values between draws.
// It leaves the program in use, so callers run it between hd_save and hd_restore. Program 0 yields
// locations of -1.
MainUniforms main_uniforms(GLuint program) {
  MainUniforms u{-1, -1, -1, -1};
  if (!program) return u;
  glUseProgram(program);
  for (int unit = 0; unit < kUnits; ++unit) glUniform1i(glGetUniformLocation(program, kSamplerNames[unit]), unit);
  u.requested = glGetUniformLocation(program, "requested");
  u.output_size = glGetUniformLocation(program, "output_size");
  u.scale = glGetUniformLocation(program, "scale");
  u.sampling = glGetUniformLocation(program, "sampling");
  return u;
}

// A set variable that does not begin with "0" forbids double precision.
bool fp64_forbidden() {
  const char* v = getenv("VARLUNE_HD_NO_FP64");
  // An empty value counts as unset: "1" and "yes" forbid, "0" and "" do not.
  return v && *v && *v != '0';
}

// Integer textures cannot be sampled with linear filters, and GL's default minification filter
// expects mipmaps, which are not made here.
void set_filters(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}

// Unit `unit`'s 2D texture, a sub-image update when the size is unchanged.
void hd_image(SnesHdGpu* gpu, int unit, GLint internal, GLenum format, GLenum type, uint32_t w, uint32_t h,
              const void* data) {
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, gpu->textures[unit]);
  set_filters(GL_TEXTURE_2D);
  // Comparing the size is enough because each unit is always used with one format. Null data with
  // an unchanged size keeps the storage as it is, which suits a texture that is about to be
  // rendered into.
  if (gpu->texture_width[unit] == w && gpu->texture_height[unit] == h) {
    if (data) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), format, type, data);
    return;
  }
  glTexImage2D(GL_TEXTURE_2D, 0, internal, GLsizei(w), GLsizei(h), 0, format, type, data);
  gpu->texture_width[unit] = w;
  gpu->texture_height[unit] = h;
}

// Set 2 with stamp 1 uses query 2 * 3 + 1 = 7. Without timer support it does nothing.
void timestamp(SnesHdGpu* gpu, int set, int which) {
  if (gpu->timers) glQueryCounter(gpu->queries[set * 3 + which], GL_TIMESTAMP);
}

// An RGBA 8-bit colour texture of w x h (nearest, clamped) and its framebuffer.
bool colour_target(GLuint* texture, GLuint* framebuffer, uint32_t* tw, uint32_t* th, uint32_t w, uint32_t h) {
  if (!*texture) glGenTextures(1, texture);
  if (!*framebuffer) glGenFramebuffers(1, framebuffer);
  glBindTexture(GL_TEXTURE_2D, *texture);
  // Storage is remade only when the size changes, while the texture name stays the same
  // throughout.
  if (*tw != w || *th != h) {
    set_filters(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    *tw = w;
    *th = h;
  }
  // The framebuffer stays bound on return, and callers rely on it: the draw that follows takes the
  // bound draw framebuffer as its target.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, *framebuffer);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
  return glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Sets everything a full-target pass depends on, since the host may have left any of it switched
// on. With sRGB conversion off, shader values are stored unchanged.
void plain_pass_state(uint32_t w, uint32_t h) {
  glViewport(0, 0, GLsizei(w), GLsizei(h));
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// One such line is enough to send the whole frame through the affine program.
bool has_affine_lines(const SnesHdView& view) {
  for (uint32_t y = 0; y < view.line_count; ++y)
    if (view.lines[y].kind == kSnesHdExplicit || view.lines[y].kind == kSnesHdMode7) return true;
  return false;
}

// One single-sample draw of the frame at raster scale `scale` into the bound
// draw framebuffer, w x h, `sampling` raster samples per output pixel.
bool HdDrawSamples(SnesHdGpu* gpu, const SnesHdFrame* frame, uint32_t scale, uint32_t w, uint32_t h,
                   const uint32_t* native, size_t native_pitch, const uint32_t* overlay, size_t overlay_pitch,
                   uint32_t sampling) {
  SnesHdView view{};
  // These checks come before the first change of GL state, so a refusal has nothing to restore.
  if (gpu->failed || !w || !h || !SnesHdFrameView(frame, &view)) return false;
  // Each picture of a frame needs its own array layer, so a frame with more pictures than layers
  // cannot be drawn.
  if (w > gpu->max_texture || h > gpu->max_texture || view.picture_count > gpu->layers) return false;
  if (view.tilemap_count > kHdTilemapSlots) return false;
  const uint64_t row_bytes = uint64_t{view.width} * 4;
  // A pitch is checked only for a plane that was given; null planes may come with pitch 0.
  if ((native && native_pitch < row_bytes) || (overlay && overlay_pitch < row_bytes)) return false;
  const bool affine = has_affine_lines(view);
  if (affine && !gpu->affine_program) return false;
  HdPlanes& planes = gpu->planes;
  if (!hd_planes_size(&planes, view.width, view.line_count, h)) return false;
  hd_affine_rows(frame, &planes, scale, sampling);

  // Picks up the timing of an earlier draw if it is ready, without waiting. If it is not, this
  // draw's query set replaces it as pending and that timing is dropped.
  SnesHdGpuReadStats(gpu, false, nullptr);
  ++gpu->generation;
  if (!hd_caches_match(&gpu->caches, view, gpu->generation, gpu->picture_layers, gpu->picture_changed,
                       gpu->tilemap_layers, gpu->tilemap_changed))
    return false;
  const HdLineInputs inputs{gpu->picture_layers, gpu->tilemap_layers, gpu->affine_program != 0, scale,
                            native,              native_pitch,        overlay,                 overlay_pitch};
  hd_fill_lines(view, &planes, inputs);
  // Without double precision in the shader, the coordinate plane is worked out on the CPU and
  // uploaded instead of rendered.
  const bool cpu_coordinates = affine && !gpu->fp64;
  if (cpu_coordinates) hd_cpu_planes(view, &planes, scale, sampling);

  HdGlState saved;
  hd_save(&saved);
  // The target to return to once the coordinate pass has used its own framebuffer.
  const GLint caller = saved.draw_framebuffer;
  // With an unpack buffer bound, GL would read the data pointers below as offsets into it.
  // Alignment 1 and row length 0 describe tightly packed rows.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The query sets rotate with the successful draws: after 5 of them the next uses set 1.
  const int set = int(gpu->stats.draws % 4);
  timestamp(gpu, set, 0);
  uint64_t uploaded = 0;
  glActiveTexture(GL_TEXTURE0 + kPictureUnit);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[kPictureUnit]);
  // Only pictures the cache marked as changed are sent; the others are still in their layers from
  // earlier draws.
  for (uint32_t i = 0; i < view.picture_count; ++i)
    if (gpu->picture_changed[i]) {
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, gpu->picture_layers[i], 256, 128, 1, GL_RED_INTEGER,
                      GL_UNSIGNED_SHORT, view.pictures[i]->vram);
      uploaded += kHdPictureBytes;
    }
  glActiveTexture(GL_TEXTURE0 + kTilemapUnit);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[kTilemapUnit]);
  for (uint32_t i = 0; i < view.tilemap_count; ++i)
    if (gpu->tilemap_changed[i]) {
      const SnesHdTilemap* t = view.tilemaps[i];
      // The tilemap fills one corner of its 1024 x 512 layer, and texels beyond its own size keep
      // their old contents.
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, gpu->tilemap_layers[i], GLsizei(t->width), GLsizei(t->height),
                      1, GL_RED_INTEGER, GL_UNSIGNED_BYTE, t->tiles);
      uploaded += uint64_t{t->width} * t->height;
    }
  const uint32_t W = view.width, L = view.line_count;
  hd_image(gpu, 0, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, W, L, planes.native);
  hd_image(gpu, 1, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, W, L, planes.object);
  hd_image(gpu, 2, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 256, L, planes.palette);
  hd_image(gpu, 3, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 6, L, planes.metadata);
  // This plane has a row per output row (h), not per source line (L), so its height follows the
  // target size.
  hd_image(gpu, 6, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 2, h,
           cpu_coordinates ? static_cast<const void*>(planes.affine_single) : planes.affine);
  hd_image(gpu, 7, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, W, L, planes.overlay);
  timestamp(gpu, set, 1);
  // Bytes per output row: 2 texels of 16. Per line: 512 of palette plus 96 of metadata. Per source
  // pixel: 4 native, 8 object and 4 overlay. For 256 x 224 with h = 224 that is 7,168 + 136,192 +
  // 917,504 = 1,060,864 bytes.
  uploaded += uint64_t{h} * 32 + uint64_t{L} * 608 + uint64_t{W} * L * 16;

  bool ok = true;
  if (affine && gpu->fp64) {
    // Null data only reserves the storage; the pass below writes the contents. The CPU path fills
    // a plane of the same size and format.
    hd_image(gpu, kCoordinateUnit, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, W + 1, h, nullptr);
    if (!gpu->coordinate_framebuffer) glGenFramebuffers(1, &gpu->coordinate_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu->coordinate_framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu->textures[kCoordinateUnit],
                           0);
    // The plane is written here and sampled by the main draw: not bound meanwhile.
    glActiveTexture(GL_TEXTURE0 + kCoordinateUnit);
    glBindTexture(GL_TEXTURE_2D, 0);
    ok = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
      glUseProgram(gpu->coordinate_program);
      glUniform1i(gpu->coord_requested_height, GLint(L * scale));
      glUniform1i(gpu->coord_output_height, GLint(h));
      glUniform1i(gpu->coord_scale, GLint(scale));
      glUniform1i(gpu->coord_sampling, GLint(sampling));
      plain_pass_state(W + 1, h);
      // No vertex attributes are set up, but a core profile still refuses to draw without a vertex
      // array bound.
      glBindVertexArray(gpu->vertex_array);
      glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // The main draw has to land in the caller's target, so this happens even when the coordinate
    // framebuffer was incomplete.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(caller));
  } else if (cpu_coordinates) {
    hd_image(gpu, kCoordinateUnit, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, W + 1, h, planes.coordinates);
    uploaded += uint64_t{h} * (W + 1) * 16;
  }

  if (ok) {
    const GLuint program = affine ? gpu->affine_program : gpu->register_program;
    const MainUniforms& u = affine ? gpu->affine_uniforms : gpu->register_uniforms;
    glUseProgram(program);
    // Rebinding every unit gives both programs the same bindings, including the coordinate unit
    // that the GPU pass unbound while writing to it.
    for (int unit = 0; unit < kUnits; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      if (unit == kPictureUnit || unit == kTilemapUnit) {
        glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[unit]);
      } else {
        glBindTexture(GL_TEXTURE_2D, gpu->textures[unit]);
      }
    }
    // The raster size the scale asks for, which may differ from the output: 256 x 224 at scale 4
    // asks for 1024 x 896 whatever w and h are.
    glUniform2i(u.requested, GLint(W * scale), GLint(L * scale));
    glUniform2i(u.output_size, GLint(w), GLint(h));
    glUniform1i(u.scale, GLint(scale));
    glUniform1i(u.sampling, GLint(sampling));
    plain_pass_state(w, h);
    glBindVertexArray(gpu->vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Ending a query that was never begun raises a GL error, which drives the failure path below.
    // The flag clears itself, so it works once.
    if (gpu->inject_error) {
      gpu->inject_error = false;
      glEndQuery(GL_SAMPLES_PASSED);  // none is active
    }
    if (gpu->timers) {
      timestamp(gpu, set, 2);
      gpu->pending = set;
      // The draw counter goes up further down, hence the + 1 to get this draw's own number.
      gpu->set_draw[set] = gpu->stats.draws + 1;
    }
  }
  // One check stands for the uploads and both passes. An error shuts the object down for good, and
  // false tells the caller to show the frame some other way.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    drain_errors();
    gpu->failed = true;
    fprintf(stderr, "SNES HD GPU error0x%x; native fallback\n", unsigned(error));
    ok = false;
  } else if (ok) {
    // Statistics change only after a successful draw. A 1024 x 896 target counts 3,670,016 bytes,
    // 4 per pixel.
    SnesHdGpuStats& s = gpu->stats;
    ++s.draws;
    s.upload_bytes = uploaded;
    s.raster_width = W * scale;
    s.raster_height = L * scale;
    s.output_width = w;
    s.output_height = h;
    s.target_bytes = uint64_t{w} * h * 4;
  }
  // Failures after the save also come through here, so the host's state returns either way.
  hd_restore(saved);
  return ok;
}

void delete_programs(SnesHdGpu* gpu) {
  for (GLuint* p : {&gpu->register_program, &gpu->affine_program, &gpu->coordinate_program, &gpu->resolve_program}) {
    if (*p) glDeleteProgram(*p);
    *p = 0;
  }
}

}  // namespace

// Builds the programs, the fixed array textures and the timer queries, and returns null if a
// required part is missing. Double precision, affine lines and timers are optional, and the object
// works without them.
SnesHdGpu* SnesHdGpuCreate() {
  // The glad pointers stay null until the loader has run, so this catches a call made too early.
  if (!glad_glCreateProgram || !glad_glGetIntegerv) return nullptr;
  // Errors left over from the host would otherwise be taken for ours at the final check.
  drain_errors();
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  const int version = major * 10 + minor;
  GLint max_texture = 0, max_layers = 0, units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &max_layers);
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  // The highest unit used is 8, so at least 9 have to be available.
  if (version < 33 || max_texture < 1024 || max_layers < 16 || units <= kUnits - 1) return nullptr;

  auto* gpu = static_cast<SnesHdGpu*>(calloc(1, sizeof(SnesHdGpu)));
  if (!gpu) return nullptr;
  gpu->max_texture = uint32_t(max_texture);
  // A driver offering 2,048 layers is held to 256, one offering 64 keeps 64.
  gpu->layers = uint32_t(max_layers) < kMaxSourceLayers ? uint32_t(max_layers) : kMaxSourceLayers;
  // Mode -1 matches neither real mode, so the first successful render always logs its sizes.
  gpu->last_mode = -1;
  gpu->pending = -1;
  // No GL object exists yet, so a plain free is enough here; later failures go through
  // SnesHdGpuDestroy.
  if (!hd_caches_init(&gpu->caches, gpu->layers)) {
    free(gpu);
    return nullptr;
  }
  HdGlState saved;
  hd_save(&saved);
  gpu->register_program = hd_shader(kHdPreambleRegister, kHdProgramMain);
  // This is the only program creation insists on. SnesHdGpuDestroy copes with the half-built
  // object because names still at 0 are skipped or ignored by GL.
  if (!gpu->register_program) {
    hd_restore(saved);
    SnesHdGpuDestroy(gpu);
    return nullptr;
  }
  // Shaders have double precision in core from GL 4.0 on. The main and coordinate programs are
  // needed as a pair, so if either fails the other is not kept.
  if (version >= 40 && !fp64_forbidden()) {
    gpu->affine_program = hd_shader(kHdPreambleDouble, kHdProgramMain);
    gpu->coordinate_program = gpu->affine_program ? hd_shader(kHdPreambleDouble, kHdProgramCoordinate) : 0;
    gpu->fp64 = gpu->affine_program && gpu->coordinate_program;
    if (!gpu->fp64) {
      if (gpu->affine_program) glDeleteProgram(gpu->affine_program);
      gpu->affine_program = 0;
    }
  }
  // The single-precision program reads coordinates computed on the CPU. If this fails too, the
  // name stays 0 and frames with affine lines are refused while others still draw.
  if (!gpu->fp64) gpu->affine_program = hd_shader(kHdPreambleSingle, kHdProgramMain);
  gpu->register_uniforms = main_uniforms(gpu->register_program);
  gpu->affine_uniforms = main_uniforms(gpu->affine_program);
  if (gpu->coordinate_program) {
    const GLuint p = gpu->coordinate_program;
    glUseProgram(p);
    // These numbers have to match the positions of the same names in kSamplerNames.
    glUniform1i(glGetUniformLocation(p, "affine_plane"), 6);
    glUniform1i(glGetUniformLocation(p, "metadata"), 3);
    gpu->coord_requested_height = glGetUniformLocation(p, "requested_height");
    gpu->coord_output_height = glGetUniformLocation(p, "output_height");
    gpu->coord_scale = glGetUniformLocation(p, "scale");
    gpu->coord_sampling = glGetUniformLocation(p, "sampling");
  }

  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Only the two array textures get storage here; the 2D ones wait for the first draw because
  // their size depends on the frame and the target.
  glGenTextures(kUnits, gpu->textures);
  glGenVertexArrays(1, &gpu->vertex_array);
  glActiveTexture(GL_TEXTURE0 + kPictureUnit);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[kPictureUnit]);
  set_filters(GL_TEXTURE_2D_ARRAY);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R16UI, 256, 128, GLsizei(gpu->layers), 0, GL_RED_INTEGER,
               GL_UNSIGNED_SHORT, nullptr);
  glActiveTexture(GL_TEXTURE0 + kTilemapUnit);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[kTilemapUnit]);
  set_filters(GL_TEXTURE_2D_ARRAY);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8UI, 1024, 512, GLsizei(kHdTilemapSlots), 0, GL_RED_INTEGER,
               GL_UNSIGNED_BYTE, nullptr);

  GLint bits = 0;
  // A driver may offer the query functions and still report a counter of 0 bits, in which case the
  // timers stay off.
  if (glad_glQueryCounter && glad_glGetQueryObjectui64v) glGetQueryiv(GL_TIMESTAMP, GL_QUERY_COUNTER_BITS, &bits);
  if (bits > 0) {
    glGenQueries(12, gpu->queries);
    gpu->timers = true;
  }
  // With 256 picture layers this is 16,777,216 + 8,388,608 = 25,165,824 bytes. The planes and
  // targets, whose size varies, are not included.
  gpu->stats.resident_bytes = uint64_t{gpu->layers} * 65536 + 8388608;
  gpu->stats.timers_available = gpu->timers ? 1 : 0;
  // Read before the restore, so that only the work above decides whether creation failed.
  const bool failed = glGetError() != GL_NO_ERROR;
  hd_restore(saved);
  if (failed) {
    drain_errors();
    SnesHdGpuDestroy(gpu);
    return nullptr;
  }
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  fprintf(stderr, "SNES HD GPU available: %s, max texture%u, source layers%u, affine %s\n",
          renderer ? renderer : "<unavailable>", gpu->max_texture, gpu->layers,
          gpu->fp64 ? "double" : gpu->affine_program ? "single + CPU plane" : "off");
  return gpu;
}

// Accepts null and partly built objects. The result texture goes too, so a SnesHdGpuResult must
// not be used afterwards.
void SnesHdGpuDestroy(SnesHdGpu* gpu) {
  if (!gpu) return;
  delete_programs(gpu);
  glDeleteTextures(kUnits, gpu->textures);
  for (GLuint* t : {&gpu->result_texture, &gpu->samples_texture})
    if (*t) glDeleteTextures(1, t);
  for (GLuint* f : {&gpu->result_framebuffer, &gpu->samples_framebuffer, &gpu->coordinate_framebuffer})
    if (*f) glDeleteFramebuffers(1, f);
  if (gpu->vertex_array) glDeleteVertexArrays(1, &gpu->vertex_array);
  if (gpu->timers) glDeleteQueries(12, gpu->queries);
  hd_planes_free(&gpu->planes);
  hd_caches_free(&gpu->caches);
  free(gpu);
}

// Replaces the caches with fresh ones so later draws no longer rely on what the layers held.
// Programs, textures and statistics stay, and so does a failure.
void SnesHdGpuReset(SnesHdGpu* gpu) {
  if (!gpu) return;
  // The slot count has to be read before the caches are freed.
  const uint32_t slots = gpu->caches.picture_slots;
  hd_caches_free(&gpu->caches);
  hd_caches_init(&gpu->caches, slots);
}

// True for the single-precision path as well, while the next function is true only when the shader
// computes coordinates in doubles.
bool SnesHdGpuSupportsAffine(const SnesHdGpu* gpu) { return gpu && gpu->affine_program; }
bool SnesHdGpuAffineExact(const SnesHdGpu* gpu) { return gpu && gpu->fp64; }

// Makes no GL calls, so a size can be tested before any drawing. The smallest budget of 4 bytes is
// one pixel.
bool SnesHdGpuAdmit(const SnesHdGpu* gpu, uint32_t width, uint32_t lines, uint32_t scale, uint64_t budget,
                    uint32_t* out_width, uint32_t* out_height) {
  if (!gpu || !out_width || !out_height || width < 1 || width > kSnesHdMaxWidth || lines < 1 ||
      lines > kSnesHdMaxLines || scale < 1 || scale > 64 || budget < 4)
    return false;
  return hd_full_target(width, lines, scale, budget, gpu->max_texture, out_width, out_height);
}

bool SnesHdGpuDrawLayers(SnesHdGpu* gpu, const SnesHdFrame* frame, uint32_t scale, uint32_t width,
                         uint32_t height, const uint32_t* native, size_t native_pitch, const uint32_t* overlay,
                         size_t overlay_pitch) {
  SnesHdView view{};
  if (!gpu || scale < 1 || scale > 64 || !SnesHdFrameView(frame, &view)) return false;
  // A frame with sampling 0 is treated as having one sample.
  const uint32_t m = view.sampling < 1 ? 1 : view.sampling;
  if (m == 1) return HdDrawSamples(gpu, frame, scale, width, height, native, native_pitch, overlay, overlay_pitch, 1);
  // The products are taken in 64 bits so that a large width cannot wrap round and pass the test.
  if (uint64_t{width} * m > gpu->max_texture || uint64_t{height} * m > gpu->max_texture) return false;
  HdGlState saved;
  hd_save(&saved);
  // The resolve program is built on first use, so frames with a single sample never need it.
  if (!gpu->resolve_program) {
    gpu->resolve_program = hd_shader(kHdPreambleRegister, kHdProgramResolve);
    if (gpu->resolve_program) {
      glUseProgram(gpu->resolve_program);
      glUniform1i(glGetUniformLocation(gpu->resolve_program, "plane"), 0);
      gpu->resolve_samples = glGetUniformLocation(gpu->resolve_program, "samples");
    }
  }
  // The order matters: colour_target leaves the sample framebuffer bound, and HdDrawSamples draws
  // into it. With scale 4, m = 2 and a 1024 x 896 output, the frame is drawn at scale 8 into 2048
  // x 1792.
  bool ok = gpu->resolve_program &&
            colour_target(&gpu->samples_texture, &gpu->samples_framebuffer, &gpu->samples_width,
                          &gpu->samples_height, width * m, height * m) &&
            HdDrawSamples(gpu, frame, scale * m, width * m, height * m, native, native_pitch, overlay, overlay_pitch,
                          m);
  // HdDrawSamples puts back the sample framebuffer it found, so the caller's target has to be
  // bound again before the resolve.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(saved.draw_framebuffer));
  if (ok) {
    glUseProgram(gpu->resolve_program);
    glUniform1i(gpu->resolve_samples, GLint(m));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gpu->samples_texture);
    plain_pass_state(width, height);
    glBindVertexArray(gpu->vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Stamping the same query again moves its end point, so the draw time includes the resolve.
    if (gpu->timers && gpu->pending >= 0) timestamp(gpu, gpu->pending, 2);
    SnesHdGpuStats& s = gpu->stats;
    // HdDrawSamples recorded the enlarged raster; dividing by m gives back the size at the
    // requested scale.
    s.raster_width /= m;
    s.raster_height /= m;
    s.output_width = width;
    s.output_height = height;
    // Adds the output to the sample target: for m = 2 and 1024 x 896 that is 14,680,064 +
    // 3,670,016 = 18,350,080 bytes.
    s.target_bytes += uint64_t{width} * height * 4;
    ok = glGetError() == GL_NO_ERROR;
  }
  hd_restore(saved);
  return ok;
}

bool SnesHdGpuDraw(SnesHdGpu* gpu, const SnesHdFrame* frame, uint32_t scale, uint32_t width, uint32_t height) {
  return SnesHdGpuDrawLayers(gpu, frame, scale, width, height, nullptr, 0, nullptr, 0);
}

// The texture in `result` belongs to the object and is reused, so the next render overwrites it.
// `result` is written only on success.
bool SnesHdGpuRender(SnesHdGpu* gpu, const SnesHdFrame* frame, uint32_t scale, uint32_t viewport_width,
                     uint32_t viewport_height, bool visible_samples, uint64_t budget, const uint32_t* native,
                     size_t native_pitch, const uint32_t* overlay, size_t overlay_pitch, SnesHdGpuResult* result) {
  SnesHdView view{};
  if (!gpu || !result || gpu->failed || scale < 1 || scale > 64 || budget < 4 || !SnesHdFrameView(frame, &view))
    return false;
  uint32_t w = 0, h = 0;
  if (!hd_target_size(view.width, view.line_count, scale, viewport_width, viewport_height, visible_samples, budget,
                      gpu->max_texture, view.sampling, &w, &h))
    return false;
  HdGlState saved;
  hd_save(&saved);
  // colour_target has to run first: it binds the result framebuffer, which the draw then takes as
  // its target.
  bool ok = colour_target(&gpu->result_texture, &gpu->result_framebuffer, &gpu->result_width, &gpu->result_height,
                          w, h) &&
            glGetError() == GL_NO_ERROR &&
            SnesHdGpuDrawLayers(gpu, frame, scale, w, h, native, native_pitch, overlay, overlay_pitch);
  hd_restore(saved);
  if (!ok) return false;
  const int mode = visible_samples ? 1 : 0;
  // Logs only when the size, scale or mode changes, not on every frame.
  if (w != gpu->last_width || h != gpu->last_height || scale != gpu->last_scale || mode != gpu->last_mode) {
    fprintf(stderr, "[snes-hd] mode=%s requested=%ux raster=%ux%u target=%ux%u bytes=%llu\n",
            visible_samples ? "visible-samples" : "full-target", scale, scale * view.width, scale * view.line_count,
            w, h, (unsigned long long)(uint64_t{w} * h * 4));
    gpu->last_width = w;
    gpu->last_height = h;
    gpu->last_scale = scale;
    gpu->last_mode = mode;
  }
  *result = SnesHdGpuResult{gpu->result_texture, w, h, uint8_t(mode), {0, 0, 0}};
  return ok;
}

// Takes in a pending timing if there is one, then copies the statistics. With `wait` it blocks
// until the GPU has finished. A null `stats` returns false but still collects the timing, which
// HdDrawSamples uses.
bool SnesHdGpuReadStats(SnesHdGpu* gpu, bool wait, SnesHdGpuStats* stats) {
  if (!gpu) return false;
  if (gpu->timers && gpu->pending >= 0) {
    GLuint* q = gpu->queries + gpu->pending * 3;
    GLint available = 0;
    // The third stamp is issued last, so once it is available the first two are as well.
    if (!wait) glGetQueryObjectiv(q[2], GL_QUERY_RESULT_AVAILABLE, &available);
    if (wait || available) {
      GLuint64 t[3] = {};
      for (int i = 0; i < 3; ++i) glGetQueryObjectui64v(q[i], GL_QUERY_RESULT, &t[i]);
      gpu->stats.upload_time = t[1] - t[0];
      gpu->stats.draw_time = t[2] - t[1];
      // Timings can lag behind the draw counter, so this says which draw they belong to.
      gpu->stats.timing_draw = gpu->set_draw[gpu->pending];
      gpu->pending = -1;
    }
  }
  if (!stats) return false;
  *stats = gpu->stats;
  return true;
}

void hd_gpu_drop_affine_for_test(SnesHdGpu* gpu) {
  if (!gpu) return;
  for (GLuint* p : {&gpu->affine_program, &gpu->coordinate_program}) {
    if (*p) glDeleteProgram(*p);
    *p = 0;
  }
  // Cleared together with the programs, so SnesHdGpuAffineExact agrees with
  // SnesHdGpuSupportsAffine that affine drawing is gone.
  gpu->fp64 = false;
}

void hd_gpu_inject_error_for_test(SnesHdGpu* gpu) {
  if (gpu) gpu->inject_error = true;
}
