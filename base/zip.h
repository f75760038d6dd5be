// ZIP archives of mod packages: listing with every refusal decided before
// anything touches the disk, and extraction with our own inflater, which
// never reads outside an entry's data nor writes past its declared size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::mods {

struct ZipEntry {
  std::string name;     // backslashes turned into slashes; a folder keeps its trailing slash
  uint16_t method = 0;  // 0 stored, 8 deflate
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool directory = false;
};

// Lists the central directory of the whole archive `bytes` into `entries`
// (pass an empty list; on failure it holds a prefix to throw away).
bool parse_zip(std::string_view bytes, std::vector<ZipEntry>& entries, std::string* error = nullptr);

// Whether a relative archive path may be written below a target folder on
// any system: no root, drive, "..", reserved device name or forbidden byte.
bool safe_archive_name(std::string_view name);

// Writes the listed entries below `target` (created with its parents). Names
// are trusted as listed; each file's size and CRC-32 are checked before it
// is written. Stops at the first failure, leaving what was written.
bool extract_zip(std::string_view bytes, const std::vector<ZipEntry>& entries, const std::filesystem::path& target,
                 std::string* error = nullptr);

// One canonical Huffman code: `counts[L]` symbols of length L, `symbols`
// ordered by length, then value. `fast` decodes codes of up to kFastBits
// bits in one look-up (bit-reversed index; 0 means take the slow walk).
struct DeflateHuffman {
  static constexpr int kFastBits = 10;
  uint16_t counts[16] = {};
  std::vector<uint16_t> symbols;
  uint32_t fast[1u << kFastBits] = {};  // symbol << 4 | length
};

// False for a length above 15, no code at all, or an over-subscribed set;
// incomplete sets are usable.
bool build_huffman(const uint8_t* lengths, size_t count, DeflateHuffman& table);

// Decodes the raw deflate stream `in` into `out`, at most `limit` bytes;
// `*produced` gets the count. False on any malformed stream, a bit needed past
// the input, or output that would pass the limit.
bool inflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t limit, size_t* produced);

}  // namespace ostrel::mods

// The CRC-32 of ZIP (reflected, 0xFFFFFFFF in and out); 0 for no data.
extern "C" uint32_t omod_crc32_compute(const uint8_t* data, uint64_t length);
