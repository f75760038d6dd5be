/*
 * Keeps two in-memory binding tables, one for Vavazir and one for the Game Boy, and mirrors them
 * into text settings files. Each table starts from built-in defaults, and its init function lays
 * the file's values over them; the getters and setters run that init on first use. A setter
 * changes the table and then calls the table's writer, which reads the file again, replaces or
 * adds just its own lines and stores the text. The tables and their loaded flags are plain globals
 * without a lock. The path matters for loading only at the first use, while each write goes to the
 * path passed with that call.
 */
#include "launcher/model/input/vavazir_gb_binds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/model/input/bind_file.h"

const char* const kGenKeyName[kVavazirInputs] = {"Up", "Down", "Left", "Right", "A", "B",
                                                 "C",  "Start", "X",  "Y",     "Z", "Mode"};
const char* const kGbActionName[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

// Whether a line begins, after blanks and tabs, with `key`, then blanks or
// tabs and "=" (exact case).
bool line_sets(std::string_view line, std::string_view key) {
  // The "=" must follow the key directly or after blanks, so a longer name is not taken for a
  // shorter one: "key.Mode2 = 5" does not set "key.Mode".
  line = bind_skip_blanks(line);
  if (!line.starts_with(key)) return false;
  line = bind_skip_blanks(line.substr(key.size()));
  return !line.empty() && line.front() == '=';
}

// ---- Vavazir ----

struct PadBind {
  int32_t kind, code, direction;
};

// Indexed in the order of kGenKeyName, as are the other Vavazir tables: the first entry belongs to
// "Up", the last to "Mode". Changing the order of one table means changing them all.
const int32_t kGenDefaultKeyP1[kVavazirInputs] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
const int32_t kGenDefaultKeyP2[kVavazirInputs] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// d-pad up, down, left, right, east, south, west, start, north, shoulders, back.
const int32_t kGenDefaultPadButton[kVavazirInputs] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};
constexpr size_t kVavazirPieceMax = 511;

int32_t s_key[kVavazirPlayers][kVavazirInputs];
PadBind s_pad[kVavazirPlayers][kVavazirInputs];
// One flag for all six players: the first access loads the whole table, and a later call with
// another path does not load again unless init is called directly.
bool s_init = false;

bool vv_ok(int player, int input) {
  return player >= 0 && player < kVavazirPlayers && input >= 0 && input < kVavazirInputs;
}

// Players 2 to 5 have no default keys and get 0, though vv_defaults gives them the same pad
// buttons as the first two.
int32_t vv_default_key(int player, int input) {
  return player == 0 ? kGenDefaultKeyP1[input] : player == 1 ? kGenDefaultKeyP2[input] : 0;
}

void vv_defaults(int player) {
  for (int i = 0; i < kVavazirInputs; ++i) {
    s_key[player][i] = vv_default_key(player, i);
    s_pad[player][i] = {1, kGenDefaultPadButton[i], 0};
  }
}

// The file form of a pad binding, which pad_of reads back: {1, 11, 0} gives "button:11", {2, 3,
// -1} gives "axis:3:-", and any other kind gives "none".
std::string pad_text(const PadBind& pad) {
  char text[48];
  if (pad.kind == 1)
    snprintf(text, sizeof(text), "button:%d", pad.code);
  else if (pad.kind == 2)
    snprintf(text, sizeof(text), "axis:%d:%c", pad.code, pad.direction < 0 ? '-' : '+');
  else
    snprintf(text, sizeof(text), "none");
  return text;
}

PadBind pad_of(std::string_view value) {
  if (value.starts_with("button:")) return {1, bind_decimal(value.substr(7)), 0};
  if (value.starts_with("axis:")) {
    // The sign follows the last colon. In "axis:3:-" that colon is at 6 and the next character
    // makes the direction -1; "axis:3" has no sign and counts as +1.
    const size_t colon = value.rfind(':');
    const bool negative = colon + 1 < value.size() && value[colon + 1] == '-';
    return {2, bind_decimal(value.substr(5)), negative ? -1 : 1};
  }
  // Text of no known form, "none" included, unbinds the input instead of keeping its default.
  return {0, 0, 0};
}

// Lays the file over the defaults already in the table: an input without a line keeps its default,
// and of two lines for one input the later wins.
void vv_read(const std::string& text) {
  int player = -1;
  BindPieces pieces(text, kVavazirPieceMax);
  std::string_view piece;
  while (pieces.next(&piece)) {
    const std::string_view line = bind_trim(bind_skip_blanks(piece));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      const std::string_view name = line.substr(1, close - 1);
      // A section of another name ends the player's section, so keys below it are ignored until
      // the next [input.p<N>] header. A "[" line without "]" is skipped above and leaves the
      // current section in force.
      player = -1;
      for (int p = 0; p < kVavazirPlayers; ++p)
        if (name == "input.p" + std::to_string(p + 1)) player = p;
      continue;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string_view::npos) continue;
    const std::string_view key = bind_trim(line.substr(0, eq)), value = bind_trim(line.substr(eq + 1));
    for (int i = 0; i < kVavazirInputs; ++i) {
      // "key." and "pad." are both four characters long, so one comparison of the rest finds the
      // input for either prefix. The size test keeps substr within the key.
      if (key.size() > 4 && key.substr(4) == kGenKeyName[i]) {
        if (key.starts_with("key.")) s_key[player][i] = bind_decimal(value);
        if (key.starts_with("pad.")) s_pad[player][i] = pad_of(value);
      }
    }
  }
}

void vv_ensure(const char* path) {
  if (!s_init) ovu_vavazir_binds_init(path);
}

// ---- Game Boy ----

const int32_t kGbDefaults[kGbActions][2] = {{82, 26}, {81, 22}, {80, 4}, {79, 7},
                                            {29, 13}, {27, 14}, {40, 0}, {42, 229}};
constexpr size_t kGbPieceMax = 255;

int32_t s_gb_binds[kGbActions][2];
bool s_gb_binds_init = false;

bool gb_ok(int action, int slot) { return action >= 0 && action < kGbActions && (slot == 0 || slot == 1); }

std::string gb_key(int action, int slot) { return std::string("keyboard.") + kGbActionName[action] + "." + std::to_string(slot); }

// Each key on one binding only: one that differs from its default wins, then
// the lower slot, then the lower action.
void gb_remove_duplicates() {
  for (int a = 0; a < kGbActions; ++a)
    for (int s = 0; s < 2; ++s) {
      const int32_t code = s_gb_binds[a][s];
      // 0 means unbound and may stand in many places. The code is read afresh at each step, so a
      // binding cleared by an earlier step is passed over here.
      if (code == 0) continue;
      int keep_action = -1, keep_slot = -1, keep_rank = 0;
      for (int b = 0; b < kGbActions; ++b)
        for (int t = 0; t < 2; ++t) {
          if (s_gb_binds[b][t] != code) continue;
          // The lowest rank wins. If the file puts 81 on "up" slot 0, that ranks 0, while "down"
          // slot 0, whose default is 81, ranks 1000 + 0 + 1 = 1001 and is cleared.
          const int rank = (s_gb_binds[b][t] == kGbDefaults[b][t]) * 1000 + t * 100 + b;
          if (keep_action < 0 || rank < keep_rank) keep_action = b, keep_slot = t, keep_rank = rank;
        }
      for (int b = 0; b < kGbActions; ++b)
        for (int t = 0; t < 2; ++t)
          if (s_gb_binds[b][t] == code && (b != keep_action || t != keep_slot)) s_gb_binds[b][t] = 0;
    }
}

void gb_ensure(const char* path) {
  if (!s_gb_binds_init) ovu_gb_binds_init(path);
}

bool given(const char* path) { return path && *path; }

}  // namespace

void ovu_vavazir_binds_init(const char* path) {
  for (int p = 0; p < kVavazirPlayers; ++p) vv_defaults(p);
  std::string text;
  if (bind_file_read(path, &text) == kBindFileOk) vv_read(text);
  // Set whatever the read returned, so a missing or unreadable file leaves the defaults in use and
  // is not tried again on each access.
  s_init = true;
}

int32_t ovu_vavazir_binds_get_key(const char* path, int player, int input) {
  if (!vv_ok(player, input)) return 0;
  vv_ensure(path);
  return s_key[player][input];
}

void ovu_vavazir_binds_set_key(const char* path, int player, int input, int32_t code) {
  if (!vv_ok(player, input)) return;
  vv_ensure(path);
  // Any code is stored as given, and the same key may stay on other inputs or players; only the
  // Game Boy table enforces unique keys.
  s_key[player][input] = code;
  gen_write_player(path, player);
}

int32_t ovu_vavazir_binds_get_pad(const char* path, int player, int input, int32_t* kind, int32_t* code,
                                  int32_t* direction) {
  PadBind pad = {0, 0, 0};
  if (vv_ok(player, input)) {
    vv_ensure(path);
    pad = s_pad[player][input];
  }
  // Each out pointer may be null when the caller does not want that value.
  if (kind) *kind = pad.kind;
  if (code) *code = pad.code;
  if (direction) *direction = pad.direction;
  return pad.direction;
}

void ovu_vavazir_binds_set_pad(const char* path, int player, int input, int32_t kind, int32_t code,
                               int32_t direction) {
  if (!vv_ok(player, input)) return;
  vv_ensure(path);
  // The direction is normalised to what the file form can hold: an axis given 0 becomes +1, and a
  // button or an unbound input gets 0.
  s_pad[player][input] = {kind, code, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
  gen_write_player(path, player);
}

int32_t ovu_vavazir_binds_default_key(int player, int input) {
  return vv_ok(player, input) ? vv_default_key(player, input) : 0;
}

void ovu_vavazir_binds_reset(const char* path, int player) {
  if (!vv_ok(player, 0)) return;
  // Loads before resetting, because a first load after the reset would lay file values over the
  // defaults again and the other players would be missing from the table.
  vv_ensure(path);
  vv_defaults(player);
  gen_write_player(path, player);
}

void gen_write_player(const char* path, int player) {
  if (!vv_ok(player, 0) || !given(path)) return;
  std::string text;
  const BindFileRead read = bind_file_read(path, &text);
  // A file that exists but could not be read must not be replaced by the few lines known here. A
  // missing one goes on with no lines and is created by the store call at the end.
  if (read == kBindFileFailed) return;
  std::vector<std::string> lines = bind_file_lines(text);

  // Parallel lists: keys[k] is the name searched for and fresh[k] the full line that replaces it,
  // first the 12 "key." lines, then the 12 "pad." lines.
  std::vector<std::string> keys, fresh;
  for (int i = 0; i < kVavazirInputs; ++i) {
    keys.push_back(std::string("key.") + kGenKeyName[i]);
    fresh.push_back(keys.back() + " = " + std::to_string(s_key[player][i]));
  }
  for (int i = 0; i < kVavazirInputs; ++i) {
    keys.push_back(std::string("pad.") + kGenKeyName[i]);
    fresh.push_back(keys.back() + " = " + pad_text(s_pad[player][i]));
  }

  const std::string header = "[input.p" + std::to_string(player + 1) + "]";
  // lines.size() stands for "header not found"; the search stops at the first match.
  size_t head = lines.size();
  for (size_t i = 0; i < lines.size() && head == lines.size(); ++i)
    if (bind_skip_blanks(lines[i]).starts_with(header)) head = i;
  if (head == lines.size()) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.insert(lines.end(), fresh.begin(), fresh.end());
  } else {
    // The section runs from head + 1 up to, but not including, the next line that opens with "[",
    // or to the end of the file.
    size_t end = head + 1;
    while (end < lines.size() && !bind_skip_blanks(lines[end]).starts_with("[")) ++end;
    for (size_t k = 0; k < fresh.size(); ++k) {
      size_t at = end;
      for (size_t i = head + 1; i < end && at == end; ++i)
        if (line_sets(lines[i], keys[k])) at = i;
      if (at < end) {
        lines[at] = fresh[k];
        continue;
      }
      // A new line goes after the section's last non-blank line, so blank lines before the next
      // header stay there. With the header at 3, a key at 4, a blank at 5 and the next header at
      // 6, it is inserted at 5.
      at = head + 1;
      for (size_t i = head + 1; i < end; ++i)
        if (lines[i].find_first_not_of(" \t") != std::string::npos) at = i + 1;
      lines.insert(lines.begin() + ptrdiff_t(at), fresh[k]);
      // The insertion moved the next header down by one; without this step the following searches
      // would miss the section's last line.
      ++end;
    }
  }
  bind_file_store(path, bind_file_join(lines), read == kBindFileMissing);
}

void ovu_gb_binds_init(const char* path) {
  memcpy(s_gb_binds, kGbDefaults, sizeof(s_gb_binds));
  std::string text;
  if (given(path) && bind_file_read(path, &text) == kBindFileOk) {
    BindPieces pieces(text, kGbPieceMax);
    std::string_view piece;
    while (pieces.next(&piece)) {
      const std::string_view line = bind_skip_blanks(piece);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      std::string_view key = line.substr(0, eq);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == '\r')) key.remove_suffix(1);
      const std::string_view value = bind_trim(line.substr(eq + 1));
      for (int a = 0; a < kGbActions; ++a)
        for (int s = 0; s < 2; ++s) {
          // Keys are compared exactly with names such as "keyboard.a.1". A value that is neither
          // "key:<number>" nor "none" leaves the default in place.
          if (key != gb_key(a, s)) continue;
          if (value.starts_with("key:")) s_gb_binds[a][s] = bind_decimal(value.substr(4));
          if (value == "none") s_gb_binds[a][s] = 0;
        }
    }
  }
  // Needed even when the file itself repeats no key, since one of its keys may equal the default
  // of an action the file does not mention.
  gb_remove_duplicates();
  s_gb_binds_init = true;
}

int32_t ovu_gb_binds_get_slot(const char* path, int action, int slot) {
  if (!gb_ok(action, slot)) return 0;
  gb_ensure(path);
  return s_gb_binds[action][slot];
}

int32_t ovu_gb_binds_get(const char* path, int action) { return ovu_gb_binds_get_slot(path, action, 0); }

void ovu_gb_binds_set_slot(const char* path, int action, int slot, int32_t code) {
  if (!gb_ok(action, slot) || code < 0 || code > 511) return;
  gb_ensure(path);
  if (code != 0)
    for (int a = 0; a < kGbActions; ++a)
      for (int s = 0; s < 2; ++s)
        if ((a != action || s != slot) && s_gb_binds[a][s] == code) s_gb_binds[a][s] = 0;
  s_gb_binds[action][slot] = code;
  if (given(path)) gb_write_prefs(path);
}

void ovu_gb_binds_set(const char* path, int action, int32_t code) {
  if (!gb_ok(action, 0) || code < 0 || code >= 512) return;
  gb_ensure(path);
  // Unbinding with 0 takes nothing from other bindings. A real key is moved: giving "a", which
  // holds 29 and 13, the code 13 leaves it with 13 and 0.
  if (code != 0)
    for (int a = 0; a < kGbActions; ++a)
      for (int s = 0; s < 2; ++s)
        if ((a != action || s != 0) && s_gb_binds[a][s] == code) s_gb_binds[a][s] = 0;
  s_gb_binds[action][0] = code;
  if (given(path)) gb_write_prefs(path);
}

int32_t ovu_gb_binds_default(int action, int slot) { return gb_ok(action, slot) ? kGbDefaults[action][slot] : 0; }

void ovu_gb_binds_reset(const char* path) {
  memcpy(s_gb_binds, kGbDefaults, sizeof(s_gb_binds));
  // The whole table has just been replaced, so no load is needed, and marking it loaded keeps a
  // later first use from reading old values back.
  s_gb_binds_init = true;
  if (given(path)) gb_write_prefs(path);
}

void gb_write_prefs(const char* path) {
  if (!given(path)) return;
  std::string text;
  const BindFileRead read = bind_file_read(path, &text);
  if (read == kBindFileFailed) return;
  std::vector<std::string> lines = bind_file_lines(text);
  for (int a = 0; a < kGbActions; ++a)
    for (int s = 0; s < 2; ++s) {
      const std::string key = gb_key(a, s);
      // Slot 1 of "a" holding 13 is written as "keyboard.a.1=key:13"; an unbound slot is written
      // as "none", so that the next load does not fall back to its default.
      const std::string line =
          s_gb_binds[a][s] ? key + "=key:" + std::to_string(s_gb_binds[a][s]) : key + "=none";
      bool replaced = false;
      // Replaces the first line that sets the key where it stands, also when it has blanks around
      // "="; a key without a line is appended at the end.
      for (std::string& old : lines)
        if (!replaced && line_sets(old, key)) old = line, replaced = true;
      if (!replaced) lines.push_back(line);
    }
  bind_file_store(path, bind_file_join(lines), read == kBindFileMissing);
}
