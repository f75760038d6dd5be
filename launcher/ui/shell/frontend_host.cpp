/*
 * Keeps the host's control table and frame hook in one static record, and sorts out the launcher's
 * command-line options. Setting null removes either entry, and without a hook the frame call does
 * nothing. The parser's mode is meant for the skip decision below it.
 */
#include "launcher/ui/shell/frontend_host.h"

#include <cstring>

namespace {

struct FrontEndHost {
  const OstrelLauncherCHostControls* controls;
  OstrelLauncherHostFrameFn frame;
  void* frame_context;
};
FrontEndHost s_host;

}  // namespace

void ostrel_launcher_set_host_controls(const OstrelLauncherCHostControls* controls) { s_host.controls = controls; }

void ostrel_launcher_set_host_frame_hook(OstrelLauncherHostFrameFn hook, void* context) {
  s_host.frame = hook;
  s_host.frame_context = context;
}

const OstrelLauncherCHostControls* launcher_host_controls() { return s_host.controls; }

void launcher_host_frame(LauncherModel* model, LauncherPlatform* platform, int32_t phase) {
  if (s_host.frame) s_host.frame(s_host.frame_context, model, platform, phase);
}

const char* launcher_backend_name() { return "Dear ImGui"; }

int32_t ostrel_launcher_parse_cli_args(int* argc, char** argv) {
  if (!argc || !argv || *argc <= 0) return kLauncherCliUnsaid;
  const int count = *argc;
  // Checked in full before the first write, so a bad list is not left half compacted.
  for (int i = 1; i < count; ++i)
    if (!argv[i]) return kLauncherCliUnsaid;
  int32_t mode = kLauncherCliUnsaid;
  int kept = 1;
  int i = 1;
  for (; i < count; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "--launcher") == 0) {
      mode = kLauncherCliLauncher;
    } else if (std::strcmp(a, "--no-launcher") == 0 || std::strcmp(a, "--skip-launcher") == 0) {
      mode = kLauncherCliSkip;
    } else {
      // `kept` cannot pass `i`, so no unread entry is overwritten: {"g", "--launcher", "a"}
      // becomes {"g", "a"}.
      argv[kept++] = argv[i];
    }
  }
  for (; i < count; ++i) argv[kept++] = argv[i];
  // When nothing was removed this writes argv[count], so the array needs that extra slot, as
  // main's argv has.
  argv[kept] = nullptr;
  *argc = kept;
  return mode;
}

bool ostrel_launcher_cli_should_skip(int32_t mode, int has_image) {
  return mode == kLauncherCliSkip || (has_image && mode != kLauncherCliLauncher);
}

const char* launcher_i18n_language() { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }
