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

// Runs the helper `name` with `args`; false when it is not to be shown or
// cannot start.
bool run_helper(const char* name, const std::vector<std::string>& args, char* out, size_t size, size_t* length,
                bool* cut, int* exit_code) {
  if (!platform_display_available()) return false;
  char program[4096];
  if (!platform_find_program(name, program, sizeof(program))) return false;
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

bool run_zenity(const std::vector<std::string>& args, char* out, size_t size, size_t* length, bool* cut,
                int* exit_code) {
  return run_helper("zenity", args, out, size, length, cut, exit_code);
}

// zenity separates patterns by blanks, and "*.*" would hide names without a dot.
std::string blank_patterns(const char* list) {
  std::string patterns;
  for (const char* p = list ? list : ""; *p; ++p) patterns += *p == ';' ? ' ' : *p;
  return patterns == "*.*" ? "*" : patterns;
}

std::vector<std::string> zenity_args(PlatformPickKind kind, const char* title, const PlatformFileFilter* filters,
                                     int count, const char* start) {
  std::vector<std::string> args{"--file-selection", std::string("--title=") + (title ? title : "")};
  if (kind == kPlatformPickSave) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");  // zenity 3 asks only when told to
  }
  if (kind == kPlatformPickFolder) args.push_back("--directory");
  if (kind == kPlatformPickMany) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  if (has_text(start)) args.push_back(std::string("--filename=") + start);
  for (int i = 0; kind != kPlatformPickFolder && filters && i < count; ++i)
    args.push_back(std::string("--file-filter=") + (filters[i].label ? filters[i].label : "") + " | " +
                   blank_patterns(filters[i].patterns));
  return args;
}

// kdialog takes the start folder and the filter as positional arguments;
// they follow "--", and the start is absolute, so neither reads as an option.
std::vector<std::string> kdialog_args(PlatformPickKind kind, const char* title, const PlatformFileFilter* filters,
                                      int count, const char* start) {
  std::vector<std::string> args{std::string("--title=") + (title ? title : "")};
  args.push_back(kind == kPlatformPickSave     ? "--getsavefilename"
                 : kind == kPlatformPickFolder ? "--getexistingdirectory"
                                               : "--getopenfilename");
  if (kind == kPlatformPickMany) {
    args.push_back("--multiple");
    args.push_back("--separate-output");
  }
  args.push_back("--");
  std::string from = has_text(start) ? start : "";
  if (from.empty() || from[0] != '/') {
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    from = from.empty() ? here : here + "/" + from;
  }
  args.push_back(from);
  if (kind != kPlatformPickFolder && filters && count > 0) {
    std::string filter;
    for (int i = 0; i < count; ++i) {
      if (i) filter += '\n';
      filter += blank_patterns(filters[i].patterns) + "|" + (filters[i].label ? filters[i].label : "");
    }
    args.push_back(filter);
  }
  return args;
}

// What one helper's run means: 1 stored, 0 cancelled or too long, -2 failed.
int read_answer(PlatformPickKind kind, bool ran, int code, const std::vector<char>& answer, size_t length, bool cut,
                char* buffer, size_t size) {
  if (!ran) return -2;
  if (cut) return 0;  // longer than any path the caller can take
  if (code == 1) return 0;
  if (code != 0) return -2;
  if (length && answer[length - 1] == '\n') --length;
  if (length == 0) return 0;
  if (memchr(answer.data(), 0, length)) return -2;
  // A name holding a line feed reads as two lines; which file was meant
  // cannot be told, so the answer is not taken as a path.
  if (kind != kPlatformPickMany && memchr(answer.data(), '\n', length)) return -2;
  if (kind == kPlatformPickMany) {
    for (size_t i = 0; i < length; ++i)
      if ((i == 0 || answer[i - 1] == '\n') && answer[i] != '/') return -2;
  }
  if (length >= size) return 0;
  memcpy(buffer, answer.data(), length);
  buffer[length] = 0;
  return 1;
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

int platform_pick(PlatformPickKind kind, const char* title, const PlatformFileFilter* filters, int count,
                  const char* start, char* buffer, size_t size) {
  if (!buffer || size == 0) return -1;
  buffer[0] = 0;
  // Room for one more byte than fits, so that a longer answer shows as cut.
  std::vector<char> answer(size + 1);
  int result = -2;
  for (const char* helper : {"zenity", "kdialog"}) {
    const std::vector<std::string> args = std::strcmp(helper, "zenity") == 0
                                              ? zenity_args(kind, title, filters, count, start)
                                              : kdialog_args(kind, title, filters, count, start);
    size_t length = 0;
    bool cut = false;
    int code = -1;
    const bool ran = run_helper(helper, args, answer.data(), answer.size(), &length, &cut, &code);
    result = read_answer(kind, ran, code, answer, length, cut, buffer, size);
    if (result != -2) break;
  }
  return result;
}

int platform_pick_file(const char* title, const PlatformFileFilter* filters, int count, char* buffer, size_t size) {
  return platform_pick(kPlatformPickOpen, title, filters, count, nullptr, buffer, size) == 1 ? 1 : 0;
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
