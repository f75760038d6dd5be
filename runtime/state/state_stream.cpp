/*
 * Implements the transfers behind the state streams: memory, counting and file. Each component
 * hands its data to the stream's function, which copies in the direction fixed at creation and
 * advances the position. Failure is sticky: after the first failed transfer later ones do nothing,
 * so callers can check once at the end.
 */
#include "runtime/state/state_stream.h"

#include <cstring>

void memory_sli_func(RtlStateStream* s, void* data, size_t length) {
  if (s->failed) return;
  uint64_t end = s->position + length;
  if (end < s->position) { s->failed = 1; return; }
  // Without a base a save stream only counts and a load stream fails, having nothing to read from.
  if (s->base) {
    if (end > s->capacity) { s->failed = 1; return; }
    if (length) {
      if (s->saving) memcpy(s->base + s->position, data, length);
      else memcpy(data, s->base + s->position, length);
    }
  } else if (!s->saving) {
    s->failed = 1;
    return;
  }
  // Both address and length must match, so a transfer of just part of the watched block is not
  // recorded.
  if (s->watch_offset && data == s->watch_data && length == s->watch_length)
    *s->watch_offset = s->position;
  s->position = end;
}

bool memory_sli_peek(RtlStateStream* s, uint64_t offset, void* dst, size_t length) {
  if (s->saving || s->failed || !s->base) return false;
  if (s->position > s->capacity) return false;
  // Comparing against what is left avoids sums that could wrap. With 10 bytes left, offset 4 and
  // length 8 are refused because only 6 remain.
  uint64_t left = s->capacity - s->position;
  if (offset > left || length > left - offset) return false;
  memcpy(dst, s->base + s->position + offset, length);
  return true;
}

void file_sli_func(RtlStateStream* stream, void* data, size_t length) {
  auto* s = reinterpret_cast<RtlFileStateStream*>(stream);
  if (s->failed) return;
  size_t moved = s->saving ? fwrite(data, 1, length, s->file) : fread(data, 1, length, s->file);
  if (moved != length) s->failed = 1;
}

RtlStateStream rtl_memory_stream(uint8_t* base, uint64_t capacity, bool saving, uint64_t position) {
  RtlStateStream s{};
  s.fn = memory_sli_func;
  s.peek = saving ? nullptr : memory_sli_peek;
  s.base = base;
  s.capacity = capacity;
  s.position = position;
  s.saving = saving ? 1 : 0;
  return s;
}

RtlFileStateStream rtl_file_stream(FILE* file, bool saving) {
  RtlFileStateStream s{};
  s.fn = file_sli_func;
  s.file = file;
  s.saving = saving ? 1 : 0;
  return s;
}

void rtl_sl_zeros(RtlStateStream* s, size_t length) {
  if (!rtl_stream_saving(s)) {
    RtlStateStreamFail(s);
    return;
  }
  if (s->fn == memory_sli_func) {
    if (s->failed) return;
    uint64_t end = s->position + length;
    if (end < s->position || (s->base && end > s->capacity)) {
      s->failed = 1;
      return;
    }
    if (s->base && length) memset(s->base + s->position, 0, length);
    s->position = end;
    return;
  }
  static uint8_t zeros[16384];  // only ever read: the stream saves
  // Other streams get the zeros in pieces: 40000 bytes go out as 16384, 16384 and 7232.
  for (size_t n; length; length -= n) {
    n = length < sizeof(zeros) ? length : sizeof(zeros);
    rtl_sl(s, zeros, n);
  }
}

const uint8_t* rtl_stream_load_view(RtlStateStream* s, size_t length) {
  // The dry run uses a different function, so it gets null here and takes the copying route. The
  // returned pointer lies inside the stream's own buffer and lives only as long as that does.
  if (s->fn != memory_sli_func || s->saving || s->failed || !s->base) return nullptr;
  if (s->position > s->capacity || length > s->capacity - s->position) return nullptr;
  const uint8_t* p = s->base + s->position;
  s->position += length;
  return p;
}

void RtlStateStreamFail(RtlStateStream* stream) {
  if (!stream) return;
  // The two forms keep the flag at different offsets, so the form must be known before it is set.
  if (stream->fn == file_sli_func) reinterpret_cast<RtlFileStateStream*>(stream)->failed = 1;
  else stream->failed = 1;
}

int64_t RtlStateBytesRemaining(RtlStateStream* stream) {
  if (!stream || rtl_stream_failed(stream) || rtl_stream_saving(stream)) return -1;
  if (stream->fn == file_sli_func) {
    FILE* f = reinterpret_cast<RtlFileStateStream*>(stream)->file;
    long here = ftell(f);
    // Measuring moves the file position to the end, so it is put back before returning.
    if (here < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
    long end = ftell(f);
    if (fseek(f, here, SEEK_SET) != 0 || end < 0) return -1;
    return end - here;
  }
  if (stream->position > stream->capacity) return -1;
  return int64_t(stream->capacity - stream->position);
}
