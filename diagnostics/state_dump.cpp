/*
 * Writes the present state of the emulated console as a set of files that share one folder and
 * name and differ by suffix: raw memory images, a bitmap, JSON and tab-separated logs.
 * snes_state_dump runs the whole sequence; it reads the global machine pointers directly and takes
 * no lock, so the files agree with each other only if the machine stands still during the call. A
 * failed step does not stop the later ones: the result turns to -1 and the dump goes on. Sources
 * that are absent, such as a null frame or console, are skipped or written as zeros.
 */
#include "diagnostics/state_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio_trace.h"
#include "chips/superfx/superfx.h"
#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/ppudma.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

namespace {

// Upper bounds on the rows of one dump. The record buffers built from them are allocated on the
// heap for the length of one section and freed there.
constexpr int kPpuWriteRecords = 65536;
constexpr int kDmaRecords = 4096;
constexpr int kGsuJobs = 4096;

// A null or empty folder leaves the path relative to the working directory, and a null name counts
// as empty. "out", "f12" and ".vram.bin" give "out/f12.vram.bin".
std::string dump_path(const char* folder, const char* name, const char* suffix) {
  std::string path;
  if (folder && *folder) path = std::string(folder) + "/";
  return path + (name ? name : "") + suffix;
}

// Binary mode keeps the bytes and the "\n" line ends the same on every platform, and an existing
// file is truncated. The folder must already exist, since fopen creates none. On null the message
// has been printed, so callers only need to skip the file.
FILE* open_dump(const char* folder, const char* name, const char* suffix) {
  const std::string path = dump_path(folder, name, suffix);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) fprintf(stderr, "state_dump: cannot open '%s'\n", path.c_str());
  return f;
}

// Closes `f`; false when anything written to it was lost.
bool close_dump(FILE* f) {
  // The error flag has to be read before fclose ends the stream. fclose can still fail by itself,
  // because it flushes the last buffered bytes.
  const bool ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

// Stores the low byte first whatever the host's byte order, as BMP fields need: 172086 (0x2A036)
// becomes 36 A0 02 00.
void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

// 256 x height, bottom-up 24-bit.
bool write_bmp(FILE* f, const uint8_t* bgrx, int height) {
  // A row takes 256 * 3 = 768 bytes, already a multiple of 4, so the row padding BMP asks for is
  // not needed. Height 224 gives 172032 image bytes and a file size of 172086.
  const uint32_t image = 768u * uint32_t(height);
  uint8_t header[54] = {'B', 'M'};
  put32(header + 2, 54 + image);
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, 256);
  put32(header + 22, uint32_t(height));
  // One plane and 24 bits per pixel are 16-bit fields; their high bytes stay zero from the
  // initializer.
  header[26] = 1;
  header[28] = 24;
  put32(header + 34, image);
  if (fwrite(header, 1, sizeof(header), f) != sizeof(header)) return false;
  uint8_t row[768];
  // A positive height in the header means the bottom row comes first, so the source is walked
  // backwards.
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* src = bgrx + size_t(y) * 1024;
    // Source pixels are already in the blue, green, red order of BMP; only the fourth byte is
    // dropped.
    for (int x = 0; x < 256; ++x) memcpy(row + x * 3, src + x * 4, 3);
    if (fwrite(row, 1, sizeof(row), f) != sizeof(row)) return false;
  }
  return true;
}

// Prints the JSON by hand, which works without escaping because every value is a number. `ppu`
// must not be null; the caller checks it.
void write_regs(FILE* f, const Ppu* ppu, uint32_t frame) {
  const PpuRegisters& r = ppu->regs;
  fprintf(f, "{\n  \"frame\": %u,\n", frame);
  fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
          r.mosaic);
  // The two tile address registers share one number, with bg34nba from bit 8 up: 0x22 and 0x05
  // give 0x0522, printed as 1314.
  fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
          unsigned(r.bg12nba | r.bg34nba << 8));
  fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.bg_hofs[0], r.bg_hofs[1],
          r.bg_hofs[2], r.bg_hofs[3], r.bg_vofs[0], r.bg_vofs[1], r.bg_vofs[2], r.bg_vofs[3]);
  fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel, r.setini,
          r.m7a, r.m7b, r.m7c, r.m7d, r.m7x, r.m7y, r.m7hofs, r.m7vofs);
  fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixed_color,
          unsigned(r.w12sel | r.w34sel << 8 | r.wobjsel << 16), unsigned(r.wbglog | r.wobjlog << 8));
  fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
  fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
  fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_varlune_last_hdmaen);
  const Dma* dma = g_snes ? g_snes->dma : nullptr;
  for (int ch = 0; ch < 8; ++ch) {
    // Without a console or DMA unit the zeroed channel is printed, so the array has eight entries
    // in either case.
    DmaChannel c{};
    if (dma) c = dma->channels[ch];
    // The comma is left out after channel 7, since JSON allows none before the closing bracket.
    fprintf(f,
            "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, \"aAdr\": "
            "%u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
            ch, c.mode, c.indirect ? 1 : 0, c.from_b ? 1 : 0, c.b_address, c.a_bank, c.a_address, c.indirect_bank,
            c.size, c.hdma_enabled ? 1 : 0, ch < 7 ? "," : "");
  }
  fprintf(f, "  ]\n}\n");
}

// An unknown source becomes "?", which keeps the column filled and the row's field count steady.
const char* write_source(uint8_t source) {
  switch (source) {
    case kPpuSrcCpu: return "cpu";
    case kPpuSrcDma: return "dma";
    case kPpuSrcHdma: return "hdma";
    case kPpuSrcReplay: return "replay";
    default: return "?";
  }
}

const char* event_name(uint8_t kind) {
  switch (kind) {
    case kAudioEventCpuWrite: return "cpu_wr";
    case kAudioEventSpcRead: return "spc_rd";
    case kAudioEventSpcWrite: return "spc_wr";
    case kAudioEventCpuRead: return "cpu_rd";
    case kAudioEventCpuApply: return "cpu_ap";
    default: return "?";
  }
}

}  // namespace

// Size 0 leaves an empty file and succeeds even with null data. Null data with a nonzero size
// returns -1, though the file has been created by then.
int write_blob(const char* folder, const char* name, const char* suffix, const void* data, size_t size) {
  FILE* f = open_dump(folder, name, suffix);
  if (!f) return -1;
  const bool written = size == 0 || (data && fwrite(data, 1, size, f) == size);
  // close_dump stands first so that the file is closed even after a short write.
  return close_dump(f) && written ? 0 : -1;
}

// `pitch` counts bytes and `first_column` pixels: with pitch 2048 and first_column 8, row 2 starts
// at byte 4096 + 32 = 4128. Each row copies 256 pixels, so a source row must hold at least
// first_column + 256 of them.
int snes_state_dump(const char* folder, const char* name, const uint32_t* fb, int pitch, int first_column,
                    int fb_height, uint32_t frame) {
  int result = 0;
  const bool frame_files = fb && fb_height > 0;
  if (frame_files) {
    // The window is packed to 1024 bytes a row, the fixed stride write_bmp expects; the raw file
    // and the bitmap both come from this copy.
    auto* copy = static_cast<uint8_t*>(malloc(size_t(fb_height) * 1024));
    if (!copy) {
      result = -1;
    } else {
      for (int y = 0; y < fb_height; ++y)
        memcpy(copy + size_t(y) * 1024,
               reinterpret_cast<const uint8_t*>(fb) + size_t(y) * size_t(pitch) + size_t(first_column) * 4, 1024);
      if (write_blob(folder, name, ".fb.bgrx", copy, size_t(fb_height) * 1024) != 0) result = -1;
      if (FILE* f = open_dump(folder, name, ".fb.bmp")) {
        const bool ok = write_bmp(f, copy, fb_height);
        if (!close_dump(f) || !ok) fprintf(stderr, "state_dump: cannot write '%s'\n",
                                           dump_path(folder, name, ".fb.bmp").c_str());
      } else {
        result = -1;
      }
      free(copy);
    }
  }

  if (write_blob(folder, name, ".wram.bin", g_ram, kWramSize) != 0) result = -1;
  const Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  if (ppu) {
    if (write_blob(folder, name, ".vram.bin", ppu->vram, sizeof(ppu->vram)) != 0) result = -1;
    if (write_blob(folder, name, ".cgram.bin", ppu->cgram, sizeof(ppu->cgram)) != 0) result = -1;
    // The 256 OAM words and the 32-byte high table lie one after the other.
    if (write_blob(folder, name, ".oam.bin", ppu->oam, sizeof(ppu->oam) + sizeof(ppu->oam_high)) != 0) result = -1;
  }
  const Cart* cart = g_snes ? g_snes->cart : nullptr;
  if (cart && cart->ram && cart->ram_size) {
    if (write_blob(folder, name, ".sram.bin", cart->ram, cart->ram_size) != 0) result = -1;
  }
  if (ppu) {
    if (FILE* f = open_dump(folder, name, ".regs.json")) {
      write_regs(f, ppu, frame);
      fclose(f);
    }
  }

  if (FILE* f = open_dump(folder, name, ".ppuw.tsv")) {
    auto* writes = static_cast<PpuWlogEntry*>(malloc(sizeof(PpuWlogEntry) * kPpuWriteRecords));
    uint8_t lost = 0;
    // If the buffer cannot be had, the count stays 0 and the file still gets its header line,
    // while the result reports the failure.
    const int count = writes ? ppu_wlog_collect(frame, writes, kPpuWriteRecords, &lost) : 0;
    if (!writes) result = -1;
    fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", lost ? "\t(ring evicted part of this frame)" : "");
    for (int i = 0; i < count; ++i) {
      const PpuWlogEntry& e = writes[i];
      fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, e.line == 0xFFFF ? -1 : int(e.line), e.reg, e.value,
              write_source(e.source));
    }
    free(writes);
    fclose(f);
  }

  if (FILE* f = open_dump(folder, name, ".dma.tsv")) {
    auto* transfers = static_cast<PpudmaDmaRecord*>(malloc(sizeof(PpudmaDmaRecord) * kDmaRecords));
    size_t count = 0;
    if (transfers) {
      ppudma_dma_collect(frame, transfers, sizeof(PpudmaDmaRecord) * kDmaRecords, &count);
    } else {
      result = -1;
    }
    // Keeps the loop inside the buffer if the reported count exceeds its capacity: 5000 would
    // become 4096.
    if (count > size_t(kDmaRecords)) count = kDmaRecords;
    fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
    for (size_t i = 0; i < count; ++i) {
      const PpudmaDmaRecord& d = transfers[i];
      // b_register is printed behind a fixed 21, giving the full bus address: 0x18 appears as
      // 2118. Addresses are hexadecimal, the size decimal.
      fprintf(f, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", d.frame, d.line, d.phase ? "cpu" : "raster",
              d.channel, d.from_b ? "B2A" : "A2B", d.source_bank, d.source_address, d.b_register, d.destination,
              d.size);
    }
    free(transfers);
    fclose(f);
  }

  if (cart && cart->type == kCartSuperFx) {
    if (FILE* f = open_dump(folder, name, ".gsu.tsv")) {
      auto* jobs = static_cast<SuperFxJob*>(malloc(sizeof(SuperFxJob) * kGsuJobs));
      const int count = jobs ? superfx_job_log(jobs, kGsuJobs) : 0;
      if (!jobs) result = -1;
      fprintf(f, "# start_master\tstop_master\tclocks\tpc24\n");
      for (int i = 0; i < count; ++i) {
        const SuperFxJob& j = jobs[i];
        // A stop clock of 0 marks a job without a recorded end and yields -1 instead of a
        // meaningless difference; 1000 to 1600 yields 600.
        const long long clocks = j.stop_clock ? (long long)(j.stop_clock - j.start_clock) : -1;
        fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)j.start_clock, (unsigned long long)j.stop_clock,
                clocks, j.start_address & 0xFFFFFF);
      }
      free(jobs);
      fclose(f);
    }
  }

  // Allocated before the file is opened, so a failed allocation leaves no new .apu.tsv, not even a
  // header.
  auto* events = static_cast<AudioTracePortEvent*>(malloc(sizeof(AudioTracePortEvent) * kAudioPortRingSlots));
  if (!events) {
    fprintf(stderr, "state_dump: cannot allocate audio-port snapshot\n");
    result = -1;
  } else if (FILE* f = open_dump(folder, name, ".apu.tsv")) {
    uint64_t oldest = 0, next = 0;
    // The request starts at 0, spans the whole ring and does not pass `frame`, so rows can belong
    // to other frames; the first column tells them apart.
    const uint32_t count = audio_trace_copy_port_events(0, kAudioPortRingSlots, events, &oldest, &next);
    fprintf(f, "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");
    for (uint32_t i = 0; i < count; ++i) {
      const AudioTracePortEvent& e = events[i];
      fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, e.beam_a, e.beam_b, event_name(e.kind), e.port,
              e.value, (unsigned long long)e.samples);
    }
    if (!close_dump(f)) result = -1;
  } else {
    result = -1;
  }
  free(events);

  if (FILE* f = open_dump(folder, name, ".info.json")) {
    // A height of 0 tells the reader that no frame was dumped; the width stays 256 regardless.
    // Without a console, the beam clock and position are 0.
    fprintf(f,
            "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
            "\"varlune\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"beam_master_clock\": %llu, "
            "\"vpos\": %u, \"hpos\": %u}",
            frame, frame_files ? fb_height : 0, g_snes_ppu_dbg_layer_mask, cart ? cart->ram_size : 0,
            (unsigned long long)g_cpu.master_clock, (unsigned long long)(g_snes ? g_snes->master_clock : 0),
            g_snes ? g_snes->beam_v : 0, g_snes ? g_snes->beam_h : 0);
    fclose(f);
  }
  return result;
}
