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

// `length` zero bytes into a save stream; memory streams set them in place.
// A load stream is failed: it has no zeros to give.
void rtl_sl_zeros(RtlStateStream* stream, size_t length);
// The next `length` bytes of a memory load stream, read in place: the stream
// moves past them. Null, with nothing moved, for any other stream or when the
// bytes are not all there; the caller then takes the copying route.
const uint8_t* rtl_stream_load_view(RtlStateStream* stream, size_t length);

void RtlStateStreamFail(RtlStateStream* stream);
int64_t RtlStateBytesRemaining(RtlStateStream* stream);
