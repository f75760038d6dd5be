/*
 * Builds snapshot images of the running machine and loads them back. Saving runs one routine
 * twice, first on a counting stream and then into a buffer of that size, and wraps the body in a
 * CRC guard when the game supplies an identity. Loading goes from outside in: guard, header, MSU-1
 * trailer, the game's own check, a dry run over the body, and only then the live machine, with a
 * backup to fall back on. The audio lock covers the parts that touch machine state, while file
 * access and the loaded hooks stay outside it.
 */
#include "runtime/state/snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/dsp/dsp.h"
#include "audio/msu1.h"
#include "audio/resampler.h"
#include "base/atomic_file.h"
#include "base/hashes.h"
#include "audio/audio_lock.h"
#include "base/die.h"
#include "platform/file_access.h"
#include "ppu/ppu.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/dma.h"
#include "runtime/frame/frame.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/rollback.h"
#include "runtime/rtl.h"
#include "runtime/machine/snes.h"
#include "runtime/state/state_stream.h"
#include "runtime/service_hooks.h"

static RtlStateLoadedHook s_state_loaded_hook = nullptr;

// There is one slot, so a new hook replaces the previous one and null turns the call off.
void rtl_set_state_loaded_hook(RtlStateLoadedHook loaded) { s_state_loaded_hook = loaded; }

namespace {

constexpr uint8_t kGuardMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 1};
constexpr size_t kHeaderBytes = 8;
constexpr size_t kMsuRecordBytes = 64;
// The dry run recognises the DSP clock block by this transfer length, so it must equal the size of
// DspClockState, which a static_assert enforces.
constexpr size_t kDspEngineBlock = 588;
constexpr uint32_t kPpuChunkLength = 66656;

const SnesGameInfo* game() { return g_rtl_game_info; }

// State access is allowed unless the game supplies a callback that says no.
bool state_io_allowed() {
  const SnesGameInfo* g = game();
  return !g || !g->allow_state_io || g->allow_state_io();
}

const char* game_identity() {
  const SnesGameInfo* g = game();
  return g && g->state_identity ? g->state_identity() : nullptr;
}

// The header magic the current cartridge writes: DSP-1 boards carry their own.
const char* header_magic() {
  // Loading compares against this same choice, so an image written with a DSP-1 board is refused
  // on any other board and the reverse. A missing machine or cartridge counts as a plain board.
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  bool dsp1 = cart && (cart->type == kCartDsp1LoRom || cart->type == kCartDsp1HiRom);
  return dsp1 ? "SHP1" : "SLTR";
}

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint64_t read_u64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// The machine body and the game's extra state, saved and loaded together so
// that a load that fails part-way can put the machine back as it was.
struct MachineBackup {
  std::vector<uint8_t> bytes;
};

// Counting, saving, backup and restore all pass through here, which keeps the order of the bytes
// the same in each. On load the game's part is skipped when the body has no bytes left, so an
// image without extra state still loads.
void move_machine_and_game(RtlStateStream* stream, bool loading) {
  snes_saveload(g_snes, stream);
  const SnesGameInfo* g = game();
  if (loading) {
    if (g && g->state_load && !stream->failed && RtlStateBytesRemaining(stream) > 0)
      g->state_load(stream, int(kSnapshotVersion));
  } else if (g && g->state_save) {
    g->state_save(stream);
  }
}

// The first pass only counts and the second fills a buffer of exactly that size. The backup is
// accepted only if both passes agree, because a short one could not restore the machine.
bool backup_machine(MachineBackup* backup) {
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  move_machine_and_game(&count, false);
  if (count.failed) return false;
  backup->bytes.resize(count.position);
  RtlStateStream out = rtl_memory_stream(backup->bytes.data(), backup->bytes.size(), true);
  move_machine_and_game(&out, false);
  return !out.failed && out.position == backup->bytes.size();
}

void restore_machine(MachineBackup* backup) {
  RtlStateStream in = rtl_memory_stream(backup->bytes.data(), backup->bytes.size(), false);
  move_machine_and_game(&in, true);
}

// Dry-run stream: the memory form with a transfer that moves nothing and only
// proves the bytes are there.
struct CheckStream {
  // This must stay the first member: check_sli_func receives a pointer to it and casts that back
  // to the whole CheckStream.
  RtlStateStream s;
  bool in_apu;
  bool dsp_seen;
  bool inspect_dsp;
};

bool dsp_engine_block_ok(const uint8_t* b) {
  DspClockState state;
  static_assert(sizeof state == kDspEngineBlock);
  memcpy(&state, b, sizeof state);
  return dsp_clockStateValid(state);
}

void check_sli_func(RtlStateStream* stream, void* data, size_t length) {
  auto* c = reinterpret_cast<CheckStream*>(stream);
  RtlStateStream* s = &c->s;
  if (s->failed) return;
  uint64_t end = s->position + length;
  if (end < s->position || end > s->capacity) {
    s->failed = 1;
    return;
  }
  // Only the first transfer of this length inside the APU part is inspected. The block is judged
  // from the image bytes, since the dry run never fills the caller's data.
  if (c->inspect_dsp && c->in_apu && !c->dsp_seen && length == kDspEngineBlock) {
    c->dsp_seen = true;
    if (!dsp_engine_block_ok(s->base + s->position)) {
      s->failed = 1;
      return;
    }
  }
  s->position = end;
}

}  // namespace

// ---------------------------------------------------------------------------
// Guard

bool snes_snapshot_guard_identity_valid(const char* identity) {
  // The terminator must fall within the 32 bytes, so at most 31 characters fit and the later
  // strlen copies stay inside the field.
  return identity && identity[0] && memchr(identity, 0, kSnapshotIdentityBytes) != nullptr;
}

// Expects the body to be in place already at offset 48 and writes the head before it and the CRC
// after it. A body of 1000 bytes gives a total of 1052, with the CRC at 1048 covering bytes 0 to
// 1047. A null image only asks for the total, and 0 means failure.
size_t snes_snapshot_guard_finish(uint8_t* image, size_t room, uint64_t body_length, const char* identity) {
  if (!snes_snapshot_guard_identity_valid(identity)) return 0;
  if (body_length > SIZE_MAX - kSnapshotGuardExtra) return 0;
  size_t total = size_t(body_length) + kSnapshotGuardExtra;
  if (!image) return total;
  if (room < total) return 0;
  memcpy(image, kGuardMagic, 8);
  memcpy(image + 8, &body_length, 8);
  // The padding has to be zero because opening the guard compares all 32 bytes, not just the text.
  memset(image + 16, 0, kSnapshotIdentityBytes);
  memcpy(image + 16, identity, strlen(identity));
  uint32_t crc = crc32_compute(image, kSnapshotGuardHead + size_t(body_length));
  memcpy(image + kSnapshotGuardHead + body_length, &crc, 4);
  return total;
}

bool snes_snapshot_guard_open(const uint8_t* image, size_t length, const char* identity, const uint8_t** body,
                              size_t* body_length) {
  if (!image || !body || !body_length) return false;
  // Once the magic matches there is no falling back to the plain form: identity, length and CRC
  // must all agree. The minimum of 52 bytes also keeps the subtraction below from wrapping.
  if (length > 7 && memcmp(image, kGuardMagic, 8) == 0) {
    if (!snes_snapshot_guard_identity_valid(identity) || length <= 51) return false;
    uint64_t stored = read_u64(image + 8);
    if (stored != uint64_t(length - kSnapshotGuardExtra)) return false;
    char padded[kSnapshotIdentityBytes] = {};
    memcpy(padded, identity, strlen(identity));
    if (memcmp(image + 16, padded, kSnapshotIdentityBytes) != 0) return false;
    if (crc32_compute(image, length - 4) != read_u32(image + length - 4)) return false;
    *body = image + kSnapshotGuardHead;
    *body_length = size_t(stored);
    return true;
  }
  // A game with an identity accepts guarded images only.
  if (identity) return false;
  *body = image;
  *body_length = length;
  return true;
}

// ---------------------------------------------------------------------------
// Save

size_t rtl_save_snapshot_memory(uint8_t* buffer, size_t room, bool with_msu) {
  if (!state_io_allowed()) return 0;
  const char* identity = game_identity();
  size_t head = 0;
  if (identity) {
    if (!snes_snapshot_guard_identity_valid(identity)) return 0;
    head = kSnapshotGuardHead;
    if (buffer && room < head) return 0;
  }
  // Starting at the head offset leaves room for the guard in front, so the body never has to be
  // moved. With a null buffer the positions still advance and yield the size.
  RtlStateStream stream = rtl_memory_stream(buffer, buffer ? room : 0, true, head);
  char magic[4];
  memcpy(magic, header_magic(), 4);
  uint32_t version = kSnapshotVersion;
  rtl_sl(&stream, magic, 4);
  rtl_sl(&stream, &version, 4);

  RtlApuLock();
  snes_saveload_set_version(kSnapshotVersion);
  move_machine_and_game(&stream, false);
  if (with_msu && msu1_enabled()) {
    uint8_t record[kMsuRecordBytes] = {};
    msu1_save_state(record);
    uint32_t size = kMsuRecordBytes;
    char tag[4] = {'M', 'S', 'U', 'T'};
    // The record comes first, then its size and tag, so that loading can find the trailer from the
    // end of the body. It adds 64 + 4 + 4 = 72 bytes.
    rtl_sl(&stream, record, sizeof(record));
    rtl_sl(&stream, &size, 4);
    rtl_sl(&stream, tag, 4);
  }
  RtlApuUnlock();

  if (stream.failed) return 0;
  if (!identity) return size_t(stream.position);
  return snes_snapshot_guard_finish(buffer, room, stream.position - head, identity);
}

size_t RtlSaveSnapshotToMemory(uint8_t* buffer, size_t size) { return rtl_save_snapshot_memory(buffer, size, false); }

bool RtlSaveSnapshot(const char* path) {
  if (!path || !state_io_allowed()) return false;
  // Guarded saves fail silently; only the plain form reports.
  const bool quiet = game_identity() != nullptr;
  auto report = [&](bool open_failed) {
    if (!quiet) printf(open_failed ? "Failed fopen for save: %s\n" : "Save write error: %s\n", path);
    return false;
  };
  // The image is built in memory under the audio lock and published whole
  // outside it, so a failed write never costs the previous file.
  size_t size = rtl_save_snapshot_memory(nullptr, 0, true);
  std::vector<uint8_t> image;
  if (size) {
    image.resize(size);
    // The lock is released between the two passes, so the state may have changed size; a mismatch
    // fails the save instead of publishing a wrong image.
    if (rtl_save_snapshot_memory(image.data(), image.size(), true) != size) size = 0;
  }
  if (!size) return report(false);
  OstrelAtomicFile* file = ostrel_atomic_file_begin(path, size);
  if (!file) return report(true);
  if (!ostrel_atomic_file_write(file, image.data(), size)) {
    ostrel_atomic_file_abort(file);
    return report(false);
  }
  if (!ostrel_atomic_file_commit(file)) return report(false);
  return true;
}

// ---------------------------------------------------------------------------
// Load

bool snapshot_check_guest(const uint8_t* body, size_t length) {
  Snes* live = g_snes;
  if (!body || !live || !live->cpu || !live->dma || length < kHeaderBytes) return false;
  // The load routines may assign to fields directly as well as through the stream. These copies
  // take such writes for the CPU, the DMA and the Snes struct itself, but the other pointers in
  // the copy still lead to live components.
  Cpu cpu_copy = *live->cpu;
  Dma dma_copy = *live->dma;
  Snes copy = *live;
  copy.cpu = &cpu_copy;
  copy.dma = &dma_copy;

  CheckStream check{};
  check.s = rtl_memory_stream(const_cast<uint8_t*>(body), length, false, kHeaderBytes);
  // Replacing the transfer function also makes rtl_stream_moves_data false, which tells components
  // to hold back side effects. Peeking still reads the real bytes.
  check.s.fn = check_sli_func;
  check.inspect_dsp = live->apu && live->apu->dsp;
  RtlStateStream* s = &check.s;

  // The first walk covers CPU, APU and DMA to reach the place where the PPU chunk must begin,
  // checking the DSP block on the way. The stream is then rewound and the complete body is walked.
  cpu_saveload(copy.cpu, s);
  check.in_apu = true;
  apu_saveload(copy.apu, s);
  check.in_apu = false;
  dma_saveload(copy.dma, s);
  uint8_t ppu_head[8];
  if (s->failed || !s->peek(s, 0, ppu_head, 8) || memcmp(ppu_head, "PPU0", 4) != 0 ||
      read_u32(ppu_head + 4) != kPpuChunkLength)
    return false;

  s->position = kHeaderBytes;
  check.in_apu = false;
  snes_saveload(&copy, s);
  return !s->failed;
}

bool rtl_load_snapshot_memory(const uint8_t* data, size_t length, bool from_file) {
  if (!data || length > kSnapshotMaxBytes) return false;
  if (!state_io_allowed()) return false;
  const SnesGameInfo* g = game();
  const uint8_t* body = nullptr;
  size_t body_length = 0;
  if (!snes_snapshot_guard_open(data, length, game_identity(), &body, &body_length)) return false;
  if (body_length < kHeaderBytes || memcmp(body, header_magic(), 4) != 0 || read_u32(body + 4) != kSnapshotVersion)
    return false;
  if (g && g->min_state_version > kSnapshotVersion) return false;

  const uint8_t* msu = nullptr;
  size_t msu_length = 0;
  // The 16 bytes are the header plus the trailer's size and tag. For a body of 1072 bytes with n =
  // 64, the record starts at 1000 and the body shrinks to 1000. If n is out of range, the bytes
  // stay part of the body.
  if (body_length >= 16 && memcmp(body + body_length - 4, "MSUT", 4) == 0) {
    uint32_t n = read_u32(body + body_length - 8);
    if (n >= 1 && n <= kMsuTrailerMax && n <= body_length - 16) {
      msu = body + body_length - 8 - n;
      msu_length = n;
      body_length -= size_t(n) + 8;
      if (!msu1_state_valid(msu, msu_length)) return false;
    }
  }
  if (g && g->state_validate && !g->state_validate(body, body_length)) return false;

  Snes* snes = g_snes;
  const bool rollback = RtlIsRollbackLoad();
  RtlApuLock();
  uint32_t version = snes_saveload_get_version();
  bool body_ok = snapshot_check_guest(body, body_length);
  snes_saveload_set_version(version);
  MachineBackup backup;
  // Nothing live has been loaded yet, so a refusal here needs no restore.
  if (!body_ok || !backup_machine(&backup)) {
    snes_saveload_set_version(version);
    RtlApuUnlock();
    return false;
  }
  std::vector<uint8_t> ring;
  Dsp* dsp = snes->apu ? snes->apu->dsp : nullptr;
  // A rollback load keeps the DSP output ring as it was before the load, whether or not the load
  // succeeds.
  if (rollback && dsp) {
    ring.resize(kDspRingCopyBytes);
    dsp_output_ring_save(dsp, ring.data());
  }

  RtlStateStream stream = rtl_memory_stream(const_cast<uint8_t*>(body), body_length, false, kHeaderBytes);
  snes_saveload_set_version(kSnapshotVersion);
  move_machine_and_game(&stream, true);
  bool failed = stream.failed;
  if (failed) {
    // The body or the game's extra state did not load: put back the machine
    // from before rather than leave it half-loaded.
    restore_machine(&backup);
  }

  if (rollback && dsp) dsp_output_ring_restore(dsp, ring.data());
  else if (!failed) rtl_resampler_restart_locked();
  RtlApuUnlock();
  if (failed) return false;

  snes_rebase_master_clock(snes, g_cpu.master_clock);
  // Only a load from a file applies the trailer; a missing or rejected record is reported to MSU-1
  // as absent.
  if (from_file && !rollback) {
    if (!msu || !msu1_load_state(msu, msu_length)) msu1_state_absent();
  }
  if (!rollback) rtl_extra_audio_stop_all();
  PpuResetWidescreenOamHistory(snes->ppu);
  // The hooks run after the lock is released and only for a successful load, the host's before the
  // game's.
  if (s_state_loaded_hook) s_state_loaded_hook();
  if (g && g->state_loaded) g->state_loaded(int(kSnapshotVersion));
  rtl_state_generation_advance();
  return true;
}

bool RtlLoadSnapshotFromMemory(const uint8_t* data, size_t length) {
  return rtl_load_snapshot_memory(data, length, false);
}

bool RtlLoadSnapshot(const char* path) {
  if (!path || !state_io_allowed()) return false;
  // Only a regular file is read: a FIFO or a device would never end.
  size_t size = 0;
  char* data = platform_file_read_regular(path, kSnapshotMaxBytes, &size);
  if (!data) return false;
  const bool loaded = size > 0 && rtl_load_snapshot_memory(reinterpret_cast<const uint8_t*>(data), size, true);
  free(data);
  return loaded;
}

// ---------------------------------------------------------------------------
// Layout

size_t RtlSnapshotGuestLayout(uint32_t* version, int64_t* wram_offset) {
  if (version) *version = kSnapshotVersion;
  if (wram_offset) *wram_offset = -1;
  Snes* snes = g_snes;
  if (!snes || !snes->cpu) return 0;
  // Offset 0 would be a real position, so the largest value marks work RAM as not yet seen. The
  // counting stream fills it in when the whole of wram passes through.
  uint64_t at = UINT64_MAX;
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  count.watch_data = snes->wram;
  count.watch_length = kWramSize;
  count.watch_offset = &at;
  char magic[4];
  memcpy(magic, header_magic(), 4);
  uint32_t v = kSnapshotVersion;

  RtlApuLock();
  uint8_t emulation = snes->cpu->e;
  uint32_t saved_version = snes_saveload_get_version();
  // The header is counted too, which makes the reported offset relative to the start of the image.
  rtl_sl(&count, magic, 4);
  rtl_sl(&count, &v, 4);
  snes_saveload_set_version(kSnapshotVersion);
  snes_saveload(snes, &count);
  snes_saveload_set_version(saved_version);
  snes->cpu->e = emulation;
  RtlApuUnlock();

  if (count.failed || at == UINT64_MAX) return 0;
  if (wram_offset) *wram_offset = int64_t(at);
  return size_t(count.position);
}

size_t RtlSnapshotGuestSize(uint32_t* version) { return RtlSnapshotGuestLayout(version, nullptr); }

