/*
 * Shows the scene through SDL2, OpenGL and Dear ImGui, in a live window or as one offscreen frame
 * read back into a PNG. Both ways open a Gl, send their pictures through draw_frame and close the
 * Gl again. The window loop handles waiting events first and draws afterwards, so input shows in
 * the same pass. The picture is uploaded as a texture behind ImGui's output; in software and
 * browser modes it already contains the overlay, and ImGui draws only that background.
 */
#include <glad/gl.h>
// glad first: SDL must not bring its own GL declarations.
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "tools/menu_preview/preview_window.h"

namespace {

// Null or 0 means not made yet, which lets close_gl clean up after an open_gl that stopped
// halfway.
struct Gl {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  ImGuiContext* imgui = nullptr;
  GLuint picture = 0;
};

// Takes things down in reverse: the ImGui back end and the texture need the GL context to release
// their objects, and the context goes before its window.
void close_gl(Gl& gl) {
  if (gl.imgui) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(gl.imgui);
  }
  if (gl.picture) glDeleteTextures(1, &gl.picture);
  if (gl.context) SDL_GL_DeleteContext(gl.context);
  if (gl.window) SDL_DestroyWindow(gl.window);
  SDL_Quit();
}

bool open_gl(Gl& gl, int width, int height, bool hidden) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "menu_preview: no video: %s\n", SDL_GetError());
    return false;
  }
  // SDL reads these attributes when it creates the window and context, so they must be set before.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  const Uint32 flags = SDL_WINDOW_OPENGL | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_RESIZABLE);
  gl.window = SDL_CreateWindow("menu_preview", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  gl.context = gl.window ? SDL_GL_CreateContext(gl.window) : nullptr;
  // The order matters: glad looks up its functions for the current context, so the context is made
  // current first.
  if (!gl.context || SDL_GL_MakeCurrent(gl.window, gl.context) != 0 ||
      !gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress))) {
    fprintf(stderr, "menu_preview: no OpenGL 3.3 window: %s\n", SDL_GetError());
    close_gl(gl);
    return false;
  }
  gl.imgui = ImGui::CreateContext();
  // Stops ImGui from reading and writing its imgui.ini in the working directory.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(gl.window, gl.context);
  ImGui_ImplOpenGL3_Init("#version 330");
  glGenTextures(1, &gl.picture);
  glBindTexture(GL_TEXTURE_2D, gl.picture);
  // The default minifying filter expects mipmaps; with only level 0 uploaded the texture would be
  // incomplete and could not be sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return true;
}

// One frame: the picture (0xAARRGGBB) as the background, the ImGui menu over
// it unless the picture already holds the drawing.
void draw_frame(Gl& gl, PreviewScene* scene, const std::vector<uint32_t>& picture, int width, int height,
                bool imgui_menu) {
  // Bound anew each time, since preview_png_imgui binds its target after open_gl; without this the
  // upload would land in that target.
  glBindTexture(GL_TEXTURE_2D, gl.picture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // On a little-endian machine a 0xAARRGGBB pixel lies in memory as B, G, R, A, hence GL_BGRA. The
  // storage is specified anew each frame, so the size may change freely.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, picture.data());
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // Replaces the size the SDL back end took from the window, and must come between its NewFrame
  // and ImGui's. The offscreen case depends on it: its window is 64 x 64 while the frame may be
  // 1280 x 720.
  io.DisplaySize = ImVec2(float(width), float(height));
  io.DisplayFramebufferScale = ImVec2(1, 1);
  ImGui::NewFrame();
  // The background list is drawn behind all ImGui windows, whatever the order of the calls.
  ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(gl.picture)),
                                           ImVec2(0, 0), io.DisplaySize);
  if (imgui_menu) ostrel_runtime_ui_render_imgui(scene->menu);
  ImGui::Render();
  // Draws into whichever framebuffer is bound: the window's, or the offscreen target.
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Returns -1 for keys without an action, which the caller drops.
int action_of(SDL_Keycode key) {
  switch (key) {
    case SDLK_TAB: return kRuntimeUiToggleMenu;
    case SDLK_ESCAPE: return kRuntimeUiBack;
    case SDLK_UP: return kRuntimeUiUp;
    case SDLK_DOWN: return kRuntimeUiDown;
    case SDLK_LEFT: return kRuntimeUiLeft;
    case SDLK_RIGHT: return kRuntimeUiRight;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return kRuntimeUiAccept;
    default: return -1;
  }
}

void browser_key(OstrelStateBrowser* browser, SDL_Keycode key) {
  if (key == SDLK_TAB) {
    if (ostrel_state_browser_is_open(browser)) {
      ostrel_state_browser_close(browser);
    } else {
      ostrel_state_browser_open(browser);
    }
    return;
  }
  // Keys outside this list give -1 and are ignored.
  const int press = key == SDLK_UP ? 0 : key == SDLK_DOWN ? 1 : key == SDLK_RETURN ? 2 : key == SDLK_s ? 3
                    : key == SDLK_ESCAPE ? 4 : -1;
  if (press >= 0) ostrel_state_browser_press(browser, uint32_t(press));
}

}  // namespace

int preview_run_window(PreviewScene* scene, bool soft, bool browser) {
  Gl gl;
  if (!open_gl(gl, 1280, 720, false)) return 1;
  if (browser) ostrel_state_browser_open(scene->browser);
  std::vector<uint32_t> picture;
  bool done = false;
  while (!done && !scene->quit) {
    int width = 0, height = 0, window_width = 0, window_height = 0;
    SDL_GL_GetDrawableSize(gl.window, &width, &height);
    SDL_GetWindowSize(gl.window, &window_width, &window_height);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      // Asked again for each event, since an earlier one in the same batch may have started or
      // ended text entry.
      const bool typing = ostrel_runtime_ui_wants_text_input(scene->menu);
      if (!soft && !browser) ImGui_ImplSDL2_ProcessEvent(&e);
      if (e.type == SDL_QUIT) done = true;
      if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && !typing) {
        if (browser) {
          // The browser gets first presses only, while the menu below is also told of releases and
          // repeats.
          if (e.type == SDL_KEYDOWN && !e.key.repeat) browser_key(scene->browser, e.key.keysym.sym);
        } else if (const int action = action_of(e.key.keysym.sym); action >= 0) {
          ostrel_runtime_ui_handle_input(scene->menu, uint32_t(action), e.type == SDL_KEYDOWN, e.key.repeat);
        }
      }
      if (soft && !browser && (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) &&
          e.button.button == SDL_BUTTON_LEFT && window_width > 0 && window_height > 0) {
        // Mouse positions are in window units and the menu is drawn in drawable pixels. With a
        // window 1280 wide and a drawable of 2560, a click at x 100 becomes 200.
        ostrel_runtime_ui_handle_pointer(scene->menu, width, height, e.button.x * width / window_width,
                                         e.button.y * height / window_height, e.type == SDL_MOUSEBUTTONDOWN);
      }
    }
    if (browser) ostrel_state_browser_poll(scene->browser, 0, SDL_GetTicks());
    // With no area there is nothing to draw; the pause keeps the loop from spinning while events
    // are still handled.
    if (width <= 0 || height <= 0) {
      SDL_Delay(16);
      continue;
    }
    picture.resize(size_t(width) * size_t(height));
    if (soft || browser) {
      preview_scene_draw_soft(scene, browser, picture.data(), width, height);
    } else {
      preview_test_picture(picture.data(), width, height);
    }
    draw_frame(gl, scene, picture, width, height, !soft && !browser);
    SDL_GL_SwapWindow(gl.window);
    SDL_Delay(16);  // no vsync under every driver
  }
  close_gl(gl);
  return 0;
}

bool preview_png_imgui(PreviewScene* scene, const char* path, int32_t width, int32_t height) {
  Gl gl;
  // The hidden window only supplies a GL context; the frame's size is that of the target below.
  if (!open_gl(gl, 64, 64, true)) return false;
  GLuint target = 0, framebuffer = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  // The null pointer reserves storage without filling it.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  bool ok = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (ok) {
    std::vector<uint32_t> picture(size_t(width) * size_t(height));
    preview_test_picture(picture.data(), width, height);
    // Auto-sized parts settle in the second frame.
    for (int frame = 0; frame < 2; ++frame) draw_frame(gl, scene, picture, width, height, true);
    std::vector<uint32_t> read(picture.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Reads from the framebuffer still bound, in the same pixel layout as the upload.
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, read.data());
    for (int32_t y = 0; y < height; ++y) {  // GL rows run bottom-up
      // At height 720, output row 0 takes row 719 of what was read. `picture` can be reused
      // because no more frames are drawn from it.
      std::copy_n(&read[size_t(height - 1 - y) * size_t(width)], size_t(width), &picture[size_t(y) * size_t(width)]);
    }
    ok = preview_write_png(path, picture.data(), width, height);
    if (!ok) fprintf(stderr, "menu_preview: cannot write %s\n", path);
  } else {
    fprintf(stderr, "menu_preview: no offscreen target of %d x %d\n", width, height);
  }
  // These deletions need the context, so they come before close_gl; both outcomes pass through
  // here.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  close_gl(gl);
  return ok;
}
