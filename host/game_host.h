// The game host descriptor: the read-only record through which a game module
// tells the desktop host who it is and where it takes part in start-up, the
// main loop, presentation and the launcher. Every member may be left empty
// (null or zero) except display_name and game_info; an empty hook is not
// called and an empty value takes its default at the point of use. The host
// never writes the record, so a game may keep it in read-only storage.
#pragma once
#include <cstdint>

#include "runtime/rtl.h"

struct SDL_Window;
union SDL_Event;
struct SnesHdFrame;
struct SnesReplaySessionInfo;
struct SnesRomRevision;
struct OstrelLauncherCModProvider;
struct OstrelLauncherCHost;
struct OstrelLauncherCSettings;
// Records that the main loop, presentation and player views define.
struct SnesHostFrameReport;
struct SnesHostObservation;
struct SnesHostSurface;
struct SnesHostViewRequest;
struct SnesHostHiresSources;
struct SnesAspectChoice;
struct SnesWidescreenModRecord;

struct SnesGameHost {
  // Identity and files.
  const char* display_name;  // required
  const char* window_title;
  const char* launcher_title;
  const char* region;
  const char* default_rom_name;
  const char* rom_sha256;  // 64 hex digits, checked only at exactly that length
  const char* rom_crc32;   // 8 hex digits
  const char* game_id;     // the mod runtime starts only when non-empty
  const char* version;     // empty: "dev"
  const char* env_prefix;  // second prefix of the host's switches
  const char* sram_path;   // its folder is the save root when save_root is empty
  const char* default_config_text;
  const SnesGameInfo* game_info;  // required
  int players;

  // Launcher offers and capabilities.
  uint8_t launcher_widescreen;
  const SnesWidescreenModRecord* (*widescreen_mod)();
  uint8_t launcher_msu1;
  double simulation_hz;           // not above 0: 60.098811862
  int frame_width, frame_height;  // below 1: 256 x 224
  uint8_t widescreen;
  uint8_t alt_hotkeys;
  uint8_t launcher_aspect;
  uint8_t launcher_shader;
  void* (*spc_player)();
  const OstrelLauncherCModProvider* (*mod_provider)();
  const SnesReplaySessionInfo* replay_session;

  // Start-up, the loop and presentation.
  const SnesHdFrame* (*hd_frame_source)();
  void (*after_config)();
  void (*rom_loaded)(const uint8_t* rom, uint32_t size);
  void (*state_changed)();
  void (*before_frame)();
  int (*after_frame)(const SnesHostFrameReport* report);
  int (*keep_schedule)();
  void (*prepare_frame)(int output_width, int output_height, int* frame_width, int* frame_height);
  void (*before_draw)(uint32_t frame);
  void (*after_draw)(const uint32_t* pixels, uint32_t frame);
  int (*draw_frame)(uint32_t* destination, int pitch, const uint32_t* frame, int width, int height, double alpha);
  double (*presentation_hz)(double display_hz);
  int (*window_width)(int frame_width);
  int (*window_height)();
  void (*viewport)(int frame_width, int frame_height, int output_width, int output_height, int* x, int* y, int* w,
                   int* h);
  const SnesAspectChoice* aspect_choices;
  int aspect_choice_count;
  const char* aspect_label;
  const char* aspect_help;
  const char* const* accepted_sha1;
  int accepted_sha1_count;
  uint8_t rewind;
  uint8_t ingame_launcher;
  void (*launcher_host)(OstrelLauncherCHost* host);
  void (*shutdown)();
  const SnesRomRevision* rom_revisions;
  int rom_revision_count;
  const char* rom_hint;
  void (*after_draw2)(const uint32_t* pixels, uint32_t frame);
  uint8_t state_menu_pad;
  int (*compose_hires)(uint32_t* destination, int pitch, const SnesHostHiresSources* sources, int width, int height,
                       double alpha);
  const char* const* title_actions;
  int title_action_count;  // 1 to 3
  int (*coverage_bundle)();
  void (*window_created)(SDL_Window* window);
  int (*event)(const SDL_Event* event);
  int (*pause_toggle)(int paused);
  int (*present)(const uint32_t* pixels, int width, int height, int output_width, int output_height,
                 SnesHostSurface* surface);
  void (*video_setup)();
  int (*view_compose)(const uint32_t* pixels, int frame_width, int frame_height, int view, int output_width,
                      int output_height, SnesHostViewRequest* request);
  int (*prepare_cartridge)(uint8_t** rom, uint32_t* size, const char* rom_path);
  const SnesGameInfo* (*game_info_override)();
  void (*launcher_seed)(OstrelLauncherCHost* host, OstrelLauncherCSettings* settings);
  void (*launcher_returned)(OstrelLauncherCHost* host);
  void* gl_hd_surface;
  void* gl_hd_observer;
  uint8_t no_run_ahead;
  uint8_t no_frame_blend;
  uint8_t external_hd;
  int (*observe_enabled)();
  void (*observe)(const SnesHostObservation* observation);
  const char* const* required_mods;  // null-terminated package ids
  int (*before_sram_load)();
  int (*before_sram_write)();
  void (*before_rom_identity)();
  uint8_t title_action_keys;
  int (*title_action_gate)();
  void (*prepare_content)(const char* rom_path);
  const char* prepare_title;
  uint8_t prepare_wait;
  const char* save_root;  // at most 511 characters
};

// The descriptor of the running game, set once by the start-up.
extern const SnesGameHost* g_game;
