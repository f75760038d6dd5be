// Builds the launcher model as this game's host would hand it over and says
// what the launcher would open on and what it makes of the game image, for
// checking the exchange, the identification and rom.cfg without a launcher
// window.
//
//   launcher_probe [--config FILE] [--system NAME] [--expect-sha256 HEX]... [--expect-crc32 HEX]
//                  [--catalog NAME=SHA256[:required]]... [--commit] [--prepare]
//                  [--import-save FILE] [--clear-save] [--patch FILE] [--play] [IMAGE]
//   launcher_probe --cover TEMPLATE --serial S [--serial S ...] --cover-out FILE
//   launcher_probe --udp-free-port START:COUNT
//   launcher_probe --udp-guest-bind
//   launcher_probe [--virtual-pads N] [--assign PLAYER:PAD]... --pads
//   launcher_probe [--config FILE] [--keybinds FILE] [--player N] BINDING...
//
// The records are seeded as this game's host seeds them at start-up, from
// FILE when --config names one (else from the built-in defaults), and with
// the generate-and-rebuild host when a project tree is found. NAME replaces
// the console's name; the expectation options, when any is given, replace
// the game's own identity: any of the SHA-256 digests, the CRC-32, and the
// catalog rows (":required" marks the dump the game needs). IMAGE, made
// absolute, is the image handed to the model, which otherwise looks for one
// in rom.cfg. The identification report follows the model's lines. --commit
// commits the model, which caches an image that passed its checks in rom.cfg
// here and beside the program, and with --config writes the settings back
// into FILE. --prepare starts the image preparation on IMAGE and polls it
// every 16 ms until no job runs, printing each change as "status: TEXT",
// "error: TEXT" and "exit action: N".
//
// --import-save FILE replaces the game's native save with FILE (the earlier
// one kept as ".bak") and prints the outcome; --clear-save moves the save
// to its ".bak" copy. --patch FILE chooses a ROM patch and prepares it (with
// --play, Play prepares it). --play presses Play on IMAGE as the launcher
// does: the gates, the launch request, frames until the launch is due, the
// launch with the mod commit, and its outcome; it prints "launch state: N",
// "mod status: TEXT", "view: NAME" and "exit action: N".
//
// --cover fetches a disc cover as a disc host's launcher would (over https
// with the system's curl), prints each serial as it is looked up and the
// result's text; --udp-free-port prints the first free UDP port of the range
// (-1 for none) and --udp-guest-bind the address a joining guest binds.
//
// --pads runs one pass of the launcher's pad handling over SDL's game
// controllers: the poll, the pads chosen with --assign (PLAYER 1..8 takes the
// PAD-th listed pad, 0-based), then the sync; it prints the pads and every
// shown player's source and label. --virtual-pads attaches N virtual
// controllers of one name first. The host shows the game's players, or as
// many as --assign names.
//
// BINDING options go through the launcher's binding dispatcher, in the order
// given, on config.ini (--config, else "config.ini") and the binding file
// (--keybinds, else keybinds.ini beside config.ini), and print the labels
// they touch: --bind-key PLAYER:ROW:KEY (an SDL key name, "Mouse1".."Mouse5"
// or "none"), --bind-pad PLAYER:ROW:button:N or PLAYER:ROW:axis:N[:+|-],
// --hotkey INDEX:KEY|none (KEY may start with "Ctrl+", "Alt+", "Shift+"),
// --reset PLAYER, and --kb-profile list|save:NAME|load:NAME|rename:OLD:NEW|
// delete:NAME for the player of --player (1 when not given).
// Exit codes: 0 done, 1 no cover saved, no port free, no gamepads, an --assign
// naming a pad not listed, a profile operation refused, nothing to prepare or
// a preparation that ended with an error, a save not imported, a patch not
// prepared or a Play that did not launch, 2 a bad command line.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>

#include "base/fixed_text.h"
#include "base/paths.h"
#include "base/text_helpers.h"
#include "game/game_module.h"
#include "game/widescreen_policy.h"
#include "host/config/config.h"
#include "host/game_host.h"
#include "host/host_bridge.h"
#include "host/host_state.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/media_options.h"
#include "launcher/model/mod_preparation.h"
#include "mods/mod_runtime.h"
#include "platform/fs.h"
#include "launcher/model/setup/codegen_host.h"
#include "launcher/model/cover_fetch.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/game_image.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/input/kb_profiles.h"
#include "launcher/model/input/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/util/udp_ports.h"
#include "rom/rom_identity.h"

namespace {

struct CatalogRow {
  std::string name;
  std::string sha256;
  bool required = false;
};

struct Assignment {
  int player;  // 1..8
  int pad;     // index into the poll's list
};

// One binding option: its name and its value.
struct Binding {
  std::string option;
  std::string value;
};

struct Options {
  const char* system = "SUPER NINTENDO";
  const char* image = nullptr;
  bool commit = false;
  bool prepare = false;
  const char* import_save = nullptr;
  bool clear_save = false;
  const char* patch = nullptr;
  bool play = false;
  std::vector<uint8_t> sha256;  // 32 bytes per digest
  bool crc32_valid = false;
  uint32_t crc32 = 0;
  std::vector<CatalogRow> catalog;
  const char* cover = nullptr;
  const char* cover_out = nullptr;
  std::vector<const char*> serials;
  const char* port_range = nullptr;
  bool guest = false;
  bool pads = false;
  int virtual_pads = 0;
  std::vector<Assignment> assignments;
  const char* config = nullptr;
  const char* keybinds = nullptr;
  int player = 1;
  std::vector<Binding> bindings;

  bool expects() const { return !sha256.empty() || crc32_valid || !catalog.empty(); }
};

int usage() {
  fprintf(stderr,
          "usage: launcher_probe [--config FILE] [--system NAME] [--expect-sha256 HEX]... [--expect-crc32 HEX]\n"
          "                      [--catalog NAME=SHA256[:required]]... [--commit] [--prepare]\n"
          "                      [--import-save FILE] [--clear-save] [--patch FILE] [--play] [IMAGE]\n"
          "       launcher_probe --cover TEMPLATE --serial S [--serial S ...] --cover-out FILE\n"
          "       launcher_probe --udp-free-port START:COUNT\n"
          "       launcher_probe --udp-guest-bind\n"
          "       launcher_probe [--virtual-pads N] [--assign PLAYER:PAD]... --pads\n"
          "       launcher_probe [--config FILE] [--keybinds FILE] [--player N] [--bind-key PLAYER:ROW:KEY]\n"
          "                      [--bind-pad PLAYER:ROW:button|axis:N[:+|-]] [--hotkey INDEX:KEY|none]\n"
          "                      [--reset PLAYER] [--kb-profile list|save:NAME|load:NAME|rename:OLD:NEW|delete:NAME]\n");
  return 2;
}

// A whole decimal number in int range.
bool read_int(const char* text, const char* end, int* value) {
  if (text == end) return false;
  char* stop = nullptr;
  errno = 0;
  const long v = strtol(text, &stop, 10);
  if (stop != end || errno || v < -2147483647L - 1 || v > 2147483647L) return false;
  *value = int(v);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * n hexadecimal digits into n bytes.
bool parse_hex(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = uint8_t(high << 4 | low);
  }
  return true;
}

bool parse_assignment(const char* text, Assignment* out) {
  const char* colon = strchr(text, ':');
  return colon && read_int(text, colon, &out->player) && read_int(colon + 1, colon + 1 + strlen(colon + 1), &out->pad) &&
         out->player >= 1 && out->player <= 8 && out->pad >= 0;
}

bool parse_catalog(const std::string& text, CatalogRow* row) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  row->name = text.substr(0, equals);
  row->sha256 = text.substr(equals + 1);
  const std::string suffix = ":required";
  if (row->sha256.size() > suffix.size() && row->sha256.ends_with(suffix)) {
    row->required = true;
    row->sha256.resize(row->sha256.size() - suffix.size());
  }
  uint8_t digest[32];
  return parse_hex(row->sha256, digest, sizeof(digest));
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (strcmp(arg, "--system") == 0 && has_value) {
      o->system = argv[++i];
    } else if (strcmp(arg, "--expect-sha256") == 0 && has_value) {
      uint8_t digest[32];
      if (!parse_hex(argv[++i], digest, sizeof(digest))) return false;
      o->sha256.insert(o->sha256.end(), digest, digest + sizeof(digest));
    } else if (strcmp(arg, "--expect-crc32") == 0 && has_value) {
      uint8_t bytes[4];
      if (!parse_hex(argv[++i], bytes, sizeof(bytes))) return false;
      o->crc32 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
      o->crc32_valid = true;
    } else if (strcmp(arg, "--catalog") == 0 && has_value) {
      CatalogRow row;
      if (!parse_catalog(argv[++i], &row)) return false;
      o->catalog.push_back(row);
    } else if (strcmp(arg, "--commit") == 0) {
      o->commit = true;
    } else if (strcmp(arg, "--prepare") == 0) {
      o->prepare = true;
    } else if (strcmp(arg, "--import-save") == 0 && has_value) {
      o->import_save = argv[++i];
    } else if (strcmp(arg, "--clear-save") == 0) {
      o->clear_save = true;
    } else if (strcmp(arg, "--patch") == 0 && has_value) {
      o->patch = argv[++i];
    } else if (strcmp(arg, "--play") == 0) {
      o->play = true;
    } else if (strcmp(arg, "--cover") == 0 && has_value) {
      o->cover = argv[++i];
    } else if (strcmp(arg, "--serial") == 0 && has_value) {
      o->serials.push_back(argv[++i]);
    } else if (strcmp(arg, "--cover-out") == 0 && has_value) {
      o->cover_out = argv[++i];
    } else if (strcmp(arg, "--udp-free-port") == 0 && has_value) {
      o->port_range = argv[++i];
    } else if (strcmp(arg, "--udp-guest-bind") == 0) {
      o->guest = true;
    } else if (strcmp(arg, "--pads") == 0) {
      o->pads = true;
    } else if (strcmp(arg, "--virtual-pads") == 0 && has_value) {
      const char* count = argv[++i];
      if (!read_int(count, count + strlen(count), &o->virtual_pads) || o->virtual_pads < 0 || o->virtual_pads > 32)
        return false;
    } else if (strcmp(arg, "--assign") == 0 && has_value) {
      Assignment a;
      if (!parse_assignment(argv[++i], &a)) return false;
      o->assignments.push_back(a);
    } else if (strcmp(arg, "--config") == 0 && has_value) {
      o->config = argv[++i];
    } else if (strcmp(arg, "--keybinds") == 0 && has_value) {
      o->keybinds = argv[++i];
    } else if (strcmp(arg, "--player") == 0 && has_value) {
      const char* value = argv[++i];
      if (!read_int(value, value + strlen(value), &o->player) || o->player < 1 || o->player > 8) return false;
    } else if ((strcmp(arg, "--bind-key") == 0 || strcmp(arg, "--bind-pad") == 0 || strcmp(arg, "--hotkey") == 0 ||
                strcmp(arg, "--reset") == 0 || strcmp(arg, "--kb-profile") == 0) &&
               has_value) {
      o->bindings.push_back({arg, argv[++i]});
    } else if (arg[0] != '-' && !o->image) {
      o->image = arg;
    } else {
      return false;
    }
  }
  return true;
}

int fetch_cover(const char* url_template, const std::vector<const char*>& serials, const char* out) {
  for (const char* serial : serials) {
    char normal[kLauncherCoverSerialSize];
    if (launcher_cover_serial(serial, normal))
      printf("%s\n", normal);
    else
      printf("%s: not a disc serial\n", serial);
  }
  char found[kLauncherCoverSerialSlot];
  const LauncherCoverResult result = launcher_cover_fetch_sync(url_template, serials.data(), int32_t(serials.size()),
                                                               out, nullptr, nullptr, found);
  printf("%s\n", launcher_cover_state_text(result));
  return result == kLauncherCoverSaved ? 0 : 1;
}

int free_port(const char* range) {
  const char* colon = strchr(range, ':');
  int start = 0, count = 0;
  if (!colon || !read_int(range, colon, &start) || !read_int(colon + 1, colon + 1 + strlen(colon + 1), &count))
    return usage();
  const int port = launcher_udp_find_free_port(start, count);
  printf("%d\n", port);
  return port < 0 ? 1 : 0;
}

int guest_bind() {
  char text[32] = "";
  const int answer = launcher_udp_prepare_guest_bind(text, sizeof(text));
  printf("%s\n", answer == 0 ? text : "-1");
  return answer == 0 ? 0 : 1;
}

std::vector<std::string> split(const std::string& text, char at, size_t most) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < most) {
    const size_t colon = text.find(at, start);
    if (colon == std::string::npos) break;
    parts.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool whole_int(const std::string& text, int* value) { return read_int(text.c_str(), text.c_str() + text.size(), value); }

void print_player(const LauncherModel* m, int player) {
  for (int row = 0; row < m->profile->button_count && row < kLauncherButtonMax; ++row)
    printf("player %d row %d (%s): key %s, pad %s\n", player, row, m->profile->buttons[row].label,
           m->key_labels[player - 1][row], m->pad_labels[player - 1][row]);
}

const char* profile_status(int status) {
  static const char* const kText[] = {"done", "invalid name", "\"Default\" is reserved", "a profile of that name exists",
                                      "no such profile", "not a keyboard profile", "failed"};
  return status >= 0 && status <= 6 ? kText[status] : "?";
}

// False for a value the option does not take.
bool run_binding(LauncherModel* m, const Binding& b, int player, int* exit_code) {
  if (b.option == "--bind-key") {
    const std::vector<std::string> p = split(b.value, ':', 3);
    int who = 0, row = 0;
    if (p.size() != 3 || !whole_int(p[0], &who) || !whole_int(p[1], &row)) return false;
    const int32_t code = StringEqualsNoCase(p[2].c_str(), "none") ? 0 : launcher_key_code(p[2].c_str(), kKeyAliasMouse);
    if (code == 0 && !StringEqualsNoCase(p[2].c_str(), "none")) return false;
    if (who < 1 || who > 8 || row < 0 || row >= m->profile->button_count) return false;
    launcher_binds_set_button(m, who, row, uint32_t(code));
    printf("player %d row %d key: %s\n", who, row, m->key_labels[who - 1][row]);
  } else if (b.option == "--bind-pad") {
    const std::vector<std::string> p = split(b.value, ':', 5);
    int who = 0, row = 0, code = 0;
    if (p.size() < 4 || !whole_int(p[0], &who) || !whole_int(p[1], &row) || !whole_int(p[3], &code)) return false;
    int kind = 0, direction = 0;
    if (p[2] == "button" && p.size() == 4) {
      kind = 1;
    } else if (p[2] == "axis" && (p.size() == 4 || p[4] == "+" || p[4] == "-")) {
      kind = 2;
      direction = p.size() == 5 && p[4] == "-" ? -1 : 1;
    } else {
      return false;
    }
    if (who < 1 || who > 8 || row < 0 || row >= m->profile->button_count || code < 0) return false;
    launcher_binds_set_pad_button(m, who, row, kind, uint32_t(code), direction);
    printf("player %d row %d pad: %s\n", who, row, m->pad_labels[who - 1][row]);
  } else if (b.option == "--hotkey") {
    const std::vector<std::string> p = split(b.value, ':', 2);
    int index = 0;
    if (p.size() != 2 || !whole_int(p[0], &index) || index < 0 || index >= kLauncherHotkeyLabelCount) return false;
    std::string key = p[1];
    uint32_t modifiers = 0;
    for (bool more = true; more;) {
      more = false;
      for (const auto& [prefix, bit] : {std::pair{"Ctrl+", KMOD_LCTRL}, {"Alt+", KMOD_LALT}, {"Shift+", KMOD_LSHIFT}})
        if (key.size() > strlen(prefix) && StringStartsWithNoCase(key.c_str(), prefix)) {
          modifiers |= uint32_t(bit);
          key = key.substr(strlen(prefix));
          more = true;
        }
    }
    int32_t keycode = 0;
    if (!StringEqualsNoCase(key.c_str(), "none")) {
      keycode = SDL_GetKeyFromName(key.c_str());
      if (keycode == SDLK_UNKNOWN) return false;
    }
    launcher_binds_set_hotkey(m, index, keycode, modifiers);
    printf("hotkey %d (%s): %s\n", index, kHotkeyKey[index], m->hotkey_labels[index]);
  } else if (b.option == "--reset") {
    int who = 0;
    if (!whole_int(b.value, &who) || who < 1 || who > 8) return false;
    launcher_binds_reset_player(m, who);
    print_player(m, who);
  } else {
    const std::vector<std::string> p = split(b.value, ':', 3);
    int status = 0;
    if (p[0] == "list" && p.size() == 1) {
      char names[kKbpListMax + 1][kKbpNameSize];
      const int count = launcher_binds_kb_profile_list(m, names, kKbpListMax + 1);
      printf("folder: %s\n", launcher_binds_kb_profiles_dir(m));
      for (int i = 0; i < count; ++i) printf("%s\n", names[i]);
      char in_use[kKbpNameSize];
      launcher_binds_kb_profile_in_use(m, player, in_use, sizeof(in_use));
      printf("in use: %s\n", in_use[0] ? in_use : "(none)");
      return true;
    } else if (p[0] == "save" && p.size() == 2) {
      status = launcher_binds_kb_profile_save_as(m, player, p[1].c_str(), 1);
    } else if (p[0] == "load" && p.size() == 2) {
      status = launcher_binds_kb_profile_load(m, player, p[1].c_str());
    } else if (p[0] == "rename" && p.size() == 3) {
      status = launcher_binds_kb_profile_rename(m, p[1].c_str(), p[2].c_str());
    } else if (p[0] == "delete" && p.size() == 2) {
      status = launcher_binds_kb_profile_delete(m, p[1].c_str());
    } else {
      return false;
    }
    printf("%s: %s\n", b.value.c_str(), profile_status(status));
    if (status != 0) *exit_code = 1;
    if (p[0] == "load" && status == 0) print_player(m, player);
  }
  return true;
}

int run_bindings(LauncherModel* m, const Options& o) {
  // SDL's key names; the dummy video driver gives SDL a keyboard layout.
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) fprintf(stderr, "launcher_probe: SDL: %s\n", SDL_GetError());
  launcher_input_names_install(launcher_input_names_sdl());
  const std::string config = o.config ? o.config : "config.ini";
  std::string keybinds;
  if (o.keybinds) {
    keybinds = o.keybinds;
  } else {
    char* beside = ReplaceFilenameWithNewPath(config.c_str(), "keybinds.ini");
    keybinds = beside;
    free(beside);
  }
  launcher_binds_load(m, config.c_str(), keybinds.c_str());
  int code = 0;
  for (const Binding& b : o.bindings)
    if (!run_binding(m, b, o.player, &code)) {
      fprintf(stderr, "launcher_probe: %s %s: not a binding this console takes\n", b.option.c_str(), b.value.c_str());
      code = 2;
      break;
    }
  launcher_binds_load(nullptr, nullptr, nullptr);
  launcher_input_names_install(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return code;
}

// The configuration as the game's start-up reads it: its choices, then FILE
// (or nothing: the built-in defaults).
void read_configuration(const char* file) {
  g_game = &kGameHost;
  GorvWidescreenRegisterConfig();
  ConfigEnableInputActions(kGameHost.title_action_count);
  if (kGameHost.state_menu_pad) ConfigEnableStateMenuPadBinding();
  ConfigSetPadSeats(kGameHost.players);
  g_active_config_file = file;
  if (file) {
    ParseConfigFile(file);
  } else {
    // An empty file: the defaults alone.
    char empty[] = "/tmp/launcher_probe_XXXXXX";
    const int fd = mkstemp(empty);
    if (fd >= 0) {
      close(fd);
      ParseConfigFile(empty);
      unlink(empty);
    }
  }
  if (kGameHost.state_menu_pad && g_config.save_state_menu_pad == 0) g_config.save_state_menu_pad = 1384;
  if (kGameHost.rewind) ConfigEnableRewindKeys();
  g_rom_identity_ok = uint8_t(DecodeRomIdentity());
  HostBuildRomCatalog();
}

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// Runs the image preparation to its end; 1 when it ended with an error or
// nothing could start.
int prepare(LauncherModel* model, const char* image) {
  launcher_model_start_prepare_disc(model, image);
  std::string status, error;
  int action = kLauncherExitStay;
  bool started = model->job_running;
  for (;;) {
    if (status != model->status_text) printf("status: %s\n", (status = model->status_text).c_str());
    if (error != model->error_text) printf("error: %s\n", (error = model->error_text).c_str());
    if (action != model->exit_action) printf("exit action: %d\n", action = model->exit_action);
    fflush(stdout);
    if (!model->job_running) break;
    sleep_ms(16);
    launcher_model_poll_prepare_disc(model);
  }
  if (!started && error.empty()) {
    fprintf(stderr, "launcher_probe: this host prepares no images (no project tree found)\n");
    return 1;
  }
  return error.empty() ? 0 : 1;
}

// The media options and Play, as the launcher shell would drive them; 1 when
// one of them did not go through.
int media_and_play(LauncherModel* model, const Options& o) {
  int code = 0;
  if (o.import_save) {
    launcher_model_import_sram(model, o.import_save);
    printf("%s\n", model->native_save_message[0] ? model->native_save_message : "No native save is offered.");
    if (strncmp(model->native_save_message, "Imported ", 9) != 0) code = 1;
  }
  if (o.clear_save) {
    const char* save = launcher_model_native_save_path(model);
    launcher_model_clear_sram(model);
    const bool cleared = save && save[0] && !platform_path_exists(save);
    printf("native save %s: %s\n", cleared ? "cleared" : "not cleared", save ? save : "(none)");
    if (!cleared) code = 1;
  }
  if (o.patch) {
    launcher_model_set_rom_patch(model, o.patch);
    if (!model->host.rom_patch_offered) {
      printf("patch: this host offers no ROM patches\n");
      code = 1;
    } else if (!o.play) {
      if (!launcher_model_prepare_rom_patch(model)) code = 1;
      printf("patch: %s\n", model->rom_patch_message);
    }
  }
  if (!o.play) return code;
  LauncherModPreparation preparation;
  s_launch_commit = &preparation;
  bool launched = false;
  if (!launcher_model_can_launch(model)) {
    printf("launch: Play is not offered (%s)\n", model->error_text[0] ? model->error_text : "not ready");
  } else {
    launcher_model_launch_request(model);
    for (int frame = 0; frame < 3 && !launched; ++frame) {
      if (!launcher_model_launch_due(model)) continue;
      launched = launch_play_now(model);
      if (launched && preparation.is_running()) {
        preparation.start();
        int answer = 0;
        while ((answer = preparation.finish(false)) == 0) sleep_ms(16);
        launched = answer == 2;
        if (launched) {
          model->exit_action = kLauncherExitPlay;
        } else {
          fixed_text_copy(model->mod_status,
                          preparation.error_text()[0] ? preparation.error_text() : preparation.result());
          launcher_model_set_view(model, kLauncherViewMods);
        }
      }
      launcher_model_launch_finish(model, launched);
      break;
    }
  }
  s_launch_commit = nullptr;
  if (o.patch) printf("patch: %s\n", model->rom_patch_message);
  printf("launch state: %d\n", model->launch_announced);
  printf("mod status: %s\n", model->mod_status);
  printf("view: %s\n", launcher_view_name(model->view));
  printf("exit action: %d\n", model->exit_action);
  return launched ? code : 1;
}

const char* source_name(int32_t source) {
  static const char* const kNames[] = {"None", "Keyboard", "Gamepad", "Mouse", "Light gun"};
  return source >= 0 && source <= 4 ? kNames[source] : "?";
}

void print_pads(const LauncherModel& model, const LauncherGamepadInfo* pads, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    printf("pad %d: id=%u name=\"%s\" guid=%s identity=%s\n", i, pads[i].instance_id,
           launcher_input_printable(pads[i].name).c_str(), launcher_input_printable(pads[i].guid).c_str(),
           pads[i].identity[0] ? pads[i].identity : "-");
  const int32_t players = launcher_model_visible_player_count(&model);
  for (int32_t p = 0; p < players; ++p)
    printf("player %d: %s \"%s\"\n", p + 1, source_name(model.settings.source[p]),
           launcher_input_printable(launcher_model_player_src_label(&model, p)).c_str());
}

int probe_pads(const Options& o) {
  if (!launcher_gamepads_sdl_start(o.virtual_pads)) return 1;
  launcher_gamepads_install(launcher_gamepads_source_sdl());
  OstrelLauncherCHost host{};
  host.system_name = "SUPER NINTENDO";
  host.game_name = kGameHost.display_name;
  host.player_count = kGameHost.players;
  for (const Assignment& a : o.assignments) host.player_count = std::max(host.player_count, a.player);
  host.image_locked = 1;  // no game image is looked for
  OstrelLauncherCSettings settings{};
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, &host, nullptr);
  LauncherGamepadInfo pads[kLauncherGamepadMax];
  const int32_t count = launcher_input_poll(pads, kLauncherGamepadMax, model->host.gyro_offered);
  int rc = 0;
  for (const Assignment& a : o.assignments) {
    if (a.pad >= count) {
      fprintf(stderr, "launcher_probe: no pad %d is listed\n", a.pad);
      rc = 1;
      continue;
    }
    launcher_model_set_physical_source(model.get(), a.player - 1, &pads[a.pad]);
  }
  launcher_model_sync_physical_sources(model.get(), pads, count);
  print_pads(*model, pads, count);
  launcher_model_release(model.get());
  launcher_input_shutdown();
  launcher_gamepads_install(nullptr);
  launcher_gamepads_sdl_stop();
  return rc;
}

int probe_model(const Options& o) {
  char absolute[kLauncherPathSize] = "";
  if (o.image && !varlune_abspath(o.image, absolute, sizeof(absolute))) {
    fprintf(stderr, "launcher_probe: the image path does not fit %zu bytes\n", sizeof(absolute));
    return 2;
  }
  read_configuration(o.config);
  static OstrelLauncherCSettings settings;
  static OstrelLauncherCHost host;
  // Play commits the mod selection as the game does: through the mod runtime
  // on mods/preloaded beside the program.
  char mods_root[kLauncherPathSize];
  if (o.play && kGameHost.game_id && kGameHost.game_id[0] &&
      varlune_exe_dir_path("mods/preloaded", mods_root, sizeof(mods_root))) {
    if (snes_mod_runtime_initialize_c(mods_root, kGameHost.game_id, kGameHost.rom_sha256 ? kGameHost.rom_sha256 : ""))
      g_mods_ready = 1;
    else
      fprintf(stderr, "mods: unavailable: %s\n", snes_mod_runtime_last_error_c());
  }
  LauncherSeed(&settings, &host, o.config, 0);
  if (varlune_codegen_host_handed_off()) return 0;
  std::vector<OstrelLauncherCRomEntry> catalog;
  for (const CatalogRow& row : o.catalog)
    catalog.push_back({row.name.c_str(), row.sha256.c_str(), nullptr, nullptr, row.required, nullptr});
  host.system_name = o.system;
  if (o.expects()) {
    host.expected_sha256 = reinterpret_cast<const uint8_t(*)[32]>(o.sha256.data());
    host.expected_sha256_count = o.sha256.size() / 32;
    host.expected_crc32 = o.crc32;
    host.expected_crc32_valid = o.crc32_valid;
    host.rom_catalog = catalog.data();
    host.rom_catalog_count = int32_t(catalog.size());
    host.accepted_sha1 = nullptr;
    host.accepted_sha1_count = 0;
  }
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, &host, o.image ? absolute : nullptr);
  if (!o.bindings.empty()) {
    const int code = run_bindings(model.get(), o);
    launcher_model_release(model.get());
    return code;
  }
  printf("profile: %s\n", model->profile->name);
  printf("players: %d\n", model->player_count);
  printf("view: %s\n", launcher_view_name(model->view));
  printf("image: %s\n", model->image_path[0] ? model->image_path : "(none)");
  printf("size: %s\n", model->image_size_text);
  char report[4096];
  launcher_model_rom_report(model.get(), report, sizeof(report));
  fputs(report, stdout);
  if (report[0] && report[strlen(report) - 1] != '\n') putchar('\n');
  fflush(stdout);
  int code = o.prepare ? prepare(model.get(), absolute) : 0;
  if (media_and_play(model.get(), o)) code = 1;
  if (o.commit) {
    launcher_model_commit(model.get(), &settings);
    if (o.config) LauncherCommit(&settings, o.config);
  }
  launcher_model_release(model.get());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  // The cover and port modes stand alone and need no image.
  const bool cover_mode = o.cover || o.cover_out || !o.serials.empty();
  if (int(cover_mode) + int(o.port_range != nullptr) + int(o.guest) > 1) return usage();
  if ((o.prepare || o.play || o.patch) && !o.image) return usage();
  const bool model_options = o.image || o.commit || o.prepare || o.expects() || !o.bindings.empty() || o.config ||
                             o.keybinds || o.import_save || o.clear_save;
  const bool pad_options = o.virtual_pads > 0 || !o.assignments.empty();
  if (o.pads) {
    if (cover_mode || o.port_range || o.guest || model_options || strcmp(o.system, "SUPER NINTENDO") != 0)
      return usage();
    return probe_pads(o);
  }
  if (pad_options) return usage();
  if (cover_mode) {
    if (!o.cover || !o.cover_out || o.serials.empty() || model_options) return usage();
    return fetch_cover(o.cover, o.serials, o.cover_out);
  }
  if (o.port_range) return model_options ? usage() : free_port(o.port_range);
  if (o.guest) return model_options ? usage() : guest_bind();
  return probe_model(o);
}
