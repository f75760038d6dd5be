// An S-DD1 compressor for fixtures and benchmarks: runs the decoder's context
// model and probability estimation over the bits of the data and writes the
// Golomb codes the decoder reads back, so that decoding the result gives the
// data again.
//
//   std::vector<uint8_t> block = sdd1_encode(0x80, 0x10, tiles);  // 4 bpp, context kind 1
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sdd1_encoder_detail {

struct Evolution {
  uint8_t code, next_mps, next_lps;
};
inline constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
    {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
    {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
    {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
    {7, 24, 22}};

// The k code bits that tell a decoder "n MPS, then an LPS": the k-bit mirror
// of n, complemented.
inline unsigned run_code(unsigned k, unsigned n) {
  unsigned mirror = 0;
  for (unsigned i = 0; i < k; ++i)
    if (n >> i & 1) mirror |= 1u << (k - 1 - i);
  return ~mirror & ((1u << k) - 1);
}

class Encoder {
 public:
  Encoder(uint8_t plane_type, uint8_t ctx_info) : type_(plane_type), info_(ctx_info) {
    plane_ = type_ == 0x00 ? 1 : type_ == 0x40 ? 7 : type_ == 0x80 ? 3 : 0;
  }

  void bit(unsigned bit) {
    if (type_ == 0x00) {
      plane_ ^= 1;
    } else if (type_ == 0x40) {
      plane_ ^= 1;
      if (!(bit_number_ & 0x7F)) plane_ = (plane_ + 2) & 7;
    } else if (type_ == 0x80) {
      plane_ ^= 1;
      if (!(bit_number_ & 0x7F)) plane_ ^= 2;
    } else {
      plane_ = bit_number_ & 7;
    }
    const unsigned p = prev_[plane_];
    unsigned low;
    switch (info_) {
      case 0x00: low = (p & 0x1C0) >> 5 | (p & 1); break;
      case 0x10: low = (p & 0x180) >> 5 | (p & 1); break;
      case 0x20: low = (p & 0xC0) >> 5 | (p & 1); break;
      default: low = (p & 0x180) >> 5 | (p & 3); break;
    }
    const unsigned context = (plane_ & 1) << 4 | low;
    const unsigned state = ctx_state_[context], k = kEvolution[state].code;
    const unsigned raw = bit ^ ctx_mps_[context];

    Run& run = runs_[k];
    if (!run.open) {
      run = Run{true, 0, codes_.size()};
      codes_.push_back(Code{});
    }
    bool end = false;
    if (raw) {
      codes_[run.slot] = Code{true, 1u + k, 1u << k | run_code(k, run.mps)};
      end = true;
    } else if (++run.mps == 1u << k) {
      codes_[run.slot] = Code{true, 1, 0};
      end = true;
    }
    if (end) {
      run.open = false;
      if (raw) {
        if (state < 2) ctx_mps_[context] ^= 1;
        ctx_state_[context] = kEvolution[state].next_lps;
      } else {
        ctx_state_[context] = kEvolution[state].next_mps;
      }
    }
    prev_[plane_] = uint16_t(p << 1 | bit);
    ++bit_number_;
  }

  // The header and the codes in the order the decoder reads them; runs still
  // open become full runs.
  std::vector<uint8_t> finish() const {
    std::vector<uint8_t> out{uint8_t(type_ | info_)};
    unsigned at = 4;  // the header's low nibble holds the first code bits
    for (const Code& c : codes_) {
      const unsigned length = c.filled ? c.length : 1, value = c.filled ? c.value : 0;
      for (unsigned i = length; i-- > 0;) {
        if (at == 8) {
          out.push_back(0);
          at = 0;
        }
        if (value >> i & 1) out.back() |= uint8_t(0x80 >> at);
        ++at;
      }
    }
    out.push_back(0);
    return out;
  }

 private:
  struct Run {
    bool open = false;
    unsigned mps = 0;
    size_t slot = 0;
  };
  struct Code {
    bool filled = false;
    unsigned length = 0, value = 0;
  };
  uint8_t type_, info_;
  unsigned plane_;
  uint16_t bit_number_ = 0;
  uint16_t prev_[8] = {};
  uint8_t ctx_state_[32] = {}, ctx_mps_[32] = {};
  Run runs_[8];
  std::vector<Code> codes_;
};

}  // namespace sdd1_encoder_detail

// `plane_type` $00, $40, $80 or $C0 and `ctx_info` $00-$30 as in the header;
// 1 to 65,536 bytes of data.
inline std::vector<uint8_t> sdd1_encode(uint8_t plane_type, uint8_t ctx_info, const std::vector<uint8_t>& data) {
  if ((plane_type & 0x3F) || (ctx_info & 0xCF) || data.empty() || data.size() > 65536)
    throw std::logic_error("sdd1_encode: bad header or data size");
  sdd1_encoder_detail::Encoder e(plane_type, ctx_info);
  if (plane_type == 0xC0) {
    for (uint8_t byte : data)
      for (int b = 0; b < 8; ++b) e.bit(byte >> b & 1);
  } else {
    for (size_t i = 0; i < data.size(); i += 2) {
      const uint8_t a = data[i], b = i + 1 < data.size() ? data[i + 1] : 0;
      for (int shift = 7; shift >= 0; --shift) {
        e.bit(a >> shift & 1);
        e.bit(b >> shift & 1);
      }
    }
  }
  return e.finish();
}
