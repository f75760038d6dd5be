/*
 * Shows finished frames in a window through OpenGL, as a table of renderer functions plus setters
 * for optional inputs. BeginDraw lends a CPU pixel buffer; EndDraw takes the picture from the HD
 * renderer or from that buffer, draws it plainly or through a shader preset, serves captures and
 * screenshots, and swaps. State lives in file-level globals, so there is one window and one
 * context at a time. The setters only store values: the HD frame and overlay must be set after
 * BeginDraw, which clears them, while vsync waits for Init or Reconfigure.
 */
#include "host/render/gl/opengl_renderer.h"

#include <glad/gl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/atomic_file.h"
#include "diagnostics/headless_capture.h"
#include "host/config/config.h"
#include "host/host_report.h"
#include "host/loop/main_loop.h"
#include "host/render/gl/gl_build.h"
#include "host/render/gl/gl_context.h"
#include "host/render/gl/hd_gpu.h"
#include "host/render/gl/shader_chain.h"
#include "host/render/renderer.h"
#include "base/paths.h"
#include "ppu/hd/hd_frame.h"

namespace {

constexpr size_t kShaderPathSize = 1024;
constexpr double kFlashSeconds = 0.15;
constexpr int kLogMax = 512;
constexpr int kScreenshotNameMax = 256;
constexpr int kScreenshotSuffixMax = 99;

SDL_Window* g_window = nullptr;
void* g_context = nullptr;
bool g_vsync_set = false;
int g_vsync_override = 0;
// Width and height are those of the storage last allocated, so EndDraw can tell when an update in
// place will do.
GlTextureInfo g_texture = {};
GLuint g_VAO = 0, g_VBO = 0;
GLuint g_program = 0, g_flash_program = 0;
// The blit program with the exact nearest path compiled in.
GLuint s_exact_program = 0;
// The three blit locations belong to s_exact_program and may be set only while that program is in
// use.
GLint s_blit_texture = -1, s_blit_exact = -1, s_blit_viewport = -1, s_flash_color = -1;
char g_shader_path[kShaderPathSize];
bool g_shader_resolved = false;
GlslShader* g_glsl_shader = nullptr;
SnesHdGpu* g_hd_gpu = nullptr;
// Remembers the attempt, not the success: a failed creation is not repeated at each frame, only
// after Destroy.
bool g_hd_tried = false;
VarluneOpenGLHdSurface g_hd_surface = nullptr;
VarluneOpenGLHdObserver g_hd_observer = nullptr;
// Borrowed, like the overlay below: used by one EndDraw and not freed here.
const SnesHdFrame* g_hd_frame = nullptr;
const uint32_t* g_hd_overlay = nullptr;
int g_hd_overlay_pitch = 0;
GLuint g_hd_surface_osd = 0;
uint32_t* g_screen_buffer = nullptr;
size_t s_screen_capacity = 0;  // pixels
int g_draw_width = 0, g_draw_height = 0;
int g_horizontal_scale = 1;
VarluneOpenGLViewport g_compute_viewport = nullptr;
uint32_t g_capture_frame = 0;
uint8_t* g_capture_pixels = nullptr;
size_t s_capture_size = 0;  // bytes
bool g_want_screenshot = false;
double g_screenshot_flash_start_time = -1;
GLint s_max_texture_size = 0;
double (*s_clock)() = MonotonicSeconds;
// The memory is released with free(), so a replacement must hand out blocks that free() accepts.
void* (*s_alloc)(size_t) = malloc;

const char kVertexSource[] =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
// With exactNearest, the texel under each window pixel's centre, in integers.
// The program is built twice, with the exact path compiled in or out:
// software rasterisers pay for a branch not taken on every pixel.
const char kBlitSource[] =
    "in vec2 TexCoord; out vec4 FragColor;\n"
    "uniform sampler2D texture1; uniform bool exactNearest; uniform ivec4 nearestViewport;\n"
    "void main(void) {\n"
    "#if EXACT_NEAREST\n"
    "  if (exactNearest) {\n"
    "    ivec2 size = textureSize(texture1, 0);\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy) - nearestViewport.xy;\n"
    "    p.y = nearestViewport.w - 1 - p.y;\n"
    "    ivec2 t = ((2 * p + 1) * size) / (2 * nearestViewport.zw);\n"
    "    FragColor = texelFetch(texture1, clamp(t, ivec2(0), size - 1), 0);\n"
    "    return;\n"
    "  }\n"
    "#endif\n"
    "  FragColor = texture(texture1, TexCoord);\n"
    "}\n";
const char kColorSource[] =
    "out vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

// Texture row 0 at the top of the viewport.
const GLfloat kQuad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};

const char* gl_text(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? reinterpret_cast<const char*>(s) : "<unavailable>";
}

void print_log(const GlBuildLog& log) {
  printf("%.*s\n", int(log.length), log.text);
  fflush(stdout);
}

GLuint compile(GLenum stage, const char* prefix, const char* source) {
  char text[kLogMax];
  GlBuildLog log{text, sizeof(text)};
  GLuint shader = 0;
  if (!gl_compile_stage(stage, prefix, source, &shader, &log)) print_log(log);
  return shader;
}

// fragment_prefix must carry the #version line and any defines, because the fragment sources have
// none; the vertex source brings its own. The program name is returned whatever the link gave, and
// a printed log is the sign of failure.
GLuint make_program(const char* fragment_prefix, const char* fragment) {
  const GLuint program = glCreateProgram();
  const GLuint vs = compile(GL_VERTEX_SHADER, "", kVertexSource);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_prefix, fragment);
  char text[kLogMax];
  GlBuildLog log{text, sizeof(text)};
  if (!gl_link_stages(program, vs, fs, &log)) print_log(log);
  return program;
}

// The override comes first, then the configuration: 0 with the frame delay disabled, otherwise 1.
// If a negative interval is refused, the ordinary interval of 1 is used.
void apply_swap_interval() {
  int interval = g_vsync_set ? g_vsync_override : g_config.disable_frame_delay ? 0 : 1;
  if (host_gl_set_swap_interval(interval) != 0 && interval < 0) host_gl_set_swap_interval(1);
}

// The stored path stands for the last attempt, so a preset that failed to load is not tried again
// until the path changes. An empty or null path means no preset. A path of 1024 characters or more
// differs from its shortened copy and is loaded anew at each call.
void apply_shader_preset() {
  const char* path = g_config.shader ? g_config.shader : "";
  if (g_shader_resolved && strncmp(path, g_shader_path, kShaderPathSize) == 0 &&
      strlen(path) < kShaderPathSize)
    return;
  GlslShader_Destroy(g_glsl_shader);
  g_glsl_shader = nullptr;
  snprintf(g_shader_path, sizeof(g_shader_path), "%s", path);
  g_shader_resolved = true;
  if (*path) g_glsl_shader = GlslShader_CreateFromFile(path);
}

void breadcrumbs(SDL_Window* window) {
  const char* display = nullptr;
  int w = 0, h = 0;
  double hz = 0;
  if (!host_gl_display_info(window, &display, &w, &h, &hz)) {
    display = "<unavailable>";
    w = h = 0;
    hz = 0;
  }
  host_report_breadcrumb("video GL display: %s width=%d height=%d refresh_hz=%.3f", display, w, h, hz);
  host_report_breadcrumb("video GL vendor: %s", gl_text(GL_VENDOR));
  host_report_breadcrumb("video GL renderer: %s", gl_text(GL_RENDERER));
  host_report_breadcrumb("video GL version: %s", gl_text(GL_VERSION));
  int interval = 0;
  const bool read = host_gl_get_swap_interval(&interval);
  uint64_t flags = 0;
  bool visible = false, minimized = false, focused = false;
  host_gl_window_state(window, &flags, &visible, &minimized, &focused);
  host_report_breadcrumb("video GL window: swap_interval=%d swap_query=%s window_flags=0x%llx visible=%u "
                         "minimized=%u focused=%u",
                         interval, read ? "ok" : "failed", (unsigned long long)flags, unsigned(visible),
                         unsigned(minimized), unsigned(focused));
}

bool OpenGLRenderer_Init(SDL_Window* window) {
  // A request made while no renderer ran has no window to capture.
  g_want_screenshot = false;
  g_screenshot_flash_start_time = -1;
  g_window = window;
  // 4.0 is tried first because the double-precision HD shaders are written for #version 400; 3.3
  // is enough for the shaders in this file.
  g_context = host_gl_create_context(window, 4, 0);
  if (!g_context) g_context = host_gl_create_context(window, 3, 3);
  if (!g_context) return false;
  apply_swap_interval();
  // Below 3.3 the #version 330 shaders cannot be built. Resetting g_context also turns a later
  // Destroy, EndDraw or Reconfigure into a no-op.
  if (host_gl_load_functions() < 33) {
    host_gl_delete_context(g_context);
    g_context = nullptr;
    return false;
  }
  breadcrumbs(window);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &s_max_texture_size);
  glGenTextures(1, &g_texture.texture);
  glBindTexture(GL_TEXTURE_2D, g_texture.texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // The frame's top byte is not alpha: the picture is opaque.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  glBindTexture(GL_TEXTURE_2D, 0);
  // A size of 0 matches no frame, so the first upload allocates the storage.
  g_texture.width = g_texture.height = 0;
  glGenVertexArrays(1, &g_VAO);
  glGenBuffers(1, &g_VBO);
  glBindVertexArray(g_VAO);
  glBindBuffer(GL_ARRAY_BUFFER, g_VBO);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
  glEnableVertexAttribArray(1);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  g_program = make_program("#version 330 core\n#define EXACT_NEAREST 0\n", kBlitSource);
  s_exact_program = make_program("#version 330 core\n#define EXACT_NEAREST 1\n", kBlitSource);
  // g_program needs no such setup: a sampler uniform starts at 0, the unit to which EndDraw binds
  // the picture.
  s_blit_texture = glGetUniformLocation(s_exact_program, "texture1");
  s_blit_exact = glGetUniformLocation(s_exact_program, "exactNearest");
  s_blit_viewport = glGetUniformLocation(s_exact_program, "nearestViewport");
  g_flash_program = make_program("#version 330 core\n", kColorSource);
  s_flash_color = glGetUniformLocation(g_flash_program, "color");
  apply_shader_preset();
  return true;
}

// Does nothing without a context, so it may follow a failed Init or be repeated. The context is
// made current first, since the deletions act on the current one, and is deleted last. The hooks,
// the vsync override and the horizontal scale stay as set for the next Init, which loads the
// preset again because the path state is cleared.
void OpenGLRenderer_Destroy() {
  if (!g_context) return;
  host_gl_make_current(g_window, g_context);
  SnesHdGpuDestroy(g_hd_gpu);
  g_hd_gpu = nullptr;
  g_hd_tried = false;
  if (g_hd_surface_osd) glDeleteTextures(1, &g_hd_surface_osd);
  g_hd_surface_osd = 0;
  GlslShader_Destroy(g_glsl_shader);
  g_glsl_shader = nullptr;
  g_shader_resolved = false;
  g_shader_path[0] = 0;
  if (g_texture.texture) glDeleteTextures(1, &g_texture.texture);
  g_texture = {};
  for (GLuint* program : {&g_program, &s_exact_program, &g_flash_program}) {
    if (*program) glDeleteProgram(*program);
    *program = 0;
  }
  if (g_VBO) glDeleteBuffers(1, &g_VBO);
  if (g_VAO) glDeleteVertexArrays(1, &g_VAO);
  g_VBO = g_VAO = 0;
  free(g_screen_buffer);
  g_screen_buffer = nullptr;
  s_screen_capacity = 0;
  free(g_capture_pixels);
  g_capture_pixels = nullptr;
  s_capture_size = 0;
  g_screenshot_flash_start_time = -1;
  g_want_screenshot = false;
  host_gl_delete_context(g_context);
  g_context = nullptr;
  g_window = nullptr;
}

void OpenGLRenderer_GetOutputSize(int* width, int* height) { host_gl_drawable_size(g_window, width, height); }

// Hands out a packed buffer, pitch in bytes, for the caller to fill before EndDraw. Null pixels
// mean that the frame has none: the size was zero, negative or over the texture limit, or the
// allocation failed. HD inputs of the previous frame are dropped here so that they are not drawn
// again.
void OpenGLRenderer_BeginDraw(int width, int height, uint32_t** pixels, int* pitch) {
  g_hd_frame = nullptr;
  g_hd_overlay = nullptr;
  g_hd_overlay_pitch = 0;
  *pixels = nullptr;
  *pitch = 0;
  g_draw_width = width > 0 ? width : 0;
  g_draw_height = height > 0 ? height : 0;
  // A frame the texture cannot hold gets no buffer.
  const int top = s_max_texture_size > 0 ? s_max_texture_size : 16384;
  if (g_draw_width == 0 || g_draw_height == 0 || g_draw_width > top || g_draw_height > top) {
    g_draw_width = g_draw_height = 0;
    return;
  }
  const size_t need = size_t(g_draw_width) * size_t(g_draw_height);
  // The buffer only grows, and its old content is not kept. After a failed allocation the capacity
  // is 0, so the next frame tries again.
  if (need > s_screen_capacity) {
    free(g_screen_buffer);
    g_screen_buffer = static_cast<uint32_t*>(s_alloc(need * 4));
    s_screen_capacity = g_screen_buffer ? need : 0;
  }
  if (!g_screen_buffer) return;
  *pixels = g_screen_buffer;
  *pitch = g_draw_width * 4;
}

// Reads the window back (B, G, R, A bytes, rows bottom-up) into `out`.
bool read_window(uint8_t* out, int width, int height) {
  // Errors left by earlier calls are drained first, so the check at the end speaks for this read
  // alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, out);
  return glGetError() == GL_NO_ERROR;
}

// Uses up the pending frame number, whatever happens next. A wanted frame leads to one
// HeadlessCapture_Present: with pixels if the window has the capture size and the read works,
// otherwise with null, so the capture side hears of the frame either way.
void feed_capture(int width, int height) {
  const uint32_t frame = g_capture_frame;
  g_capture_frame = 0;
  if (!frame || !HeadlessCapture_FrameWanted(frame)) return;
  int cw = 0, ch = 0;
  HeadlessCapture_OutputSize(&cw, &ch);
  const size_t bytes = size_t(width) * size_t(height) * 4;
  if (width == cw && height == ch && bytes) {
    if (bytes > s_capture_size) {
      // If realloc fails, the old, smaller buffer stays valid and the size test below leads to the
      // null frame instead.
      auto* grown = static_cast<uint8_t*>(realloc(g_capture_pixels, bytes));
      if (grown) {
        g_capture_pixels = grown;
        s_capture_size = bytes;
      }
    }
    if (bytes <= s_capture_size && read_window(g_capture_pixels, width, height)) {
      // Rows came bottom-up: the last row first, walked backwards.
      const uint8_t* last = g_capture_pixels + size_t(height - 1) * size_t(width) * 4;
      // At 256 x 224 the pointer starts at byte 223 * 1024 = 228352, and the pitch of -1024 leads
      // back to byte 0 at the last row.
      HeadlessCapture_Present(reinterpret_cast<const uint32_t*>(last), -width * 4, width, height, 0, 0, 0, 0, frame);
      return;
    }
  }
  HeadlessCapture_Present(nullptr, 0, 0, 0, 0, 0, 0, 0, frame);
}

// Bytes are written one by one, low byte first as BMP wants, whatever the host's byte order.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A new file of that name, never over an older one: "_2", "_3", ... before
// ".bmp" when the name is taken. False with the last name tried.
bool store_screenshot(const uint8_t* file, size_t size, char* name) {
  time_t now = time(nullptr);
  struct tm local;
  // 16 characters shorter than the name, which leaves room for the longest ending, "_99.bmp".
  char stem[kScreenshotNameMax - 16];
  if (localtime_r(&now, &local)) {
    snprintf(stem, sizeof(stem), "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  } else {
    snprintf(stem, sizeof(stem), "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", 1900, 1, 0, 0, 0, 0);
  }
  for (int n = 1; n <= kScreenshotSuffixMax; ++n) {
    if (n == 1) {
      snprintf(name, kScreenshotNameMax, "%s.bmp", stem);
    } else {
      snprintf(name, kScreenshotNameMax, "%s_%d.bmp", stem, n);
    }
    // Only a taken name moves on to the next number; another error, such as a missing directory,
    // would not be cured by a new name.
    if (ostrel_atomic_file_create(name, file, size)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes a 32-bit BMP: 14 bytes of file header, 40 of picture header, then the pixels. read_window
// already delivers BMP's own order, blue first and bottom row first, so nothing is converted. A
// 256 x 224 window gives 229376 pixel bytes and a file of 229430.
void take_screenshot(int width, int height) {
  const size_t pixels = size_t(width) * size_t(height) * 4;
  // The file size has to fit the header's 32-bit field; an empty window gives no file.
  if (!pixels || pixels > 0xFFFFFFFFu - 54) return;
  auto* file = static_cast<uint8_t*>(malloc(54 + pixels));
  if (!file) return;
  if (!read_window(file + 54, width, height)) {
    free(file);
    return;
  }
  // Zeroing covers the fields not set below, such as compression, where 0 means plain pixels.
  memset(file, 0, 54);
  file[0] = 'B';
  file[1] = 'M';
  put32(file + 2, uint32_t(54 + pixels));
  put32(file + 10, 54);
  put32(file + 14, 40);
  put32(file + 18, uint32_t(width));
  put32(file + 22, uint32_t(height));
  put16(file + 26, 1);
  put16(file + 28, 32);
  put32(file + 34, uint32_t(pixels));
  MkDir("screenshots");
  char name[kScreenshotNameMax];
  if (store_screenshot(file, 54 + pixels, name)) {
    printf("Screenshot saved: %s\n", name);
    fflush(stdout);
    g_screenshot_flash_start_time = s_clock();
  } else {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", name);
    fflush(stderr);
  }
  free(file);
}

// White fading linearly from half opacity to nothing: 0.075 s into the 0.15 s, the alpha is (1 -
// 0.5) * 0.5 = 0.25. When the time is up the start goes back to -1, which stands for no flash.
void draw_flash(int width, int height) {
  if (g_screenshot_flash_start_time < 0) return;
  glViewport(0, 0, width, height);
  const double t = s_clock() - g_screenshot_flash_start_time;
  if (t >= kFlashSeconds) {
    g_screenshot_flash_start_time = -1;
    return;
  }
  glUseProgram(g_flash_program);
  glUniform4f(s_flash_color, 1, 1, 1, float((1 - t / kFlashSeconds) * 0.5));
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(g_VAO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  glUseProgram(0);
}

// The overlay over a picture the descriptor's HD surface hook drew.
void draw_surface_overlay(int x, int y, int w, int h) {
  if (!g_hd_surface_osd) {
    glGenTextures(1, &g_hd_surface_osd);
    glBindTexture(GL_TEXTURE_2D, g_hd_surface_osd);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, g_hd_surface_osd);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // GL counts the row length in pixels, so a pitch of 2048 bytes becomes 512. This is context
  // state and is put back to 0 below, or later uploads could read with the wrong stride.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, g_hd_overlay_pitch / 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g_draw_width, g_draw_height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               g_hd_overlay);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glViewport(x, y, w, h);
  glUseProgram(g_program);
  glEnable(GL_BLEND);
  // GL_ONE for the source: overlay colours are taken as already multiplied by their alpha.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(g_VAO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  glUseProgram(0);
}

// The HD surface hook is asked first and the HD frame only if the hook drew nothing; the CPU
// buffer is the fallback for both, so a picture can still be shown when HD rendering is refused.
void OpenGLRenderer_EndDraw() {
  if (!g_context) return;
  int W = 0, H = 0;
  host_gl_drawable_size(g_window, &W, &H);
  HostPresentOptions options = host_present_options();
  options.viewport = g_compute_viewport;
  const HostRect r = host_present_rect(g_draw_width, g_draw_height, g_horizontal_scale, W, H, options);
  // GL counts rows from the bottom.
  const int gl_y = H - r.y - r.h;

  SnesHdGpuResult hd{};
  bool hd_drawn = false, surface_drew = false;
  if (g_config.mode7_enabled == 1 && (g_hd_frame || g_hd_surface)) {
    if (!g_hd_tried) {
      g_hd_tried = true;
      g_hd_gpu = SnesHdGpuCreate();
    }
    if (g_hd_gpu) {
      // Visible samples suit a picture shown texel by texel; with linear filtering or a preset,
      // which work on the texture as a whole, they are not requested.
      const int visible = g_config.linear_filtering == 0 && !g_glsl_shader ? 1 : 0;
      if (g_hd_surface) surface_drew = hd_drawn = g_hd_surface(g_hd_gpu, g_config.mode7_scale, r.w, r.h, visible, &hd) != 0;
      // The CPU frame stands in for the lines' native pixels: it must cover the frame.
      SnesHdView view{};
      if (!hd_drawn && g_hd_frame && g_screen_buffer && SnesHdFrameView(g_hd_frame, &view) &&
          uint32_t(g_draw_width) >= view.width && uint32_t(g_draw_height) >= view.line_count)
        hd_drawn = SnesHdGpuRender(g_hd_gpu, g_hd_frame, g_config.mode7_scale, uint32_t(r.w), uint32_t(r.h), visible,
                                   kSnesHdGpuBudget, g_screen_buffer, size_t(g_draw_width) * 4, g_hd_overlay,
                                   g_hd_overlay ? size_t(g_hd_overlay_pitch > 0 ? g_hd_overlay_pitch : 0) : 0, &hd);
    }
  }
  if (g_hd_observer) {
    uint32_t achieved = 0;
    // With visible samples the width need not be a multiple of the frame's, so the configured
    // scale is reported; otherwise it is the width ratio, such as 1024 / 256 = 4. 0 tells the
    // observer that no HD picture was drawn.
    if (hd_drawn) achieved = hd.visible_samples ? g_config.mode7_scale : g_draw_width > 0 ? hd.width / uint32_t(g_draw_width) : 0;
    g_hd_observer(g_config.mode7_scale, achieved);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, hd_drawn ? hd.texture : g_texture.texture);
  if (!hd_drawn && g_screen_buffer && g_draw_width > 0 && g_draw_height > 0) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (g_draw_width == g_texture.width && g_draw_height == g_texture.height) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, g_draw_width, g_draw_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                      g_screen_buffer);
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, g_draw_width, g_draw_height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                   g_screen_buffer);
      g_texture.width = uint16_t(g_draw_width);
      g_texture.height = uint16_t(g_draw_height);
    }
  }
  const GlTextureInfo source = hd_drawn ? GlTextureInfo{hd.texture, uint16_t(hd.width), uint16_t(hd.height)} : g_texture;

  // The window becomes the target, whichever framebuffer the HD pass left bound.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glViewport(0, 0, W, H);
  glClearColor(0, 0, 0, 1);
  // The blit covers every pixel of a rectangle that fills the window (a
  // preset's passes may discard): software rasterisers save a full pass.
  const bool covered = !g_glsl_shader && r.x <= 0 && r.y <= 0 && r.x + r.w >= W && r.y + r.h >= H;
  if (!covered) glClear(GL_COLOR_BUFFER_BIT);

  if (g_glsl_shader) {
    const GlTextureInfo input = source;
    GlslShader_Render(g_glsl_shader, &input, r.x, gl_y, r.w, r.h);
  } else {
    // The integer path serves HD textures shown without linear filtering. With 2 texels over 3
    // window columns, ((2p + 1) * 2) / 6 gives texels 0, 1 and 1. The viewport uniform takes gl_y
    // because gl_FragCoord counts from the bottom; the shader turns the rows round itself.
    const bool exact = hd_drawn && g_config.linear_filtering == 0;
    glViewport(r.x, gl_y, r.w, r.h);
    if (exact) {
      glUseProgram(s_exact_program);
      glUniform1i(s_blit_texture, 0);
      glUniform1i(s_blit_exact, 1);
      glUniform4i(s_blit_viewport, r.x, gl_y, r.w, r.h);
    } else {
      glUseProgram(g_program);
    }
    // Filter and wrap belong to the texture object, and the bound one may be the HD renderer's, so
    // they are set at each draw.
    const GLint filter = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindVertexArray(g_VAO);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
  }
  // SnesHdGpuRender was given the overlay as an argument, so only a hook's picture gets it here.
  if (surface_drew && g_hd_overlay) draw_surface_overlay(r.x, gl_y, r.w, r.h);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Capture and screenshot read the back buffer, so they come before the swap, after which its
  // content is undefined, and before the flash, which would otherwise show up in the pictures.
  feed_capture(W, H);
  if (g_want_screenshot) {
    // Cleared before the attempt, so a failed screenshot is not repeated with the next frame.
    g_want_screenshot = false;
    take_screenshot(W, H);
  }
  draw_flash(W, H);
  host_gl_swap(g_window);
}

void OpenGLRenderer_Reconfigure() {
  if (!g_context) return;
  host_gl_make_current(g_window, g_context);
  apply_swap_interval();
  apply_shader_preset();
}

}  // namespace

const RendererFuncs kOpenGLRendererFuncs = {OpenGLRenderer_Init,      OpenGLRenderer_Destroy,
                                            OpenGLRenderer_GetOutputSize, OpenGLRenderer_BeginDraw,
                                            OpenGLRenderer_EndDraw,   OpenGLRenderer_Reconfigure};

void OpenGLRenderer_Create(RendererFuncs* funcs) {
  host_gl_request_core(3, 3);
  if (funcs) *funcs = kOpenGLRendererFuncs;
}

// Only leaves a note for the next EndDraw, so several requests before it give a single picture.
void OpenGLRenderer_RequestScreenshot() { g_want_screenshot = true; }

void varlune_opengl_set_horizontal_scale(int scale) { g_horizontal_scale = scale == 2 ? 2 : 1; }
int varlune_opengl_shader_loaded() { return g_glsl_shader ? 1 : 0; }
void varlune_opengl_set_hd_observer(VarluneOpenGLHdObserver observer) { g_hd_observer = observer; }
void varlune_opengl_set_hd_surface(VarluneOpenGLHdSurface hook) { g_hd_surface = hook; }

// Call between BeginDraw and EndDraw. Only the pointers are kept, so frame and overlay must stay
// alive until EndDraw returns. The pitch is in bytes.
void varlune_opengl_set_hd(const SnesHdFrame* frame, const uint32_t* overlay, int overlay_pitch) {
  g_hd_frame = frame;
  g_hd_overlay = overlay;
  g_hd_overlay_pitch = overlay_pitch;
}

// Gives the next EndDraw its frame number for the capture; 0 stands for none.
void varlune_opengl_capture_frame(uint32_t frame) { g_capture_frame = frame; }
void varlune_opengl_set_viewport(VarluneOpenGLViewport hook) { g_compute_viewport = hook; }

// Takes effect at the next Init or Reconfigure. Nothing here clears the override again, so from
// then on it outranks the configuration.
void varlune_opengl_set_vsync(int interval) {
  g_vsync_set = true;
  g_vsync_override = interval;
}

// Each output may be null. Without a context the strings are null, the interval 0 and the result
// false; otherwise the result tells whether the interval could be read. The strings are not to be
// freed.
bool varlune_opengl_video_info(const char** renderer, const char** vendor, const char** version, int* interval) {
  const bool current = g_context != nullptr;
  if (renderer) *renderer = current ? gl_text(GL_RENDERER) : nullptr;
  if (vendor) *vendor = current ? gl_text(GL_VENDOR) : nullptr;
  if (version) *version = current ? gl_text(GL_VERSION) : nullptr;
  int value = 0;
  const bool read = current && host_gl_get_swap_interval(&value);
  if (interval) *interval = value;
  return read;
}

// False until EndDraw has created the HD renderer, and again after Destroy.
bool varlune_opengl_hd_stats(SnesHdGpuStats* stats) {
  return g_hd_gpu && g_context && SnesHdGpuReadStats(g_hd_gpu, false, stats);
}

// Null brings back the default, here and in the setter below.
void opengl_renderer_set_clock_for_test(double (*clock)()) { s_clock = clock ? clock : MonotonicSeconds; }
void opengl_renderer_set_allocator_for_test(void* (*alloc)(size_t)) { s_alloc = alloc ? alloc : malloc; }
