/*
 * Runs DSP-1 commands as a byte protocol: a command byte, its input bytes, then its output bytes.
 * dsp1_write sends each byte to a handler chosen by the phase, complete inputs go through
 * run_command to the engine, and dsp1_read hands out the results. Steps of the protocol start a
 * busy countdown that dsp1_sync runs down from the master clock, so the chip should be synced
 * before a port access. A refused command stops the protocol until a reset or a load.
 */
#include "chips/dsp1/dsp1.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "chips/dsp1/dsp1_engine.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;
// One DSP cycle lasts about 2.83 master clocks; dsp1_sync converts with the exact ratio.
constexpr uint64_t kDspHz = 7600000;
// The largest value busy_cycles returns. chunk_valid refuses a longer countdown, so a longer time
// added there must raise this too, or the chip's own snapshots would be rejected.
constexpr uint32_t kLongestBusy = 529;

// These values are stored in snapshots, so renumbering them would break saved states. kFailed must
// stay the highest, because chunk_valid tests against it.
enum Phase : uint8_t { kIdle = 0, kInputs = 1, kOutputs = 2, kFailed = 3 };

struct LogEntry {
  uint64_t master_clock;
  uint8_t byte, is_write, status, phase, command, input_byte, output_byte;
};

// Counts refusals for all chips in the process; neither a reset nor a load clears it.
uint64_t s_unsupported[256];

}  // namespace

struct Dsp1 {
  uint16_t data_ram[256];
  // The three status flags of the processor's register block.
  uint8_t drc, drs, rqm;
  uint32_t firmware_loaded;
  uint32_t hle_active;

  uint64_t position;
  // Fraction of a DSP cycle left by the last sync, in units of 1/kMasterHz, so it stays below
  // kMasterHz.
  uint32_t remainder;

  uint64_t host_reads, host_writes;
  uint64_t command_counts[256];
  LogEntry log[32];
  uint64_t log_count;

  // Command block.
  Dsp1HleState engine;
  int16_t inputs[7];
  int16_t outputs[4];
  uint8_t phase, command, input_count, output_count, input_index, output_index, written_during_output,
      refused_command;
  // DSP cycles until RQM comes back. While it runs RQM is low; on a stopped chip RQM is low with
  // the countdown at 0.
  uint32_t countdown;
  // Inputs of the last $02, kept because the busy time of a later $06 depends on them.
  int16_t saved_02[7];
  uint64_t last_access_clock;
  // Tells a first access at clock 0 apart from no access at all.
  uint8_t accessed;
};

namespace {

// RQM is bit 7, DRS bit 4 and DRC bit 2, with DRS shown only while DRC is clear. After power-on
// this gives 0x84; halfway through an input word with the chip ready it gives 0x90.
uint8_t status_of(const Dsp1* d) { return uint8_t(d->rqm << 7 | (d->drs && !d->drc) << 4 | d->drc << 2); }

void clear_command_block(Dsp1* d) {
  dsp1_hle_state_reset(&d->engine);
  memset(d->inputs, 0, sizeof(d->inputs));
  memset(d->outputs, 0, sizeof(d->outputs));
  d->phase = d->command = d->input_count = d->output_count = 0;
  d->input_index = d->output_index = d->written_during_output = d->refused_command = 0;
  d->countdown = 0;
  memset(d->saved_02, 0, sizeof(d->saved_02));
  d->last_access_clock = 0;
  d->accessed = 0;
}

// Restarts the clock and the protocol, ready for a command byte. Data RAM, the access counters and
// the log are kept.
void power_on(Dsp1* d) {
  d->position = 0;
  d->remainder = 0;
  clear_command_block(d);
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
}

void log_access(Dsp1* d, uint8_t byte, bool write) {
  // The log is a ring of the last 32 accesses. log_count keeps growing, and its remainder picks
  // the slot.
  LogEntry& e = d->log[d->log_count++ % 32];
  e = LogEntry{d->position, byte, uint8_t(write), uint8_t(d->rqm << 7 | d->drs << 4 | d->drc << 2), d->phase,
               d->command, d->input_index, d->output_index};
}

// Sets the countdown and drops RQM together; dsp1_sync or data_access raises RQM again when the
// count reaches 0.
void busy(Dsp1* d, uint32_t cycles) {
  d->countdown = cycles;
  d->rqm = 0;
}

// Stops the protocol. With these flags the status port reads 0x04.
void fail(Dsp1* d, uint8_t command) {
  d->phase = kFailed;
  d->refused_command = command;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 0;
  // A countdown still running would bring RQM back; a stopped chip stays busy.
  d->countdown = 0;
  // Only the first refusal of each command value in the process prints the log; later ones are
  // just counted.
  if (s_unsupported[command]++ != 0) return;
  uint64_t n = d->log_count < 32 ? d->log_count : 32;
  // Goes from the oldest kept entry to the newest: with 40 accesses logged, entries 8 to 39 are
  // printed.
  for (uint64_t i = d->log_count - n; i < d->log_count; ++i) {
    const LogEntry& e = d->log[i % 32];
    fprintf(stderr, "[dsp1-host] master=%llu %c=%02x sr=%02x phase=%u command=%02x input_byte=%u output_byte=%u\n",
            (unsigned long long)e.master_clock, e.is_write ? 'W' : 'R', e.byte, e.status, e.phase, e.command,
            e.input_byte, e.output_byte);
  }
  fprintf(stderr,
          "[dsp1] unsupported or invalid command %02x; counted, protocol stopped (no original firmware fallback in "
          "this HLE build)\n",
          command);
}

// Busy cycles of $06, from the inputs of the last $02 and its own first two.
uint32_t projection_cycles(const Dsp1* d) {
  const uint16_t f = uint16_t(d->saved_02[0]), a = uint16_t(d->saved_02[5]);
  // Compared as unsigned words, so a negative x such as 0xFFF0 fails the test against 0x0430.
  // Before any $02 the saved words are 0, which gives 338.
  const uint16_t x = uint16_t(d->inputs[0]), y = uint16_t(d->inputs[1]);
  if (f == 0x0800) return y < 0x0B10 ? 336 : 334;
  if (f != 0x0EE0) return 338;
  if (x <= 0x0430) return a == 0x00C0 ? 327 : a == 0x8000 ? 339 : 334;
  if (x == 0x0EE0) {
    if (a == 0x8000) return 321;
    // With f and x at 0x0EE0 and a at 0x00C0, a y of 0x0B10 takes 346 cycles and 0x0A50 takes 342.
    if (a == 0x00C0) return y == 0x0A50 ? 342 : (y == 0x0B10 || y == 0x0BD0) ? 346 : 344;
    return y == 0x0BD0 ? 298 : 338;
  }
  if (x == 0x0E60) {
    if (a == 0x00C0) return (y & 0x80) ? 351 : 353;
    return a == 0x8000 ? 353 : 356;
  }
  return 338;
}

// Called after the command has run, and for $02 and $06 it reads the input words, so they must not
// be cleared before that.
uint32_t busy_cycles(const Dsp1* d, uint8_t command) {
  switch (command) {
    case 0x00: case 0x04: case 0x0C: case 0x20: return 4;
    case 0x08: case 0x18: return 6;
    case 0x10: return 40;
    case 0x28: return 65;
    case 0x0A: return 130;
    case 0x06: return projection_cycles(d);
    case 0x02: {
      const uint16_t first = uint16_t(d->inputs[0]), az = uint16_t(d->inputs[5]);
      if (first == 0x0EE0) return az == 0x8000 ? 505 : az == 0x00C0 ? 517 : 521;
      if (first == 0x0880) return 529;
      if (first == 0x0800) return 483;
      return 503;
    }
    default: return 2;
  }
}

// Runs the current command on its complete inputs; false when it was refused.
bool run_command(Dsp1* d) {
  int count = 0;
  // The 4 is the room in outputs. The engine reports how many words it produced, and that count
  // decides the next phase.
  if (!dsp1_hle_execute_state(&d->engine, d->command, d->inputs, d->input_count, d->outputs, 4, &count)) {
    fail(d, d->command);
    return false;
  }
  d->output_count = uint8_t(count);
  d->output_index = 0;
  d->written_during_output = 0;
  if (count) {
    d->phase = kOutputs;
    d->drc = 0;
  } else {
    // Without results there is no output phase and the port takes a command again. This also
    // clears the command, so callers that still need it must copy it first.
    d->phase = kIdle;
    d->command = d->input_count = d->output_count = 0;
    d->drc = 1;
  }
  d->drs = 0;
  // RQM is raised here, but write_command and write_input then call busy, which lowers it again
  // for the command's running time.
  d->rqm = 1;
  return true;
}

enum class Finish { kEnded, kContinued, kRefused };

// After the last output byte: $0A read without interruption goes on with
// the next line; everything else returns to idle.
Finish finish_output(Dsp1* d) {
  if (d->command == 0x0A && !d->written_during_output) {
    d->inputs[0] = int16_t(d->inputs[0] + 1);
    int count = 0;
    if (!dsp1_hle_execute_state(&d->engine, 0x0A, d->inputs, 1, d->outputs, 4, &count)) {
      fail(d, 0x0A);
      return Finish::kRefused;
    }
    d->output_count = uint8_t(count);
    d->output_index = 0;
    d->written_during_output = 0;
    d->phase = kOutputs;
    d->drc = 0;
    d->drs = 0;
    d->rqm = 1;
    return Finish::kContinued;
  }
  d->phase = kIdle;
  d->command = d->input_count = d->output_count = 0;
  d->input_index = d->output_index = d->written_during_output = 0;
  d->drc = 1;
  d->drs = 0;
  d->rqm = 1;
  return Finish::kEnded;
}

// Two data accesses at one master-clock position shorten the busy time.
void data_access(Dsp1* d) {
  // A second access with no time passed takes 6 cycles off, so 40 becomes 34, and 6 or less ends
  // the wait at once. The countdown test keeps this from raising RQM on a stopped chip.
  if (d->accessed && d->last_access_clock == d->position && d->countdown) {
    if (d->countdown <= 6) {
      d->countdown = 0;
      d->rqm = 1;
    } else {
      d->countdown -= 6;
    }
  }
  d->last_access_clock = d->position;
  d->accessed = 1;
}

void write_command(Dsp1* d, uint8_t value) {
  // Counted before the command is checked, so refused commands are included.
  d->command_counts[value]++;
  d->command = value;
  int in = 0, out = 0;
  if (!dsp1_hle_command_shape(value, &in, &out)) {
    fail(d, value);
    return;
  }
  d->input_count = uint8_t(in);
  d->output_count = uint8_t(out);
  d->input_index = d->output_index = d->written_during_output = 0;
  memset(d->inputs, 0, sizeof(d->inputs));
  if (in) {
    d->phase = kInputs;
    d->drc = 0;
    d->drs = 0;
  } else if (!run_command(d)) {
    return;
  }
  busy(d, 2);
}

// Takes one input byte, low byte of each word first: 0x34 then 0x12 stores 0x1234. DRS is set
// while a word is half complete.
void write_input(Dsp1* d, uint8_t value) {
  const uint8_t index = d->input_index;
  const uint16_t word = uint16_t(d->inputs[index >> 1]);
  d->inputs[index >> 1] =
      int16_t((index & 1) ? uint16_t((word & 0x00FF) | value << 8) : uint16_t((word & 0xFF00) | value));
  d->input_index = uint8_t(index + 1);
  d->drs = d->input_index & 1;
  // Counts are in words and the index is in bytes, so seven words are complete at index 14.
  if (d->input_index == 2 * d->input_count) {
    if (d->command == 0x02) memcpy(d->saved_02, d->inputs, sizeof(d->saved_02));
    // Copied because run_command clears d->command when there are no outputs, and the busy time
    // still depends on it.
    const uint8_t command = d->command;
    if (run_command(d)) busy(d, busy_cycles(d, command));
  } else if (index & 1) {
    // Only a finished word makes the chip busy; after a low byte the high byte can follow
    // directly.
    busy(d, 2);
  }
}

// One output byte taken by a read or skipped by a write.
void advance_output(Dsp1* d) {
  const uint8_t index = d->output_index;
  d->output_index = uint8_t(index + 1);
  d->drs = d->output_index & 1;
  // After a low byte the word is only half taken, so neither the busy time nor the end of output
  // applies yet.
  if (!(index & 1)) return;
  if (d->output_index == 2 * d->output_count) {
    Finish f = finish_output(d);
    // A refused chip gets no countdown, since one running out would raise RQM again. The next line
    // of $0A takes 121 cycles, a normal end 3.
    if (f != Finish::kRefused) busy(d, f == Finish::kContinued ? 121 : 3);
  } else {
    busy(d, 2);
  }
}

// Snapshot chunk layout.
constexpr uint32_t kRegisterBlock = 512;
// This comes to 608, which puts the command block at 612 and the end of the chunk at 716. The
// assertion below catches a layout change that breaks the total.
constexpr uint32_t kRemainderAt = kRegisterBlock + 76 + 6 + 6 + 8;
constexpr uint32_t kCommandBlock = kRemainderAt + 4;
static_assert(kCommandBlock + 104 == kDsp1ChunkBytes);

template <class T>
void put(uint8_t* b, uint32_t at, T v) {
  // Copied bytewise because fields need not be aligned: the 64-bit clock sits at 700. Values keep
  // the byte order of the host.
  memcpy(b + at, &v, sizeof(v));
}
template <class T>
T get(const uint8_t* b, uint32_t at) {
  T v;
  memcpy(&v, b + at, sizeof(v));
  return v;
}

void pack(const Dsp1* d, uint8_t* b) {
  // Clears the chunk first, so bytes that no field covers are stored as 0.
  memset(b, 0, kDsp1ChunkBytes);
  for (int i = 0; i < 256; ++i) put<uint16_t>(b, 2 * i, d->data_ram[i]);
  b[kRegisterBlock + 67] = d->drc;
  b[kRegisterBlock + 69] = d->drs;
  b[kRegisterBlock + 72] = d->rqm;
  put<uint32_t>(b, kRemainderAt, d->remainder);
  uint8_t* c = b + kCommandBlock;
  memcpy(c, &d->engine, sizeof(d->engine));
  for (int i = 0; i < 7; ++i) put<int16_t>(c, 38 + 2 * i, d->inputs[i]);
  for (int i = 0; i < 4; ++i) put<int16_t>(c, 52 + 2 * i, d->outputs[i]);
  c[60] = d->phase;
  c[61] = d->command;
  c[62] = d->input_count;
  c[63] = d->output_count;
  c[64] = d->input_index;
  c[65] = d->output_index;
  c[66] = d->written_during_output;
  c[67] = d->refused_command;
  put<uint32_t>(c, 68, d->countdown);
  for (int i = 0; i < 7; ++i) put<int16_t>(c, 72 + 2 * i, d->saved_02[i]);
  put<uint64_t>(c, 88, d->last_access_clock);
  c[96] = d->accessed;
}

// Whether a chunk holds a state the chip can be in.
bool chunk_valid(const uint8_t* b) {
  // Must pass before unpack, which copies the fields unchecked.
  const uint8_t* c = b + kCommandBlock;
  const uint8_t phase = c[60], in_count = c[62], out_count = c[63], in_index = c[64], out_index = c[65];
  if (get<uint32_t>(b, kRemainderAt) >= kMasterHz || get<uint32_t>(c, 68) > kLongestBusy) return false;
  if (phase > kFailed) return false;
  // status_of shifts the flags into place, so a DRC of 2 would show up in bit 3.
  for (uint8_t flag : {b[kRegisterBlock + 67], b[kRegisterBlock + 69], b[kRegisterBlock + 72], c[36], c[66], c[96]})
    if (flag > 1) return false;
  // Keeps the indexes inside the input and output arrays.
  if (in_count > 7 || out_count > 4 || in_index > 2 * in_count || out_index > 2 * out_count) return false;
  if (phase == kInputs || phase == kOutputs) {
    int in = 0, out = 0;
    if (!dsp1_hle_command_shape(c[61], &in, &out)) return false;
    // The index must be short of the end here: write_input tests for the end by equality, so an
    // index starting there would step past it and never match.
    if (phase == kInputs && (in_count != in || out_count != out || in_index >= 2 * in_count)) return false;
    if (phase == kOutputs && (out_count != out || out_index >= 2 * out_count)) return false;
  }
  return true;
}

void unpack(Dsp1* d, const uint8_t* b) {
  for (int i = 0; i < 256; ++i) d->data_ram[i] = get<uint16_t>(b, 2 * i);
  d->drc = b[kRegisterBlock + 67];
  d->drs = b[kRegisterBlock + 69];
  d->rqm = b[kRegisterBlock + 72];
  d->remainder = get<uint32_t>(b, kRemainderAt);
  const uint8_t* c = b + kCommandBlock;
  memcpy(&d->engine, c, sizeof(d->engine));
  // Whatever the image holds in this field is not carried into the running engine.
  d->engine.reserved = 0;
  for (int i = 0; i < 7; ++i) d->inputs[i] = get<int16_t>(c, 38 + 2 * i);
  for (int i = 0; i < 4; ++i) d->outputs[i] = get<int16_t>(c, 52 + 2 * i);
  d->phase = c[60];
  d->command = c[61];
  d->input_count = c[62];
  d->output_count = c[63];
  d->input_index = c[64];
  d->output_index = c[65];
  d->written_during_output = c[66];
  d->refused_command = c[67];
  d->countdown = get<uint32_t>(c, 68);
  for (int i = 0; i < 7; ++i) d->saved_02[i] = get<int16_t>(c, 72 + 2 * i);
  d->last_access_clock = get<uint64_t>(c, 88);
  d->accessed = c[96];
}

}  // namespace

Dsp1* dsp1_create() {
  // The braces zero all members, including data RAM and the counters that power_on does not touch.
  Dsp1* d = new (std::nothrow) Dsp1{};
  if (!d) return nullptr;
  d->hle_active = 1;
  power_on(d);
  return d;
}

void dsp1_reset(Dsp1* dsp1) {
  if (dsp1) power_on(dsp1);
}

void dsp1_set_master_clock(Dsp1* dsp1, uint64_t master_clock) {
  if (dsp1) dsp1->position = master_clock;
}

void dsp1_destroy(Dsp1* dsp1) { delete dsp1; }

// Reports 0 whatever the path, but still powers the chip on again, so a command in progress is
// lost.
int dsp1_load_firmware(Dsp1* dsp1, const char* path) {
  (void)path;
  if (!dsp1) return 0;
  dsp1->firmware_loaded = 0;
  dsp1->hle_active = 1;
  fprintf(stderr, "[dsp1] implementation=%s (build-fixed)\n", dsp1_build_implementation());
  power_on(dsp1);
  fprintf(stderr, "[dsp1] firmware inputs ignored by HLE build; unverified commands stop execution.\n");
  return 0;
}

int dsp1_saveload(Dsp1* dsp1, RtlStateStream* stream) {
  if (!dsp1) return 1;
  if (!stream) return 0;
  const bool loading = !rtl_stream_saving(stream);
  uint8_t chunk[kDsp1ChunkBytes];
  if (loading && stream->peek) {
    // Refuse a bad chunk while the stream can still be looked at ahead, so
    // that a dry run over the image finds it before anything changes.
    uint8_t ahead[kDsp1ChunkBytes];
    // If the peek itself fails, nothing is refused yet; the check after the real read decides.
    if (stream->peek(stream, 0, ahead, sizeof(ahead)) && !chunk_valid(ahead)) {
      RtlStateStreamFail(stream);
      return 0;
    }
  }
  // Packed first: a stream that moves nothing leaves the chip as it was.
  pack(dsp1, chunk);
  rtl_sl(stream, chunk, sizeof(chunk));
  if (rtl_stream_failed(stream)) return 0;
  if (loading) {
    // Needed as well for streams without peek. The chip changes only in unpack, after all checks,
    // so a failed load leaves it as it was.
    if (!chunk_valid(chunk)) {
      RtlStateStreamFail(stream);
      return 0;
    }
    unpack(dsp1, chunk);
  }
  return 1;
}

int dsp1_saveload_clock(Dsp1* dsp1, RtlStateStream* stream) {
  if (!dsp1) return 1;
  if (!stream) return 0;
  uint8_t bytes[8];
  // Filled before the transfer, so saving has its value and loading replaces it. The position is
  // set only if the stream did not fail.
  put<uint64_t>(bytes, 0, dsp1->position);
  rtl_sl(stream, bytes, 8);
  if (rtl_stream_failed(stream)) return 0;
  if (!rtl_stream_saving(stream)) dsp1->position = get<uint64_t>(bytes, 0);
  return 1;
}

void dsp1_sync(Dsp1* dsp1, uint64_t master_clock) {
  if (!dsp1) return;
  // A clock that moves backwards only resets the position; a running countdown is kept.
  if (master_clock <= dsp1->position) {
    dsp1->position = master_clock;
    return;
  }
  // Whole seconds and the rest apart, so that no gap overflows the product.
  const uint64_t elapsed = master_clock - dsp1->position;
  const uint64_t n = (elapsed % kMasterHz) * kDspHz + dsp1->remainder;
  // For a gap of 100 and no remainder, n is 760000000, which gives 35 cycles and leaves 8295480
  // for the next call.
  const uint64_t cycles = elapsed / kMasterHz * kDspHz + n / kMasterHz;
  dsp1->remainder = uint32_t(n % kMasterHz);
  dsp1->position = master_clock;
  // The fraction above is kept up even when nothing is counting. Returning here also keeps a
  // stopped chip busy.
  if (!dsp1->countdown) return;
  if (cycles >= dsp1->countdown) {
    dsp1->countdown = 0;
    dsp1->rqm = 1;
  } else {
    dsp1->countdown -= uint32_t(cycles);
  }
}


uint64_t dsp1_master_clock(const Dsp1* dsp1) { return dsp1 ? dsp1->position : 0; }

uint8_t dsp1_read(Dsp1* dsp1, uint8_t reg) {
  if (!dsp1) return 0;
  dsp1->host_reads++;
  // Reading the status has no effect on the protocol and is not logged, so the host can poll it
  // freely.
  if (reg & 1) return status_of(dsp1);
  // Must come before the RQM test: if it ends a short wait, this same read already gets its byte.
  data_access(dsp1);
  uint8_t value = 0;
  // While the chip is busy or has no output, the read returns 0 and uses up nothing.
  if (dsp1->phase == kOutputs && dsp1->rqm) {
    const uint16_t word = uint16_t(dsp1->outputs[dsp1->output_index >> 1]);
    value = (dsp1->output_index & 1) ? uint8_t(word >> 8) : uint8_t(word);
    advance_output(dsp1);
  }
  // Logged after the byte is taken, so the entry shows the state that follows; dsp1_write logs
  // before the byte acts.
  log_access(dsp1, value, false);
  return value;
}

void dsp1_write(Dsp1* dsp1, uint8_t reg, uint8_t value) {
  if (!dsp1 || (reg & 1)) return;
  dsp1->host_writes++;
  data_access(dsp1);
  log_access(dsp1, value, true);
  // RQM is not tested, so a byte written while the chip is busy is still taken.
  switch (dsp1->phase) {
    case kIdle:
      write_command(dsp1, value);
      break;
    case kInputs:
      write_input(dsp1, value);
      break;
    case kOutputs:
      // Set before advancing, because the last byte leads to finish_output, which reads this to
      // decide whether $0A goes on.
      dsp1->written_during_output = 1;
      advance_output(dsp1);
      break;
    default:  // stopped until a reset or a load
      break;
  }
}

uint8_t dsp1_read_data_ram(const Dsp1* dsp1, uint16_t address) {
  if (!dsp1) return 0;
  // Addresses wrap at 512 bytes and even ones name the low byte, so 0x201 reads the high byte of
  // word 0.
  const uint16_t word = dsp1->data_ram[(address & 0x1FF) >> 1];
  return (address & 1) ? uint8_t(word >> 8) : uint8_t(word);
}

void dsp1_write_data_ram(Dsp1* dsp1, uint16_t address, uint8_t value) {
  if (!dsp1) return;
  uint16_t& word = dsp1->data_ram[(address >> 1) & 0xFF];
  word = (address & 1) ? uint16_t((word & 0x00FF) | value << 8) : uint16_t((word & 0xFF00) | value);
}

uint32_t dsp1_firmware_loaded(const Dsp1* dsp1) { return dsp1 ? dsp1->firmware_loaded : 0; }
uint32_t dsp1_hle_active(const Dsp1* dsp1) { return dsp1 ? dsp1->hle_active : 0; }
bool dsp1_hle_failed(const Dsp1* dsp1) { return dsp1 && dsp1->phase == kFailed; }
// Check dsp1_hle_failed first: 0 is returned without a failure too, and is also a command value.
uint8_t dsp1_hle_failed_command(const Dsp1* dsp1) { return dsp1 ? dsp1->refused_command : 0; }
uint64_t dsp1_instructions_executed(const Dsp1* dsp1) { return 0; }
uint64_t dsp1_host_reads(const Dsp1* dsp1) { return dsp1 ? dsp1->host_reads : 0; }
uint64_t dsp1_host_writes(const Dsp1* dsp1) { return dsp1 ? dsp1->host_writes : 0; }
uint64_t dsp1_command_count(const Dsp1* dsp1, uint8_t command) { return dsp1 ? dsp1->command_counts[command] : 0; }
uint32_t dsp1_busy_cycles(const Dsp1* dsp1) { return dsp1 ? dsp1->countdown : 0; }

const char* dsp1_build_implementation() { return "HLE"; }

uint64_t dsp1_unsupported_count(uint8_t command) { return s_unsupported[command]; }

void dsp1_report_unsupported(FILE* file) {
  if (!file) return;
  unsigned long long total = 0;
  for (uint64_t n : s_unsupported) total += n;
  fprintf(file, "{\"varlune_dsp1\":{\"compiled_backend\":\"%s\",\"unsupported_commands\":%llu,\"by_opcode\":{",
          dsp1_build_implementation(), total);
  const char* separator = "";
  for (int c = 0; c < 256; ++c) {
    if (!s_unsupported[c]) continue;
    fprintf(file, "%s\"%02x\":%llu", separator, c, (unsigned long long)s_unsupported[c]);
    // Set after the first entry, so commas stand only between entries and the JSON stays valid.
    separator = ",";
  }
  fprintf(file, "},\"scope\":\"physical command refusals; all instances and speculative work\"}}\n");
}
