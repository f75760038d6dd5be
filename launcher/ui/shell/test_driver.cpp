/*
 * Turns a semicolon-separated script into a queue of commands and runs at most one per step, all
 * through the single static driver record. A step without a model runs only the commands that need
 * none and leaves any other in place; a step with one tries those first, then the model commands.
 * Synthetic input is pushed to SDL's queue, while most other commands call the model directly. A
 * command that has to wait puts the index back and is tried again on the next step. After a launch
 * the queue is kept, so that a later run goes on from the same index. The LAN netplay commands
 * report done, not yet or refused, and the step loop acts on that answer.
 */
#include "launcher/ui/shell/test_driver.h"

#include <SDL.h>
#include <glad/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/capture.h"
#include "launcher/model/content/custom_content.h"
#include "launcher/model/content/save_import.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/media_options.h"
#include "launcher/model/netplay/lobby_snapshot.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/model/util/udp_ports.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "launcher/ui/pages/netplay/lobby_room.h"
#include "mods/mod_provider.h"

namespace {

// One script's progress plus the two installed handlers. `index` is the next command to run, so it
// may equal `count` once the script is used up. `wait` counts steps still to skip, `play_pending`
// marks a Play whose preparation has not ended, and `resume` tells the next init to keep
// everything as it is.
struct Driver {
  char script[kLauncherDebugScriptMax + 1];
  std::string commands[kLauncherDebugMaxCommands];
  int count;
  int index;
  bool active;
  int wait;
  bool play_pending;
  bool resume;
  LauncherDebugPlayFn play;
  LauncherDebugNetplayFn netplay;
  char text[256];
  // The Mods page's selected feature, until the model keeps it.
  int32_t mod_selected;
};
Driver s_driver;

// A piece of text may fill 31 of these bytes, because the last one must stay zero.
constexpr size_t kTextEventBytes = sizeof(SDL_TextInputEvent::text);  // 32 with the NUL

// Matches the prefix with its colon, so "media:" never takes a "media-key:" command and the order
// of such tests does not matter. `rest` is written only on a match.
bool starts(const std::string& s, const char* prefix, std::string* rest) {
  const size_t n = std::strlen(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  if (rest) *rest = s.substr(n);
  return true;
}

// The whole text as a decimal integer; false for anything else.
bool to_int(const std::string& s, long* out) {
  // The empty string needs its own test: strtol would stop at its NUL, and the check for leftover
  // characters would then accept it as 0.
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // Anything left over fails, as in "12a" or "abc". Leading blanks and a sign pass, since strtol
  // takes them, and `out` keeps its old value on failure.
  if (*end) return false;
  *out = v;
  return true;
}

// Splits at the first separator: "640x480" with 'x' gives 640 and 480. A second separator lands in
// the second number and makes it fail; by then `a` may already be written.
bool two_ints(const std::string& s, char sep, long* a, long* b) {
  const size_t at = s.find(sep);
  return at != std::string::npos && to_int(s.substr(0, at), a) && to_int(s.substr(at + 1), b);
}

void push(SDL_Event& e) { SDL_PushEvent(&e); }

uint32_t window_id(LauncherPlatform* p) { return p && p->window ? SDL_GetWindowID(p->window) : 0; }

void click(LauncherPlatform* p, int x, int y, int button) {
  // Warping moves the real pointer and is done only for a shown window. The events below are
  // pushed either way, so a hidden window still gets its click.
  if (p && p->window && (SDL_GetWindowFlags(p->window) & SDL_WINDOW_SHOWN) &&
      !(SDL_GetWindowFlags(p->window) & SDL_WINDOW_HIDDEN))
    SDL_WarpMouseInWindow(p->window, x, y);
  // The motion goes first, so that whoever tracks the pointer has the new position before the
  // button goes down.
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window_id(p);
  e.motion.x = x;
  e.motion.y = y;
  push(e);
  for (const uint32_t type : {uint32_t(SDL_MOUSEBUTTONDOWN), uint32_t(SDL_MOUSEBUTTONUP)}) {
    e = {};
    e.type = type;
    e.button.windowID = window_id(p);
    e.button.button = uint8_t(button);
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    push(e);
  }
}

// Press and release are queued together, so both can be drained in the same frame; a key cannot be
// held over several frames this way.
void key(LauncherPlatform* p, SDL_Keycode k) {
  for (const uint32_t type : {uint32_t(SDL_KEYDOWN), uint32_t(SDL_KEYUP)}) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = window_id(p);
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    push(e);
  }
}

// SDL2's text event holds 31 bytes and a NUL: longer texts go in pieces,
// each cut before a character that would not fit whole.
void text(LauncherPlatform* p, const std::string& t) {
  std::snprintf(s_driver.text, sizeof(s_driver.text), "%s", t.c_str());
  const char* s = s_driver.text;
  size_t n = std::strlen(s);
  // The 255-byte cut may itself have split a character.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  size_t at = 0;
  while (at < n) {
    // A piece is at most 31 bytes: 40 plain letters go out as 31 and 9. If a three-byte character
    // starts at offset 30 of a piece, the loop below shortens the piece from 31 to 30 and the
    // character opens the next one.
    size_t len = n - at < kTextEventBytes - 1 ? n - at : kTextEventBytes - 1;
    if (at + len < n)
      while (len > 0 && (static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80) --len;
    if (len == 0) len = 1;  // a stray continuation byte moves on alone
    // The zeroed event supplies the NUL after the copied bytes, so the copy need not write one.
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window_id(p);
    std::memcpy(e.text.text, s + at, len);
    push(e);
    at += len;
  }
}

void pad_button(int button) {
  for (const uint32_t type : {uint32_t(SDL_CONTROLLERBUTTONDOWN), uint32_t(SDL_CONTROLLERBUTTONUP)}) {
    SDL_Event e{};
    e.type = type;
    // The fixed instance id marks the events as the script's pad; code that filters pad events by
    // instance has to know this id.
    e.cbutton.which = kLauncherDebugPadInstance;
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = type == SDL_CONTROLLERBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    push(e);
  }
}

// Sends a single motion and no return to centre. A script that pushes a stick has to send a second
// "padaxis:" with 0 to let it go.
void pad_axis(int axis, int value) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERAXISMOTION;
  e.caxis.which = kLauncherDebugPadInstance;
  e.caxis.axis = uint8_t(axis);
  e.caxis.value = int16_t(value);
  push(e);
}

// The commands that need no model; true when `c` is one. Sets *quit.
bool model_free(LauncherPlatform* p, const std::string& c, bool run, bool* quit) {
  // With `run` false this only answers whether the command belongs here and changes nothing. A
  // known command with bad arguments still returns true: it is used up without effect and does not
  // fall through to the model commands.
  std::string rest;
  long a = 0, b = 0;
  if (starts(c, "size:", &rest)) {
    // Only a window that is not attached is resized, and both sides must be positive.
    if (run && p && p->window && !p->attached && two_ints(rest, 'x', &a, &b) && a > 0 && b > 0) {
      SDL_SetWindowSize(p->window, int(a), int(b));
      launcher_platform_refresh_metrics(p);
    }
    return true;
  }
  if (starts(c, "click:", &rest)) {
    if (!run) return true;
    // Reads two or three numbers: "10,20" clicks with button 1, "10,20,3" with button 3. An empty
    // field, as in "10,20,", fails to_int and drops the whole click.
    std::vector<long> v;
    bool ok = true;
    for (size_t at = 0; ok;) {
      const size_t comma = rest.find(',', at);
      long n = 0;
      ok = to_int(rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &n);
      v.push_back(n);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    ok = ok && (v.size() == 2 || v.size() == 3);
    const long x = ok ? v[0] : 0, y = ok ? v[1] : 0, button = ok && v.size() == 3 ? v[2] : 1;
    if (ok && button >= 1 && button <= 5) click(p, int(x), int(y), int(button));
    return true;
  }
  if (starts(c, "key:", &rest)) {
    if (!run) return true;
    // "escape" is mapped by hand; other names are looked up by SDL. An unknown name is reported
    // and the script goes on.
    const SDL_Keycode k = rest == "escape" ? SDLK_ESCAPE : SDL_GetKeyFromName(rest.c_str());
    if (k == SDLK_UNKNOWN)
      std::fprintf(stderr, "[dbg] unknown key: %s\n", rest.c_str());
    else
      key(p, k);
    return true;
  }
  if (starts(c, "text:", &rest)) {
    if (run) text(p, rest);
    return true;
  }
  if (starts(c, "wait:", &rest)) {
    // "wait:3" makes the next three steps do nothing, and the fourth runs the following command.
    // Zero and negative counts are ignored, and a larger count than the field holds is capped.
    if (run && to_int(rest, &a) && a > 0) s_driver.wait = a > INT32_MAX ? INT32_MAX : int(a);
    return true;
  }
  if (starts(c, "shot:", &rest)) {
    // Without a platform the size is 0 by 0, which the capture reports as a failed shot instead of
    // reading pixels.
    if (run) launcher_capture_png(rest.c_str(), p ? p->pixel_width : 0, p ? p->pixel_height : 0);
    return true;
  }
  if (c == "quit") {
    if (run) *quit = true;
    return true;
  }
  return false;
}

// An unknown name changes nothing and is not reported.
void view(LauncherModel* m, const std::string& name) {
  static const struct {
    const char* name;
    int32_t view;
  } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2},   {"netplay", 3},
                {"mods", 4},      {"assist_tools", 5}, {"credits", 6},      {"lobby", 7},
                {"netplay_mode", 8}, {"custom_content", 10}};
  for (const auto& v : kViews)
    if (name == v.name) {
      if (v.view == kLauncherViewNetplay) m->np_selected_lobby = -1;  // the browser shows no row chosen
      launcher_model_set_view(m, v.view);
    }
}

// "row,choice,flag,path".
void peripheral(LauncherModel* m, const std::string& rest) {
  // Only the first three commas separate fields, so the path may hold more: "1,2,0,/a,b.img" finds
  // commas at 1, 3 and 5 and gives the path "/a,b.img".
  size_t at[3];
  size_t from = 0;
  for (size_t& a : at) {
    a = rest.find(',', from);
    if (a == std::string::npos) return;
    from = a + 1;
  }
  long row = 0, choice = 0, flag = 0;
  if (!to_int(rest.substr(0, at[0]), &row) || !to_int(rest.substr(at[0] + 1, at[1] - at[0] - 1), &choice) ||
      !to_int(rest.substr(at[1] + 1, at[2] - at[1] - 1), &flag))
    return;
  const std::string path = rest.substr(at[2] + 1);
  // The row is checked before it indexes the host's table below. A path of at most 1023 bytes
  // leaves room for its NUL in the copy. Bad values are dropped without a message.
  if (row < 0 || row >= m->host.peripheral_count || (flag != 0 && flag != 1) || path.size() >= 1024) return;
  OstrelLauncherCPeripheralConfig config{};
  config.choice = int32_t(choice);
  config.read_only = int32_t(flag);
  std::memcpy(config.image_path, path.c_str(), path.size() + 1);
  if (!launcher_model_set_peripheral(m, int32_t(row), &config) && m->host.peripherals)
    std::fprintf(stderr, "[dbg] peripheral: %s\n", m->host.peripherals[row].error);
}

bool selected_feature(const LauncherModel* m, OstrelLauncherCModFeature* f) {
  const OstrelLauncherCModProvider* p = m->host.mod_provider;
  // The index is not checked against a count here; the provider's answer decides whether the
  // feature exists, and without a provider or this callback the result is false.
  return p && p->feature_get && p->feature_get(p->user_data, s_driver.mod_selected, f);
}

// Runs a model command; true when it asks to quit. `again` keeps it next.
bool model_command(LauncherPlatform* p, LauncherModel* m, const std::string& c, bool* again) {
  std::string rest;
  long a = 0, b = 0;
  if (starts(c, "view:", &rest)) {
    view(m, rest);
  } else if (c == "play") {
    // A missing handler counts as a refusal. Either ends the run, so a script cannot go on as if
    // the game had started.
    if (!s_driver.play || !s_driver.play(m)) {
      std::fprintf(stderr, "[dbg] Play refused by the normal launch gate\n");
      return true;
    }
    std::fprintf(stderr, "[dbg] Play requested through the normal button action\n");
    // The handler may already have set the play action. If not, the launch is still being
    // prepared, and later steps watch it through this flag.
    if (m->exit_action != kLauncherExitPlay) s_driver.play_pending = true;
  } else if (starts(c, "netplay:", &rest)) {
    // 0 repeats the command on the next step, a negative answer quits, and a positive one moves
    // on. Without a handler the answer is -1.
    const int answer = s_driver.netplay ? s_driver.netplay(m, rest.c_str()) : -1;
    if (answer == 0) *again = true;
    if (answer < 0) {
      std::fprintf(stderr, "[dbg] netplay command refused: %s\n", rest.c_str());
      return true;
    }
  } else if (starts(c, "media-key:", &rest)) {
    launcher_model_set_system_media_key_path(m, rest.c_str());
  } else if (starts(c, "media-options:", &rest)) {
    // The host record of this system carries no media-options operation.
  } else if (starts(c, "media:", &rest)) {
    if (m->host.prepare_image || m->host.prepare_image_report) launcher_model_start_prepare_disc(m, rest.c_str());
  } else if (starts(c, "peripheral:", &rest)) {
    peripheral(m, rest);
  } else if (starts(c, "mod-select:", &rest)) {
    if (to_int(rest, &a) && a >= 0 && a <= INT32_MAX) s_driver.mod_selected = int32_t(a);
  } else if (starts(c, "mod-option:", &rest)) {
    const size_t colon = rest.find(':');
    OstrelLauncherCModFeature f{};
    // The first colon ends the option's name, which may be up to 95 bytes; the value may hold
    // further colons. Without a selected feature the command does nothing.
    if (colon != std::string::npos && colon <= 95 && selected_feature(m, &f)) {
      const std::string option = rest.substr(0, colon);
      const OstrelLauncherCModProvider* pr = m->host.mod_provider;
      if (!pr->feature_set_option ||
          !pr->feature_set_option(pr->user_data, f.package_id, f.feature_id, option.c_str(), rest.c_str() + colon + 1))
        std::fprintf(stderr, "Launcher script: mod option rejected: %s\n", option.c_str());
    }
  } else if (starts(c, "resource-import:", &rest)) {
    const size_t colon = rest.find(':');
    OstrelLauncherCModFeature f{};
    if (colon != std::string::npos && colon <= 95 && selected_feature(m, &f))
      launcher_model_import_mod_resource(m, f.package_id, f.feature_id, rest.substr(0, colon).c_str(),
                                         rest.c_str() + colon + 1);
  } else if (starts(c, "dlcs:", &rest)) {
    std::vector<std::string> paths;
    // Splits at each bar and skips empty parts, so "a||b" yields two paths.
    for (size_t at = 0; at <= rest.size();) {
      const size_t bar = rest.find('|', at);
      const std::string one = rest.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
      if (!one.empty()) paths.push_back(one);
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    // The pointers are taken only once `paths` is complete: a later push_back could move the
    // strings and leave earlier pointers dangling. `paths` must outlive the import call.
    std::vector<const char*> list;
    for (const std::string& s : paths) list.push_back(s.c_str());
    if (!list.empty()) launcher_model_import_dlcs(m, list.data(), list.size());
  } else if (starts(c, "dlc:", &rest)) {
    launcher_model_import_dlc(m, rest.c_str());
  } else if (starts(c, "system-file:", &rest)) {
    const size_t bar = rest.find('|');
    // The name before the first bar must be 1 to 63 bytes long; the path after it may contain more
    // bars.
    if (bar == std::string::npos || bar == 0 || bar > 63) {
      std::fprintf(stderr, "[dbg] Invalid system-file selection\n");
    } else if (!launcher_model_set_system_file(m, rest.substr(0, bar).c_str(), rest.c_str() + bar + 1)) {
      std::fprintf(stderr, "[dbg] System file refused: %s\n", rest.substr(0, bar).c_str());
    }
  } else if (starts(c, "import-save-source:", &rest)) {
    if (to_int(rest, &a)) {
      // Without the host's source callback the count is 0, so every index is refused. The source
      // may change only while no save operation is under way, as the commands after it work on the
      // chosen one.
      const int32_t sources = m->host.rom_sources ? launcher_model_rom_source_count(m) : 0;
      if (a < 0 || a >= sources || m->save_operation != kLauncherSaveIdle)
        std::fprintf(stderr, "[dbg] Save source selection refused\n");
      else
        m->save_import_source = int32_t(a);
    }
  } else if (starts(c, "import-save-file:", &rest)) {
    if (to_int(rest, &a) && !launcher_model_save_import_select_file(m, m->save_import_source, int32_t(a)))
      std::fprintf(stderr, "[dbg] Save file selection refused\n");
  } else if (c == "import-save-review") {
    if (!launcher_model_save_import_request_confirm(m, m->save_import_source))
      std::fprintf(stderr, "[dbg] Save import review refused\n");
  } else if (c == "import-save-confirm") {
    // Confirming first asks for the confirmation itself, so a script need not send
    // "import-save-review" before it. If that request is refused, the confirm call is not made.
    if (!launcher_model_save_import_request_confirm(m, m->save_import_source) ||
        !launcher_model_save_import_confirm(m, m->save_import_source))
      std::fprintf(stderr, "[dbg] Save import confirmation refused\n");
  } else if (c == "import-save-cancel") {
    launcher_model_save_import_cancel(m);
  } else if (starts(c, "import-save:", &rest)) {
    // A host with save imports gets a preview that needs a later confirm; for other hosts the file
    // is imported directly.
    if (m->host.save_imports) {
      launcher_model_save_import_preview(m, m->save_import_source, rest.c_str());
      if (m->save_operation != kLauncherSavePreview) std::fprintf(stderr, "[dbg] Save preview refused\n");
    } else {
      launcher_model_import_sram(m, rest.c_str());
    }
  } else if (c == "wait-ready") {
    // Keeps its place in the queue until neither a job nor the custom content work is running.
    if (m->job_running || launcher_model_custom_content_busy(m)) *again = true;
  } else if (starts(c, "player:", &rest)) {
    // Out-of-range players are clamped, not refused: 9 becomes 7 and -1 becomes 0.
    if (to_int(rest, &a)) m->configured_player = int32_t(a < 0 ? 0 : a > 7 ? 7 : a);
  } else if (starts(c, "tab:", &rest)) {
    if (to_int(rest, &a)) launcher_model_set_player_tab(m, int32_t(a));
  } else if (starts(c, "start:", &rest)) {
    if (to_int(rest, &a)) launcher_model_select_start(m, int32_t(a));
  } else if (starts(c, "disc:", &rest)) {
    if (to_int(rest, &a)) launcher_model_select_disc(m, int32_t(a));
  } else if (starts(c, "cardtab:", &rest)) {
    if (to_int(rest, &a)) launcher_model_set_card_tab(m, int32_t(a));
  } else if (starts(c, "capbtn:", &rest)) {
    if (to_int(rest, &a)) launcher_model_begin_capture(m, int32_t(a));
  } else if (starts(c, "cappad:", &rest)) {
    if (two_ints(rest, ',', &a, &b)) {
      launcher_model_begin_pad_capture(m, int32_t(a));
      // Set after the capture has begun; a second number other than 1 leaves the slot as the begin
      // call left it.
      if (b == 1) m->capture_slot = 1;
    }
  } else if (starts(c, "padbutton:", &rest)) {
    if (to_int(rest, &a) && a >= 0 && a < 32) pad_button(int(a));
  } else if (starts(c, "padaxis:", &rest)) {
    // The bounds on the value are those of a signed 16-bit integer, so the cast in pad_axis loses
    // nothing.
    if (two_ints(rest, ',', &a, &b) && a >= 0 && a < 6 && b >= -32768 && b <= 32767) pad_axis(int(a), int(b));
  } else if (starts(c, "caphk:", &rest)) {
    if (to_int(rest, &a)) launcher_model_begin_hk_capture(m, int32_t(a));
  } else if (starts(c, "capassist:", &rest)) {
    if (two_ints(rest, ',', &a, &b)) launcher_model_begin_assist_capture(m, int32_t(a), b != 0);
  } else if (starts(c, "content-import:", &rest)) {
    // Needs two bars for its three fields; with fewer, neither the view nor the content changes.
    // The last field may hold further bars.
    const size_t one = rest.find('|');
    const size_t two = one == std::string::npos ? one : rest.find('|', one + 1);
    if (two != std::string::npos) {
      launcher_model_set_view(m, kLauncherViewCustomContent);
      launcher_model_custom_content_import(m, rest.substr(0, one).c_str(), rest.substr(one + 1, two - one - 1).c_str(),
                                           rest.c_str() + two + 1);
    }
  } else if (c == "content-submit") {
    launcher_model_custom_content_review_submit(m);
  } else if (c == "content-cancel") {
    launcher_model_custom_content_review_cancel(m);
  } else {
    // A mistyped command is reported and skipped; it does not end the script.
    std::fprintf(stderr, "[dbg] unknown command: %s\n", c.c_str());
  }
  (void)p;
  return false;
}

// One step; `m` null runs only the model-free commands. True to quit.
bool step(LauncherPlatform* p, LauncherModel* m) {
  Driver& d = s_driver;
  // Once an exit action is set no further command runs, so the remaining ones stay queued for the
  // next run.
  if (!d.active || (m && m->exit_action)) return false;
  if (d.play_pending && m) {
    // While the launch is still announced the script holds. If that ends without an exit action,
    // the preparation failed: the model's status is printed and the run quits.
    if (launcher_model_launch_announced(m)) return false;
    d.play_pending = false;
    std::fprintf(stderr, "[dbg] Play preparation refused: %s\n", m->mod_status);
    return true;
  }
  if (d.wait > 0) {
    --d.wait;
    return false;
  }
  // Running out of commands quits as well, so a script needs no final "quit".
  if (d.index >= d.count) return true;
  const std::string& c = d.commands[d.index];
  bool quit = false;
  if (!m) {
    // Asks first without running, so a command that needs the model stays at the index until a
    // step with a model comes.
    if (!model_free(p, c, false, &quit)) return false;
    ++d.index;
    model_free(p, c, true, &quit);
    return quit;
  }
  // The index moves on before the command runs and is put back below if the command wants another
  // turn.
  ++d.index;
  if (model_free(p, c, true, &quit)) return quit;
  bool again = false;
  quit = model_command(p, m, c, &again);
  if (again) --d.index;
  return quit;
}

}  // namespace

void launcher_debug_init_script(const char* script) {
  Driver& d = s_driver;
  // The two handlers are not reset here, so they may be installed before or after the script is
  // parsed.
  d.count = d.index = d.wait = 0;
  d.play_pending = d.resume = d.active = false;
  d.mod_selected = 0;
  // A longer script is cut at 2047 bytes, which can shorten its last command.
  std::snprintf(d.script, sizeof(d.script), "%s", script ? script : "");
  const std::string all = d.script;
  // Stops at 64 commands and drops the rest. Leading blanks and empty pieces go, trailing blanks
  // stay: "play;; wait:2" gives "play" and "wait:2". There is no escape for ';', so no command can
  // contain one.
  for (size_t at = 0; at <= all.size() && d.count < kLauncherDebugMaxCommands;) {
    const size_t semi = all.find(';', at);
    std::string piece = all.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    const size_t lead = piece.find_first_not_of(' ');
    piece = lead == std::string::npos ? "" : piece.substr(lead);
    if (!piece.empty()) d.commands[d.count++] = piece;
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  // An empty script leaves the driver inactive; otherwise the first step would find no commands
  // left and quit the launcher.
  d.active = d.count > 0;
  if (d.active) std::fprintf(stderr, "[dbg] script: %d commands\n", d.count);
}

void launcher_debug_init() {
  // The flag is good for one start only: index, commands and any wait left over are kept, and the
  // environment is not read again.
  if (s_driver.resume) {
    s_driver.resume = false;
    return;
  }
  launcher_debug_init_script(std::getenv("KVQ_SCRIPT"));
}

bool launcher_debug_active() { return s_driver.active; }
int launcher_debug_command_count() { return s_driver.count; }
void launcher_debug_set_play_handler(LauncherDebugPlayFn fn) { s_driver.play = fn; }
void launcher_debug_set_netplay_handler(LauncherDebugNetplayFn fn) { s_driver.netplay = fn; }

void launcher_debug_note_launch() {
  if (!s_driver.active) return;
  // The awaited launch has happened; a flag left set would make the next run take it for a failed
  // preparation and quit.
  s_driver.play_pending = false;
  s_driver.resume = true;
}

int launcher_debug_step(LauncherPlatform* p, LauncherModel* m) {
  if (!m) return launcher_debug_step_pending(p);
  const bool quit = step(p, m);
  if (quit) m->exit_action = kLauncherExitQuit;
  Driver& d = s_driver;
  // Checked even when this step ran nothing, because the play action may have been set outside the
  // script.
  if (d.active && m->exit_action == kLauncherExitPlay) {
    // "netplay:wait-start" never reports itself done; it is passed here, when the launch comes.
    // Without this the resumed script would wait at the same command again.
    if (d.index < d.count && d.commands[d.index] == "netplay:wait-start") ++d.index;
    d.resume = true;
    d.play_pending = false;
  }
  return quit ? 1 : 0;
}

int launcher_debug_step_pending(LauncherPlatform* p) { return step(p, nullptr) ? 1 : 0; }

bool launcher_capture_png(const char* path, int width, int height) {
  bool ok = false;
  if (path && width > 0 && height > 0) {
    // The factors are widened before multiplying, so a large frame does not overflow int.
    std::vector<unsigned char> rgba(size_t(width) * size_t(height) * 4);
    // Rows must follow each other without padding for the row arithmetic below to hold. The
    // setting stays in the GL context afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // RGB, rows top to bottom.
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
      // GL delivers the bottom row first. With a height of 3, output row 0 is read from source row
      // 2.
      const unsigned char* src = rgba.data() + size_t(height - 1 - y) * size_t(width) * 4;
      unsigned char* dst = rgb.data() + size_t(y) * size_t(width) * 3;
      for (int x = 0; x < width; ++x) {
        // Alpha is dropped, so the picture is opaque whatever the frame buffer holds there.
        dst[x * 3] = src[x * 4];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4 + 2];
      }
    }
    ok = stbi_write_png(path, width, height, 3, rgb.data(), width * 3) != 0;
  }
  if (ok)
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  else
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
  return ok;
}

namespace {

// "host:port" with a port of 1..65535 written as plain digits.
int strict_port(const std::string& address) {
  const size_t colon = address.rfind(':');
  // At most five characters may follow the last colon, which also keeps the sum below small.
  // "host:7000" gives 7000; "host:65536" and "host:" give 0, meaning no valid port.
  if (colon == std::string::npos || colon + 1 >= address.size() || address.size() - colon - 1 > 5) return 0;
  long port = 0;
  for (size_t i = colon + 1; i < address.size(); ++i) {
    if (address[i] < '0' || address[i] > '9') return 0;
    port = port * 10 + (address[i] - '0');
  }
  return port >= 1 && port <= 65535 ? int(port) : 0;
}

// N of a "name=N" command within lo..hi; false for anything else.
bool ranged(const std::string& text, long lo, long hi, long* out) { return to_int(text, out) && *out >= lo && *out <= hi; }

// `members` counts everyone, `peers` leaves out spectators, and `rtt` is the largest round trip
// among those peers, -1 while none is known.
struct Room {
  int32_t members = 0, peers = 0, rtt = -1;
};

Room room_of(const LauncherModel* m) {
  Room r;
  r.members = launcher_model_netplay_member_count(m);
  for (int32_t i = 0; i < r.members; ++i) {
    OstrelLauncherCNetplayMember member;
    if (!launcher_model_netplay_member_at(m, i, &member) || member.spectator) continue;
    ++r.peers;
    r.rtt = std::max(r.rtt, member.rtt_ms);
  }
  return r;
}

int backend_delay(const OstrelLauncherCNetplayCallbacks* net) {
  return net->input_delay ? net->input_delay(net->user) : -1;
}

int np_host(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net, const std::string& address) {
  // 95 bytes is the most that fits the endpoint buffer below with its NUL.
  if (!net->host_lobby || !launcher_model_netplay_disc_ok(m) || address.empty() || address.size() > 95) return -1;
  const int port = strict_port(address);
  // The port is tried before the engine is touched, so a busy one is refused with no setting
  // changed.
  if (!port || !launcher_udp_port_available(port)) return -1;
  // The options go to the engine before the lobby is opened; each is skipped if the engine has no
  // callback for it.
  if (net->set_rollback_enabled) net->set_rollback_enabled(net->user, m->np_rollback);
  if (net->set_input_prediction) net->set_input_prediction(net->user, m->np_prediction);
  if (net->set_input_delay) net->set_input_delay(net->user, m->np_input_delay);
  // The wish is raised to at least 2, then capped by 8 and the model's limit: with a limit of 4, a
  // wish of 1 gives 2 and a wish of 12 gives 4.
  const int32_t room =
      std::min({launcher_model_netplay_room_max_players(m, 1), std::max(m->np_host_room_size, int32_t(2)), int32_t(8)});
  char endpoint[96];
  std::snprintf(endpoint, sizeof(endpoint), "%s", address.c_str());
  if (net->host_lobby(net->user, "Native LAN check", endpoint, "", &m->settings, 1, room) != 0) return -1;
  // The model's room state changes only after the engine has accepted the lobby.
  m->np_hosting_lan = 1;
  m->np_lan_lobby = 1;
  m->np_room_size = room;
  std::snprintf(m->np_lobby_endpoint, sizeof(m->np_lobby_endpoint), "%s", address.c_str());
  launcher_model_set_view(m, kLauncherViewNetplay);
  const int seated = net->in_lobby ? net->in_lobby(net->user) != 0 : 1;
  std::fprintf(stderr, "[dbg] netplay-host seated=%d auto=%d\n", seated, m->np_manual_delay ? 0 : 1);
  return 1;
}

int np_join(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net, const std::string& rest) {
  // "address,password" splits at the first comma, so a password may contain commas; without a
  // comma it is empty.
  const size_t comma = rest.find(',');
  const std::string address = rest.substr(0, comma);
  const std::string password = comma == std::string::npos ? "" : rest.substr(comma + 1);
  if (!net->join_lobby || !launcher_model_netplay_disc_ok(m) || address.empty() || address.size() > 95 ||
      password.size() > 63)
    return -1;
  char bind[32];
  if (launcher_udp_prepare_guest_bind(bind, sizeof(bind)) != 0) return -1;
  if (net->join_lobby(net->user, ("lan:" + address).c_str(), password.c_str(), bind) != 0) return -1;
  m->np_lan_lobby = 1;
  m->np_room_size = launcher_model_netplay_room_max_players(m, 1);
  std::snprintf(m->np_lobby_endpoint, sizeof(m->np_lobby_endpoint), "%s", address.c_str());
  launcher_model_set_view(m, kLauncherViewNetplay);
  return 1;
}

// The room's start flow, not yet while the snapshot blocks a start.
int np_play(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net) {
  const Room r = room_of(m);
  LobbySnapshot snapshot;
  np_lobby_snapshot(m, &snapshot);
  // Tested before the host check, so a lone member gets "not yet" even when it is not the host;
  // once two are present, a guest is refused.
  if (r.members < 2) return 0;
  if (!net->is_host || !net->is_host(net->user)) return -1;
  if (np_lobby_play_blocker(snapshot)) return 0;
  const bool started = np_lobby_start(m);
  const int rollback = net->rollback_enabled ? net->rollback_enabled(net->user) != 0 : m->np_rollback;
  std::fprintf(stderr, "[dbg] netplay-start rtt_ms=%d auto=%d delay=%d backend_delay=%d rollback=%d\n", r.rtt,
               m->np_manual_delay ? 0 : 1, m->np_input_delay, backend_delay(net), rollback);
  return started ? 1 : -1;
}

}  // namespace

int np_debug_lan_command(LauncherModel* m, const char* command) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !command) return -1;
  // Pumping comes before any state is read, so a repeated wait command sees what has arrived since
  // the last step.
  if (net->pump) net->pump(net->user);
  // The engine's own answer counts; the model's flag stands in only if the engine has no such
  // callback.
  const bool lobby = net->in_lobby ? net->in_lobby(net->user) != 0 : m->np_lan_lobby != 0;
  const std::string c = command;
  std::string rest;
  long n = 0;
  if (starts(c, "panel=", &rest)) {
    if (!m->host.cartridge_library || (rest != "cartridges" && rest != "chat")) return -1;
    m->np_side_tab = rest == "chat" ? kNetplaySideChat : kNetplaySideCartridges;
    return 1;
  }
  if (starts(c, "chat=", &rest)) {
    // The lobby chat's input holds 255 bytes; a longer line is no line a player could send.
    if (!lobby || !net->chat_send || rest.size() >= sizeof(m->np_lobby_chat_input)) return -1;
    return net->chat_send(net->user, rest.c_str()) == 0 ? 1 : -1;
  }
  if (starts(c, "wait-chat=", &rest)) {
    // A bad count is refused at once, which ends the run, instead of being waited for without end.
    if (!ranged(rest, 1, 64, &n)) return -1;
    return launcher_model_netplay_chat_count(m, false) >= n ? 1 : 0;
  }
  if (c == "leave") {
    if (!lobby) return -1;
    m->np_lan_lobby = 0;
    m->np_lobby_endpoint[0] = 0;
    m->np_list_requested = 0;
    if (net->leave_lobby) net->leave_lobby(net->user);
    launcher_model_set_view(m, kLauncherViewNetplay);
    return 1;
  }
  if (starts(c, "host=", &rest)) return np_host(m, net, rest);
  if (starts(c, "join=", &rest)) return np_join(m, net, rest);
  if (starts(c, "wait-players=", &rest)) {
    if (!ranged(rest, 2, 4, &n)) return -1;
    // The number must match exactly: with "wait-players=2", a room that already has three members
    // keeps waiting.
    return lobby && launcher_model_netplay_member_count(m) == n ? 1 : 0;
  }
  if (starts(c, "wait-rtt=", &rest)) {
    if (!ranged(rest, 0, 60000, &n)) return -1;
    if (!lobby) return 0;
    const Room r = room_of(m);
    // The slowest peer decides: round trips of 20 and 55 satisfy "wait-rtt=50". Even "wait-rtt=0"
    // waits for a first measurement, since -1 is below 0.
    if (r.peers < 1 || r.rtt < n) return 0;
    std::fprintf(stderr, "[dbg] netplay-room peers=%d rtt_ms=%d auto=%d delay=%d backend_delay=%d\n", r.members, r.rtt,
                 m->np_manual_delay ? 0 : 1, m->np_input_delay, backend_delay(net));
    return 1;
  }
  // Outside a lobby Play waits instead of being refused, so it may directly follow a join that has
  // not been seated yet.
  if (c == "play") return lobby ? np_play(m, net) : 0;
  if (c == "wait-start") return 0;
  return -1;
}
