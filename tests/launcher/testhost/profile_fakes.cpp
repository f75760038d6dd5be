/*
 * Fills a host record with the services of one console and answers them from variables in this
 * process. profile_fakes_install picks the console by its id and stores function pointers, tables
 * and pattern lists in the record; the functions behind them judge a path by little more than
 * whether it names a regular file. Chosen discs, system files, save-import progress and the DLC
 * count live in globals, so they last as long as the process and are shared by every record filled
 * here. The cover function stands apart: it draws a picture instead of downloading one.
 */
#include "profile_fakes.h"

#include <stb_image_write.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/cover_fetch.h"
#include "launcher/model/host_tables.h"

namespace {

// stat follows symbolic links, so a link to a regular file counts, while a folder, a null path and
// an empty path do not. The file's content is not looked at.
bool readable_file(const char* path) {
  struct stat st {};
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Copies into a fixed array: text that is too long is cut, the result is terminated, and null
// becomes the empty string.
void put(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// BIOS checks. The PlayStation build carries OpenBIOS: no file is usable.
int32_t psx_bios(void*, const char* bios_path, const char*, OstrelLauncherCBiosStatus* status) {
  // With no path the check still succeeds, and replacement tells this case apart from a BIOS file
  // that was chosen and found.
  if (!bios_path || !*bios_path) {
    status->usable = 1;
    status->replacement = 1;
    put(status->message, sizeof(status->message), "Using OpenBIOS.");
    // The BIOS checks return 1 whatever they find; the finding itself is in status->usable.
    return 1;
  }
  status->usable = readable_file(bios_path);
  if (!status->usable) put(status->message, sizeof(status->message), "That file is not a PlayStation BIOS.");
  return 1;
}
// The PlayStation 2 names its dump and looks for it in bios/.
constexpr const char* kPs2BiosName = "SCPH-70012.bin";
int32_t ps2_bios(void*, const char* bios_path, const char*, OstrelLauncherCBiosStatus* status) {
  const std::string searched = std::string("bios/") + kPs2BiosName;
  // A chosen path wins over the default place. searched is a named local so that the pointer taken
  // from it stays valid for the check below.
  const char* file = bios_path && *bios_path ? bios_path : searched.c_str();
  status->usable = readable_file(file);
  return 1;
}
// A retail Game Boy Advance BIOS, or nothing.
int32_t gba_bios(const char* bios_path, OstrelLauncherCBiosStatus* status) {
  status->usable = readable_file(bios_path);
  // An empty path is unusable but gets no message; the complaint is kept for a file that was
  // chosen and failed.
  if (bios_path && *bios_path && !status->usable)
    put(status->message, sizeof(status->message), "That file is not a Game Boy Advance BIOS.");
  return 1;
}

int32_t refuse_optimisation(const char*, char*, int32_t, char* error, int32_t error_size, OstrelLauncherCProgressFn,
                            void*) {
  std::snprintf(error, size_t(error_size), "%s", "The test host does not optimise.");
  return 0;
}

// Serial, region and track results are the same for every image. header_ok and verdict alone
// depend on the path: an existing file gives 1 and 1, a missing one 0 and 3.
int32_t psx_verify(const char* image_path, OstrelLauncherCDiscInfo* info) {
  put(info->serial, sizeof(info->serial), "SLUS-01234");
  put(info->region, sizeof(info->region), "NTSC-U");
  info->header_ok = readable_file(image_path);
  info->verdict = info->header_ok ? 1 : 3;
  info->track_count = info->tracks_ok = 1;
  return 1;
}

// Game-image sources: two discs, both required; the first is the game image.
struct Source {
  std::string label, path;
  // 0 means no path is set, 1 that the path names a file, 2 that it was refused.
  int32_t state = 0;
};
Source g_sources[2] = {{"Disc 1", "", 0}, {"Disc 2", "", 0}};
const char* const kDiscPatterns[] = {"*.iso", "*.gcm", "*.rvz"};
int32_t sources_count(void*) { return 2; }
int32_t sources_get(void*, int32_t index, OstrelLauncherCRomSource* row) {
  // An index out of range returns 0 and leaves the row as the caller passed it.
  if (index < 0 || index > 1) return 0;
  const Source& s = g_sources[index];
  put(row->label, sizeof(row->label), s.label.c_str());
  put(row->path, sizeof(row->path), s.path.c_str());
  row->required = 1;
  row->primary = index == 0;
  row->state = s.state;
  row->patterns = kDiscPatterns;
  row->pattern_count = 3;
  row->file_description = "GameCube disc image";
  return 1;
}
int32_t sources_set(void*, int32_t index, const char* path) {
  if (index < 0 || index > 1) return 0;
  Source& s = g_sources[index];
  s.path = path ? path : "";
  // The path is stored even when it is refused, so the next sources_get shows it with state 2.
  // Null or "" clears the source and counts as success (state 0), an existing file gives state 1,
  // and a missing "x.iso" gives state 2 and the answer 0.
  s.state = s.path.empty() ? 0 : readable_file(path) ? 1 : 2;
  return s.state != 2;
}
const char* sources_error(void*) { return "That file is not a disc image."; }
const OstrelLauncherCRomSources kSources = {nullptr, sources_count, sources_get, sources_set, sources_error};

// Save-import offers: any file gives two candidates, of which the second is
// not usable.
const OstrelLauncherCSaveCandidate kCandidates[] = {{1, 1, "Slot A", "Memory card slot A"},
                                                    {2, 0, "Slot B", "Damaged"}};
const char* const kSavePatterns[] = {"*.gci", "*.sav"};
std::string g_save_path;
// Starts at 0, becomes 2 after a preview and 3 after an import; nothing here sets it back to 0.
uint32_t g_save_state = 0;
int32_t saves_get(void*, int32_t source, OstrelLauncherCSaveImport* offer) {
  if (source != 0) return 0;
  offer->id = 1;
  offer->state = g_save_state;
  put(offer->path, sizeof(offer->path), g_save_path.c_str());
  // The candidate table is handed out every time, so this count is what hides it until a preview
  // has stored a path.
  offer->candidate_count = g_save_path.empty() ? 0 : 2;
  offer->candidates = kCandidates;
  offer->patterns = kSavePatterns;
  offer->pattern_count = 2;
  offer->file_description = "Saved game";
  return 1;
}
int32_t saves_preview(void*, int32_t source, const char* path) {
  // A refused preview returns before the globals change, so the path and state of an earlier good
  // preview stay.
  if (source != 0 || !readable_file(path)) return 0;
  g_save_path = path;
  g_save_state = 2;
  return 1;
}
int32_t saves_import(void*, int32_t source, int32_t candidate) {
  // Candidate 1 is the one marked usable in kCandidates; the damaged one, 2, is refused.
  if (source != 0 || candidate != 1) return 0;
  g_save_state = 3;
  return 1;
}
const char* saves_error(void*) { return "That file holds no save."; }
const OstrelLauncherCSaveImports kSaves = {nullptr, saves_get, saves_preview, saves_import, saves_error};

// System files: a required NAND backup and optional console keys.
struct SystemFile {
  const char* id;
  const char* label;
  const char* patterns;
  int32_t required;
  std::string path;
};
// The first pattern list mixes a semicolon, a space and a trailing comma, so whoever splits it has
// to cope with mixed separators and an empty last item.
SystemFile g_system_files[2] = {{"nand", "NAND backup", "*.bin; *.img,", 1, ""},
                                {"keys", "Console keys", "*.bin", 0, ""}};
int32_t files_count(void*) { return 2; }
int32_t files_get(void*, int32_t index, OstrelLauncherCSystemFile* row) {
  if (index < 0 || index > 1) return 0;
  const SystemFile& f = g_system_files[index];
  put(row->id, sizeof(row->id), f.id);
  put(row->label, sizeof(row->label), f.label);
  put(row->path, sizeof(row->path), f.path.c_str());
  put(row->patterns, sizeof(row->patterns), f.patterns);
  row->required = f.required;
  // Worked out anew on every call, so a file deleted after it was chosen shows as not ready.
  row->ready = readable_file(f.path.c_str());
  return 1;
}
int32_t files_set(void*, const char* id, const char* path) {
  for (SystemFile& f : g_system_files) {
    if (std::strcmp(f.id, id) != 0) continue;
    // Unlike sources_set, a refused file leaves the earlier path in place. Null or an empty path
    // skips this check and clears the entry.
    if (path && *path && !readable_file(path)) return 0;
    f.path = path ? path : "";
    return 1;
  }
  return 0;
}
const OstrelLauncherCSystemFiles kSystemFiles = {nullptr, files_count, files_get, files_set};

// DLC: every readable file is taken.
int32_t g_dlc_count = 0;
int32_t import_dlc(void*, const char* path, char* message, int32_t message_size) {
  if (!readable_file(path)) {
    std::snprintf(message, size_t(message_size), "%s", "That file is not a DLC pack.");
    return 0;
  }
  // Counts imports, not distinct files: the same file taken twice adds two. The host record holds
  // this variable's address, so the new count shows there at once.
  ++g_dlc_count;
  return 1;
}
const char* const kDlcPatterns[] = {"*.wad", "*.bin"};

int32_t g_original_options = 0;
int32_t set_original_options(void*, int32_t value) {
  g_original_options = value;
  return 1;
}
// Answers whether the key path is acceptable and stores nothing; an empty path is accepted.
int32_t set_system_key(const char* key_path, char* message, int32_t message_size) {
  if (key_path && *key_path && !readable_file(key_path)) {
    std::snprintf(message, size_t(message_size), "%s", "That file holds no common key.");
    return 0;
  }
  return 1;
}
char g_key_path[512] = {};

const char* const kPsxRenderers[] = {"Software", "Hardware (OpenGL)"};
const OstrelLauncherCDisc kPsxDiscs[] = {{1, "Disc 1", "game-disc1.cue"}, {2, "Disc 2", "game-disc2.cue"}};

}  // namespace

int profile_fake_cover_fetch(void*, const char* url, const char* output_path) {
  // Tested before any drawing, so the not-found answer leaves no file behind.
  if (url && std::strstr(url, "notfound")) return kLauncherCoverFetchNotFound;
  constexpr int w = 160, h = 224;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
      // The remainders keep the sums inside a byte: red runs from 40 to 219, green from 60 to 209,
      // blue from 81 to 200. At x = 100, y = 50 the pixel is 40 + 350 % 180 = 210, 60 + 86 = 146
      // and 200 - 50 = 150.
      p[0] = static_cast<unsigned char>(40 + (x * 3 + y) % 180);
      p[1] = static_cast<unsigned char>(60 + (x ^ y) % 150);
      p[2] = static_cast<unsigned char>(200 - y % 120);
    }
  // The last argument is the row length in bytes; rows are packed, so it is three times the width.
  // The writer returns 0 when the file cannot be written.
  return stbi_write_png(output_path, w, h, 3, rgb.data(), w * 3) ? kLauncherCoverFetchDownloaded
                                                                   : kLauncherCoverFetchFailed;
}

// Sets the fields its console uses and clears none, so a second profile installed over the same
// record would keep the first one's services. The pointers stored are to statics and literals,
// which outlive the record.
bool profile_fakes_install(const char* id, OstrelLauncherCHost* h) {
  if (!id || !h) return false;
  const std::string p = id;
  if (p == "psx") {
    h->system_name = "PLAYSTATION";
    h->media_noun = "disc image";
    h->player_count = 4;
    h->bios_required = 1;
    h->check_bios_ex = psx_bios;
    h->optimize_playback = refuse_optimisation;
    h->renderer_offered = 1;
    h->renderer_labels = kPsxRenderers;
    h->renderer_count = 2;
    h->verify_disc = psx_verify;
    h->discs = kPsxDiscs;
    h->disc_count = 2;
    h->cover_url_template = "https://covers.example.invalid/{serial}.jpg";
  } else if (p == "ps2") {
    h->system_name = "PLAYSTATION 2";
    h->media_noun = "disc image";
    h->bios_required = 1;
    h->bios_label = kPs2BiosName;
    h->check_bios_ex = ps2_bios;
  } else if (p == "gba") {
    h->system_name = "GAME BOY ADVANCE";
    h->bios_required = 1;
    // This check takes no user pointer, so it goes into check_bios and not into check_bios_ex as
    // for the other two.
    h->check_bios = gba_bios;
  } else if (p == "n64") {
    h->system_name = "NINTENDO 64";
    h->save_imports = &kSaves;
  } else if (p == "gamecube") {
    h->system_name = "NINTENDO GAMECUBE";
    h->media_noun = "disc image";
    h->rom_sources = &kSources;
    // The same table as for the Nintendo 64, so both consoles share one save path and state.
    h->save_imports = &kSaves;
  } else if (p == "wii") {
    h->system_name = "NINTENDO WII";
    h->system_files = &kSystemFiles;
    h->system_media_title = "Wii system data";
    h->system_key_required = 1;
    h->set_system_key = set_system_key;
    h->system_media_key_path = g_key_path;
    h->system_media_key_path_size = sizeof(g_key_path);
    h->import_dlc = import_dlc;
    h->dlc_patterns = kDlcPatterns;
    h->dlc_pattern_count = 2;
    h->dlc_description = "DLC pack";
    h->dlc_count_ref = &g_dlc_count;
    h->original_system_options = &g_original_options;
    h->set_original_system_options = set_original_options;
  } else {
    return false;
  }
  return true;
}
