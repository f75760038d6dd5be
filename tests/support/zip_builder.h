// ZIP archives built in tests, with every field open to tampering, and raw
// deflate streams made by zlib.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_builder {

inline uint32_t crc(const std::string& data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// Raw deflate (no zlib header) of `data` at `level` with `strategy`.
inline std::string deflate_raw(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
  std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Entry {
  std::string name;
  std::string payload;  // as stored in the archive (compressed for method 8)
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t uncompressed = 0;
  uint32_t attributes = 0;
  uint16_t made_by = 20;  // high byte: the system whose attributes these are (3: Unix, mode << 16)
  std::string local_extra;
  uint32_t local_signature = 0x04034B50u;
};

inline Entry stored(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.payload = data;
  e.crc = crc(data);
  e.compressed = e.uncompressed = uint32_t(data.size());
  return e;
}

// A file or link with Unix mode bits, as a Unix zip tool writes it.
inline Entry unix_entry(const std::string& name, const std::string& data, uint32_t mode) {
  Entry e = stored(name, data);
  e.made_by = 0x0314;
  e.attributes = mode << 16;
  return e;
}

inline Entry deflated(const std::string& name, const std::string& data, int level = 6,
                      int strategy = Z_DEFAULT_STRATEGY) {
  Entry e = stored(name, data);
  e.method = 8;
  e.payload = deflate_raw(data, level, strategy);
  e.compressed = uint32_t(e.payload.size());
  return e;
}

inline void put16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Archive {
  std::vector<Entry> entries;
  // Overrides of the end record; -1 keeps the true value.
  int64_t declared_count = -1;
  int64_t declared_dir_size = -1;
  int64_t declared_dir_offset = -1;
  std::string trailer;  // bytes after the end record

  std::string bytes() const {
    std::string out;
    std::vector<uint32_t> offsets;
    for (const Entry& e : entries) {
      offsets.push_back(uint32_t(out.size()));
      put32(out, e.local_signature);
      put16(out, 20);
      put16(out, e.flags);
      put16(out, e.method);
      put32(out, 0);
      put32(out, e.crc);
      put32(out, e.compressed);
      put32(out, e.uncompressed);
      put16(out, uint32_t(e.name.size()));
      put16(out, uint32_t(e.local_extra.size()));
      out += e.name + e.local_extra + e.payload;
    }
    const uint32_t dir_offset = uint32_t(out.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      put32(out, 0x02014B50u);
      put16(out, e.made_by);
      put16(out, 20);
      put16(out, e.flags);
      put16(out, e.method);
      put32(out, 0);
      put32(out, e.crc);
      put32(out, e.compressed);
      put32(out, e.uncompressed);
      put16(out, uint32_t(e.name.size()));
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put32(out, e.attributes);
      put32(out, offsets[i]);
      out += e.name;
    }
    const uint32_t dir_size = uint32_t(out.size()) - dir_offset;
    put32(out, 0x06054B50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(declared_count >= 0 ? declared_count : int64_t(entries.size())));
    put32(out, uint32_t(declared_dir_size >= 0 ? declared_dir_size : dir_size));
    put32(out, uint32_t(declared_dir_offset >= 0 ? declared_dir_offset : dir_offset));
    put16(out, uint32_t(trailer.size() > 0xFFFF ? 0xFFFF : trailer.size()));
    return out + trailer;
  }
};

}  // namespace zip_builder
