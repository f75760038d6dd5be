/*
 * Carries settings between g_config and the launcher, and keeps the ROM identity, ROM catalogue
 * and renderer list used on the way. LauncherSeed clears and fills the launcher's two records from
 * g_config and the descriptor; LauncherCommit puts the edited settings back, writes the file and
 * reloads the key and pad maps. The host record points into static and heap storage held here, so
 * a new seeding or a renderer list reset changes or frees what an older record refers to. g_game
 * must be set first, and the catalogue built before seeding if its rows are to appear.
 */
#include "host/host_bridge.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rom/rom_identity.h"
#include "rom/rom_select.h"
#include "host/game_host.h"
#include "base/paths.h"
#include "base/text_helpers.h"
#include "runtime/machine/cart.h"
#include "host/session/session_log.h"
#include "launcher/model/setup/codegen_host.h"
#include "base/fixed_text.h"
#include "host/config/config.h"
#include "host/config/config_writer.h"
#include "host/host_report.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/pad_actions.h"
#include "host/render/renderer.h"
#include "mods/hd_mode7_provider.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "mods/settings_provider.h"

uint8_t g_rom_sha256[32];
uint32_t g_rom_crc32 = 0;
// While this is 0, seed_identity passes no SHA-256 and marks the CRC as not valid.
uint8_t g_rom_identity_ok = 0;
// Heap array owned here and replaced by HostBuildRomCatalog. Its rows borrow their strings from
// the descriptor or from g_rom_fallback_label, so only the array itself is freed.
SnesRomRevision* g_rom_catalog = nullptr;
int32_t g_rom_catalog_count = 0;
// The catalogue in the launcher's row format, freed and rebuilt on each seeding; a pointer taken
// from it does not outlast the next one.
OstrelLauncherCRomEntry* g_launcher_revisions = nullptr;
uint8_t g_mods_ready = 0;

namespace {

// Static because a catalogue row keeps a pointer to it.
char g_rom_fallback_label[160];

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The exact length matters as much as the digits: DecodeRomIdentity indexes the text by fixed
// positions after this test.
bool all_hex(const char* text, size_t length) {
  if (!text || strlen(text) != length) return false;
  for (size_t i = 0; i < length; ++i)
    if (hex_value(text[i]) < 0) return false;
  return true;
}

}  // namespace

namespace {

// Auto and OpenGL take two of these rows, which leaves ten for drivers.
constexpr int kRendererMax = 12;
constexpr size_t kRendererText = 32;

// label_ptr points into label of the same object, so copying a filled list would leave the copy
// pointing at the old one. Only empty lists are assigned here.
struct RendererList {
  bool filled = false;
  int32_t count = 0;
  char id[kRendererMax][kRendererText];
  char label[kRendererMax][kRendererText];
  const char* label_ptr[kRendererMax];
};
RendererList s_renderers;

// Static, since the launcher's host record and g_config.shader keep pointers into it after the
// seeding or commit returns. Four slots hold the save-state entry plus at most three game actions.
struct SeedStorage {
  char subtitle[64];
  const char* labels[4];
  int32_t keys[4];
  int32_t pads[4];
  char shader_path[512];  // what g_config.shader points to after a commit
};
SeedStorage s_seed;

const char* const kStateMenuLabel[] = {"Save states"};
const int32_t kStateMenuKeys[] = {0};
const int32_t kStateMenuPads[] = {kHostStateMenuPadDefault};

const char kRomHint[] =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";
const char* const kAspectLabels[] = {"4:3 (CRT)", "8:7 (Square pixels)", "1:1 (Square frame)"};
const char kAspectHelp[] =
    "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a square. Also "
    "controls pixel proportions in adaptive widescreen.";

bool has_text(const char* text) { return text && *text; }

int32_t clamp_int(int64_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : int32_t(value);
}

// A code outside these ranges is ignored by commit_title_actions, which then keeps the configured
// one.
bool valid_pad_code(int32_t code) {
  return code == -1 || code == 0 || (code >= 1 && code <= 32) || (code >= 100 && code <= 111) || code >= 1001;
}

// An empty or null hash matches nothing, not even another empty one, so a catalogue row without a
// hash is not marked as required. Letter case is ignored.
bool equal_hex(const char* a, const char* b) {
  if (!has_text(a) || !b || strlen(a) != strlen(b)) return false;
  for (; *a; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  return true;
}

// The seats whose input source a commit may change: 0 to 2 players give 2, 5 give 5, and 12 are
// cut to 8.
int32_t seat_count() {
  const int players = g_game ? g_game->players : 0;
  return players >= 3 ? (players > 8 ? 8 : players) : 2;
}

void seed_video(OstrelLauncherCSettings* s) {
  const Config& c = g_config;
  s->output_method = c.output_method;
  s->window_scale = c.window_scale ? c.window_scale : 2;
  s->fullscreen = c.fullscreen;
  s->ignore_aspect_ratio = c.ignore_aspect_ratio;
  s->linear_filtering = c.linear_filtering;
  s->integer_scaling = c.integer_scaling;
  s->widescreen = c.widescreen_enabled;
  s->aspect = c.display_aspect < 3 ? c.display_aspect : 0;
  if (c.shader) fixed_text_copy(s->shader_path, c.shader);
  // The launcher numbers these differently: 0 becomes 2, 2 becomes 3, anything else 1.
  // commit_settings holds the inverse, so the two lines must change together.
  s->vsync = c.vsync == 0 ? 2 : c.vsync == 2 ? 3 : 1;
  s->renderer = RendererChoice();
}

void seed_players(OstrelLauncherCSettings* s) {
  const Config& c = g_config;
  for (int p = 0; p < 8; ++p) {
    // An explicitly configured source wins. Otherwise it is derived: 2 with the gamepad enabled,
    // else 1 for the first player and 0 for the rest.
    if (ConfigHasPlayerSource(p)) {
      s->source[p] = c.source[p];
    } else {
      s->source[p] = c.enable_gamepad[p] ? 2 : p == 0 ? 1 : 0;
    }
    fixed_text_copy(s->pad_guid[p], c.guid[p]);
    const int32_t deadzone = clamp_int(ConfigPlayerDeadzone(p), 0, 32767);
    // Rounds to the nearest percent: 10000 gives 1016383 / 32767 = 31. Committing 31 stores 10158,
    // which shows as 31 again, so the value does not drift further.
    s->deadzone_pct[p] = (deadzone * 100 + 16383) / 32767;
  }
}

void seed_settings(OstrelLauncherCSettings* s) {
  const Config& c = g_config;
  seed_video(s);
  s->audio_enabled = c.enable_audio;
  s->audio_freq = c.audio_freq;
  s->volume = clamp_int(c.volume, 0, 100);
  seed_players(s);
  s->skip_launcher = c.skip_launcher;
  s->msu1_enabled = 0;
  s->frame_blend = c.frame_blend;
  s->run_ahead = c.run_ahead;
  // Without rewind these fields stay 0 from the clearing in LauncherSeed, and the commit skips
  // them under the same condition.
  if (g_game && g_game->rewind) {
    s->rewind_enabled = c.rewind_enabled;
    s->rewind_depth = c.rewind_depth;
    s->rewind_interval = c.rewind_interval;
  }
}

// Needs g_game set once the catalogue has rows. If the allocation fails the pointer stays null,
// and seed_identity then reports a count of 0.
void rebuild_launcher_revisions() {
  free(g_launcher_revisions);
  g_launcher_revisions = nullptr;
  if (g_rom_catalog_count <= 0 || !g_rom_catalog) return;
  g_launcher_revisions =
      static_cast<OstrelLauncherCRomEntry*>(calloc(size_t(g_rom_catalog_count), sizeof(OstrelLauncherCRomEntry)));
  if (!g_launcher_revisions) return;
  const char* expected = g_game ? g_game->rom_sha256 : nullptr;
  // A full-length SHA-256 in the descriptor alone decides which rows are required; the accepted
  // SHA-1 list is consulted only without one.
  const bool by_sha256 = expected && strlen(expected) == 64;
  for (int32_t i = 0; i < g_rom_catalog_count; ++i) {
    const SnesRomRevision& r = g_rom_catalog[i];
    OstrelLauncherCRomEntry& e = g_launcher_revisions[i];
    e.name = r.name;
    e.sha256 = r.sha256;
    e.sha1 = r.sha1;
    e.crc32 = r.crc32;
    e.note = r.note;
    if (by_sha256) {
      e.required = equal_hex(r.sha256, expected);
    } else {
      // calloc left required at 0, so the loop runs until the first matching SHA-1.
      for (int k = 0; k < g_game->accepted_sha1_count && g_game->accepted_sha1 && !e.required; ++k)
        e.required = equal_hex(r.sha1, g_game->accepted_sha1[k]);
    }
  }
}

void seed_identity(OstrelLauncherCHost* h) {
  const SnesGameHost& g = *g_game;
  h->expected_crc32 = g_rom_crc32;
  h->expected_crc32_valid = g_rom_identity_ok;
  if (g_rom_identity_ok) {
    // The launcher takes an array of 32-byte digests; the cast presents the single digest as an
    // array of one.
    h->expected_sha256 = reinterpret_cast<const uint8_t(*)[32]>(&g_rom_sha256);
    h->expected_sha256_count = 1;
  }
  if (g.accepted_sha1 && g.accepted_sha1_count > 0) {
    h->accepted_sha1 = g.accepted_sha1;
    h->accepted_sha1_count = uint64_t(g.accepted_sha1_count);
  }
  rebuild_launcher_revisions();
  h->rom_catalog = g_launcher_revisions;
  h->rom_catalog_count = g_launcher_revisions ? g_rom_catalog_count : 0;
  h->rom_hint = has_text(g.rom_hint) ? g.rom_hint : kRomHint;
  h->describe_rom = HostDescribeRom;
  h->describe_rom_user = nullptr;
}

void seed_offers(OstrelLauncherCHost* h, OstrelLauncherCSettings* s) {
  const SnesGameHost& g = *g_game;
  h->widescreen_offered = g.launcher_widescreen;
  h->msu1_offered = g.launcher_msu1;
  h->frame_blend_offered = !g.no_frame_blend;
  h->run_ahead_offered = !g.no_run_ahead;
  // The built-in three ratios are offered only when the game brings no choices of its own.
  if (g.launcher_aspect && g.aspect_choice_count <= 0) {
    s->aspect = g_config.display_aspect < 3 ? g_config.display_aspect : 0;
    h->builtin_aspect_offered = 1;
    h->aspect_labels = kAspectLabels;
    h->aspect_count = 3;
    h->aspect_title = "Display aspect";
    h->aspect_help = kAspectHelp;
  }
  h->shader_offered = g.launcher_shader;
  h->rewind_offered = g.rewind;
  h->vsync_offered = 1;
  RendererEnumerate();
  // The launcher gets the live pointer array, not a copy, so the list must not be reset while the
  // launcher is using it.
  h->renderer_labels = s_renderers.label_ptr;
  h->renderer_count = s_renderers.count;
}

// The game's own provider, the widescreen one on its record, the mod
// runtime's once it started, and the Mode 7 switch unless a provider of the
// chain offers it already.
const OstrelLauncherCModProvider* seed_mod_provider() {
  const SnesGameHost& g = *g_game;
  const OstrelLauncherCModProvider* provider = g.mod_provider ? g.mod_provider() : nullptr;
  if (g.widescreen_mod)
    provider = snes_mod_provider_compose(provider, SnesWidescreenModProvider(g.widescreen_mod()));
  if (g_mods_ready) provider = snes_mod_provider_compose(provider, snes_mod_runtime_launcher_provider_c());
  if (!SnesHdMode7Listed(provider)) provider = SnesHdMode7Wrap(provider);
  return provider;
}

void seed_title_actions(OstrelLauncherCHost* h, OstrelLauncherCSettings* s) {
  const SnesGameHost& g = *g_game;
  const bool flag = g.state_menu_pad;
  int actions = g.title_actions && g.title_action_count > 0 ? g.title_action_count : 0;
  if (actions > 3) actions = 3;
  // With the save-state entry alone, constant one-row arrays suffice, and the entry is offered for
  // the pad only.
  if (flag && actions == 0) {
    h->title_action_labels = kStateMenuLabel;
    h->title_action_count = 1;
    h->title_action_default_keys = kStateMenuKeys;
    h->title_action_default_pads = kStateMenuPads;
    h->title_action_pad_only = 1;
    h->assist_note = "Uses Player 1's controller. Keyboard shortcuts remain in Hotkeys.";
    s->title_action_pad[0] = g_config.save_state_menu_pad;
    return;
  }
  if (actions == 0) return;
  int n = 0;
  // The save-state entry takes slot 0 and pushes the game's actions up by one. With two actions,
  // slots 1 and 2 come from action_key[0] and action_key[1]; commit_title_actions undoes the same
  // shift.
  if (flag) {
    s_seed.labels[n] = "Save states";
    s_seed.keys[n] = 0;
    s_seed.pads[n] = kHostStateMenuPadDefault;
    s->title_action_pad[n] = g_config.save_state_menu_pad;
    ++n;
  }
  for (int i = 0; i < actions; ++i, ++n) {
    s_seed.labels[n] = g.title_actions[i];
    s_seed.keys[n] = 0;
    s_seed.pads[n] = 0;
    s->title_action_key[n] = g_config.action_key[i];
    s->title_action_pad[n] = g_config.action_pad[i];
  }
  h->title_action_labels = s_seed.labels;
  h->title_action_count = n;
  h->title_action_default_keys = s_seed.keys;
  h->title_action_default_pads = s_seed.pads;
  h->title_action_pad_only = 0;
  h->title_action_fixed_keys = flag ? 1u : 0u;
  h->default_title_action = flag ? 2 : 1;
  h->assist_note =
      "Game actions use Player 1's assigned input device. Save-state keyboard shortcuts are in Hotkeys.";
}

// The battery RAM the image's header gives, as the machine would load it; 0
// when the image cannot be read or would not load.
uint64_t battery_save_size_of(const char* image_path) {
  size_t size = 0;
  char* bytes = ReadWholeFile(image_path, &size);
  if (!bytes) return 0;
  CartPlan plan;
  // cart_plan_image takes a 32-bit size, so a larger file is refused before the cast could cut it.
  // The plan is read only if this succeeded.
  const bool ok = size <= UINT32_MAX && cart_plan_image(reinterpret_cast<const uint8_t*>(bytes), uint32_t(size), &plan);
  free(bytes);
  return ok ? plan.ram_size : 0;
}

void seed_host(OstrelLauncherCHost* h, OstrelLauncherCSettings* s, const char* config_path, int in_game) {
  const SnesGameHost& g = *g_game;
  h->system_name = "SUPER NINTENDO";
  h->media_noun = "ROM";
  h->renderer_offered = 1;
  h->key_bindings_offered = 1;
  h->mouse_keys_offered = 1;  // keybinds.ini takes Mouse1..Mouse5
  h->integer_scale_offered = 1;
  h->game_name = g.display_name;
  if (has_text(g.region)) {
    snprintf(s_seed.subtitle, sizeof(s_seed.subtitle), "(%s)", g.region);
    h->game_subtitle = s_seed.subtitle;
  }
  // A launcher opened during play gets neither the native save fields nor, further down, the
  // codegen wiring.
  if (!in_game) {
    h->native_save_path = g.sram_path;
    h->native_save_size_of = battery_save_size_of;
  }
  h->player_count = g.players > 1 ? g.players : 1;
  seed_identity(h);
  seed_offers(h, s);
  h->config_path = config_path;
  h->mod_provider = seed_mod_provider();
  h->in_game = in_game;
  h->in_game_launcher_allowed = g.ingame_launcher;
  h->opengl_output = g_config.output_method == kConfigOutputOpenGL;
  seed_title_actions(h, s);
  if (!in_game) {
    varlune_codegen_host_set_stream_target(host_session_stream_target);
    varlune_codegen_host_autowire(h, g.display_name);
  }
  // The game's hooks run last so that they see the filled records and can override what was set
  // above; launcher_seed may change the settings as well.
  if (g.launcher_host) g.launcher_host(h);
  if (g.launcher_seed) g.launcher_seed(h, s);
}

uint8_t flag(int32_t value) { return value != 0; }

// Widescreen, aspect and shader are taken over only if the game offers them; otherwise the
// configured value survives whatever the record holds.
void commit_video(const OstrelLauncherCSettings& s) {
  Config& c = g_config;
  // Clamped before the cast, so a stray number cannot become an enum value outside 0 to 2.
  c.output_method = ConfigOutputMethod(clamp_int(s.output_method, 0, 2));
  c.window_scale = uint8_t(clamp_int(s.window_scale, 0, 255));
  c.fullscreen = uint8_t(clamp_int(s.fullscreen, 0, 2));
  c.ignore_aspect_ratio = flag(s.ignore_aspect_ratio);
  c.linear_filtering = flag(s.linear_filtering);
  c.integer_scaling = flag(s.integer_scaling);
  if (g_game->launcher_widescreen) c.widescreen_enabled = flag(s.widescreen);
  if (g_game->launcher_aspect) c.display_aspect = uint8_t(s.aspect >= 0 && s.aspect < 3 ? s.aspect : 0);
  if (g_game->launcher_shader) {
    // Copied into static storage because g_config.shader is just a pointer and must not refer to
    // the launcher's record. An empty path becomes null, which means no shader.
    fixed_text_copy(s_seed.shader_path, s.shader_path);
    c.shader = s_seed.shader_path[0] ? s_seed.shader_path : nullptr;
  }
}

void commit_audio(const OstrelLauncherCSettings& s) {
  Config& c = g_config;
  // The player's EnableAudio stays as the launcher shows it.
  c.enable_audio = flag(s.audio_enabled);
  c.audio_freq = uint16_t(clamp_int(s.audio_freq, 0, 65535));
  c.volume = clamp_int(s.volume, 0, 100);
  // Scales percent to 0 to 128: 50 gives 6448 / 100 = 64, and 100 gives 128.
  g_sdl_audio_mixer_volume = (c.volume * 128 + 48) / 100;
}

// The inverse of the percentage in seed_players, rounded to nearest: 31 gives 1015827 / 100 =
// 10158. Clamping first keeps the result within 0 to 32767.
int32_t deadzone_value(int32_t pct) { return (clamp_int(pct, 0, 100) * 32767 + 50) / 100; }

void commit_players(const OstrelLauncherCSettings& s) {
  Config& c = g_config;
  // Sources, pad ids and instances change only for the seats in use, so settings of higher seats
  // survive. The dead zones below are written for all eight.
  for (int p = 0; p < seat_count(); ++p) {
    c.source[p] = s.source[p];
    c.enable_gamepad[p] = s.source[p] == 2;
    // Works on a local copy, so ending the text does not alter the launcher's record.
    char guid[sizeof(s.pad_guid[p])];
    memcpy(guid, s.pad_guid[p], sizeof(guid));
    fixed_text_end(guid);
    ConfigSetPlayerGuid(p, guid);
    g_seat_instance[p] = s.source[p] == 2 ? s.pad_instance[p] : 0;
  }
  // The shared dead zone follows the first player's.
  c.gamepad_deadzone = deadzone_value(s.deadzone_pct[0]);
  for (int p = 0; p < 8; ++p) c.deadzone[p] = deadzone_value(s.deadzone_pct[p]);
}

void commit_title_actions(const OstrelLauncherCSettings& s) {
  Config& c = g_config;
  const bool flag_set = g_game->state_menu_pad;
  if (flag_set && valid_pad_code(s.title_action_pad[0])) {
    const int32_t code = s.title_action_pad[0];
    // 0 asks for the default pad binding, while -1 is stored as it is.
    c.save_state_menu_pad = code == 0 ? kHostStateMenuPadDefault : code;
    StateMenuPadReset();
  }
  int actions = g_game->title_actions && g_game->title_action_count > 0 ? g_game->title_action_count : 0;
  if (actions > 3) actions = 3;
  for (int i = 0; i < actions; ++i) {
    const int j = flag_set ? i + 1 : i;
    c.action_key[i] = s.title_action_key[j];
    // For game actions both -1 and 0 are stored as 0, unlike the save-state entry above.
    if (valid_pad_code(s.title_action_pad[j])) c.action_pad[i] = s.title_action_pad[j] < 1 ? 0 : s.title_action_pad[j];
  }
}

bool renderer_unchanged(int32_t index);

void commit_settings(const OstrelLauncherCSettings& s) {
  Config& c = g_config;
  commit_video(s);
  commit_audio(s);
  commit_players(s);
  c.skip_launcher = flag(s.skip_launcher);
  c.frame_blend = flag(s.frame_blend);
  c.run_ahead = s.run_ahead;
  if (g_game->rewind) {
    c.rewind_enabled = flag(s.rewind_enabled);
    // A depth or interval of 0 or less is not taken over; the configured one stays.
    if (s.rewind_depth > 0) c.rewind_depth = s.rewind_depth;
    if (s.rewind_interval > 0) c.rewind_interval = s.rewind_interval;
  }
  c.vsync = s.vsync == 3 ? 2 : s.vsync == 2 ? 0 : 1;
  // Must follow commit_video. With no configured renderer the comparison derives the current one
  // from output_method, and RendererApply overwrites that field.
  if (!renderer_unchanged(s.renderer)) RendererApply(s.renderer);
  commit_title_actions(s);
}

// An id without a row here is shown as it is, so a driver unknown to the table can still be
// chosen.
const char* renderer_label(const char* id) {
  static const char* const kLabels[][2] = {{"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"},
                                           {"direct3d12", "Direct3D 12"}, {"vulkan", "Vulkan"},
                                           {"metal", "Metal"},            {"gpu", "SDL3_GPU"},
                                           {"software", "Software"}};
  for (const auto& row : kLabels)
    if (strcmp(row[0], id) == 0) return row[1];
  return id;
}

// Does not check the bounds; callers must keep count below kRendererMax.
void add_renderer(const char* id, const char* label) {
  RendererList& r = s_renderers;
  fixed_text_copy(r.id[r.count], id);
  fixed_text_copy(r.label[r.count], label);
  r.label_ptr[r.count] = r.label[r.count];
  ++r.count;
}

// The configured id: [Graphics] Renderer, else by the output method.
void configured_renderer(char (&id)[kRendererText]) {
  fixed_text_copy(id, g_config.renderer);
  if (id[0]) return;
  const char* by_method = g_config.output_method == kConfigOutputOpenGL         ? "opengl"
                          : g_config.output_method == kConfigOutputSdlSoftware ? "software"
                                                                                : "auto";
  fixed_text_copy(id, by_method);
}

// A configured id that is not in the list gives 0, the Auto row. The message is optional so that
// the comparison in renderer_unchanged stays silent.
int32_t renderer_index(bool report) {
  RendererEnumerate();
  char id[kRendererText];
  configured_renderer(id);
  for (int32_t i = 0; i < s_renderers.count; ++i)
    if (strcmp(s_renderers.id[i], id) == 0) return i;
  if (report && strcmp(id, "auto") != 0)
    fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", id);
  return 0;
}

// The launcher hands back the renderer it was given, and the configuration
// names that one or none: applying it again would turn an output method the
// host chose (SDL after OpenGL failed, or SDL under Mode 7) into OpenGL.
bool renderer_unchanged(int32_t index) {
  if (index != renderer_index(false)) return false;
  // The name is compared too, because an unavailable renderer also yields index 0. With "vulkan"
  // configured but missing, Auto is then applied and replaces the name.
  return !g_config.renderer[0] || strcmp(g_config.renderer, RendererId(index)) == 0;
}

}  // namespace

void LauncherSeed(OstrelLauncherCSettings* settings, OstrelLauncherCHost* host, const char* config_path, int in_game) {
  if (!settings || !host) return;
  memset(settings, 0, sizeof(*settings));
  // Both records are cleared before the descriptor is tested, so without a game the caller gets
  // zeros, not old contents.
  memset(host, 0, sizeof(*host));
  if (!g_game) return;
  seed_settings(settings);
  seed_host(host, settings, config_path, in_game);
}

void LauncherCommit(OstrelLauncherCSettings* settings, const char* config_path) {
  if (!settings || !g_game) return;
  // The order counts: g_config has to be current before the file is written, and the file written
  // before the two maps are reloaded from its path.
  commit_settings(*settings);
  WriteConfigFile(config_path);
  ConfigReloadKeyMap(config_path);
  ConfigReloadGamepadMap(config_path);
}

void HostBuildRomCatalog() {
  free(g_rom_catalog);
  g_rom_catalog_count = 0;
  int given = g_game && g_game->rom_revisions ? g_game->rom_revision_count : 0;
  if (given < 0) given = 0;
  // One spare row leaves room for the descriptor's own hash, and it keeps the size above zero when
  // no revisions are given.
  g_rom_catalog = static_cast<SnesRomRevision*>(calloc(size_t(given) + 1, sizeof(SnesRomRevision)));
  if (!g_rom_catalog) return;
  if (given) memcpy(g_rom_catalog, g_game->rom_revisions, size_t(given) * sizeof(SnesRomRevision));
  g_rom_catalog_count = given;
  const char* sha = g_game ? g_game->rom_sha256 : nullptr;
  // Adds the descriptor's ROM only if no revision carries its SHA-256: two revisions without a
  // match make three rows, with a match they stay two.
  if (sha && strlen(sha) == 64 && snes_rom_revision_find_sha256(g_rom_catalog, given, sha) < 0) {
    const char* region = g_game->region;
    if (region && *region)
      snprintf(g_rom_fallback_label, sizeof(g_rom_fallback_label), "%s (%s)", g_game->display_name, region);
    else
      snprintf(g_rom_fallback_label, sizeof(g_rom_fallback_label), "%s", g_game->display_name);
    SnesRomRevision& row = g_rom_catalog[g_rom_catalog_count++];
    row.name = g_rom_fallback_label;
    row.sha256 = sha;
    row.crc32 = g_game->rom_crc32;
  }
}

// Both texts are checked before anything is written, so a failure returns 0 and leaves the earlier
// identity in place.
int DecodeRomIdentity() {
  const char* sha = g_game ? g_game->rom_sha256 : nullptr;
  const char* crc = g_game ? g_game->rom_crc32 : nullptr;
  if (!all_hex(sha, 64) || !all_hex(crc, 8)) return 0;
  // Two digits make a byte, high half first: "a3" gives 10 << 4 | 3 = 163.
  for (int i = 0; i < 32; ++i) g_rom_sha256[i] = uint8_t(hex_value(sha[2 * i]) << 4 | hex_value(sha[2 * i + 1]));
  g_rom_crc32 = 0;
  for (int i = 0; i < 8; ++i) g_rom_crc32 = g_rom_crc32 << 4 | uint32_t(hex_value(crc[i]));
  return 1;
}

void FindRomBesideExe(char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  const char* name = g_game ? g_game->default_rom_name : nullptr;
  if (!name || !*name) return;
  char beside[kHostExePathMax + 1];
  // The executable's folder is tried before the bare name, which resolves against the working
  // directory. If neither is readable, out stays empty.
  if (varlune_exe_dir_path(name, beside, sizeof(beside)) && varlune_rom_is_readable(beside)) {
    snprintf(out, size, "%s", beside);
  } else if (varlune_rom_is_readable(name)) {
    snprintf(out, size, "%s", name);
  }
}

int32_t HostDescribeRom(void*, const uint8_t* bytes, uint64_t size, char* text, int32_t capacity) {
  if (!bytes || !text || capacity <= 0) return 0;
  return snes_rom_describe_header(bytes, size_t(size), text, size_t(capacity));
}

// Auto must stay in row 0, because lookups fall back to that index. The drivers "direct3d11",
// "opengl" and "software" give four rows: auto, opengl, direct3d11, software. Null, empty and
// OpenGL-family names are skipped, and drivers beyond the limit are dropped.
void RendererEnumerateFrom(const char* const* drivers, int count) {
  s_renderers = RendererList{};
  add_renderer("auto", "Auto");
  add_renderer("opengl", "OpenGL");
  for (int i = 0; i < count && s_renderers.count < kRendererMax; ++i) {
    const char* id = drivers[i];
    if (!has_text(id) || strcmp(id, "opengl") == 0 || strcmp(id, "opengles2") == 0 || strcmp(id, "opengles") == 0)
      continue;
    add_renderer(id, renderer_label(id));
  }
  s_renderers.filled = true;
}

void RendererEnumerate() {
  // The drivers are queried once; RendererListReset makes the next call query them again.
  if (s_renderers.filled) return;
  const char* drivers[32];
  RendererEnumerateFrom(drivers, SdlRenderDriverNames(drivers, 32));
}

void RendererListReset() { s_renderers = RendererList{}; }

int32_t RendererCount() {
  RendererEnumerate();
  return s_renderers.count;
}

const char* RendererId(int32_t index) {
  RendererEnumerate();
  // An index out of range gives an empty string, not null, so callers can compare the result
  // directly.
  return index >= 0 && index < s_renderers.count ? s_renderers.id[index] : "";
}

const char* const* RendererLabels() {
  RendererEnumerate();
  return s_renderers.label_ptr;
}

int32_t RendererChoice() { return renderer_index(true); }

void RendererApplyConfigured() {
  // With no configured name the output method stays as it is. A name that is not available
  // resolves to Auto, which replaces it in g_config.
  if (g_config.renderer[0]) RendererApply(RendererChoice());
}

void RendererApply(int32_t index) {
  RendererEnumerate();
  // An index out of range selects row 0, Auto.
  const char* id = s_renderers.id[index >= 0 && index < s_renderers.count ? index : 0];
  fixed_text_copy(g_config.renderer, id);
  if (strcmp(id, "opengl") == 0) {
    g_config.output_method = kConfigOutputOpenGL;
  } else if (strcmp(id, "software") == 0) {
    g_config.output_method = kConfigOutputSdlSoftware;
  } else if (strcmp(id, "auto") == 0) {
    // The high-resolution Mode 7 renderer needs OpenGL.
    g_config.output_method = g_config.mode7_enabled ? kConfigOutputOpenGL : kConfigOutputSdl;
  } else {
    // Any other id is an SDL render driver: SDL output is selected and that driver requested by
    // name.
    g_config.output_method = kConfigOutputSdl;
    SdlRenderDriverRequest(id);
    host_report_breadcrumb("renderer request: %s ([Graphics] Renderer)", id);
  }
}
