/*
 * Builds a blank memory card in memory and hands it in one piece to a file create that refuses an
 * existing path. The whole image is filled with the erased byte first and block 0 is laid over it,
 * so blocks 1 to 15 need no step of their own.
 */
#include "launcher/model/cards/memcard_image.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/atomic_file.h"

namespace {

constexpr size_t kFrameSize = 128;
constexpr size_t kBlockFrames = 64;
constexpr uint8_t kErased = 0xFF;
constexpr uint8_t kFreeBlock = 0xA0;
constexpr int kFirstDirectoryFrame = 1;
constexpr int kFirstBrokenSectorFrame = 16;
constexpr int kFirstUnusedFrame = 36;
constexpr int kHeaderCopyFrame = 63;

uint8_t* frame(uint8_t* image, int n) { return image + size_t(n) * kFrameSize; }

// Byte 127 of a frame holds the exclusive-or of the bytes before it.
void seal(uint8_t* f) {
  uint8_t x = 0;
  for (size_t i = 0; i + 1 < kFrameSize; ++i) x ^= f[i];
  f[kFrameSize - 1] = x;
}

// A directory or broken-sector entry that links to no further block.
void end_of_chain(uint8_t* f) {
  f[8] = 0xFF;
  f[9] = 0xFF;
}

void build_header_block(uint8_t* image) {
  uint8_t* header = frame(image, 0);
  memset(header, 0, kFrameSize);
  header[0] = 'M';
  header[1] = 'C';
  // Sealing follows the last write to a frame, or the checksum goes stale. Here it is 0x4D ^ 0x43
  // = 0x0E, as the other bytes are zero.
  seal(header);
  for (int n = kFirstDirectoryFrame; n < kFirstBrokenSectorFrame; ++n) {
    uint8_t* f = frame(image, n);
    memset(f, 0, kFrameSize);
    f[0] = kFreeBlock;
    end_of_chain(f);
    seal(f);
  }
  for (int n = kFirstBrokenSectorFrame; n < kFirstUnusedFrame; ++n) {
    uint8_t* f = frame(image, n);
    memset(f, 0, kFrameSize);
    memset(f, 0xFF, 4);  // no broken sector
    end_of_chain(f);
    seal(f);
  }
  // Frames 36 to 62 still hold the 0xFF fill. Zeroed, they need no seal, because the exclusive-or
  // of zeros is the zero already in byte 127.
  memset(frame(image, kFirstUnusedFrame), 0, size_t(kHeaderCopyFrame - kFirstUnusedFrame) * kFrameSize);
  memcpy(frame(image, kHeaderCopyFrame), header, kFrameSize);
}

static_assert(kMemcardImageSize == 16 * kBlockFrames * kFrameSize);

}  // namespace

int ostrelui_memcard_format_file(const char* path) {
  if (!path || !path[0]) return -1;
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kMemcardImageSize]);
  if (!image) return -1;
  memset(image.get(), kErased, kMemcardImageSize);
  build_header_block(image.get());
  return ostrel_file_create_exclusive(path, image.get(), kMemcardImageSize, 0600) ? 0 : -1;
}
