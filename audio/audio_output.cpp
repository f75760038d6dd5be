/*
 * Loads SPC700 programs straight into APU RAM and controls how produced sound reaches the host. An
 * upload first resolves the whole stream against the ROM, then drains pending port events, copies
 * the blocks and hands over to the new program in a way that depends on the boot ROM and on
 * `live`. The rest steers output: speculative frames and fast-forward switch off the producer
 * wait, and leaving fast-forward trims the backlog behind a crossfade. Changes to the APU or its
 * output ring are made under the audio lock.
 */
#include "audio/audio_output.h"

#include <cstdio>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/resampler.h"
#include "audio/apu/spc.h"
#include "audio/audio_lock.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

uint8_t g_rtl_speculative_frame = 0;
uint8_t g_audio_fast_forward = 0;
int32_t g_audio_recovery_frames = 0;
int32_t g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0, g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0, g_audio_last_output_r = 0;

static constexpr uint64_t kUploadQueueBudget = 4194304;
static constexpr uint64_t kUploadHandshakeBudget = 1048576;

namespace {

struct UploadBlock {
  uint16_t address;
  uint16_t length;
  const uint8_t* bytes;
};

// The stream resolved against the ROM image: its data blocks (up to and
// including a 513th, which refuses the stream) and the entry point. False when
// the address maps no ROM or a block runs past the image.
bool resolve_upload_stream(uint8_t bank, uint16_t address, std::vector<UploadBlock>* blocks, uint16_t* entry) {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  const uint8_t* at = cart ? cart_getRomPtr(cart, bank, address) : nullptr;
  if (!at || at < cart->rom || at >= cart->rom + cart->rom_size) return false;
  size_t offset = size_t(at - cart->rom);
  const size_t size = cart->rom_size;
  for (;;) {
    // `offset` never exceeds `size`, because each advance is checked first, so this unsigned
    // subtraction cannot wrap.
    if (size - offset < 4) return false;
    const uint8_t* h = cart->rom + offset;
    const uint16_t length = uint16_t(h[0] | h[1] << 8), dest = uint16_t(h[2] | h[3] << 8);
    offset += 4;
    if (length == 0) {
      *entry = dest;
      return true;
    }
    if (size - offset < length) return false;
    // The block points into the ROM image and owns nothing, so the image must outlive the list.
    blocks->push_back({dest, length, cart->rom + offset});
    offset += length;
    if (blocks->size() > kSpcUploadMaxBlocks) return true;
  }
}

}  // namespace

bool RtlUploadSpcImageFromDpInternal(CpuState* cpu, bool set_registers, bool live) {
  if (!cpu) return false;
  const uint8_t* wram = cpu->ram ? cpu->ram : g_ram;
  // The sum wraps at 16 bits, as direct-page addresses do: D = 0xFFFF with i = 1 reads offset 0.
  auto dp = [&](uint16_t i) { return wram[uint16_t(cpu->D + i)]; };
  const uint8_t bank = dp(2);
  const uint16_t address = uint16_t(dp(0) | dp(1) << 8);
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  std::vector<UploadBlock> blocks;
  uint16_t entry = 0;
  // A guest-supplied pointer: nothing outside the image is read and the APU
  // is left alone unless the whole stream is there.
  if (!apu || !resolve_upload_stream(bank, address, &blocks, &entry)) {
    fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", bank, address);
    return false;
  }

  RtlApuLock();
  // Taken before the APU runs below, so the later branches go by the state at entry.
  const bool boot_mapped = apu->rom_readable;
  // Port events already queued are played out first, so the current program sees them before its
  // memory is replaced.
  if (!apu_runUntilPortQueueEmpty(apu, kUploadQueueBudget)) {
    RtlApuUnlock();
    fprintf(stderr, "[apu] queued port events did not reach upload boundary\n");
    return false;
  }
  const uint8_t noted = apu->in_ports[1];
  // Only a running loader is asked for its ready signal; with the boot ROM still mapped the copy
  // needs no handshake.
  if (live && !boot_mapped && !apu_waitForTransferReady(apu, 1, noted, kUploadHandshakeBudget)) {
    fprintf(stderr,
            "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
            "buf=%02x%02x\n",
            apu->spc->pc, int(apu->spc->stopped), apu->in_ports[0], apu->in_ports[1], apu->out_ports[0],
            apu->out_ports[1], apu->ram[0], apu->ram[1], apu->ram[4], apu->ram[5]);
    RtlApuUnlock();
    return false;
  }
  apu_clearPortQueue(apu);

  // Destinations wrap within the 64 KiB of APU RAM: two bytes at 0xFFFF land at 0xFFFF and 0x0000.
  for (size_t b = 0; b < blocks.size(); ++b)
    for (uint32_t i = 0; i < blocks[b].length; ++i) apu->ram[uint16_t(blocks[b].address + i)] = blocks[b].bytes[i];
  if (blocks.size() > kSpcUploadMaxBlocks) {
    RtlApuUnlock();
    fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", bank, address);
    return false;
  }

  if (boot_mapped) {
    // Reports port 1 as read before the latches are zeroed; otherwise the trace would count the
    // next applied write as having overwritten an unread one.
    audio_trace_on_spc_port_read(1, noted);
    for (int i = 0; i < 4; ++i) apu->in_ports[i] = apu->out_ports[i] = 0;
    apu->rom_readable = 0;
    // Time owed from before the upload is dropped along with the boot ROM.
    g_snes->apu_catchup_debt = 0;
    apu->cpu_cycles_left = 0;
    // An entry of 0 leaves the SPC700's registers and program counter as they are.
    if (entry) {
      Spc* spc = apu->spc;
      spc->a = spc->x = spc->y = 0;
      if (spc->sp == 0) spc->sp = 0xEF;
      spc->pc = entry;
    }
  } else if (live) {
    if (!apu_finishHleTransfer(apu, entry, kUploadHandshakeBudget)) {
      RtlApuUnlock();
      fprintf(stderr, "[apu] SPC transfer terminator timed out\n");
      return false;
    }
  } else {
    // With the boot ROM already gone, a quiet upload only clears the ports; the entry point is not
    // used and the program counter stays put.
    for (int i = 0; i < 4; ++i) apu->in_ports[i] = apu->out_ports[i] = 0;
  }
  // Moves the sync point to the present, so that clocks from before the upload are not counted
  // again as elapsed time.
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  g_apu_last_sync_master = rtl_cpu_master_now();
  RtlApuUnlock();

  if (set_registers) {
    // Clears only the low byte of A; the high byte is kept.
    cpu->A &= 0xFF00;
    cpu->X = 0;
    cpu->Y = 0;
    cpu->n_flag = 0;
    cpu->z_flag = 1;
    // 0x7D masks out N (0x80) and Z (0x02), then Z is set, matching the separate flags above: P =
    // 0xB0 becomes 0x32.
    cpu->P = uint8_t((cpu->P & 0x7D) | 0x02);
  }
  return true;
}

bool RtlUploadSpcImageFromDp(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, false, false); }
bool RtlUploadSpcImageFromDpLive(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, false, true); }
bool RtlHandleSpcUpload(CpuState* cpu) { return RtlUploadSpcImageFromDpInternal(cpu, true, false); }

static RtlAudioProducerWaitHook g_audio_producer_wait = nullptr;
static thread_local bool g_audio_producer_wait_active = false;

void RtlSetSpeculativeFrame(bool on) {
  if (g_snes && g_snes->apu && g_snes->apu->dsp) {
    // The flag and the S-DSP's own switch change under one lock hold, so another thread holding
    // the lock sees them agree.
    RtlApuLock();
    g_rtl_speculative_frame = on ? 1 : 0;
    dsp_set_output_suppressed(g_snes->apu->dsp, on);
    RtlApuUnlock();
  } else {
    g_rtl_speculative_frame = on ? 1 : 0;
  }
}

bool RtlSpeculativeFrame() { return g_rtl_speculative_frame != 0; }

void RtlAudioSetProducerWait(RtlAudioProducerWaitHook hook) { g_audio_producer_wait = hook; }

bool RtlAudioConsumerAttached() { return g_audio_producer_wait != nullptr; }

void RtlAudioWaitForConsumer() {
  RtlAudioProducerWaitHook hook = g_audio_producer_wait;
  if (!hook || g_audio_fast_forward || g_rtl_speculative_frame || g_audio_producer_wait_active) return;
  // Needed because a hook that takes and releases the audio lock comes back here through
  // RtlApuUnlock. Being per thread, the flag does not block other threads.
  g_audio_producer_wait_active = true;
  hook();
  g_audio_producer_wait_active = false;
}

static constexpr int32_t kRecoveryCalls = 30;
static double s_render_output_rate = 32040.0;

static Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

static void arm_crossfade() {
  // The fade starts from the last frame sent out, so the jump in the ring is not heard as a click.
  g_audio_recovery_anchor_l = g_audio_last_output_l;
  g_audio_recovery_anchor_r = g_audio_last_output_r;
  g_audio_recovery_remaining = kAudioCrossfadeFrames;
}

void RtlAudioSetFastForward(bool on) {
  // In normal play, with no recovery left to do, the per-frame call ends here without taking the
  // lock.
  if (!on && !g_audio_fast_forward && g_audio_recovery_frames <= 0) return;
  RtlApuLock();
  if (on && !g_audio_fast_forward) {
    // Entering fast-forward cancels a recovery still in progress.
    g_audio_recovery_frames = 0;
    g_audio_recovery_remaining = 0;
  } else if (!on && g_audio_fast_forward) {
    g_audio_recovery_frames = kRecoveryCalls;
    arm_crossfade();
  }
  // The call that leaves fast-forward already does the first trim.
  if (!on && g_audio_recovery_frames > 0) {
    Dsp* dsp = machine_dsp();
    const uint32_t dropped = dsp ? dsp_trimSamples(dsp, kResamplerTargetFill) : 0;
    if (dropped) {
      audio_trace_on_fast_forward_discard(dropped, dsp_available(dsp));
      arm_crossfade();
      // A cut restarts the count, so recovery ends only after 30 calls in a row that drop nothing.
      g_audio_recovery_frames = kRecoveryCalls;
    } else {
      --g_audio_recovery_frames;
    }
  }
  // Stored last, because the tests above compare `on` with the previous state.
  g_audio_fast_forward = on ? 1 : 0;
  RtlApuUnlock();
}

void RtlSetAudioOutputRate(uint32_t hz) {
  // Both limits are accepted; a rate outside them leaves the previous one in place.
  if (hz >= kAudioOutputRateMin && hz <= kAudioOutputRateMax) s_render_output_rate = double(hz);
}

double RtlAudioOutputRate() { return s_render_output_rate; }

uint32_t RtlAudioProducerCursor() {
  RtlApuLock();
  Dsp* dsp = machine_dsp();
  const uint32_t cursor = dsp ? dsp_output_ring_write(dsp) : 0;
  RtlApuUnlock();
  return cursor;
}

void RtlAudioRewindProducer(uint32_t cursor) {
  RtlApuLock();
  // Does nothing without a machine. The cursor is meant to come from an earlier
  // RtlAudioProducerCursor call.
  if (Dsp* dsp = machine_dsp()) dsp_output_ring_set_write(dsp, cursor);
  RtlApuUnlock();
}

void rtl_audio_output_reset_locked() {
  g_audio_fast_forward = 0;
  g_audio_recovery_frames = 0;
  g_audio_recovery_remaining = 0;
  g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
  g_audio_last_output_l = g_audio_last_output_r = 0;
  rtl_resampler_restart_locked();
}
