/*
 * Scans the save folder for two kinds of files, reduces each accepted one to a LauncherStartEntry,
 * and hands the player's choice to the runner as environment variables. psx_start_scan leads: it
 * finds the build's hash, collects states and replays along separate paths, trims each list to its
 * newest, then joins them with the states in front. A file passes its name check before it is
 * opened, and its header check before its contents count. The apply step shares one pair of flags
 * between calls, so it can later remove what it set.
 */
#include "launcher/model/start_from.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "platform/file_access.h"
#include "platform/fs.h"

namespace {

// Applied to states and replays separately, so a scan yields at most 24 + 24 = 48 entries.
constexpr int kStatesKept = 24;
constexpr int kReplaysKept = 24;
// File names count slots from 0, so 0 to 11 are accepted; the label shown is one higher.
constexpr int kSlotCount = 12;
// Leaves room for the terminator. A longer path is passed over instead of cut, because a cut path
// would name another file.
constexpr size_t kEntryPathMax = sizeof(LauncherStartEntry::path) - 1;
// Only this much of a header is searched, so a definition further down is not found.
constexpr size_t kCodegenHeaderRead = 2047;
constexpr char kCodegenName[] = "PSX_OVERLAY_CODEGEN_HASH";

// The BIOS folders of the save folder that hold the runner's states.
constexpr const char* kBios[] = {"scph1001", "openbios"};

constexpr uint8_t kStateMagic[4] = {'B', 'X', 'S', 'P'};
// A file must hold all 36 bytes, although only the magic and the four hash bytes at offset 16 are
// looked at.
constexpr size_t kStateHeaderSize = 36;
constexpr size_t kStateHashOffset = 16;
constexpr uint8_t kThumbMagic[4] = {'P', 'S', 'T', 'H'};
// Magic, width and height, four bytes each; the pixels follow at once.
constexpr size_t kThumbHeaderSize = 12;
constexpr uint32_t kThumbSideMax = 512;

constexpr uint8_t kReplayMagic[8] = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
// Eight magic bytes and five 32-bit fields: 8 + 5 * 4 = 28.
constexpr size_t kReplayHeaderSize = 28;
constexpr uint32_t kReplayVersion = 3;
constexpr uint32_t kReplayRecordSize = 12;
constexpr uint32_t kReplayRecordMax = 1000000;
constexpr uint32_t kReplayChunkBytesMax = 16u << 20;
// A replay must hold exactly one chunk of these two types together.
constexpr uint32_t kChunkBootState = 0x301;
constexpr uint32_t kChunkBootPowerOn = 0x306;
// This and the next two types have the high bit set, so chunk_skipped accepts them too: a title or
// picture of unusable length costs the replay only that detail.
constexpr uint32_t kChunkTitle = 0x80000305;
constexpr uint32_t kChunkMetadata = 0x80000308;
constexpr uint32_t kChunkThumb = 0x80000304;
constexpr uint32_t kTitleMax = 96;
constexpr size_t kMetadataRead = 1024;
constexpr uint32_t kReplayThumbSideMax = 256;

// Built byte by byte, so neither alignment nor the host's byte order matters. The casts keep a top
// byte of 0x80 or more out of a signed shift.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The terminator also gives -1, so loops over hex digits stop at the end of a string.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file opened for reading with what fstat says of it; closed with it.
struct OpenFile {
  // -1 stands for not opened or fstat failed; read_at then refuses every read.
  int fd = -1;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t mtime_seconds = 0;
  explicit OpenFile(const std::string& path) {
    fd = platform_file_open_regular(path.c_str());
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
      size = st.st_size;
      mtime_seconds = st.st_mtim.tv_sec;
      // Widened before the multiplication, so the nanosecond product is computed in 64 bits.
      mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    } else if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
  // A copy would close the same descriptor a second time.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // Exactly `n` bytes at `offset`, all inside the file.
  bool read_at(int64_t offset, void* out, size_t n) const {
    // Compared against size - offset because offset + n could overflow for a large offset.
    if (fd < 0 || offset < 0 || int64_t(n) > size - offset) return false;
    size_t have = 0;
    while (have < n) {
      // pread may return fewer bytes than asked, so the loop goes on from what it has. A return of
      // 0 means the file shrank after fstat, and the read fails.
      const ssize_t got = pread(fd, static_cast<uint8_t*>(out) + have, n - have, off_t(offset + int64_t(have)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      have += size_t(got);
    }
    return true;
  }
};

// A hexadecimal number as the runner writes it: blanks, an optional "0x",
// one to eight significant digits. False when none is there or it does not
// fit 32 bits.
bool read_hex(const char* p, uint32_t* value) {
  while (*p == ' ' || *p == '\t') ++p;
  // The prefix is passed only when a hex digit follows it; in "0x" alone the 0 is read as the
  // number.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
  if (hex_value(*p) < 0) return false;
  uint64_t v = 0;
  // Leading zeros cost nothing, while a ninth significant digit fails the check. Text after the
  // digits is ignored, so "0x1F2Eu" gives 0x1F2E.
  for (; hex_value(*p) >= 0; ++p) {
    v = v << 4 | uint64_t(hex_value(*p));
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = uint32_t(v);
  return true;
}

// The first usable "PSX_OVERLAY_CODEGEN_HASH <hex>" in the file's first bytes.
bool codegen_hash_in(const std::string& path, uint32_t* hash) {
  char text[kCodegenHeaderRead + 1];
  // One byte of the buffer stays free for the terminator that strstr and read_hex depend on.
  const long have = platform_file_read_head(path.c_str(), text, kCodegenHeaderRead);
  if (have < 0) return false;
  text[have] = 0;
  // A zero byte in the file ends the text there, as it would for any reader.
  for (const char* p = strstr(text, kCodegenName); p; p = strstr(p + 1, kCodegenName)) {
    const char* after = p + sizeof(kCodegenName) - 1;
    // Demanding a blank rejects longer identifiers that merely begin with this name, such as an
    // include guard; the search then goes on behind them.
    if ((*after == ' ' || *after == '\t') && read_hex(after, hash)) return true;
  }
  return false;
}

// Names of the regular files directly in the folder (links followed), in
// the file system's order; none for a missing folder.
std::vector<std::string> files_of(const std::string& folder) {
  // The callback captures nothing, so folder and result travel through its single user pointer.
  struct Found {
    const std::string& folder;
    std::vector<std::string> names;
  } found{folder, {}};
  platform_dir_for_each(
      folder.c_str(),
      [](const char* name, void* user) {
        auto* f = static_cast<Found*>(user);
        struct stat st;
        if (stat((f->folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) f->names.emplace_back(name);
      },
      &found);
  return found.names;
}

// `digits` digits at `*p`, moving past them.
bool take_digits(const char** p, int digits) {
  // All digits are checked before the pointer moves, so a failure leaves it where it was.
  for (int i = 0; i < digits; ++i)
    if (!is_digit((*p)[i])) return false;
  *p += digits;
  return true;
}

// A decimal number of one to `most` digits at `*p`.
bool take_number(const char** p, int most, int* value) {
  int v = 0, n = 0;
  // The limit also prevents overflow: nine digits are at most 999999999, which fits an int. A
  // further digit stays unread and makes the caller's next match fail.
  while (n < most && is_digit(**p)) {
    v = v * 10 + (**p - '0');
    ++*p;
    ++n;
  }
  *value = v;
  return n > 0;
}

// Moves the pointer only on a match, which lets a caller try an optional part and carry on when it
// is absent.
bool take_text(const char** p, const char* text) {
  const size_t n = strlen(text);
  if (strncmp(*p, text, n) != 0) return false;
  *p += n;
  return true;
}

// "state_%8X_disc%d_slot%2d.pst" with a disc above 0, or
// "state_%8X_slot%2d.pst", matched whole; digits only, no signs or blanks.
bool parse_state_name(const char* name, uint32_t* serial, int* disc, int* slot) {
  // "state_0123ABCD_disc2_slot07.pst" gives serial 0x0123ABCD, disc 2 and slot 7.
  const char* p = name;
  if (!take_text(&p, "state_")) return false;
  uint32_t s = 0;
  for (int i = 0; i < 8; ++i, ++p) {
    const int v = hex_value(*p);
    if (v < 0) return false;
    s = s << 4 | uint32_t(v);
  }
  *disc = 0;
  if (take_text(&p, "_disc")) {
    // "_disc0" is refused, so a disc of 0 in the result can only mean that the name had no disc
    // part.
    if (!take_number(&p, 9, disc) || *disc <= 0) return false;
  }
  // The last test refuses anything after ".pst". One slot digit is accepted as well as two.
  if (!take_text(&p, "_slot") || !take_number(&p, 2, slot) || !take_text(&p, ".pst") || *p) return false;
  *serial = s;
  return *slot < kSlotCount;
}

// "<stem>-boot-<8 digits>-<6 digits>Z[-<1 or 2 digits, not 0 first>].psxrpl",
// the stem of letters, digits and underscores.
bool parse_replay_name(const char* name) {
  // The digits are checked for form only, not as a calendar date:
  // "run_1-boot-99999999-999999Z-12.psxrpl" is accepted.
  const char* p = name;
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || is_digit(*p) || *p == '_') ++p;
  if (p == name) return false;
  if (!take_text(&p, "-boot-") || !take_digits(&p, 8) || !take_text(&p, "-") || !take_digits(&p, 6) ||
      !take_text(&p, "Z"))
    return false;
  if (*p == '-') {
    ++p;
    // "-1" and "-99" pass, "-0" and "-01" do not; a third digit fails at the suffix.
    if (*p < '1' || *p > '9') return false;
    ++p;
    if (is_digit(*p)) ++p;
  }
  return take_text(&p, ".psxrpl") && !*p;
}

// One candidate state while scanning.
struct StateFile {
  // Index into kBios. Together with the serial it tells one game's states from another's.
  int bios;
  uint32_t serial;
  int disc;
  int slot;
  // Nanoseconds decide the order; the seconds are what the entry reports.
  int64_t mtime_ns;
  int64_t mtime_seconds;
  std::string path;
  uint32_t codegen_hash;
};

// An entry with the time it sorts by.
struct Candidate {
  int64_t mtime_ns;
  LauncherStartEntry entry;
};

// The later time first; equal times by path in byte order.
bool newer(const Candidate& a, const Candidate& b) {
  // std::sort needs a strict order. The path as second key also makes the result independent of
  // the order in which the folder listed its files.
  if (a.mtime_ns != b.mtime_ns) return a.mtime_ns > b.mtime_ns;
  return strcmp(a.entry.path, b.entry.path) < 0;
}

// 0 when either hash is missing, 1 when they are equal, 2 when they differ.
int32_t codegen_match(bool known, uint32_t current, bool named, uint32_t file_hash) {
  if (!known || !named) return 0;
  return file_hash == current ? 1 : 2;
}

// Fills what the file itself tells; serial, disc and slot must already have come from its name.
bool read_state(const std::string& path, StateFile* state) {
  if (path.size() > kEntryPathMax) return false;
  const OpenFile file(path);
  uint8_t header[kStateHeaderSize];
  if (!file.read_at(0, header, sizeof(header)) || memcmp(header, kStateMagic, sizeof(kStateMagic)) != 0) return false;
  state->codegen_hash = le32(header + kStateHashOffset);
  state->mtime_ns = file.mtime_ns;
  state->mtime_seconds = file.mtime_seconds;
  state->path = path;
  return true;
}

// The state's ".thumb" picture when it is whole: 4-byte pixels after a
// 12-byte header.
void attach_state_thumb(const std::string& state_path, LauncherStartEntry* entry) {
  // parse_state_name has proved the ".pst" ending, so the cut is exact. The new name is two
  // characters longer, hence the second length check.
  const std::string thumb = state_path.substr(0, state_path.size() - strlen(".pst")) + ".thumb";
  if (thumb.size() > kEntryPathMax) return;
  const OpenFile file(thumb);
  uint8_t header[kThumbHeaderSize];
  if (!file.read_at(0, header, sizeof(header)) || memcmp(header, kThumbMagic, sizeof(kThumbMagic)) != 0) return;
  const uint32_t width = le32(header + 4), height = le32(header + 8);
  if (width < 1 || width > kThumbSideMax || height < 1 || height > kThumbSideMax) return;
  // A 160 by 120 picture needs 12 + 76800 = 76812 bytes. Extra bytes at the end are tolerated,
  // missing ones are not.
  if (file.size < int64_t(kThumbHeaderSize) + int64_t(width) * height * 4) return;
  // Written only after all checks, so an entry is never left with half a picture.
  fixed_text_copy(entry->thumb_path, thumb.c_str());
  entry->thumb_offset = int32_t(kThumbHeaderSize);
  entry->thumb_width = int32_t(width);
  entry->thumb_height = int32_t(height);
}

// Both BIOS folders are read into one list; choosing the game is left to state_entries.
std::vector<StateFile> find_states(const std::string& save_folder) {
  std::vector<StateFile> states;
  for (int bios = 0; bios < int(std::size(kBios)); ++bios) {
    const std::string folder = save_folder + "/" + kBios[bios];
    for (const std::string& name : files_of(folder)) {
      StateFile state{};
      if (!parse_state_name(name.c_str(), &state.serial, &state.disc, &state.slot)) continue;
      state.bios = bios;
      if (read_state(folder + "/" + name, &state)) states.push_back(std::move(state));
    }
  }
  return states;
}

// What a replay's chunks tell, once the container checked out.
struct ReplayInfo {
  uint32_t records = 0;
  int boots = 0;
  bool power_on = false;
  std::string title;
  // A separate flag because 0 is a possible hash value.
  bool codegen_named = false;
  uint32_t codegen_hash = 0;
  int64_t thumb_offset = 0;
  // A width of 0 means there is no usable picture.
  uint32_t thumb_width = 0, thumb_height = 0;
};

// Bytes from 0x80 up pass, so UTF-8 titles survive. Zero bytes are refused, so a title cannot end
// early when copied as C text.
bool title_ok(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] < 0x20 || bytes[i] == 0x7F) return false;
  return true;
}

void read_metadata(const OpenFile& file, int64_t payload, uint32_t length, ReplayInfo* info) {
  char text[kMetadataRead + 1];
  // A longer chunk is not refused; its text beyond this limit is just not searched.
  const size_t n = std::min<size_t>(length, kMetadataRead);
  if (!file.read_at(payload, text, n)) return;
  text[n] = 0;
  for (const char* line = text; line < text + n;) {
    // memchr works by length, so a zero byte inside the text does not hide later lines. read_hex
    // stops at the newline, and the first line with a readable hash wins.
    const char* end = static_cast<const char*>(memchr(line, '\n', size_t(text + n - line)));
    if (!info->codegen_named && strncmp(line, "codegen=", 8) == 0 && read_hex(line + 8, &info->codegen_hash))
      info->codegen_named = true;
    if (!end) break;
    line = end + 1;
  }
}

// Types passed over without a look; everything else unknown spoils the file.
bool chunk_skipped(uint32_t type) {
  // 0x302 is passed over, while 0x304 spoils the file.
  if (type == 0x302 || type == 0x303 || type == 0x307) return true;
  if ((type >= 0x80000101 && type <= 0x80000105) || type == 0x80000110 || type == 0x80000111) return true;
  // The high bit marks a type as skippable, except in the block 0x80000100 to 0x800001FF, where
  // only the types listed above pass: 0x80000200 is skipped, 0x80000106 is refused.
  return (type & 0x80000000u) && !(type >= 0x80000100 && type <= 0x800001FF);
}

// One chunk at `at` (its header already read); false when it spoils the replay.
bool read_chunk(const OpenFile& file, int64_t at, uint32_t type, uint32_t length, ReplayInfo* info) {
  const int64_t payload = at + 8;
  if (type == kChunkBootState || type == kChunkBootPowerOn) {
    // Only counted here; read_replay judges the total once all chunks are seen.
    ++info->boots;
    info->power_on = type == kChunkBootPowerOn;
    return true;
  }
  if (type == kChunkTitle && length >= 1 && length <= kTitleMax) {
    uint8_t bytes[kTitleMax];
    // The first acceptable title is kept and later ones are ignored.
    if (info->title.empty() && file.read_at(payload, bytes, length) && title_ok(bytes, length))
      info->title.assign(reinterpret_cast<const char*>(bytes), length);
    return true;
  }
  if (type == kChunkMetadata) {
    read_metadata(file, payload, length, info);
    return true;
  }
  if (type == kChunkThumb && length >= 4) {
    uint8_t size[4];
    if (!file.read_at(payload, size, sizeof(size))) return true;
    const uint32_t width = le16(size), height = le16(size + 2);
    // A 128 by 96 picture must have length 128 * 96 * 4 + 4 = 49156 exactly. The side limits keep
    // this product far below 32-bit overflow.
    if (width >= 1 && width <= kReplayThumbSideMax && height >= 1 && height <= kReplayThumbSideMax &&
        length == width * height * 4 + 4) {
      info->thumb_offset = payload + 4;
      info->thumb_width = width;
      info->thumb_height = height;
    }
    // A picture that fails its checks does not spoil the replay.
    return true;
  }
  return chunk_skipped(type);
}

bool read_replay(const OpenFile& file, ReplayInfo* info) {
  uint8_t header[kReplayHeaderSize];
  if (!file.read_at(0, header, sizeof(header)) || memcmp(header, kReplayMagic, sizeof(kReplayMagic)) != 0) return false;
  const uint32_t version = le32(header + 8), record_size = le32(header + 12), records = le32(header + 16);
  const uint32_t reserved = le32(header + 20), chunk_bytes = le32(header + 24);
  if (version != kReplayVersion || record_size != kReplayRecordSize || records < 1 || records > kReplayRecordMax ||
      reserved != 0 || chunk_bytes % 4 != 0 || chunk_bytes > kReplayChunkBytesMax)
    return false;
  // The size must match exactly: 64 chunk bytes and 600 records need 28 + 64 + 7200 = 7292. A cut
  // file or one with extra bytes is refused.
  if (file.size != int64_t(kReplayHeaderSize) + chunk_bytes + int64_t(kReplayRecordSize) * records) return false;
  info->records = records;
  const int64_t area_end = int64_t(kReplayHeaderSize) + chunk_bytes;
  for (int64_t at = kReplayHeaderSize; at < area_end;) {
    uint8_t chunk[8];
    if (area_end - at < 8 || !file.read_at(at, chunk, sizeof(chunk))) return false;
    const uint32_t type = le32(chunk), length = le32(chunk + 4);
    // Payloads are padded to four bytes, so length 5 occupies 8. The 64-bit sum keeps a length
    // near 2^32 from wrapping to a small number.
    const int64_t rounded = (int64_t(length) + 3) & ~int64_t(3);
    if (rounded > area_end - at - 8) return false;
    if (!read_chunk(file, at, type, length, info)) return false;
    // Moves on by at least 8, so the loop ends even with empty chunks.
    at += 8 + rounded;
  }
  return info->boots == 1;
}

std::vector<Candidate> find_replays(const std::string& save_folder, bool hash_known, uint32_t hash) {
  std::vector<Candidate> replays;
  std::string folder = save_folder + "/replays";
  // The returned string is freed here; on null the folder stays as it was built.
  if (char* full = platform_full_path(folder.c_str())) {
    folder = full;
    free(full);
  }
  for (const std::string& name : files_of(folder)) {
    if (!parse_replay_name(name.c_str())) continue;
    const std::string path = folder + "/" + name;
    if (path.size() > kEntryPathMax) continue;
    const OpenFile file(path);
    ReplayInfo info;
    if (file.fd < 0 || file.size == 0 || !read_replay(file, &info)) continue;
    Candidate c{file.mtime_ns, {}};
    LauncherStartEntry& e = c.entry;
    e.kind = 2;
    e.slot = -1;
    e.power_on = info.power_on ? 1 : 0;
    // One record counts as one frame; the limit of a million records keeps the cast exact.
    e.frames = int32_t(info.records);
    e.mtime = file.mtime_seconds;
    fixed_text_copy(e.label, !info.title.empty() ? info.title.c_str()
                             : info.power_on     ? "Replay from power-on"
                                                 : "Replay");
    fixed_text_copy(e.path, path.c_str());
    // The picture lies inside the replay, so its path is the replay's own and the offset leads to
    // the pixels.
    if (info.thumb_width) {
      fixed_text_copy(e.thumb_path, path.c_str());
      e.thumb_offset = int32_t(info.thumb_offset);
      e.thumb_width = int32_t(info.thumb_width);
      e.thumb_height = int32_t(info.thumb_height);
    }
    e.codegen_match = codegen_match(hash_known, hash, info.codegen_named, info.codegen_hash);
    replays.push_back(c);
  }
  return replays;
}

// Entries of the game of the newest state; the other games' states count as
// skipped.
std::vector<Candidate> state_entries(const std::vector<StateFile>& states, bool hash_known, uint32_t hash,
                                     int32_t* skipped) {
  std::vector<Candidate> entries;
  if (states.empty()) return entries;
  // Only a strictly later time replaces it, so the first state listed wins a tie.
  const StateFile* newest = &states[0];
  for (const StateFile& s : states)
    if (s.mtime_ns > newest->mtime_ns) newest = &s;
  for (const StateFile& s : states) {
    // The disc is not compared, so states of all discs of one game stay together.
    if (s.bios != newest->bios || s.serial != newest->serial) {
      ++*skipped;
      continue;
    }
    Candidate c{s.mtime_ns, {}};
    LauncherStartEntry& e = c.entry;
    e.kind = 1;
    e.slot = s.slot;
    e.disc = s.disc;
    e.mtime = s.mtime_seconds;
    snprintf(e.label, sizeof(e.label), "Slot %d", s.slot + 1);
    fixed_text_copy(e.path, s.path.c_str());
    // A state's header always has the hash field, so it counts as named.
    e.codegen_match = codegen_match(hash_known, hash, true, s.codegen_hash);
    attach_state_thumb(s.path, &e);
    entries.push_back(c);
  }
  return entries;
}

// Sorts newest first and keeps `most`; the rest count as dropped.
int32_t keep_newest(std::vector<Candidate>* list, size_t most) {
  // Sorting must come before the cut, or other files than the oldest would go. With 30 states, 24
  // stay and 6 is returned.
  std::sort(list->begin(), list->end(), newer);
  if (list->size() <= most) return 0;
  const int32_t dropped = int32_t(list->size() - most);
  list->resize(most);
  return dropped;
}

}  // namespace

int psx_start_codegen_hash(const char* project_root, uint32_t* hash) {
  if (!project_root || !*project_root || !hash) return 0;
  const std::string root = project_root;
  // The second path is tried only when the first yields no hash; on failure the caller's value is
  // left untouched.
  return codegen_hash_in(root + "/overlay_toolchain/include/overlay_codegen_hash.h", hash) ||
                 codegen_hash_in(root + "/overlay_codegen_hash.h", hash)
             ? 1
             : 0;
}

int32_t psx_start_scan(const char* save_folder, const char* project_root, LauncherStartEntry* entries,
                       int32_t capacity, LauncherStartSummary* summary) {
  uint32_t hash = 0;
  const bool hash_known = psx_start_codegen_hash(project_root, &hash) == 1;
  LauncherStartSummary counts{hash_known ? 1 : 0, 0, 0, 0};
  // Stored before the early return, so the summary is valid even when nothing is scanned.
  if (summary) *summary = counts;
  if (!save_folder || !*save_folder || capacity <= 0 || !entries) return 0;

  std::vector<Candidate> list =
      state_entries(find_states(save_folder), hash_known, hash, &counts.foreign_states_skipped);
  // Trimmed before the lists are joined, so many replays cannot push out states.
  counts.states_dropped = keep_newest(&list, kStatesKept);
  std::vector<Candidate> replays = find_replays(save_folder, hash_known, hash);
  counts.replays_dropped = keep_newest(&replays, kReplaysKept);
  list.insert(list.end(), replays.begin(), replays.end());

  if (summary) *summary = counts;
  // Entries lost to a small capacity are not in the dropped counts; since states come first,
  // replays are cut first.
  const int32_t written = std::min<int32_t>(capacity, int32_t(list.size()));
  for (int32_t i = 0; i < written; ++i) entries[i] = list[size_t(i)].entry;
  return written;
}

void psx_start_from_load(LauncherModel* model, const char* project_root, const char* save_folder) {
  if (!launcher_model_start_from_available(model)) return;
  std::string saves = save_folder ? save_folder : "";
  // Only a null folder falls back to the project's; an empty one stays empty and gives a count of
  // 0.
  if (!save_folder && project_root && *project_root) saves = std::string(project_root) + "/saves";
  std::vector<LauncherStartEntry> entries(kLauncherStartEntryMax);
  LauncherStartSummary summary{};
  const int32_t count = psx_start_scan(saves.c_str(), project_root, entries.data(), kLauncherStartEntryMax, &summary);
  launcher_model_set_start_entries(model, entries.data(), count, &summary);
}

void psx_start_from_vars(const LauncherModel* model, int skip, char load_slot[kPsxStartVarSize],
                         char replay_file[kPsxStartVarSize]) {
  load_slot[0] = 0;
  replay_file[0] = 0;
  if (skip) return;
  int32_t slot = -1;
  const char* path = nullptr;
  const int32_t handover = launcher_model_start_handover(model, &slot, &path);
  if (handover == 1) snprintf(load_slot, kPsxStartVarSize, "%d", slot);
  // At most 519 characters fit. A longer path leaves the variable empty, as a shortened one would
  // point elsewhere.
  if (handover == 2 && path && strlen(path) < kPsxStartVarSize) memcpy(replay_file, path, strlen(path) + 1);
}

namespace {
// Which of the two variables this process set itself.
bool g_set_by_us[2];
}  // namespace

void psx_start_from_apply(const LauncherModel* model, int skip) {
  char values[2][kPsxStartVarSize];
  psx_start_from_vars(model, skip, values[0], values[1]);
  // Same order as the values and the flags; the index ties the three together.
  const char* names[2] = {kPsxLoadSlotVariable, kPsxReplayFileVariable};
  for (int i = 0; i < 2; ++i) {
    if (values[i][0]) {
      // The flag is set only when setenv succeeded, so a later call removes just what was really
      // stored here.
      g_set_by_us[i] = setenv(names[i], values[i], 1) == 0;
    } else if (g_set_by_us[i]) {
      unsetenv(names[i]);
      g_set_by_us[i] = false;
    }
  }
}
