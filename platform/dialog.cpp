#include "platform/dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

bool has_text(const char* s) { return s && *s; }

// Runs zenity with `args`; false when it is not to be shown or cannot start.
bool run_zenity(const std::vector<std::string>& args, char* out, size_t size, size_t* length, bool* cut,
                int* exit_code) {
  if (!platform_display_available()) return false;
  char program[4096];
  if (!platform_find_program("zenity", program, sizeof(program))) return false;
  std::vector<char*> argv{program};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char none[1];
  if (!out) {
    out = none;
    size = 0;
  }
  return platform_run_capture(program, argv.data(), out, size, length, cut, exit_code) == 1;
}

}  // namespace

bool platform_display_available() {
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && (strcasecmp(driver, "dummy") == 0 || strcasecmp(driver, "offscreen") == 0)) return false;
  return has_text(getenv("DISPLAY")) || has_text(getenv("WAYLAND_DISPLAY"));
}

bool platform_find_program(const char* name, char* buffer, size_t size) {
  const char* path = getenv("PATH");
  if (!has_text(name) || !path || !buffer || size == 0) return false;
  for (const char* p = path;; ++p) {
    const char* end = strchr(p, ':');
    const size_t n = end ? size_t(end - p) : strlen(p);
    // Empty and relative entries name the working folder, which is wherever
    // the program was started from: nothing found there is run.
    const std::string folder(p, n);
    const std::string full = folder + "/" + name;
    struct stat st;
    if (n && p[0] == '/' && full.size() < size && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(full.c_str(), X_OK) == 0) {
      memcpy(buffer, full.c_str(), full.size() + 1);
      return true;
    }
    if (!end) return false;
    p = end;
  }
}

int platform_pick_file(const char* title, const PlatformFileFilter* filters, int count, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  std::vector<std::string> args{"--file-selection", std::string("--title=") + (title ? title : "")};
  for (int i = 0; filters && i < count; ++i) {
    // zenity separates patterns by blanks, and "*.*" would hide names without a dot.
    std::string patterns;
    for (const char* p = filters[i].patterns ? filters[i].patterns : ""; *p; ++p) patterns += *p == ';' ? ' ' : *p;
    if (patterns == "*.*") patterns = "*";
    args.push_back(std::string("--file-filter=") + (filters[i].label ? filters[i].label : "") + " | " + patterns);
  }
  char answer[8192];
  size_t length = 0;
  bool cut = false;
  int code = -1;
  if (!run_zenity(args, answer, sizeof(answer), &length, &cut, &code) || code != 0 || cut) return 0;
  if (length && answer[length - 1] == '\n') --length;
  // One line that is a path: nothing else counts as a choice.
  if (length == 0 || length >= size || memchr(answer, '\n', length) || memchr(answer, 0, length)) return 0;
  memcpy(buffer, answer, length);
  buffer[length] = 0;
  return 1;
}

bool platform_message_box(PlatformBoxKind kind, const char* title, const char* text) {
  const char* type = kind == kPlatformBoxError ? "--error" : kind == kPlatformBoxWarning ? "--warning" : "--info";
  size_t length = 0;
  bool cut = false;
  int code = -1;
  return run_zenity({type, "--no-markup", std::string("--title=") + (title ? title : ""),
                     std::string("--text=") + (text ? text : "")},
                    nullptr, 0, &length, &cut, &code);
}
