// CSV trace writer: the producer copies rows of text into a power-of-two
// ring and never waits; a writer thread per trace drains them into numbered
// segment files "<stem>-001.csv", ..., each starting with the header, and
// keeps only the newest few. The first overflow, oversized row or file error
// ends the trace; the rows queued before it still reach the file.
#pragma once
#include <cstddef>
#include <cstdint>

struct OstrelTraceOptions {
  uint64_t size;                 // 88
  uint64_t ring_bytes;           // power of two, 8..1 GiB
  uint64_t largest_row;          // 1..ring_bytes - 5
  uint64_t stream_buffer_bytes;  // 1..1 MiB
  uint64_t segment_bytes;        // a new segment starts once this many bytes are in one
  uint32_t segments_kept;
  uint32_t idle_sleep_ms;
  uint32_t flush_interval_ms;
  void* user;
  // Run on the writer thread; null: the steady clock, a plain sleep, nothing.
  uint64_t (*clock)(void* user);
  void (*sleep)(void* user, uint32_t ms);
  void (*start)(void* user);  // after segment 1 is open
};
static_assert(sizeof(OstrelTraceOptions) == 88);

class OstrelTraceWriter;

// Zero-fills and sets the defaults (4 MiB ring, 8 KiB rows, 64 KiB stream
// buffer, 2 ms idle sleep, 1 s flush interval); returns `options`.
OstrelTraceOptions* ostrel_trace_options(OstrelTraceOptions* options, uint64_t segment_bytes,
                                         uint32_t segments_kept);
// Null for a missing argument, a stem of 2,048 characters or more, options
// that break their rules, or no memory or thread.
OstrelTraceWriter* ostrel_trace_open(const char* path_stem, const char* header, const OstrelTraceOptions* options);
// 1 when queued, 0 when refused.
int ostrel_trace_write(OstrelTraceWriter* writer, const void* row, size_t length);
uint64_t ostrel_trace_free_bytes(const OstrelTraceWriter* writer);
const char* ostrel_trace_error(const OstrelTraceWriter* writer);
// Writes every queued row, frees the writer; the failure message or null.
const char* ostrel_trace_close(OstrelTraceWriter* writer);
