/*
 * Keeps one player's keys as named profile files and tells which profile the current keys match.
 * The launcher_binds functions choose the console's adapter with kb_adapter, turn the player from
 * 1-based to 0-based and call the ovu_kbp functions, which do the file work and reach the key
 * store through the adapter's callbacks. A save writes what get answers; a load reads a whole
 * array of keys and hands it to apply. Loads and changes to the files raise s_generation, which
 * with a hash of the keys decides whether the answer remembered by ovu_kbp_in_use still holds.
 */
#include "launcher/model/input/kb_profiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/model/input/bind_file.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/input_names.h"
#include "launcher/model/input/keybinds_store.h"
#include "launcher/model/input/n64_binds.h"
#include "launcher/model/input/nes_binds.h"
#include "launcher/model/input/psx_keybinds.h"
#include "launcher/model/input/vavazir_gb_binds.h"

namespace {

constexpr int kMaxValues = 64;  // 32 rows of 2 slots
constexpr size_t kLineMax = 255;

// --- adapters -------------------------------------------------------------

const char* const kKbNesIds[] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kKbGenIds[] = {"up", "down", "left", "right", "a", "b", "c", "start", "x", "y", "z", "mode"};
const char* const kKbGbIds[] = {"up", "down", "left", "right", "a", "b", "start", "select"};

// The slot is ignored because kKbNes has one slot per row, which is also why kbn_apply can index
// the values by row alone.
int32_t kbn_get(const OvuKbAdapter*, const char* path, int player, int row, int) {
  return ovu_nes_binds_get(path, player, row);
}
int32_t kbn_def(const OvuKbAdapter*, int player, int row, int) { return ovu_nes_binds_default(player, row); }
void kbn_apply(const OvuKbAdapter* a, const char* path, int player, const int32_t* values) {
  for (int row = 0; row < a->rows; ++row) ovu_nes_binds_set(path, player, row, values[row]);
}

int32_t kbg_get(const OvuKbAdapter*, const char* path, int player, int row, int) {
  return ovu_vavazir_binds_get_key(path, player, row);
}
int32_t kbg_def(const OvuKbAdapter*, int player, int row, int) { return ovu_vavazir_binds_default_key(player, row); }
void kbg_apply(const OvuKbAdapter* a, const char* path, int player, const int32_t* values) {
  for (int row = 0; row < a->rows; ++row) ovu_vavazir_binds_set_key(path, player, row, values[row]);
}

// The Game Boy store takes no player, so it is dropped here; both Game Boy adapters declare a
// single player.
int32_t kbb_get(const OvuKbAdapter*, const char* path, int, int row, int slot) {
  return ovu_gb_binds_get_slot(path, row, slot);
}
int32_t kbb_def(const OvuKbAdapter*, int, int row, int slot) { return ovu_gb_binds_default(row, slot); }
void kbb_apply(const OvuKbAdapter* a, const char* path, int, const int32_t* values) {
  // A key may sit on one action only: clear them all before setting any.
  for (int row = 0; row < a->rows; ++row)
    for (int slot = 0; slot < a->slots; ++slot) ovu_gb_binds_set_slot(path, row, slot, 0);
  // Values lie row by row: with 2 slots, row 3 slot 1 is values[7]. Empty entries are skipped, as
  // the first pass has cleared them.
  for (int row = 0; row < a->rows; ++row)
    for (int slot = 0; slot < a->slots; ++slot)
      if (values[row * a->slots + slot] > 0) ovu_gb_binds_set_slot(path, row, slot, values[row * a->slots + slot]);
}

// This store keeps a kind beside each code. Only kind 1 with a positive code counts as a key; the
// rest reads as 0, so a profile shows such a slot as unbound.
int32_t kb6_get(const OvuKbAdapter*, const char* path, int, int row, int slot) {
  int32_t kind = 0, code = -1;
  ovu_n64_binds_get(path, 0, row, slot, &kind, &code);
  return kind == 1 && code > 0 ? code : 0;
}
int32_t kb6_def(const OvuKbAdapter*, int, int row, int slot) {
  int32_t kind = 0, code = -1;
  ovu_n64_binds_default(0, row, slot, &kind, &code);
  return kind == 1 && code > 0 ? code : 0;
}
void kb6_apply(const OvuKbAdapter* a, const char* path, int, const int32_t* values) {
  for (int row = 0; row < a->rows; ++row)
    for (int slot = 0; slot < a->slots; ++slot) {
      const int32_t code = values[row * a->slots + slot];
      // An empty value is written as kind 0 with code -1, the pair that kb6_get reads as 0.
      ovu_n64_binds_set(path, 0, row, slot, code > 0 ? 1 : 0, code > 0 ? code : -1);
    }
}

// This store counts players from 1 and has its own row order, hence the +1 and the row map. It
// takes no path, so the adapter's path goes unused.
int32_t kbk_get(const OvuKbAdapter* a, const char*, int player, int row, int) {
  return ostrelui_keybinds_get_button(player + 1, a->row_map[row]);
}
int32_t kbk_def(const OvuKbAdapter* a, int player, int row, int) {
  return ostrelui_keybinds_default_button(player + 1, a->row_map[row]);
}
void kbk_apply(const OvuKbAdapter* a, const char*, int player, const int32_t* values) {
  for (int row = 0; row < a->rows; ++row) ostrelui_keybinds_set_button(player + 1, a->row_map[row], values[row]);
  // Setting a button and saving are separate calls here, so one save after the last row covers
  // them all.
  ostrelui_keybinds_save();
}

// row_ids is null, and ovu_kb_adapter_usable refuses an adapter without it. kb_adapter copies this
// template and fills in the ids.
const OvuKbAdapter kN64Template = {"n64", nullptr, nullptr, nullptr, 4, kN64BindInputs, 2, nullptr,
                                   kb6_get, kb6_def, kb6_apply, nullptr, nullptr, nullptr, nullptr, nullptr};

// Row ids from a profile's button labels, computed once per profile.
struct LabelIds {
  const LauncherSystemProfile* profile = nullptr;
  char ids[32][24];
  // These point into ids of the same object, so a copied LabelIds would still point at the text of
  // the original.
  const char* pointers[32];
};

const char* const* kb_label_ids(LabelIds* cache, const LauncherSystemProfile* profile) {
  // The cache goes by the profile's address alone, so the labels of a profile must not change once
  // they have been read here.
  if (cache->profile == profile) return cache->pointers;
  for (int i = 0; i < 32; ++i) {
    const char* label = i < profile->button_count && profile->buttons && profile->buttons[i].label
                            ? profile->buttons[i].label
                            : "";
    // Turns a label into an INI key: letters become lower case, and what is no ASCII letter or
    // digit becomes "_", so "C-Up" gives "c_up". These ids are the keys in the profile files; with
    // another rule, files already saved would no longer match their rows.
    size_t n = 0;
    for (; label[n] && n < 23; ++n) {
      const char c = label[n];
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      cache->ids[i][n] = !alnum ? '_' : c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    }
    cache->ids[i][n] = 0;
    // An empty label, or a row past the profile's buttons, is named by its number, such as
    // "button12". All 32 pointers are thus valid, however few buttons there are.
    if (n == 0) snprintf(cache->ids[i], sizeof(cache->ids[i]), "button%d", i);
    cache->pointers[i] = cache->ids[i];
  }
  cache->profile = profile;
  return cache->pointers;
}

// --- files ----------------------------------------------------------------

bool same_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool fits(const std::string& path, size_t max) { return path.size() <= max; }

void make_folders(const char* folder) {
  // For "/a/b/c" this tries "/a", then "/a/b", then the whole path. Starting at 1 skips the root's
  // slash. The results are ignored because mkdir also fails for a folder that is already there; a
  // folder that could not be made shows when the file is created.
  const std::string f = folder;
  for (size_t i = 1; i < f.size(); ++i)
    if (f[i] == '/' || f[i] == '\\') mkdir(f.substr(0, i).c_str(), 0777);
  mkdir(folder, 0777);
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // "x.ini" gives ".", "/x.ini" gives "/" and "/a/x.ini" gives "/a".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Syncing a file does not secure its entry in the folder, so a rename or delete may be lost in a
// power cut until the folder is synced too. A failure is ignored, since the change itself has
// already been made.
void sync_folder(const std::string& path) {
  const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A fresh temporary file: a link or file left at its name is removed first
// and the new one is created exclusively, so nothing is written through a link.
int create_temp(const std::string& temp) {
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return -1;
  return open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from where it stopped. A result of 0
  // counts as failure, or the loop might never end.
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Used after an adapter's save_file, which is given a path and leaves no descriptor to sync.
bool sync_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// One listed profile: its name and the file's own name.
struct Entry {
  std::string name;
  // Kept apart from the name because the ending may be in any case: "Fast.INI" is listed as
  // "Fast", and opening "Fast.ini" could miss it.
  std::string file;
};

// The kbp_order: letters without case, ties by bytes.
bool kbp_order(const Entry& a, const Entry& b) {
  // "Pad" comes before "Pad 2" because it is shorter, and "Arcade" before "arcade" because of the
  // final comparison by bytes. That tie-break gives files whose names differ only in case a fixed
  // order, whatever order the folder returns them in.
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    char x = a.name[i], y = b.name[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return uint8_t(x) < uint8_t(y);
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// At most 128 profiles are listed; `all` keeps every one, for the checks that
// must not miss a file of the same name.
std::vector<Entry> kbp_files(const char* folder, bool all = false) {
  std::vector<Entry> entries;
  if (!folder || !*folder) return entries;
  DIR* dir = opendir(folder);
  if (!dir) return entries;
  while (const dirent* d = readdir(dir)) {
    const std::string file = d->d_name;
    // Five characters are the least that can hold a name of one letter and ".ini".
    if (file.size() < 5 || !same_no_case(std::string_view(file).substr(file.size() - 4), ".ini")) continue;
    const std::string name = file.substr(0, file.size() - 4);
    // The check also returns nonzero for the reserved name, so a "default.ini" in the folder never
    // appears beside the built-in Default.
    if (name.size() > 32 || ovu_kbp_check_name(name.c_str()) != 0) continue;
    struct stat st;
    // stat follows links, so a link to a regular file is listed while a dangling one is skipped.
    if (stat((std::string(folder) + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({name, file});
  }
  closedir(dir);
  // Sorting must come before the cut: the 128 kept are then the first by name and not whichever
  // the folder returned first.
  std::sort(entries.begin(), entries.end(), kbp_order);
  if (!all && entries.size() > size_t(kKbpListMax)) entries.resize(kKbpListMax);
  return entries;
}

// The result points into the vector passed in, so that vector must stay alive and unchanged while
// it is used. Of two names that differ only in case, the one sorted first is found.
const Entry* find_listed(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries)
    if (same_no_case(e.name, name)) return &e;
  return nullptr;
}

bool is_default_name(const char* name) { return name && same_no_case(name, "default"); }

// Callers need this before they fill a local array of keys: it limits an adapter to 32 rows of 2
// slots, which is exactly kMaxValues.
bool usable(const OvuKbAdapter* a, int player) { return ovu_kb_adapter_usable(a) && ovu_kb_adapter_player_usable(a, player); }

void current_keys(const OvuKbAdapter* a, const char* path, int player, int32_t* values) {
  for (int row = 0; row < a->rows; ++row)
    for (int slot = 0; slot < a->slots; ++slot) values[row * a->slots + slot] = a->get(a, path, player, row, slot);
}

void default_keys(const OvuKbAdapter* a, int player, int32_t* values) {
  for (int row = 0; row < a->rows; ++row)
    for (int slot = 0; slot < a->slots; ++slot) values[row * a->slots + slot] = a->def(a, player, row, slot);
}

int value_count(const OvuKbAdapter* a) { return a->rows * a->slots; }

bool kbp_op_is_default(const OvuKbAdapter* a, const char* path, int player) {
  // The adapter's own test goes first. Otherwise the keys are compared directly, and only over
  // value_count entries, because the rest of both arrays is never filled.
  if (a->is_default) return a->is_default(a, path, player) != 0;
  int32_t now[kMaxValues], def[kMaxValues];
  current_keys(a, path, player, now);
  default_keys(a, player, def);
  return memcmp(now, def, sizeof(int32_t) * size_t(value_count(a))) == 0;
}

// Mouse names are for the SNES alone; for another console a code such as 514 is written as "None".
const char* kbp_key_name(const OvuKbAdapter* a, int32_t code) {
  return launcher_key_name(code, strcmp(a->id, "snes") == 0);
}

// The view is copied because the lookups need a terminated string. The table is asked about the
// first 255 characters, the aliases only for names of up to 39. A name that neither knows gives 0,
// which unbinds the input.
int32_t kbp_scancode_of(const OvuKbAdapter* a, std::string_view name) {
  if (name.empty()) return 0;
  const std::string text(name.substr(0, std::min<size_t>(name.size(), 255)));
  if (const int32_t code = launcher_scancode_from_name(text.c_str())) return code;
  if (text.size() > 39) return 0;
  return launcher_key_code(text.c_str(), kKeyAliasAlt | (strcmp(a->id, "snes") == 0 ? kKeyAliasMouse : 0u));
}

std::string profile_text(const OvuKbAdapter* a, const char* path, int player) {
  std::string out = "# ";
  out += a->id;
  out +=
      " keyboard profile: one player's keys. The file name is the\n"
      "# profile's name. Values are SDL key names, which name a key by its\n"
      "# place on the keyboard; \"None\" leaves an input unbound";
  if (a->slots == 2) out += "; a second name after a comma is the alternate key";
  // The section is "player1" whichever player is saved. The reader falls back to that section, so
  // the profile can be loaded for another player too.
  out += ".\n\n[player1]\n";
  char line[160];
  for (int row = 0; row < a->rows; ++row) {
    // Ids are padded to 9 characters so that the equals signs line up; a longer id just pushes its
    // own sign to the right.
    snprintf(line, sizeof(line), "%-9s = %s", a->row_ids[row], kbp_key_name(a, a->get(a, path, player, row, 0)));
    out += line;
    const int32_t second = a->slots == 2 ? a->get(a, path, player, row, 1) : 0;
    // An unbound second slot is left out together with its comma, and the reader takes a missing
    // comma as 0.
    if (second > 0) {
      out += ", ";
      out += kbp_key_name(a, second);
    }
    out += '\n';
  }
  return out;
}

// Reads the file into a scratch array and fills values only on success, so a refused file changes
// nothing for the caller.
bool kbp_generic_read(const OvuKbAdapter* a, int player, const char* file, int32_t* values) {
  std::string text;
  if (bind_file_read(file, &text) != kBindFileOk) return false;
  // Shared by all calls and filled afresh in each, so two reads must not run at the same time.
  static int32_t keys[8][kMaxValues];
  bool has[8] = {}, matched[8] = {};
  // Each section starts from the default keys, so a row the file does not mention keeps its
  // default. Sections past the console's last player start from the first player's.
  for (int p = 0; p < 8; ++p) default_keys(a, p < a->players ? p : 0, keys[p]);
  int selected = -1;
  BindPieces pieces(text, kLineMax);
  std::string_view piece;
  while (pieces.next(&piece)) {
    const std::string_view line = bind_trim(piece);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // For "[player2]" the bracket is found at 8, so 7 characters are taken. Without a bracket
      // the rest of the line is the name.
      const std::string_view name = line.substr(1, line.find(']') - 1);
      // Cleared first, so that lines under an unknown section are skipped and not credited to the
      // player before it.
      selected = -1;
      if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '8') {
        selected = name[6] - '1';
        has[selected] = true;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (selected < 0 || eq == std::string_view::npos) continue;
    const std::string_view key = bind_trim(line.substr(0, eq));
    int row = -1;
    for (int r = 0; r < a->rows && row < 0; ++r)
      if (same_no_case(key, a->row_ids[r])) row = r;
    if (row < 0) continue;
    const std::string_view value = line.substr(eq + 1);
    const size_t comma = value.find(',');
    // "Z, X" puts Z in the first slot and X in the second. With one slot the part behind the comma
    // is dropped; with two, a value without a comma empties the second slot and does not leave its
    // default there.
    keys[selected][row * a->slots] = kbp_scancode_of(a, bind_trim(value.substr(0, comma)));
    if (a->slots == 2)
      keys[selected][row * a->slots + 1] =
          comma == std::string_view::npos ? 0 : kbp_scancode_of(a, bind_trim(value.substr(comma + 1)));
    // At least one known row is needed, so an INI file that merely has a "[player1]" section does
    // not pass as a profile.
    matched[selected] = true;
  }
  // The player's own section is preferred, then that of player 1: for player index 2, a file with
  // only "[player1]" gives its keys. If the player's own section is there but names no known row,
  // the read fails without falling back.
  const int used = player >= 0 && player < 8 && has[player] ? player : has[0] ? 0 : -1;
  if (used < 0 || !matched[used]) return false;
  memcpy(values, keys[used], sizeof(int32_t) * size_t(value_count(a)));
  return true;
}

// Raised after work that may have changed keys or profile files, which makes the answers
// remembered in s_use out of date.
int32_t s_generation = 0;

// The last answer of ovu_kbp_in_use for one player, with all it depended on. An empty name is an
// answer as well: no profile matches.
struct InUse {
  bool valid;
  int32_t generation;
  uint32_t hash;
  char id[24];
  char folder[kKbpPathSize];
  char path[kKbpPathSize];
  char name[kKbpNameSize];
};
InUse s_use[8];

// Cuts text that is too long and always ends it with a zero; a null or zero-sized buffer is left
// alone.
void copy_out(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  const size_t n = std::min(strlen(text), size - 1);
  memcpy(out, text, n);
  out[n] = 0;
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

}  // namespace

// The generic adapters' row maps (page row to keybinds.ini row) live with the
// dispatcher; these adapters only carry them.
const OvuKbAdapter kKbNes = {"nes", nullptr, nullptr, nullptr, kNesKbPlayers, kNesKbInputs, 1, kKbNesIds,
                             kbn_get, kbn_def, kbn_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
// With the five optional callbacks null, as in the other adapters here, saves go through
// profile_text, and loads through kbp_generic_read and apply.
const OvuKbAdapter kKbVavazir = {"vavazir", nullptr, nullptr, nullptr, 2, kVavazirInputs, 1, kKbGenIds,
                                 kbg_get, kbg_def, kbg_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
const OvuKbAdapter kKbGb = {"gb", nullptr, nullptr, nullptr, 1, kGbActions, 2, kKbGbIds,
                            kbb_get, kbb_def, kbb_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
// The same store and rows as kKbGb, but the other id gives it a profile folder of its own.
const OvuKbAdapter kKbGbc = {"gbc", nullptr, nullptr, nullptr, 1, kGbActions, 2, kKbGbIds,
                             kbb_get, kbb_def, kbb_apply, nullptr, nullptr, nullptr, nullptr, nullptr};

const OvuKbAdapter* kb_adapter(const LauncherModel* model, const char** binding_path) {
  // Both are rebuilt in place on later calls, so a returned pointer shows the state of the latest
  // call. Use it at once and do not keep it across a change of console.
  static OvuKbAdapter n64, generic;
  static LabelIds n64_ids, gen_ids;
  // When the host keeps the bindings in its settings there is no adapter, and the profile
  // functions below then answer as unsupported.
  if (!model || !model->profile || !model->profile->id || model->host.settings_bindings) return nullptr;
  const char* id = model->profile->id;
  const char* path = launcher_binds_keybinds_path();
  const bool given = path && *path;
  // The remembered binding path wins if it is set; otherwise each console falls back to its own
  // file name.
  auto pick = [&](const OvuKbAdapter* adapter, const char* fallback) {
    if (binding_path) *binding_path = given ? path : fallback;
    return adapter;
  };
  if (const OvuKbAdapter* psx = ovu_psx_kb_adapter(id)) return pick(psx, "keybinds.ini");
  if (strcmp(id, "nes") == 0) return pick(&kKbNes, "keybinds.ini");
  if (strcmp(id, "vavazir") == 0) return pick(&kKbVavazir, "settings.ini");
  if (strcmp(id, "gb") == 0) return pick(&kKbGb, "runtime_prefs.ini");
  if (strcmp(id, "gbc") == 0) return pick(&kKbGbc, "runtime_prefs.ini");
  if (strcmp(id, "n64") == 0) {
    n64 = kN64Template;
    n64.row_ids = kb_label_ids(&n64_ids, model->profile);
    return pick(&n64, "input.cfg");
  }
  int32_t length = 0;
  const int32_t* map = active_kb_index(model, &length);
  // The smaller count is used so that neither the labels nor the row map is read past its end: 12
  // buttons with a map of 10 give 10 rows.
  const int32_t rows = std::min(model->profile->button_count, length);
  if (rows <= 0) return nullptr;
  generic = {id, nullptr, nullptr, map, 8, rows, 1, kb_label_ids(&gen_ids, model->profile),
             kbk_get, kbk_def, kbk_apply, nullptr, nullptr, nullptr, nullptr, nullptr};
  return pick(&generic, "keybinds.ini");
}

int ovu_kbp_dir(const OvuKbAdapter* adapter, char* out, size_t size) {
  if (out && size) out[0] = 0;
  if (!out || !size || !adapter || !adapter->id) return 0;
  // Asked every frame by the page: joined in place, without formatting.
  size_t n = 0;
  bool fit = true;
  auto add = [&](const char* text, size_t most = SIZE_MAX) {
    const size_t len = strnlen(text, most);
    // The >= leaves room for the final zero. Once a piece does not fit, fit stays false, so a
    // shorter piece after it cannot be joined on.
    if (n + len >= size) fit = false;
    if (!fit) return;
    memcpy(out + n, text, len);
    n += len;
  };
  // The first source that is set and not empty wins: the adapter's own variable, used as it
  // stands; the shared variable plus the id; then the user's configuration folder. With only HOME
  // set to "/h", "gb" gives "/h/.config/ostrel-ui/keyboard-profiles/gb".
  const char* own = adapter->folder_var ? getenv(adapter->folder_var) : nullptr;
  const char* shared = getenv("OSTREL_UI_KEYBOARD_PROFILES_DIR");
  if (own && *own) {
    add(own);
  } else if (shared && *shared) {
    add(shared);
    add("/");
    add(adapter->id);
  } else {
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (config && *config) {
      add(config);
      add("/");
    } else if (home && *home) {
      add(home);
      add("/.config/");
    } else {
      return 0;
    }
    // The sub-folder holds 300 characters at most.
    if (adapter->sub_folder) {
      add(adapter->sub_folder, 300);
    } else {
      add("ostrel-ui/keyboard-profiles/");
      add(adapter->id, 300 - strlen("ostrel-ui/keyboard-profiles/"));
    }
  }
  // A path that is too long becomes empty, since a cut one would name a different folder.
  if (!fit) {
    out[0] = 0;
    return 0;
  }
  out[n] = 0;
  return 1;
}

int ovu_kbp_check_name(const char* name) {
  if (!name) return kKbpInvalidName;
  const size_t n = strlen(name);
  if (n < 1 || n > 32) return kKbpInvalidName;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '(' || c == ')' || c == '+' || c == '-' || c == '.' || c == '_';
    if (!ok) return kKbpInvalidName;
  }
  // A leading dot would hide the file on Unix, and Windows drops dots and blanks at the end of a
  // name.
  if (name[0] == ' ' || name[0] == '.' || name[n - 1] == ' ' || name[n - 1] == '.') return kKbpInvalidName;
  // Windows reserves its device names whatever the extension, so only the part before the first
  // dot counts: "con.fast" is refused like "con".
  const std::string stem = bind_lower(std::string_view(name, strcspn(name, ".")));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return kKbpInvalidName;
  // "com1" is refused, while "com10" passes because its stem has five characters.
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9')
    return kKbpInvalidName;
  // The reserved name is nonzero too, so callers that only test for 0 refuse it; loading and
  // deleting look for it before they get here.
  return is_default_name(name) ? kKbpReservedName : kKbpDone;
}

int ovu_kbp_list(const char* folder, char (*out)[kKbpNameSize], int capacity) {
  if (!out || capacity < 1) return 0;
  // Default takes the first place without a file behind it, so a full list needs room for 129
  // names.
  snprintf(out[0], kKbpNameSize, "Default");
  int count = 1;
  for (const Entry& e : kbp_files(folder)) {
    if (count >= capacity) break;
    snprintf(out[count++], kKbpNameSize, "%s", e.name.c_str());
  }
  return count;
}

int ovu_kbp_save_as(const OvuKbAdapter* adapter, const char* folder, const char* name, const char* binding_path,
                    int player, int overwrite) {
  if (const int check = ovu_kbp_check_name(name)) return check;
  if (!usable(adapter, player) || !folder || !*folder) return kKbpFailed;
  // Past the 128 listed ones too: a save never replaces a profile unasked.
  const std::vector<Entry> entries = kbp_files(folder, true);
  std::string path;
  if (const Entry* listed = find_listed(entries, name)) {
    if (!overwrite) return kKbpExists;
    // Overwriting keeps the listed file's own spelling: saving "fast" over "Fast.ini" writes
    // "Fast.ini" and adds no second file.
    path = std::string(folder) + "/" + listed->file;
  } else {
    path = std::string(folder) + "/" + name + ".ini";
    // Checked before the folders are made, so a path that is too long leaves none behind.
    if (!fits(path, kKbpPathSize - 1)) return kKbpFailed;
    make_folders(folder);
  }
  if (!fits(path, kKbpPathSize - 1)) return kKbpFailed;
  // The text goes to a file beside the target and is then renamed over it, so a failed save leaves
  // the old profile whole.
  const std::string temp = path + ".tmp";
  if (!fits(temp, 1031)) return kKbpFailed;
  bool ok = false;
  if (adapter->save_file) {
    if (unlink(temp.c_str()) == 0 || errno == ENOENT)
      ok = adapter->save_file(adapter, binding_path, player, temp.c_str()) != 0 && sync_file(temp);
  } else {
    const int fd = create_temp(temp);
    if (fd >= 0) {
      // The data is synced before the rename; otherwise a power cut could leave the new name on an
      // incomplete file.
      ok = write_all(fd, profile_text(adapter, binding_path, player)) && fsync(fd) == 0;
      // close stands first in the condition so that the descriptor is released even after a failed
      // write, and its own error counts as well.
      ok = close(fd) == 0 && ok;
    }
  }
  if (ok && rename(temp.c_str(), path.c_str()) == 0) {
    sync_folder(path);
    ++s_generation;
    return kKbpDone;
  }
  unlink(temp.c_str());
  return kKbpFailed;
}

int ovu_kbp_load(const OvuKbAdapter* adapter, const char* folder, const char* name, const char* binding_path,
                 int player) {
  if (!usable(adapter, player)) return kKbpFailed;
  // Default has no file: it is loaded through the adapter's reset or, without one, by applying the
  // default keys.
  if (is_default_name(name)) {
    if (adapter->reset) {
      adapter->reset(adapter, binding_path, player);
    } else {
      int32_t values[kMaxValues];
      default_keys(adapter, player, values);
      adapter->apply(adapter, binding_path, player, values);
    }
    ++s_generation;
    // reset and apply report nothing, so success is judged by reading the keys back.
    return kbp_op_is_default(adapter, binding_path, player) ? kKbpDone : kKbpFailed;
  }
  if (ovu_kbp_check_name(name) != 0) return kKbpInvalidName;
  const std::vector<Entry> entries = kbp_files(folder);
  const Entry* listed = find_listed(entries, name);
  if (!listed) return kKbpNoSuchProfile;
  const std::string path = std::string(folder) + "/" + listed->file;
  if (!fits(path, kKbpPathSize - 1)) return kKbpNoSuchProfile;
  // Stands unless the file is read; the keys are applied only after the whole file has been
  // accepted.
  int result = kKbpNotAProfile;
  if (adapter->load_file) {
    if (adapter->load_file(adapter, binding_path, player, path.c_str())) result = kKbpDone;
  } else {
    int32_t values[kMaxValues];
    if (kbp_generic_read(adapter, player, path.c_str(), values)) {
      adapter->apply(adapter, binding_path, player, values);
      result = kKbpDone;
    }
  }
  ++s_generation;
  return result;
}

// Takes a file from any place, so there is no name to check and no listing to search. A null or
// empty path is refused before the store is touched.
int ovu_kbp_load_file(const OvuKbAdapter* adapter, const char* binding_path, int player, const char* file) {
  if (!usable(adapter, player) || !file || !*file) return 0;
  int loaded = 0;
  if (adapter->load_file) {
    loaded = adapter->load_file(adapter, binding_path, player, file) != 0;
  } else {
    int32_t values[kMaxValues];
    if (kbp_generic_read(adapter, player, file, values)) {
      adapter->apply(adapter, binding_path, player, values);
      loaded = 1;
    }
  }
  ++s_generation;
  return loaded;
}

int ovu_kbp_rename(const char* folder, const char* old_name, const char* new_name) {
  if (is_default_name(old_name)) return kKbpReservedName;
  if (const int check = ovu_kbp_check_name(new_name)) return check;
  if (ovu_kbp_check_name(old_name) != 0) return kKbpInvalidName;
  const std::vector<Entry> entries = kbp_files(folder, true);
  const Entry* old_entry = find_listed(entries, old_name);
  // The full list is read for the clash check below, but the old name must be among the first 128,
  // those the page can show.
  if (!old_entry || old_entry - entries.data() >= kKbpListMax) return kKbpNoSuchProfile;
  // Any other listed profile of the new name, in any case: on a file system
  // that tells case apart, a case-only rename could otherwise replace it.
  for (const Entry& e : entries)
    if (&e != old_entry && same_no_case(e.name, new_name)) return kKbpExists;
  const std::string old_path = std::string(folder) + "/" + old_entry->file;
  const std::string new_path = std::string(folder) + "/" + new_name + ".ini";
  if (!fits(new_path, kKbpPathSize - 1)) return kKbpFailed;
  if (old_path == new_path) return kKbpDone;
  // Nothing that is there under the new name (a folder, an unlisted file) is replaced.
  struct stat st;
  // On a file system that ignores case, lstat would find the old file itself under the new name,
  // so going from "fast" to "Fast" must skip that test.
  const bool case_only = same_no_case(old_path, new_path);
  if (!case_only && lstat(new_path.c_str(), &st) == 0) return kKbpFailed;
  const int moved = rename(old_path.c_str(), new_path.c_str());
  ++s_generation;
  if (moved != 0) return kKbpFailed;
  sync_folder(new_path);
  return kKbpDone;
}

int ovu_kbp_delete(const char* folder, const char* name) {
  if (is_default_name(name)) return kKbpReservedName;
  if (ovu_kbp_check_name(name) != 0) return kKbpInvalidName;
  const std::vector<Entry> entries = kbp_files(folder);
  const Entry* listed = find_listed(entries, name);
  if (!listed) return kKbpNoSuchProfile;
  const std::string path = std::string(folder) + "/" + listed->file;
  // For a linked profile this removes the link and leaves its target alone.
  const int removed = unlink(path.c_str());
  ++s_generation;
  if (removed != 0) return kKbpFailed;
  sync_folder(path);
  return kKbpDone;
}

// A 32-bit FNV-1a hash of the codes, row by row and lowest byte first, so swapping the keys of two
// rows changes the input as well. The adapter is not checked here; the caller must pass one with a
// get callback.
uint32_t ovu_kbp_keys_hash(const OvuKbAdapter* adapter, const char* binding_path, int player) {
  uint32_t hash = 0x811C9DC5u;
  for (int row = 0; row < adapter->rows; ++row)
    for (int slot = 0; slot < adapter->slots; ++slot) {
      const uint32_t code = uint32_t(adapter->get(adapter, binding_path, player, row, slot));
      for (int b = 0; b < 4; ++b) {
        hash ^= (code >> (8 * b)) & 0xFFu;
        hash *= 16777619u;
      }
    }
  return hash;
}

int ovu_kbp_in_use(const OvuKbAdapter* adapter, const char* folder, const char* binding_path, int player, char* out,
                   size_t size) {
  copy_out(out, size, "");
  if (!usable(adapter, player)) return 0;
  const uint32_t hash = ovu_kbp_keys_hash(adapter, binding_path, player);
  InUse& use = s_use[player];
  const char* f = text_or_empty(folder);
  const char* p = text_or_empty(binding_path);
  // The hash is taken from the live keys on each call, so a rebinding made elsewhere is noticed
  // without reading a file. The id is compared over 23 characters because that is all the record
  // can hold.
  if (use.valid && use.generation == s_generation && use.hash == hash && strncmp(use.id, adapter->id, 23) == 0 &&
      strcmp(use.folder, f) == 0 && strcmp(use.path, p) == 0) {
    copy_out(out, size, use.name);
    return use.name[0] != 0;
  }
  std::string found;
  // Default goes first, so a saved profile that happens to hold the default keys is not the one
  // reported.
  if (kbp_op_is_default(adapter, binding_path, player)) {
    found = "Default";
  } else {
    int32_t now[kMaxValues], file_keys[kMaxValues];
    current_keys(adapter, binding_path, player, now);
    // The first match in listing order wins when several files hold the same keys. file_keys is
    // compared only after a successful read, as it is unset otherwise.
    for (const Entry& e : kbp_files(folder)) {
      const std::string path = std::string(f) + "/" + e.file;
      const bool same = adapter->matches_file
                            ? adapter->matches_file(adapter, binding_path, player, path.c_str()) != 0
                            : kbp_generic_read(adapter, player, path.c_str(), file_keys) &&
                                  memcmp(now, file_keys, sizeof(int32_t) * size_t(value_count(adapter))) == 0;
      if (same) {
        found = e.name;
        break;
      }
    }
  }
  // A search without a match is remembered too, which spares reading the whole folder again while
  // nothing changes.
  use.valid = true;
  use.generation = s_generation;
  use.hash = hash;
  snprintf(use.id, sizeof(use.id), "%s", adapter->id);
  snprintf(use.folder, sizeof(use.folder), "%s", f);
  snprintf(use.path, sizeof(use.path), "%s", p);
  snprintf(use.name, sizeof(use.name), "%s", found.c_str());
  copy_out(out, size, use.name);
  return use.name[0] != 0;
}

// For profile files changed by other code: the hash covers only the keys, so such a change would
// otherwise go unnoticed.
void ovu_kbp_invalidate() { ++s_generation; }

// --- the dispatcher's entry points ----------------------------------------

namespace {

const OvuKbAdapter* adapter_for(const LauncherModel* model, int32_t player, const char** path) {
  const OvuKbAdapter* a = kb_adapter(model, path);
  // Players count from 1 here, and callers subtract 1 afterwards. The limit of 8 matches the size
  // of s_use.
  if (!a || player < 1 || player > std::min(8, int(a->players))) return nullptr;
  return a;
}

}  // namespace

int launcher_binds_kb_profiles_supported(const LauncherModel* model, int32_t player) {
  return adapter_for(model, player, nullptr) != nullptr;
}

const char* launcher_binds_kb_profiles_dir(const LauncherModel* model) {
  // One buffer for all calls: the returned path holds until the next call.
  static char dir[kKbpPathSize];
  dir[0] = 0;
  if (const OvuKbAdapter* a = kb_adapter(model, nullptr)) ovu_kbp_dir(a, dir, sizeof(dir));
  return dir;
}

int launcher_binds_kb_profile_list(const LauncherModel* model, char (*out)[kKbpNameSize], int capacity) {
  // Without an adapter the list is empty and does not even hold Default.
  if (!kb_adapter(model, nullptr)) return 0;
  return ovu_kbp_list(launcher_binds_kb_profiles_dir(model), out, capacity);
}

int launcher_binds_kb_profile_in_use(const LauncherModel* model, int32_t player, char* out, size_t size) {
  copy_out(out, size, "");
  const char* path = nullptr;
  const OvuKbAdapter* a = adapter_for(model, player, &path);
  if (!a) return 0;
  return ovu_kbp_in_use(a, launcher_binds_kb_profiles_dir(model), path, player - 1, out, size);
}

// Lets a caller see that a player's keys have changed by comparing two stamps. 0 stands for a
// player or console without profiles.
uint32_t launcher_binds_kb_keys_stamp(const LauncherModel* model, int32_t player) {
  const char* path = nullptr;
  const OvuKbAdapter* a = adapter_for(model, player, &path);
  return a ? ovu_kbp_keys_hash(a, path, player - 1) : 0;
}

int launcher_binds_kb_profile_save_as(LauncherModel* model, int32_t player, const char* name, int overwrite) {
  const char* path = nullptr;
  const OvuKbAdapter* a = adapter_for(model, player, &path);
  if (!a) return kKbpFailed;
  return ovu_kbp_save_as(a, launcher_binds_kb_profiles_dir(model), name, path, player - 1, overwrite);
}

int launcher_binds_kb_profile_load(LauncherModel* model, int32_t player, const char* name) {
  const char* path = nullptr;
  const OvuKbAdapter* a = adapter_for(model, player, &path);
  if (!a) return kKbpFailed;
  const int result = ovu_kbp_load(a, launcher_binds_kb_profiles_dir(model), name, path, player - 1);
  // Refreshed whatever the result, since a load of Default can change keys and still report
  // failure.
  launcher_binds_refresh(model);
  return result;
}

int launcher_binds_kb_profile_rename(LauncherModel* model, const char* old_name, const char* new_name) {
  if (!kb_adapter(model, nullptr)) return kKbpFailed;
  return ovu_kbp_rename(launcher_binds_kb_profiles_dir(model), old_name, new_name);
}

int launcher_binds_kb_profile_delete(LauncherModel* model, const char* name) {
  if (!kb_adapter(model, nullptr)) return kKbpFailed;
  return ovu_kbp_delete(launcher_binds_kb_profiles_dir(model), name);
}

int launcher_binds_load_keyboard_file(LauncherModel* model, int32_t player, const char* file) {
  const char* path = nullptr;
  const OvuKbAdapter* a = adapter_for(model, player, &path);
  if (!a) return 0;
  const int loaded = ovu_kbp_load_file(a, path, player - 1, file);
  // The labels are refilled here as well, whether or not the file was accepted.
  launcher_binds_refresh(model);
  return loaded;
}
