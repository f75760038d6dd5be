/*
 * Builds the launcher's model from the host's record, the stored settings and a starting image,
 * then serves its general state: the view, restored defaults and start entries. Init normalises
 * the host record first, because the settings are clamped against its counts and flags. The
 * profile comes next, since the port, video and input limits read it, and only then is the image
 * adopted or queued. Commit hands the settings back and may write the image path under the cache
 * name that a later init looks for. Release frees buffers the model owns.
 */
#include "launcher/model/launcher_model.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/content/custom_content.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/image/game_password.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/model/options/display_options.h"
#include "launcher/model/rom_cache.h"
#include "platform/fs.h"
#include "rom/rom_select.h"

namespace {

constexpr const char* kP1Defaults[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
// Indexed by the view number, so the order must follow the kLauncherView constants, and a new view
// needs its name at the matching place.
constexpr const char* kViewNames[] = {"Dashboard",   "Settings", "Controller",   "Netplay", "Mods",          "Assist Tools",
                                      "Credits",     "Lobby",    "Netplay mode", "Sign in", "Custom Content"};
// The array parameter of cached_image is really a pointer, so the compiler would not notice a
// caller's buffer of another size. This line holds the two sizes equal.
static_assert(kLauncherPathSize == kLmCacheLineSize, "a cached path fills an image path");

constexpr const char kDefaultCacheName[] = "rom.cfg";
constexpr const char kUnbound[] = "(unbound)";

bool has_text(const char* text) { return text && *text; }

// Every text of the record ends inside its own field, whatever the host wrote.
void terminate_texts(OstrelLauncherCSettings& s) {
  fixed_text_end(s.msu1_dir);
  fixed_text_end(s.bios_path);
  fixed_text_end(s.memcard_path);
  fixed_text_end(s.audio_device);
  fixed_text_end(s.pak_rom_path);
  fixed_text_end(s.pak_save_path);
  fixed_text_end(s.hd_pack_dir);
  fixed_text_end(s.netplay_name);
  fixed_text_end(s.pad_guid);
  fixed_text_end(s.solar_zip);
  fixed_text_end(s.solar_country);
  fixed_text_end(s.identity_name);
  fixed_text_end(s.shader_path);
  fixed_text_end(s.rom_patch_path);
  fixed_text_end(s.rom_patch_output);
  fixed_text_end(s.rom_patch_status);
  fixed_text_end(s.rom_patch_crc);
  fixed_text_end(s.renderer_id);
  fixed_text_end(s.pad_identity);
  fixed_text_end(s.pad_name);
  fixed_text_end(s.msu1_pack);
}

// Leaves a list either usable or wholly absent. A null pointer or a count below 1 clears both, so
// later code may test either one; a valid pointer with a count of -2 becomes null and 0.
template <typename List, typename Count>
void keep_list(List& list, Count& count) {
  if (!list || count < 1) {
    list = nullptr;
    count = 0;
  }
}

// Two lists sharing one count: the count stays while either is there.
template <typename A, typename B>
void keep_lists(A& a, B& b, int32_t& count) {
  // With one list given and the other null the count stays above 0, so a reader must still test
  // the pointer it is about to use, as normalise_video does.
  if (count < 1 || (!a && !b)) {
    a = nullptr;
    b = nullptr;
    count = 0;
  }
}

// The flags the model keeps as 0 or 1.
constexpr int32_t OstrelLauncherCHost::*kHostFlags[] = {
    &OstrelLauncherCHost::expected_crc32_valid,     &OstrelLauncherCHost::widescreen_offered,
    &OstrelLauncherCHost::msu1_offered,             &OstrelLauncherCHost::port_types_offered,
    &OstrelLauncherCHost::port_type_choice,         &OstrelLauncherCHost::player_tabs_hidden,
    &OstrelLauncherCHost::window_size_offered,      &OstrelLauncherCHost::renderer_offered,
    &OstrelLauncherCHost::internal_resolution_offered, &OstrelLauncherCHost::antialiasing_offered,
    &OstrelLauncherCHost::texture_filter_offered,   &OstrelLauncherCHost::screen_kind_offered,
    &OstrelLauncherCHost::frame_interp_offered,     &OstrelLauncherCHost::spu_hq_offered,
    &OstrelLauncherCHost::skip_fmv_offered,         &OstrelLauncherCHost::turbo_loads_offered,
    &OstrelLauncherCHost::bios_required,            &OstrelLauncherCHost::deadzone_steps,
    &OstrelLauncherCHost::aspect_experimental,      &OstrelLauncherCHost::motion_sensor_offered,
    &OstrelLauncherCHost::mouse_source_offered,     &OstrelLauncherCHost::integer_scale_offered,
    &OstrelLauncherCHost::hd_pack_offered,          &OstrelLauncherCHost::zapper_offered,
    &OstrelLauncherCHost::solar_sensor_offered,     &OstrelLauncherCHost::adaptive_view_offered,
    &OstrelLauncherCHost::netplay_offered,          &OstrelLauncherCHost::netplay_launch_pending,
    &OstrelLauncherCHost::setup_required,           &OstrelLauncherCHost::gyro_offered,
    &OstrelLauncherCHost::sharp_filter_offered,     &OstrelLauncherCHost::affine_filter_offered,
    &OstrelLauncherCHost::codegen_step_offered,     &OstrelLauncherCHost::rebuild_after_generate,
    &OstrelLauncherCHost::relaunch_after_rebuild,   &OstrelLauncherCHost::setup_gate,
    &OstrelLauncherCHost::toolchain_offered,        &OstrelLauncherCHost::rewind_offered,
    &OstrelLauncherCHost::vsync_offered,            &OstrelLauncherCHost::codegen_host_present,
    &OstrelLauncherCHost::assist_tools_offered,     &OstrelLauncherCHost::settings_bindings,
    &OstrelLauncherCHost::identity_offered,         &OstrelLauncherCHost::shader_offered,
    &OstrelLauncherCHost::fmv_filter_offered,       &OstrelLauncherCHost::rom_patch_offered,
    &OstrelLauncherCHost::virtual_stylus_offered,   &OstrelLauncherCHost::frame_blend_offered,
    &OstrelLauncherCHost::run_ahead_offered,        &OstrelLauncherCHost::builtin_aspect_offered,
    &OstrelLauncherCHost::in_game,                  &OstrelLauncherCHost::in_game_launcher_allowed,
    &OstrelLauncherCHost::scanlines_offered,        &OstrelLauncherCHost::host_keeps_setup_paths,
    &OstrelLauncherCHost::render_pipeline_offered,  &OstrelLauncherCHost::image_locked,
    &OstrelLauncherCHost::cards_locked,             &OstrelLauncherCHost::linear_filter_offered,
    &OstrelLauncherCHost::vrr_offered,              &OstrelLauncherCHost::smooth_motion_offered,
    &OstrelLauncherCHost::psx_mouse_offered,        &OstrelLauncherCHost::guncon_offered,
    &OstrelLauncherCHost::negcon_offered,           &OstrelLauncherCHost::automatic_quality_offered,
    &OstrelLauncherCHost::record_replay_offered,    &OstrelLauncherCHost::title_action_pad_only,
    &OstrelLauncherCHost::opengl_output,            &OstrelLauncherCHost::key_bindings_offered,
    &OstrelLauncherCHost::pak_files_offered,        &OstrelLauncherCHost::system_media_folder,
    &OstrelLauncherCHost::peripherals_offered,      &OstrelLauncherCHost::msu1_pack_list_hidden,
    &OstrelLauncherCHost::system_key_required,      &OstrelLauncherCHost::system_key_present,
    &OstrelLauncherCHost::prepares_images,          &OstrelLauncherCHost::analog_hold_offered,
    &OstrelLauncherCHost::quick_mods_offered,
    &OstrelLauncherCHost::mouse_keys_offered,
};

// Counts the entries of kInterpFpsTable that the display can show. Entry 0 counts without a test,
// and a refresh rate of 0 or less is taken as 240. The result is used as the length of the table's
// front part, which fits only while the table is in ascending order.
int32_t interp_rate_count(int32_t display_refresh_hz) {
  const int32_t refresh = display_refresh_hz > 0 ? display_refresh_hz : 240;
  int32_t count = 1;
  for (size_t i = 1; i < std::size(kInterpFpsTable); ++i)
    if (kInterpFpsTable[i] <= refresh) ++count;
  return count;
}

// The host's record as the model keeps it.
OstrelLauncherCHost normalised_host(const OstrelLauncherCHost& given) {
  OstrelLauncherCHost h = given;
  for (auto flag : kHostFlags) h.*flag = h.*flag != 0;
  // From here on an offer implies a callback table, and the number of netplay views below rests on
  // this combined flag.
  h.netplay_offered = h.netplay_offered && h.netplay;
  if (!h.game_name) h.game_name = "Unknown Game";
  if (!h.game_subtitle) h.game_subtitle = "";
  if (!h.media_noun) h.media_noun = "ROM";
  // Zero means no count was given and becomes 2, whereas a negative count is clamped to 1 and 12
  // becomes 8.
  h.player_count = h.player_count == 0 ? 2 : std::clamp(h.player_count, 1, 8);
  h.default_port_type = std::clamp(h.default_port_type, 0, 2);
  keep_list(h.expected_sha256, h.expected_sha256_count);
  keep_list(h.accepted_sha1, h.accepted_sha1_count);
  keep_list(h.language_labels, h.language_count);
  keep_list(h.aspect_labels, h.aspect_count);
  keep_list(h.audio_device_labels, h.audio_device_count);
  keep_lists(h.renderer_labels, h.renderer_ids, h.renderer_count);
  keep_list(h.display_layout_labels, h.display_layout_count);
  keep_list(h.image_patterns, h.image_pattern_count);
  keep_list(h.bios_patterns, h.bios_pattern_count);
  keep_list(h.dlc_patterns, h.dlc_pattern_count);
  keep_list(h.peripherals, h.peripheral_count);
  keep_list(h.msu1_packs, h.msu1_pack_count);
  keep_list(h.extra_buttons, h.extra_button_count);
  keep_list(h.rom_catalog, h.rom_catalog_count);
  keep_lists(h.system_keys_labels, h.system_keys_paths, h.system_keys_count);
  keep_lists(h.internal_resolution_labels, h.internal_resolution_values, h.internal_resolution_count);
  keep_lists(h.texture_filter_labels, h.texture_filter_values, h.texture_filter_count);
  // The upper bound also protects memory: take_title_action_defaults writes this many entries into
  // arrays that it treats as kLauncherTitleActionMax long.
  h.title_action_count = std::clamp(h.title_action_count, 0, kLauncherTitleActionMax);
  if (h.title_action_count == 0) {
    h.title_action_labels = nullptr;
    h.title_action_default_keys = nullptr;
    h.title_action_default_pads = nullptr;
  }
  h.netplay_view_count = h.netplay_offered ? std::clamp(h.netplay_view_count, 0, 16) : 0;
  keep_list(h.netplay_view_labels, h.netplay_view_count);
  // Discs count only up to the first one without a suggested path. If the third of four has none,
  // disc_count becomes 2 and the fourth is dropped too, so each index below disc_count has a path.
  int32_t discs = 0;
  const int32_t disc_limit = h.discs ? std::clamp(h.disc_count, 0, kLauncherDiscMax) : 0;
  while (discs < disc_limit && has_text(h.discs[discs].suggested_path)) ++discs;
  if (discs == 0) h.discs = nullptr;
  h.disc_count = discs;
  h.pak_port_count = std::clamp(h.pak_port_count, 0, 4);
  // The minimum is settled first and the maximum raised to it, so 5 and 3 become 5 and 5.
  // normalise_general clamps the speed between the two, and std::clamp requires that the lower
  // bound not exceed the upper.
  if (h.fast_forward_min < 1) h.fast_forward_min = 2;
  h.fast_forward_max = std::max(h.fast_forward_max, h.fast_forward_min);
  if (h.fast_forward_preset < 1 || h.fast_forward_preset > 1000) h.fast_forward_preset = 1;
  if (!h.system_media_key_path) h.system_media_key_path_size = 0;
  return h;
}

// A null record is replaced by an empty one and normalised in the same way, so later code reads
// m->host without a null check. Only the record itself is copied: the lists, strings and callback
// tables behind its pointers remain the host's and must stay valid while the model uses them.
void copy_host(LauncherModel* m, const OstrelLauncherCHost* given) {
  const OstrelLauncherCHost none{};
  m->host = normalised_host(given ? *given : none);
  const OstrelLauncherCHost& h = m->host;
  fixed_text_copy(m->image_note, h.image_note);
  fixed_text_copy(m->dlc_title, h.dlc_title);
  fixed_text_copy(m->dlc_status, h.dlc_status);
  m->player_count = h.player_count;
  m->system_key_present = h.system_key_present;
  m->quick_mods_offered = uint8_t(h.quick_mods_offered);
  const int32_t action = h.default_title_action;
  // The host numbers title actions from 1 and the model from 0. Action 3 of 4 becomes 2, while 0
  // or a number past the count becomes -1, no selection.
  m->title_action_selected = action >= 1 && action <= h.title_action_count ? action - 1 : -1;
  m->interp_rate_count = interp_rate_count(h.display_refresh_hz);
}

// The folder of the configuration file, with its separator; the working
// folder when the path names none.
void compute_user_dir(LauncherModel* m) {
  // The folder stays empty when no configuration path is given, when the working folder cannot be
  // read or when the result does not fit.
  m->user_dir[0] = 0;
  const char* config = m->host.config_path;
  if (!has_text(config)) return;
  std::string dir;
  const char* name = lm_file_name_part(config);
  if (name != config) {
    // The distance between the two pointers is the length of the folder part: in "conf/a.ini" the
    // name starts at offset 5, so "conf/" is kept.
    dir.assign(config, size_t(name - config));
  } else {
    // Given a null buffer, getcwd allocates the result itself, so it has to be freed once dir
    // holds a copy.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return;
    dir = cwd;
    free(cwd);
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  }
  // The strict comparison leaves room for the terminating zero. A folder that is too long is
  // dropped rather than cut, since a cut one would name a different folder.
  if (dir.size() < sizeof(m->user_dir)) fixed_text_copy(m->user_dir, dir.c_str());
}

// A value outside the lists is not rounded to its neighbour: a depth of 120 becomes 50 and an
// interval of 5 becomes 15.
void normalise_rewind(OstrelLauncherCSettings& s) {
  if (s.rewind_depth != 50 && s.rewind_depth != 100 && s.rewind_depth != 150 && s.rewind_depth != 200)
    s.rewind_depth = 50;
  const int32_t interval = s.rewind_interval;
  if (interval != 1 && interval != 4 && interval != 8 && interval != 12 && interval != 15) s.rewind_interval = 15;
}

void normalise_general(LauncherModel* m) {
  OstrelLauncherCSettings& s = m->settings;
  const OstrelLauncherCHost& h = m->host;
  if (s.netplay_view < 0 || s.netplay_view >= h.netplay_view_count) s.netplay_view = 0;
  // The stored disc number counts from 1 and disc_selected from 0. With three discs a stored 5
  // selects index 2, and without discs the index is -1. The setting itself is left as it was.
  m->disc_selected = h.disc_count > 0 ? std::clamp(s.disc_number, 1, h.disc_count) - 1 : -1;
  normalise_rewind(s);
  if (h.rom_patch_offered) {
    s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0];
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = 0;
  }
  // These three texts start empty at each init, even if the given settings carry some.
  s.rom_patch_output[0] = s.rom_patch_status[0] = s.rom_patch_crc[0] = 0;
  s.fast_forward_toggle = s.fast_forward_toggle != 0;
  if (s.fast_forward_speed < 1) s.fast_forward_speed = h.fast_forward_min;
  s.fast_forward_speed = std::clamp(s.fast_forward_speed, h.fast_forward_min, h.fast_forward_max);
}

// Fills in whichever side is missing. Without host defaults the current values become the
// defaults; with them, a value of 0 counts as unset and takes the default. Host defaults 5 and 7
// with values 0 and 9 give the values 5 and 9.
void take_title_action_defaults(LauncherModel* m) {
  OstrelLauncherCSettings& s = m->settings;
  const OstrelLauncherCHost& h = m->host;
  auto take = [&](const int32_t* host_defaults, int32_t* defaults, int32_t* values) {
    if (!host_defaults) {
      memcpy(defaults, values, sizeof(int32_t) * kLauncherTitleActionMax);
      return;
    }
    // The host's array is read only up to its own count. The remaining defaults are still 0 from
    // init, so the longer loop below changes nothing there.
    for (int32_t i = 0; i < h.title_action_count; ++i) defaults[i] = host_defaults[i];
    for (int32_t i = 0; i < kLauncherTitleActionMax; ++i)
      if (values[i] == 0) values[i] = defaults[i];
  };
  take(h.title_action_default_keys, m->title_action_default_key, s.title_action_key);
  take(h.title_action_default_pads, m->title_action_default_pad, s.title_action_pad);
}

void normalise_play_options(LauncherModel* m) {
  OstrelLauncherCSettings& s = m->settings;
  const OstrelLauncherCHost& h = m->host;
  if (h.sharp_filter_offered) {
    s.linear_filtering = s.linear_filtering != 0;
    // Linear and sharp filtering exclude each other, and linear wins when both are set.
    if (s.linear_filtering) s.sharp_filter = 0;
  }
  if (h.frame_blend_offered) s.frame_blend = s.frame_blend != 0;
  if (h.run_ahead_offered) s.run_ahead = std::clamp(s.run_ahead, 0, 4);
  // Besides the condition of launcher_model_record_replay_available this needs a stored value
  // above 0, so a negative one ends as 0.
  s.record_replay = h.record_replay_offered && !h.in_game && s.record_replay > 0;
}

// The defaults are copied with their texts terminated but their numbers untouched;
// launcher_model_restore_defaults brings some of those into range when it applies them. Without
// host defaults has_defaults stays 0 and restoring is refused.
void take_host_defaults(LauncherModel* m) {
  if (!m->host.default_settings) return;
  m->host_defaults = *m->host.default_settings;
  terminate_texts(m->host_defaults);
  m->has_defaults = 1;
}

// Only a negative value means off, so a zeroed record starts with the cards enabled. The result is
// 0 or 1, which makes a second pass over the same values wrong: -1 gives 0, and 0 would then give
// 1.
void enable_memcards(OstrelLauncherCSettings& s) {
  for (int32_t& enabled : s.memcard_enabled) enabled = enabled >= 0;
}

// Extra buttons share the label tables with the profile's buttons, so both counts together must
// stay within kLauncherButtonMax. If the profile leaves three places free, five extra buttons are
// reduced to three. None are kept when the profile has port types or leaves no place, or when the
// host does not offer bindings in the settings.
void keep_extra_buttons(LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  const LauncherSystemProfile* p = m->profile;
  m->extra_buttons = nullptr;
  m->extra_button_count = 0;
  if (!h.settings_bindings || !h.extra_buttons || p->port_type_count > 0 || p->button_count > kLauncherButtonMax - 1)
    return;
  m->extra_buttons = h.extra_buttons;
  m->extra_button_count = std::min(h.extra_button_count, kLauncherButtonMax - p->button_count);
}

void settle_players(LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  // The host's override beats the profile's limit and is itself bounded only by 8. For a profile
  // limit of 2, a count of 4 becomes 2, but an override of 6 stays 6.
  if (h.player_count_override > 0) {
    m->player_count = std::min(h.player_count_override, 8);
  } else if (m->profile->max_players > 0) {
    m->player_count = std::clamp(m->player_count, 1, m->profile->max_players);
  }
  lm_netplay_room(m);
}

void prepare_ports(LauncherModel* m) {
  if (m->host.port_types_offered) lm_normalize_port_types(m);
  const int32_t paks = launcher_model_pak_ports(m);
  for (int32_t port = 0; port < paks; ++port) lm_refresh_pak(m, port);
}

void normalise_video(LauncherModel* m) {
  OstrelLauncherCSettings& s = m->settings;
  const OstrelLauncherCHost& h = m->host;
  // Named aspects take precedence over the mask. With neither, the stored value is left alone.
  if (h.aspect_count > 0) {
    s.aspect = std::clamp(s.aspect, 0, h.aspect_count - 1);
  } else if (h.aspect_mask) {
    // Takes the highest permitted choice that is not above the stored one; choice 0 needs no bit.
    // A stored 2 with only bit 1 set becomes 1, and a stored 1 with only bit 2 set becomes 0.
    int32_t aspect = 0;
    for (int32_t choice = 1; choice <= 2; ++choice)
      if (choice <= s.aspect && (h.aspect_mask & (1u << choice))) aspect = choice;
    s.aspect = aspect;
  }
  s.display_layout = h.display_layout_count > 0 ? std::clamp(s.display_layout, 0, h.display_layout_count - 1) : 0;
  if (h.window_size_offered && s.window_width != 960 && s.window_width != 1280 && s.window_width != 1600 &&
      s.window_width != 1920)
    s.window_width = 960;
  if (h.internal_resolution_offered) {
    // A factor below 1 has no meaning; it is taken as no supersampling.
    s.supersampling = std::clamp(s.supersampling, 1, 4);
    // The pointer may be null although labels exist. If it is there, keep_lists has ensured a
    // count of at least 1, so values[0] can be read. Matching is exact: 3 against 1, 2 and 4 falls
    // back to 1.
    if (const int32_t* values = h.internal_resolution_values) {
      const int32_t* end = values + h.internal_resolution_count;
      if (std::find(values, end, s.internal_resolution) == end) s.internal_resolution = values[0];
    }
  }
  if (h.screen_kind_offered) {
    // A profile that states no screen kinds of its own gets four, so the highest choice is then 3.
    const int32_t kinds = m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
    s.screen_kind = std::clamp(s.screen_kind, 0, kinds - 1);
  }
  if (h.texture_filter_offered) {
    // With a table the setting holds one of the host's values, compared as unsigned numbers.
    // Without one it is a plain switch of 0 or 1.
    if (const uint32_t* values = h.texture_filter_values) {
      const uint32_t* end = values + h.texture_filter_count;
      if (std::find(values, end, uint32_t(s.texture_filter)) == end) s.texture_filter = int32_t(values[0]);
    } else {
      s.texture_filter = s.texture_filter != 0;
    }
  }
  if (h.fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  launcher_model_apply_renderer_settings(m);
  if (h.frame_interp_offered) {
    // The search covers only the entries counted for this display, so a rate stored for a faster
    // one is not found and falls back to 0.
    const int32_t* end = kInterpFpsTable + m->interp_rate_count;
    if (std::find(kInterpFpsTable, end, s.interp_fps) == end) s.interp_fps = 0;
  }
  // Mode 4 exists only while vrr_offered is set; without it a stored 4 returns to 1.
  const int32_t vsync_modes = h.vrr_offered ? 4 : 3;
  if (h.vsync_offered && (s.vsync < 1 || s.vsync > vsync_modes)) s.vsync = 1;
  if (h.language_count > 0) s.language = std::clamp(s.language, 0, h.language_count - 1);
}

void normalise_input(LauncherModel* m) {
  OstrelLauncherCSettings& s = m->settings;
  const OstrelLauncherCHost& h = m->host;
  if (h.deadzone_steps) {
    // The first value decides for both and is rounded down to a step of 5 with 50 as the ceiling:
    // 23 becomes 20, 57 becomes 50 and a negative one 0.
    const int32_t pct = s.deadzone_pct[0];
    const int32_t step = pct < 0 ? 0 : std::min(pct - pct % 5, 50);
    s.deadzone_pct[0] = s.deadzone_pct[1] = step;
  }
  if (h.mouse_source_offered) {
    // Not above 0 (a NaN included) is the first use: the mouse's defaults.
    if (!(s.mouse_sensitivity > 0)) {
      // The first use also switches the first source to 1. The sensitivity is above 0 afterwards,
      // so when these settings come back, the player's own choices are kept and only the
      // sensitivity is clamped.
      s.source[0] = 1;
      s.mouse_source = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_button_bind[0] = 0;
      s.mouse_button_bind[1] = 2;
      s.mouse_button_bind[2] = -1;
    } else {
      s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
    }
  }
  // A NaN fails the comparison as well, so it gives 1.0 just like an unset value, instead of
  // reaching std::clamp.
  if (h.gyro_offered)
    s.gyro_sensitivity = s.gyro_sensitivity > 0 ? std::clamp(s.gyro_sensitivity, 0.25f, 4.0f) : 1.0f;
  // Zero counts as unset and gives 8, whereas -3 is clamped to 1.
  if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : std::clamp(s.ws_cells, 1, 16);
}

// Tries the host's cache name first, then rom.cfg and disc.cfg. A fallback is skipped when it
// equals the file name part of the first name, so a host that names disc.cfg gets two attempts and
// not three.
bool cached_image(const LauncherModel* m, char path[kLmCacheLineSize]) {
  const char* name = has_text(m->host.rom_cache_name) ? m->host.rom_cache_name : kDefaultCacheName;
  const char* base = lm_file_name_part(name);
  return lm_try_cached_rom_name(name, path) ||
         (!lps_streq_ci(base, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", path)) ||
         (!lps_streq_ci(base, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", path));
}

// The primary ROM source, else the given image when it opens, else the cached
// one, else the given path as it stands (never cut: a cut path could name
// another file).
const char* choose_initial_image(LauncherModel* m, const char* given, char (&found)[kLauncherPathSize]) {
  const int32_t sources = launcher_model_rom_source_count(m);
  for (int32_t i = 0; i < sources; ++i) {
    OstrelLauncherCRomSource row;
    if (lm_rom_source_read(m, i, &row) && row.primary) {
      // The row is gone after the return, so its path moves into the caller's buffer. The whole
      // field is copied, which requires that it be no larger than kLauncherPathSize.
      memcpy(found, row.path, sizeof(row.path));
      m->save_import_source = i;
      return found;
    }
  }
  if (varlune_rom_is_readable(given)) return given;
  // A locked image is not looked up in the cache, and the given path is then returned even when it
  // cannot be read.
  if (!m->host.image_locked && cached_image(m, found)) return found;
  return given;
}

void take_initial_image(LauncherModel* m, const char* given) {
  // The chosen path may point into this buffer, so the buffer has to live until the path has been
  // queued or adopted.
  char found[kLauncherPathSize];
  const char* path = choose_initial_image(m, given, found);
  // An empty path goes to adoption even if the host prepares images, as there is nothing to
  // prepare. While an image is pending, launcher_model_can_launch answers false.
  if (m->host.prepares_images && has_text(path)) {
    lm_queue_pending_image(m, path);
  } else {
    lm_adopt_rom(m, path);
  }
}

void take_locks_and_cards(LauncherModel* m) {
  // The model's lock is set only after the start image was taken. Until then it is 0 from init,
  // which is why choose_initial_image tests the host's flag.
  m->image_locked = m->host.image_locked;
  m->image_locked_note = m->host.image_locked_note;
  lm_set_cards_locked(m, m->host.cards_locked);
  launcher_model_password_reload(m);
  for (int32_t slot = 0; slot < 2; ++slot)
    if (m->settings.memcard_path[slot][0]) lm_inspect_memcard(m, slot);
  lm_inspect_host_card(m, 0);
  lm_inspect_host_card(m, 1);
}

// What the image steps left in the status and error texts stays: a path too
// long to queue must still say so.
void reset_navigation(LauncherModel* m) {
  m->view = kLauncherViewDashboard;
  m->exit_action = kLauncherExitStay;
  m->configured_player = 0;
  m->setup_open = 0;
  m->setup_step = 1;
  m->job_running = 0;
  m->launch_announced = 0;
  m->spinner = 0;
  m->progress = -1;
  // The status must be fresh before open_setup_when_needed asks whether the BIOS is missing.
  launcher_model_refresh_bios_status(m);
}

// The flag is recorded even when the host has no callback. Callers compare it first, so the host
// hears of a change and not of each page switch.
void announce_netplay_views(LauncherModel* m, bool entered) {
  if (m->host.netplay_views_changed) m->host.netplay_views_changed(entered ? 1 : 0);
  m->netplay_views_announced = entered;
}

void open_straight_into_netplay(LauncherModel* m) {
  if (!launcher_model_netplay(m) || !m->host.netplay_launch_pending) return;
  if (!m->netplay_views_announced) announce_netplay_views(m, true);
  lm_netplay_return_to_lobby(m);
}

void open_setup_when_needed(LauncherModel* m) {
  if (!m->host.codegen_host_present) return;
  // This runs after the image was taken and after reset_navigation, which closes the setup. An
  // adopted image whose size text is "--" counts as none, as it does for Play.
  const bool no_image = !m->image_adopted || strcmp(m->image_size_text, "--") == 0;
  if (m->host.setup_required || no_image || launcher_model_bios_missing(m)) m->setup_open = 1;
}

void fill_binding_labels(LauncherModel* m) {
  // The extra buttons follow the profile's own in the same row. Only the first player's keys have
  // names to start with, twelve of them, so with 14 buttons the last two read "(unbound)" like the
  // labels of the other players.
  const int32_t buttons = std::min(m->profile->button_count + m->extra_button_count, kLauncherButtonMax);
  for (int32_t p = 0; p < 8; ++p)
    for (int32_t i = 0; i < buttons; ++i) {
      fixed_text_copy(m->key_labels[p][i], p == 0 && i < int32_t(std::size(kP1Defaults)) ? kP1Defaults[i] : kUnbound);
      fixed_text_copy(m->pad_labels[p][i], kUnbound);
      fixed_text_copy(m->alt_key_labels[p][i], kUnbound);
      fixed_text_copy(m->alt_pad_labels[p][i], kUnbound);
    }
  for (auto& label : m->hotkey_labels) label[0] = 0;
}

// A table is used only with one or two slots and the means to assign them, which matches the two
// slots the model inspects.
bool host_card_table_usable(const LauncherModel* m) {
  const OstrelLauncherCHostCardSlots* t = m->host.host_card_slots;
  return t && t->slots && t->assign && t->slot_count >= 1 && t->slot_count <= 2;
}

// Whether the game image may go into the cache file.
bool image_cacheable(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  // Nothing is cached when the host keeps the paths itself or can generate code, for a set of two
  // or more discs, or for a profile that verifies discs.
  if (h.host_keeps_setup_paths || h.codegen_host_present || h.disc_count >= 2 || m->profile->verifies_discs ||
      !m->image_path[0])
    return false;
  if (!varlune_rom_is_readable(m->image_path)) return false;
  // An image that has a fingerprint must match it, so that a wrong file is not offered at the next
  // start. One without a fingerprint needs only to be readable.
  return !launcher_model_rom_has_fingerprint(m) || launcher_model_rom_verified(m);
}

bool netplay_view(int32_t view) {
  return view == kLauncherViewNetplay || view == kLauncherViewLobby || view == kLauncherViewNetplayMode ||
         view == kLauncherViewSignIn;
}

// The index has already been checked against the list, so it can be used directly. The pointer
// leads into the model's own array, whose contents change when new entries are set.
const LauncherStartEntry* selected_start(const LauncherModel* m) {
  const int32_t index = launcher_model_start_selected(m);
  return index >= 0 ? &m->start_entries[index] : nullptr;
}

}  // namespace

void launcher_model_init(LauncherModel* model, const OstrelLauncherCSettings* settings,
                         const OstrelLauncherCHost* host, const char* initial_image) {
  if (!model) return;
  // Zeroing frees nothing, so a model already in use must be released first or its buffers leak.
  // Null settings simply leave the zeros, which the steps below then normalise.
  memset(model, 0, sizeof(*model));
  copy_host(model, host);
  compute_user_dir(model);
  if (settings) model->settings = *settings;
  terminate_texts(model->settings);
  normalise_general(model);
  take_title_action_defaults(model);
  normalise_play_options(model);
  lm_netplay_defaults(model);
  take_host_defaults(model);
  if (!model->host.adaptive_view_offered) model->settings.adaptive_view = 0;
  enable_memcards(model->settings);
  // The profile pointer is null up to here, and the calls that follow read it. A missing host is
  // passed on as null, so the choice can tell it from a record that is merely empty.
  model->profile = launcher_system_profile_choose(host ? &model->host : nullptr);
  keep_extra_buttons(model);
  model->start_count = 0;
  // The zero left by memset would mean the first entry, so no selection has to be set explicitly.
  model->start_selected = -1;
  settle_players(model);
  prepare_ports(model);
  normalise_video(model);
  normalise_input(model);
  take_initial_image(model, initial_image);
  take_locks_and_cards(model);
  reset_navigation(model);
  // This has to follow reset_navigation, which puts the view back on the dashboard.
  open_straight_into_netplay(model);
  open_setup_when_needed(model);
  fill_binding_labels(model);
}

void launcher_model_commit(LauncherModel* model, OstrelLauncherCSettings* settings) {
  if (!model) return;
  // The settings go back before the cache is considered, so the caller receives them even when the
  // image may not be cached.
  if (settings) *settings = model->settings;
  if (!image_cacheable(model)) return;
  // The full path is allocated and freed here, after path has taken its copy. A null, empty or
  // overlong result writes nothing.
  char* full = platform_full_path(model->image_path);
  const bool fits = full && *full && strlen(full) < kLauncherPathSize;
  const std::string path = fits ? full : "";
  free(full);
  if (!fits) return;
  const char* name = has_text(model->host.rom_cache_name) ? model->host.rom_cache_name : kDefaultCacheName;
  char here[kLauncherPathSize];
  // The path is written in up to two places: the one resolved without a folder, and the folder of
  // the executable. If either place cannot be determined, the other is still tried.
  if (lm_cache_candidate_path(nullptr, name, here, sizeof(here))) lm_write_sidecar_in_dir(nullptr, here, path.c_str());
  char folder[kLauncherPathSize];
  if (lm_exe_folder(folder, sizeof(folder))) lm_write_sidecar_in_dir(folder, name, path.c_str());
}

// The model itself belongs to the caller and is not freed. Clearing the pointers lets a second
// call pass these buffers without freeing them twice.
void launcher_model_release(LauncherModel* model) {
  if (!model) return;
  lm_content_review_free(model);
  free(model->mod_prep_buffer);
  model->mod_prep_buffer = nullptr;
  model->mod_prep_size = 0;
  free(model->dlc_report);
  model->dlc_report = nullptr;
}

void launcher_model_set_view(LauncherModel* model, int32_t view) {
  if (!model || view < kLauncherViewDashboard || view > kLauncherViewCustomContent) return;
  const OstrelLauncherCCustomContent* content = model->host.custom_content;
  // Without both entry callbacks the page would have nothing to show, so the request is dropped
  // and the present view stays.
  if (view == kLauncherViewCustomContent && !(content && content->entry_count && content->entry_get)) return;
  // Called while model->view still holds the view being left.
  lm_netplay_view_changing(model);
  // Entering is announced once for the whole group of netplay views, and leaving only on the
  // dashboard. Going from Netplay to Settings and back therefore announces nothing.
  if (netplay_view(view) && model->host.netplay_offered && !model->netplay_views_announced) {
    announce_netplay_views(model, true);
  } else if (view == kLauncherViewDashboard && model->netplay_views_announced) {
    announce_netplay_views(model, false);
  }
  if (model->view == kLauncherViewNetplay && view != kLauncherViewNetplay) model->np_list_requested = 0;
  model->view = view;
}

const char* launcher_view_name(int32_t view) {
  return view >= 0 && view < int32_t(std::size(kViewNames)) ? kViewNames[view] : "?";
}

// The view is set directly instead of through launcher_model_set_view, so no netplay announcement
// is made here. A player outside 0 to 7 is clamped, so 9 becomes 7.
void launcher_model_open_config(LauncherModel* model, int32_t player) {
  if (!model) return;
  model->configured_player = std::clamp(player, 0, 7);
  model->view = kLauncherViewController;
}

bool launcher_model_can_restore_defaults(const LauncherModel* model) { return model && model->has_defaults; }

// Raises only the question. The settings change in launcher_model_restore_defaults, and cancelling
// lowers the flag without touching them.
void launcher_model_request_restore_defaults(LauncherModel* model) {
  if (model && model->has_defaults) model->restore_requested = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* model) {
  if (model) model->restore_requested = 0;
}

void launcher_model_restore_defaults(LauncherModel* model) {
  if (!model || !model->has_defaults) return;
  // The replay choice is carried across the replacement and does not return to the host's default.
  const int32_t record_replay = model->settings.record_replay;
  model->settings = model->host_defaults;
  model->settings.record_replay = record_replay;
  // The stored defaults were never brought into range, so these values are checked now, by the
  // same rules as at init.
  normalise_rewind(model->settings);
  model->settings.run_ahead = std::clamp(model->settings.run_ahead, 0, 4);
  // The defaults still hold the host's raw values here, where only a negative one means off, so
  // this single pass is correct. Without a switch they are left as given.
  if (model->profile && model->profile->card_kind == kLauncherCardHostSlots && host_card_table_usable(model) &&
      model->host.host_card_slots->has_switch)
    enable_memcards(model->settings);
  // The paths and switches may just have changed, so what is known about both cards is read again.
  lm_inspect_host_card(model, 0);
  lm_inspect_host_card(model, 1);
  model->restore_requested = 0;
}

// Returns how far to scroll, negative for upward, or 0 to stay. With the visible area starting at
// 0, a height of 100 and a margin of 10, an item from 90 to 130 gives 40 and one from 5 to 25
// gives -5. One from 20 to 180 is too tall and gives 10, not 90, so its top edge stays in view.
float launcher_model_scroll_into_view(float item_top, float item_bottom, float visible_top, float visible_height,
                                      float margin) {
  const float bottom = item_bottom + margin;
  const float top = item_top - margin - visible_top;
  if (bottom > visible_height) return top > 0 ? std::min(bottom - visible_height, top) : 0;
  return top < 0 ? top : 0;
}

bool launcher_model_record_replay_available(const LauncherModel* model) {
  return model && model->host.record_replay_offered && !model->host.in_game;
}

// The host's answer counts only from 2 upwards; otherwise the model's player count is used. The
// result lies between 2 and 8, so a game for one player still gets a room for two, and an answer
// of 12 becomes 8.
int32_t launcher_model_netplay_room_max_players(const LauncherModel* model, int32_t lan) {
  if (!model) return 0;
  int32_t size = model->player_count < 1 ? 2 : model->player_count;
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (net && net->default_room_size) {
    const int32_t asked = net->default_room_size(net->user, lan != 0);
    if (asked >= 2) size = asked;
  }
  return std::clamp(size, 2, 8);
}

bool launcher_model_negcon_mode_available(const LauncherModel* model) {
  return model && model->host.negcon_offered && model->profile && strcmp(model->profile->id, "psx") == 0;
}

bool launcher_model_analog_hold_mode_available(const LauncherModel* model) {
  return model && model->host.analog_hold_offered && model->profile && strcmp(model->profile->id, "psx") == 0;
}

int32_t launcher_model_pak_ports(const LauncherModel* model) {
  if (!model || !model->profile) return 0;
  int32_t ports = launcher_model_visible_player_count(model);
  // The host's count has two roles. Without pak ports in the profile it is the limit; with them it
  // only switches the ports on or off. Four visible players and a count of 1 thus give one port in
  // the first case and four in the second.
  if (!model->profile->pak_ports) {
    ports = std::min(ports, model->host.pak_port_count);
  } else if (model->host.pak_port_count <= 0) {
    ports = 0;
  }
  return std::min(ports, 4);
}

bool launcher_model_launch_announced(const LauncherModel* model) { return model && model->launch_announced != 0; }

// Each launch state except 0 locks the choices, so they stay fixed from the request until
// launcher_model_launch_finish reports a failure.
bool lm_choices_locked(const LauncherModel* model) {
  return model && (model->host.in_game || model->job_running || model->launch_announced);
}

const char* launcher_model_rom_path(const LauncherModel* model) { return model ? model->image_path : ""; }

// A prepared patched image takes the adopted one's place as soon as its path is set, while
// launcher_model_rom_path keeps naming the adopted image.
const char* launcher_model_effective_rom_path(const LauncherModel* model) {
  if (!model) return "";
  return model->rom_patch_prepared_path[0] ? model->rom_patch_prepared_path : model->image_path;
}

bool launcher_model_host_card_has_switch(const LauncherModel* model) {
  return model && model->profile && model->profile->card_kind == kLauncherCardHostSlots &&
         host_card_table_usable(model) && model->host.host_card_slots->has_switch;
}

const char* launcher_model_user_dir(const LauncherModel* model) { return model ? model->user_dir : ""; }

bool launcher_model_start_from_available(const LauncherModel* model) {
  return model && model->profile && model->profile->start_from_offered;
}

void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int32_t count,
                                      const LauncherStartSummary* summary) {
  if (!model) return;
  // Entries past kLauncherStartEntryMax are dropped, and a null list or a count below 1 empties
  // the list. The selection is cleared in any case, because the old index could mean another entry
  // in the new list.
  const int32_t kept = entries && count > 0 ? std::min(count, kLauncherStartEntryMax) : 0;
  if (kept) memcpy(model->start_entries, entries, sizeof(LauncherStartEntry) * size_t(kept));
  model->start_count = kept;
  model->start_selected = -1;
  model->start_summary = summary ? *summary : LauncherStartSummary{};
}

int32_t launcher_model_start_count(const LauncherModel* model) {
  return launcher_model_start_from_available(model) ? model->start_count : 0;
}

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int32_t index) {
  // A null model is caught here too: its count is 0, which puts every index out of range. The same
  // holds for a profile that does not offer start entries.
  if (index < 0 || index >= launcher_model_start_count(model)) return nullptr;
  return &model->start_entries[index];
}

int32_t launcher_model_start_selected(const LauncherModel* model) {
  if (!launcher_model_start_from_available(model)) return -1;
  const int32_t selected = model->start_selected;
  return selected >= 0 && selected < model->start_count ? selected : -1;
}

int32_t launcher_model_select_start(LauncherModel* model, int32_t index) {
  const LauncherStartEntry* entry = launcher_model_start_entry(model, index);
  // Only kinds 1 and 2 can be chosen. Any other request, such as index -1, clears the selection.
  if (!entry || (entry->kind != 1 && entry->kind != 2)) {
    if (model) model->start_selected = -1;
    return -1;
  }
  model->start_selected = index;
  // A chosen start entry and replay recording exclude each other. Here the entry wins;
  // launcher_model_start_sync clears the entry when recording has been turned on afterwards.
  model->settings.record_replay = 0;
  if (entry->kind == 1 && entry->disc > 0) {
    for (int32_t disc = 0; disc < model->host.disc_count; ++disc) {
      // A disc without a number of its own counts by position, so with two unnumbered discs an
      // entry for disc 2 selects index 1. An entry whose disc is 0 leaves the current disc alone.
      const int32_t number = model->host.discs[disc].number > 0 ? model->host.discs[disc].number : disc + 1;
      if (number == entry->disc) launcher_model_select_disc(model, disc);
    }
  }
  return index;
}

void launcher_model_start_sync(LauncherModel* model) {
  if (model && model->settings.record_replay) model->start_selected = -1;
}

// Returns 1 with a slot, 2 with a path, or 0 when nothing usable is selected, such as a negative
// slot or an empty path. Both outputs are reset first, so no old value remains. The path is handed
// out without a copy and must be used before the entries are replaced.
int32_t launcher_model_start_handover(const LauncherModel* model, int32_t* slot, const char** path) {
  if (slot) *slot = -1;
  if (path) *path = nullptr;
  const LauncherStartEntry* entry = model ? selected_start(model) : nullptr;
  if (!entry) return 0;
  if (entry->kind == 1) {
    if (slot) *slot = entry->slot;
    return entry->slot >= 0 ? 1 : 0;
  }
  if (entry->kind == 2) {
    if (path) *path = entry->path;
    return entry->path[0] ? 2 : 0;
  }
  return 0;
}
