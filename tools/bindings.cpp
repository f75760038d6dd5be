// Reads and changes the launcher's binding files from the command line,
// through the same stores the launcher uses, with SDL's key names.
//
//   bindings keybinds|psx|nes|vavazir|gb FILE get PLAYER ROW [SLOT]
//   bindings keybinds|psx|nes|vavazir|gb FILE set PLAYER ROW VALUE [SLOT]
//   bindings keybinds|psx|nes|vavazir|gb FILE reset PLAYER
//   bindings pad FILE --console psx|snes|n64|gba set GUID ROW button N|axis N +|-|none
//   bindings pad FILE --console psx|snes|n64|gba label GUID|- ROW
//   bindings pad FILE --console psx|snes|n64|gba reset|delete GUID
//   bindings pad FILE --console psx|snes|n64|gba remember GUID NAME [DEADZONE]
//   bindings pad FILE --console psx|snes|n64|gba rename GUID NAME
//   bindings pad FILE --console psx|snes|n64|gba known
//   bindings n64 FILE get|label kb|pad INPUT SLOT
//   bindings n64 FILE set kb|pad INPUT SLOT FIELD
//   bindings n64 FILE reset kb|pad
//
// Players count from 1. SLOT is 0 (primary) or 1 (alternate) for psx and gb;
// for vavazir it is "key" (the default) or "pad", whose values are
// "button:N", "axis:N:+", "axis:N:-" or "none". nes also takes the player
// "camera" (rows look_up ... toggle) and "zapper" (get; set MOUSE CROSSHAIR
// as true or false). The stores' own messages go to standard error, answers
// to standard output. Exit codes: 0 done, 1 a change that could not be
// written (the stores themselves report nothing), 2 a bad command line.
//
// pad edits a gamepad store (input.ini): ROW is a number or the console's key
// name, "-" stands for the default mapping, `known` lists the remembered pads
// as "GUID = name". n64 edits input.cfg: INPUT as in the file (A, C_UP, ...),
// FIELD key:N, button:N, axis+:N, axis-:N, joybtn:N, joyaxis+:N, joyaxis-:N or
// none.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model/input/input_names.h"
#include "launcher/model/input/keybinds_store.h"
#include "launcher/model/input/n64_binds.h"
#include "launcher/model/input/nes_binds.h"
#include "launcher/model/input/pad_specs.h"
#include "launcher/model/input/psx_keybinds.h"
#include "launcher/model/input/vavazir_gb_binds.h"

namespace {

FILE* s_answer = stdout;

[[noreturn]] void usage(const char* why) {
  if (why) fprintf(stderr, "bindings: %s\n", why);
  fprintf(stderr,
          "usage: bindings keybinds|psx|nes|vavazir|gb FILE get PLAYER ROW [SLOT]\n"
          "       bindings keybinds|psx|nes|vavazir|gb FILE set PLAYER ROW VALUE [SLOT]\n"
          "       bindings keybinds|psx|nes|vavazir|gb FILE reset PLAYER\n"
          "       bindings pad FILE --console psx|snes|n64|gba set GUID ROW button N|axis N +|-|none\n"
          "       bindings pad FILE --console psx|snes|n64|gba label GUID|- ROW\n"
          "       bindings pad FILE --console psx|snes|n64|gba reset|delete GUID\n"
          "       bindings pad FILE --console psx|snes|n64|gba remember GUID NAME [DEADZONE]\n"
          "       bindings pad FILE --console psx|snes|n64|gba rename GUID NAME\n"
          "       bindings pad FILE --console psx|snes|n64|gba known\n"
          "       bindings n64 FILE get|label kb|pad INPUT SLOT\n"
          "       bindings n64 FILE set kb|pad INPUT SLOT FIELD\n"
          "       bindings n64 FILE reset kb|pad\n");
  exit(2);
}

bool same_no_case(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

int row_of(const char* name, const char* const* rows, int count) {
  for (int i = 0; i < count; ++i)
    if (same_no_case(name, rows[i])) return i;
  usage((std::string("unknown row ") + name).c_str());
}

// Players 1..max, counted from 0 on return.
int player_of(const char* text, int max) {
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  if (!*text || *end || n < 1 || n > max) usage((std::string("player must be 1..") + std::to_string(max)).c_str());
  return int(n - 1);
}

int32_t key_of(const char* name, unsigned aliases) {
  const int32_t code = launcher_key_code(name, aliases);
  if (code == 0 && *name && !same_no_case(name, "none")) usage((std::string("unknown key name ") + name).c_str());
  return code;
}

int slot_of(const char* text) {
  if (!text || strcmp(text, "0") == 0) return 0;
  if (strcmp(text, "1") == 0) return 1;
  usage("slot must be 0 or 1");
}

void answer(const char* text) { fprintf(s_answer, "%s\n", text); }

struct Command {
  const char* file;
  std::string verb;
  const char* player;
  const char* row;
  const char* value;  // set only
  const char* slot;   // optional last word
};

void keybinds(const Command& c) {
  const char* rows[kOstrelKeybindRows];
  for (int i = 0; i < kOstrelKeybindRows; ++i) rows[i] = ostrelui_keybinds_button_name(i);
  if (c.slot) usage("keybinds rows have one key");
  const int player = player_of(c.player, kOstrelKeybindPlayers) + 1;
  const int row = c.verb == "reset" ? 0 : row_of(c.row, rows, kOstrelKeybindRows);
  const int32_t code = c.verb == "set" ? key_of(c.value, kKeyAliasMouse) : 0;
  ostrelui_keybinds_init_path(c.file);
  if (c.verb == "get") return answer(launcher_key_name(ostrelui_keybinds_get_button(player, row), true));
  if (c.verb == "reset")
    ostrelui_keybinds_reset_player(player);
  else
    ostrelui_keybinds_set_button(player, row, code);
  ostrelui_keybinds_save();
}

void psx(const Command& c) {
  const int player = player_of(c.player, kPsxKbPlayers);
  if (c.verb == "reset") return ovu_psx_binds_reset(c.file, player);
  const int input = row_of(c.row, kPsxKbKeyName, kPsxKbInputs), slot = slot_of(c.slot);
  if (c.verb == "get") return answer(psx_kb_scancode_to_name(ovu_psx_binds_get_slot(c.file, player, input, slot)));
  ovu_psx_binds_set_slot(c.file, player, input, slot, key_of(c.value, kKeyAliasMouse | kKeyAliasAlt | kKeyAliasPointer));
}

bool flag_of(const char* text) {
  if (same_no_case(text, "true") || strcmp(text, "1") == 0) return true;
  if (same_no_case(text, "false") || strcmp(text, "0") == 0) return false;
  usage("zapper values are true or false");
}

void nes(const Command& c) {
  if (same_no_case(c.player, "zapper")) {
    if (c.verb == "get" && !c.row) {
      int mouse = 0, crosshair = 0;
      ovu_nes_zapper_get(c.file, &mouse, &crosshair);
      fprintf(s_answer, "mouse = %s\ncrosshair = %s\n", mouse ? "true" : "false", crosshair ? "true" : "false");
      return;
    }
    if (c.verb != "set" || c.slot) usage("zapper: get, or set MOUSE CROSSHAIR");
    return ovu_nes_zapper_set(c.file, flag_of(c.row), flag_of(c.value));
  }
  if (c.slot) usage("nes rows have one key");
  if (same_no_case(c.player, "camera")) {
    if (c.verb == "reset") return ovu_nes_camera_bind_reset(c.file);
    const int index = row_of(c.row, kNesCameraKeyName, kNesCameraKeys);
    if (c.verb == "get") return answer(launcher_key_name(ovu_nes_camera_bind_get(c.file, index), false));
    return ovu_nes_camera_bind_set(c.file, index, key_of(c.value, 0));
  }
  const int player = player_of(c.player, kNesKbPlayers);
  if (c.verb == "reset") return ovu_nes_binds_reset(c.file, player);
  const int input = row_of(c.row, kNesKbKeyName, kNesKbInputs);
  if (c.verb == "get") return answer(launcher_key_name(ovu_nes_binds_get(c.file, player, input), false));
  ovu_nes_binds_set(c.file, player, input, key_of(c.value, 0));
}

void vavazir(const Command& c) {
  const int player = player_of(c.player, kVavazirPlayers);
  if (c.verb == "reset") return ovu_vavazir_binds_reset(c.file, player);
  const int input = row_of(c.row, kGenKeyName, kVavazirInputs);
  const bool pad = c.slot && strcmp(c.slot, "pad") == 0;
  if (c.slot && !pad && strcmp(c.slot, "key") != 0) usage("vavazir slots are key or pad");
  if (!pad) {
    if (c.verb == "get") return answer(launcher_key_name(ovu_vavazir_binds_get_key(c.file, player, input), false));
    return ovu_vavazir_binds_set_key(c.file, player, input, key_of(c.value, 0));
  }
  if (c.verb == "get") {
    int32_t kind = 0, code = 0, direction = 0;
    ovu_vavazir_binds_get_pad(c.file, player, input, &kind, &code, &direction);
    if (kind == 1) return (void)fprintf(s_answer, "button:%d\n", code);
    if (kind == 2) return (void)fprintf(s_answer, "axis:%d:%c\n", code, direction < 0 ? '-' : '+');
    return answer("none");
  }
  int code = 0, used = 0;
  char sign = 0;
  if (strcmp(c.value, "none") == 0) return ovu_vavazir_binds_set_pad(c.file, player, input, 0, 0, 0);
  if (sscanf(c.value, "button:%d%n", &code, &used) == 1 && !c.value[used] && code >= 0)
    return ovu_vavazir_binds_set_pad(c.file, player, input, 1, code, 0);
  if (sscanf(c.value, "axis:%d:%c%n", &code, &sign, &used) == 2 && !c.value[used] && code >= 0 &&
      (sign == '+' || sign == '-'))
    return ovu_vavazir_binds_set_pad(c.file, player, input, 2, code, sign == '-' ? -1 : 1);
  usage("pad values are button:N, axis:N:+, axis:N:- or none");
}

void gb(const Command& c) {
  player_of(c.player, 1);
  if (c.verb == "reset") return ovu_gb_binds_reset(c.file);
  const int action = row_of(c.row, kGbActionName, kGbActions), slot = slot_of(c.slot);
  if (c.verb == "get") return answer(launcher_key_name(ovu_gb_binds_get_slot(c.file, action, slot), false));
  ovu_gb_binds_set_slot(c.file, action, slot, key_of(c.value, 0));
}

// ---- gamepad stores ----

struct GamepadCommand {
  bool n64 = false;  // input.cfg, else a pad store
  const char* file = nullptr;
  const OvuPadSpec* spec = nullptr;
  std::string verb;
  const char* guid = "";
  int row = 0;
  int32_t kind = 0, code = 0, direction = 0;  // pad set, n64 set
  const char* name = nullptr;
  int32_t deadzone = -1;
  int device = 0, input = 0, slot = 0;  // n64
};

int32_t number_of(const char* text, const char* what) {
  char* end = nullptr;
  const long n = strtol(text, &end, 10);
  if (!*text || *end || n < 0 || n > INT32_MAX) usage((std::string(what) + " must be a number 0 or above").c_str());
  return int32_t(n);
}

const char* const kN64Kinds[] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

// argv from the store's name on; usage() for anything it cannot take.
GamepadCommand gamepad_of(int argc, char** argv) {
  GamepadCommand g;
  g.n64 = strcmp(argv[1], "n64") == 0;
  const int verb_at = g.n64 ? 3 : 5;
  if (argc <= verb_at) usage(nullptr);
  g.file = argv[2];
  if (!*g.file) usage("FILE is empty");
  g.verb = argv[verb_at];
  char** a = argv + verb_at + 1;
  const int n = argc - verb_at - 1;
  if (g.n64) {
    if (g.verb == "reset" ? n != 1 : g.verb == "set" ? n != 4 : (g.verb == "get" || g.verb == "label") ? n != 3 : true)
      usage(nullptr);
    g.device = strcmp(a[0], "kb") == 0 ? 0 : strcmp(a[0], "pad") == 0 ? 1 : -1;
    if (g.device < 0) usage("the device is kb or pad");
    if (g.verb == "reset") return g;
    g.input = row_of(a[1], kN64InputKey, kN64BindInputs);
    g.slot = slot_of(a[2]);
    if (g.verb != "set") return g;
    const char* colon = strchr(a[3], ':');
    g.kind = -1;
    if (strcmp(a[3], "none") == 0) {
      g.kind = 0;
      g.code = -1;
    } else if (colon) {
      for (int k = 1; k < 8; ++k)
        if (std::string(a[3], size_t(colon - a[3])) == kN64Kinds[k]) g.kind = k;
    }
    if (g.kind < 0) usage("fields are key:N, button:N, axis+:N, axis-:N, joybtn:N, joyaxis+:N, joyaxis-:N or none");
    if (g.kind) g.code = number_of(colon + 1, "the code");
    return g;
  }
  if (strcmp(argv[3], "--console") != 0) usage(nullptr);
  const std::string console = argv[4];
  g.spec = console == "psx"    ? &kPsxPadSpec
           : console == "snes" ? &kSnesPadSpec
           : console == "n64"  ? &kN64PadSpec
           : console == "gba"  ? &kOvuGbaPadSpec
                               : nullptr;
  if (!g.spec) usage("the console is psx, snes, n64 or gba");
  const bool ok = g.verb == "known"                         ? n == 0
                  : g.verb == "reset" || g.verb == "delete" ? n == 1
                  : g.verb == "label" || g.verb == "rename" ? n == 2
                  : g.verb == "remember"                    ? n == 2 || n == 3
                  : g.verb == "set"                         ? n >= 3 && n <= 5
                                                            : false;
  if (!ok) usage(nullptr);
  if (n == 0) return g;
  g.guid = strcmp(a[0], "-") == 0 ? "" : a[0];
  if (g.verb == "rename" || g.verb == "remember") {
    g.name = a[1];
    if (n == 3) g.deadzone = number_of(a[2], "the deadzone");
  }
  if (g.verb != "label" && g.verb != "set") return g;
  const char* row = a[1];
  g.row = row[0] >= '0' && row[0] <= '9' ? number_of(row, "the row") : row_of(row, g.spec->key_names, g.spec->count);
  if (g.row >= g.spec->count) usage((std::string("rows are 0..") + std::to_string(g.spec->count - 1)).c_str());
  if (g.verb == "label") return g;
  const std::string kind = a[2];
  if (kind == "none" && n == 3) return g;
  if (kind == "button" && n == 4) {
    g.kind = 1;
    g.code = number_of(a[3], "the button");
    return g;
  }
  if (kind == "axis" && n == 5 && (strcmp(a[4], "+") == 0 || strcmp(a[4], "-") == 0)) {
    g.kind = 2;
    g.code = number_of(a[3], "the axis");
    g.direction = a[4][0] == '-' ? -1 : 1;
    return g;
  }
  usage("set takes button N, axis N + or -, or none");
}

void gamepad(const GamepadCommand& g) {
  if (g.n64) {
    if (g.verb == "reset") return ovu_n64_binds_reset_device(g.file, g.device);
    if (g.verb == "set") return ovu_n64_binds_set(g.file, g.device, g.input, g.slot, g.kind, g.code);
    int32_t kind = 0, code = -1;
    ovu_n64_binds_get(g.file, g.device, g.input, g.slot, &kind, &code);
    char text[64];
    if (g.verb == "label")
      ovu_n64_binds_label(kind, code, text, sizeof text);
    else if (kind >= 1 && kind <= 7)
      snprintf(text, sizeof text, "%s:%d", kN64Kinds[kind], code);
    else
      snprintf(text, sizeof text, "none");
    return answer(text);
  }
  const OvuPadSpec* spec = g.spec;
  if (g.verb == "set") return ovu_pad_binds_set(spec, g.file, g.guid, g.row, g.kind, g.code, g.direction);
  if (g.verb == "reset") return ovu_pad_binds_reset(spec, g.file, g.guid);
  if (g.verb == "delete") return ovu_pad_binds_delete(spec, g.file, g.guid);
  if (g.verb == "rename") return ovu_pad_binds_rename(spec, g.file, g.guid, g.name);
  if (g.verb == "remember") return ovu_pad_binds_remember(spec, g.file, g.guid, g.name, g.deadzone);
  if (g.verb == "label") {
    char token[kOvuPadTokenSize];
    ovu_pad_binds_label(spec, g.file, g.guid, g.row, token, sizeof token);
    return answer(token);
  }
  const int count = ovu_pad_binds_known_count(spec, g.file);
  for (int i = 0; i < count; ++i) {
    char guid[kOvuPadGuidSize], name[kOvuPadNameSize + 24];
    if (ovu_pad_binds_known_at(spec, g.file, i, guid, sizeof guid, name, sizeof name))
      fprintf(s_answer, "%s = %s\n", guid, name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool pads = argc >= 2 && (strcmp(argv[1], "pad") == 0 || strcmp(argv[1], "n64") == 0);
  const GamepadCommand g = pads ? gamepad_of(argc, argv) : GamepadCommand();
  if (!pads && argc < 5) usage(nullptr);
  Command c = {argv[2], pads ? "" : argv[3], pads ? "" : argv[4], nullptr, nullptr, nullptr};
  if (!*c.file) usage("FILE is empty");
  const int words = argc - 5;  // after the player
  if (pads) {
  } else if (c.verb == "get" && words >= 1 && words <= 2) {
    c.row = argv[5];
    c.slot = words == 2 ? argv[6] : nullptr;
  } else if (c.verb == "set" && words >= 2 && words <= 3) {
    c.row = argv[5];
    c.value = argv[6];
    c.slot = words == 3 ? argv[7] : nullptr;
  } else if (c.verb == "reset" && words == 0) {
  } else if (!(c.verb == "get" && words == 0 && same_no_case(c.player, "zapper"))) {
    usage(nullptr);
  }
  // Answers keep standard output to themselves.
  fflush(stdout);
  const int answers = dup(1);
  if (answers < 0 || dup2(2, 1) < 0 || !(s_answer = fdopen(answers, "w"))) {
    perror("bindings");
    return 1;
  }
  launcher_input_names_install(launcher_input_names_sdl());
  // Every change replaces the file with a new one: an unchanged file was not written.
  struct stat before, after;
  const bool changes = pads ? g.verb != "get" && g.verb != "label" && g.verb != "known" : c.verb != "get";
  const bool existed = stat(c.file, &before) == 0;
  const std::string store = argv[1];
  if (pads)
    gamepad(g);
  else if (store == "keybinds")
    keybinds(c);
  else if (store == "psx")
    psx(c);
  else if (store == "nes")
    nes(c);
  else if (store == "vavazir")
    vavazir(c);
  else if (store == "gb")
    gb(c);
  else
    usage((std::string("unknown store ") + argv[1]).c_str());
  fflush(stdout);
  if (changes && (stat(c.file, &after) != 0 || !S_ISREG(after.st_mode) ||
                  (existed && after.st_ino == before.st_ino && after.st_dev == before.st_dev))) {
    fprintf(stderr, "bindings: %s was not written\n", c.file);
    return 1;
  }
  return fclose(s_answer) == 0 ? 0 : 1;
}
