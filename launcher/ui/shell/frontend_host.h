// What a host may adjust in the launcher's front end before a run: a table of
// host controls that pages consult, a hook into every frame of the loop, the
// launcher's command-line options, the drawing back end's name and the
// translation of shown texts (the identity here). Each setter only stores a
// pointer for the rest of the process; the host keeps what it hands over
// alive while runs use it. Main thread only; no exception crosses these calls.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherPlatform;

// The host's choice of input device for player 1 (1,324 bytes).
struct OstrelLauncherCHostSource {
  int32_t kind;  // 1 keyboard, 3 none, 4 a chosen gamepad; 0 and 2 nothing chosen yet
  int32_t unused;
  char guid[33];
  char device_path[1025];
  char device_name[256];
  char padding[2];
};
static_assert(sizeof(OstrelLauncherCHostSource) == 1324);

// One folder the host asks for on the system page.
struct OstrelLauncherCHostFolderRow {
  const char* input_label;
  const char* description;
  char* buffer;
  int32_t buffer_size;
  int32_t disabled;
};

// The host's controls, in the order the pages read them. Every operation
// takes `user` first and may be null.
struct OstrelLauncherCHostControls {
  void* user;
  const char* title;
  const char* description;
  const char* note;
  OstrelLauncherCHostFolderRow* folder_rows;
  int32_t folder_row_count;  // at most 16 are drawn
  const char* (*folder_rom_path)(void* user, int32_t row);
  void (*get_source)(void* user, OstrelLauncherCHostSource* out);
  // Non-zero when the host accepts the source (it may change it).
  int32_t (*set_source)(void* user, OstrelLauncherCHostSource* source);
  int32_t enable_sound;
  int32_t hide_skip_launcher;
};

enum LauncherFramePhase : int32_t {
  kLauncherFrameBefore = 0,  // before the frame's ImGui frame
  kLauncherFrameDrawn = 1,   // drawn, not yet presented; the loading window passes no model
};

using OstrelLauncherHostFrameFn = void (*)(void* context, LauncherModel* model, LauncherPlatform* platform,
                                           int32_t phase);

enum LauncherCliMode : int32_t {
  kLauncherCliUnsaid = 0,
  kLauncherCliLauncher = 1,  // "--launcher"
  kLauncherCliSkip = 2,      // "--no-launcher" or "--skip-launcher"
};

void ostrel_launcher_set_host_controls(const OstrelLauncherCHostControls* controls);
void ostrel_launcher_set_host_frame_hook(OstrelLauncherHostFrameFn hook, void* context);
// The stored table, or null.
const OstrelLauncherCHostControls* launcher_host_controls();
// Calls the host's frame hook when one is set.
void launcher_host_frame(LauncherModel* model, LauncherPlatform* platform, int32_t phase);

const char* launcher_backend_name();

// Takes the launcher's options out of argv (the last one wins; "--" and all
// after it stay) and answers the mode. Malformed input is left unchanged.
int32_t ostrel_launcher_parse_cli_args(int* argc, char** argv);
// Skip on "--no-launcher", or when the host has an image and "--launcher"
// was not given.
bool ostrel_launcher_cli_should_skip(int32_t mode, int has_image);

const char* launcher_i18n_language();
// The same text; the empty text for null.
const char* launcher_i18n_text(const char* text);
