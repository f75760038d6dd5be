// New memory cards for the PlayStation-family consoles: a raw, formatted
// 128 KiB image of the standard card (16 blocks of 64 frames of 128 bytes;
// block 0 the header with every save block free, blocks 1-15 erased).
// The file is made new and private (0600); an existing file is never
// touched, and a failure leaves no file behind.
#pragma once
#include <cstddef>

constexpr size_t kMemcardImageSize = 131072;

// Writes a formatted image to a new file at the UTF-8 `path`: 0, or -1
// (null or empty path, something already there, any failed write).
int ostrelui_memcard_format_file(const char* path);
