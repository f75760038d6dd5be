// The settings menu's development program: a test picture with the standard
// menu (every item), drawn with Dear ImGui or, with --soft, in software.
//
//   menu_preview [--soft] [--browser] [--large] [--png FILE [--size WxH]]
//
// Tab toggles the menu; the arrows, Enter and Escape are its actions; "Quit
// game" pressed twice ends the program. --browser shows the save-state slot
// browser over five made-up slots instead (Up/Down, Enter loads, S saves,
// Escape closes). --large takes the menu's large-screen layout. --png draws
// one frame, the menu open on its first section (or the browser), into FILE
// without a window; the size defaults to 1280x720. Exit codes: 0 done, 1 no
// window or the file could not be written, 2 a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/menu_preview/preview_scene.h"
#include "tools/menu_preview/preview_window.h"

namespace {

int usage(const char* problem) {
  fprintf(stderr, "menu_preview: %s\nusage: menu_preview [--soft] [--browser] [--large] [--png FILE [--size WxH]]\n",
          problem);
  return 2;
}

bool parse_size(const char* text, int32_t* width, int32_t* height) {
  char* end = nullptr;
  const long w = strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const long h = strtol(rest, &end, 10);
  if (end == rest || *end) return false;
  if (w < 1 || h < 1 || w > 8192 || h > 8192) return false;
  *width = int32_t(w);
  *height = int32_t(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool soft = false, browser = false, large = false, sized = false;
  const char* png = nullptr;
  int32_t width = 1280, height = 720;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--soft") == 0) {
      soft = true;
    } else if (strcmp(argv[i], "--browser") == 0) {
      browser = true;
    } else if (strcmp(argv[i], "--large") == 0) {
      large = true;
    } else if (strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      png = argv[++i];
    } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (!parse_size(argv[++i], &width, &height)) return usage("--size takes WxH, each 1 to 8192");
      sized = true;
    } else {
      return usage("unknown or incomplete option");
    }
  }
  if (sized && !png) return usage("--size goes with --png");
  PreviewScene* scene = preview_scene_create(large);
  if (!scene) {
    fprintf(stderr, "menu_preview: out of memory\n");
    return 1;
  }
  int code = 0;
  if (!png) {
    code = preview_run_window(scene, soft, browser);
  } else if (browser || soft) {
    if (browser) {
      ostrel_state_browser_open(scene->browser);
    } else {
      ostrel_runtime_ui_open(scene->menu);
      ostrel_runtime_ui_enter_section(scene->menu, 0);
    }
    std::vector<uint32_t> frame(size_t(width) * size_t(height));
    preview_scene_draw_soft(scene, browser, frame.data(), width, height);
    if (!preview_write_png(png, frame.data(), width, height)) {
      fprintf(stderr, "menu_preview: cannot write %s\n", png);
      code = 1;
    }
  } else {
    ostrel_runtime_ui_open(scene->menu);
    ostrel_runtime_ui_enter_section(scene->menu, 0);
    code = preview_png_imgui(scene, png, width, height) ? 0 : 1;
  }
  preview_scene_destroy(scene);
  return code;
}
