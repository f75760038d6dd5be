// One stream type moves every component's state; the same call saves or loads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct RtlStateStream;
using RtlStateStreamFn = void (*)(RtlStateStream* stream, void* data, size_t length);
using RtlStateStreamPeek = bool (*)(RtlStateStream* stream, uint64_t offset, void* dst, size_t length);

// Memory form. The file form (RtlFileStateStream) shares the first two fields
// and is told apart by its `fn`.
struct RtlStateStream {
  RtlStateStreamFn fn;
  RtlStateStreamPeek peek;  // null on save streams
  uint8_t* base;            // null on a counting stream
  uint64_t capacity;
  uint64_t position;
  uint8_t saving;
  uint8_t failed;
  const void* watch_data;
  uint64_t watch_length;
  uint64_t* watch_offset;
};

struct RtlFileStateStream {
  RtlStateStreamFn fn;
  RtlStateStreamPeek peek;  // always null
  FILE* file;
  uint8_t saving;
  uint8_t failed;
};

void memory_sli_func(RtlStateStream* stream, void* data, size_t length);
bool memory_sli_peek(RtlStateStream* stream, uint64_t offset, void* dst, size_t length);
void file_sli_func(RtlStateStream* stream, void* data, size_t length);

// Memory stream over `base` (null: a save stream only counts).
RtlStateStream rtl_memory_stream(uint8_t* base, uint64_t capacity, bool saving, uint64_t position = 0);
RtlFileStateStream rtl_file_stream(FILE* file, bool saving);

inline void rtl_sl(RtlStateStream* s, void* data, size_t length) { s->fn(s, data, length); }
inline bool rtl_stream_saving(const RtlStateStream* s) {
  return s->fn == file_sli_func ? reinterpret_cast<const RtlFileStateStream*>(s)->saving : s->saving;
}
inline bool rtl_stream_failed(const RtlStateStream* s) {
  return s->fn == file_sli_func ? reinterpret_cast<const RtlFileStateStream*>(s)->failed : s->failed;
}
// False for a stream that only proves the bytes are there (the dry run of a
// snapshot load): a load whose effects go beyond the bytes it reads must then
// leave everything as it was.
inline bool rtl_stream_moves_data(const RtlStateStream* s) {
  return s->fn == memory_sli_func || s->fn == file_sli_func;
}

void RtlStateStreamFail(RtlStateStream* stream);
int64_t RtlStateBytesRemaining(RtlStateStream* stream);
