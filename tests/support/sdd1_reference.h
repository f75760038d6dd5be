// The S-DD1 decoder as first built, bit by bit, kept for tests: the chip's
// decoder must give the same bytes and stop at the same input byte.
//
//   std::vector<uint8_t> out(n);
//   uint32_t end = sdd1_reference_decode(in.data(), in.size(), out.data(), n);
#pragma once
#include <cstddef>
#include <cstdint>

namespace sdd1_reference_detail {

struct Evolution {
  uint8_t code, next_mps, next_lps;
};
inline constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},   {1, 8, 6},
    {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13}, {3, 16, 14},
    {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22},
    {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},  {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18},
    {7, 24, 22}};

struct RunCountTable {
  uint8_t v[256];
  constexpr RunCountTable() : v() {
    for (int x = 1; x < 256; ++x) {
      int k = 7;
      while (!(x >> k)) --k;
      const int complement = ~x & ((1 << k) - 1);
      int mirror = 0;
      for (int i = 0; i < k; ++i)
        if (complement >> i & 1) mirror |= 1 << (k - 1 - i);
      v[x] = uint8_t(mirror);
    }
  }
};
inline constexpr RunCountTable kRunCount;

// Context bits taken from the plane's recent output, by header bits 5-4.
struct ContextMasks {
  uint16_t high, low;
};
inline constexpr ContextMasks kContextMasks[4] = {{0x1C0, 1}, {0x180, 1}, {0xC0, 1}, {0x180, 3}};

// Context state in one word: the evolution state in bits 0-5, its bit
// generator in bits 8-10, the MPS in bit 15. Next word after a run that ended
// in the MPS (raw 0) or the LPS (raw 1), with bit 15 set where the LPS also
// flips the MPS (states 0 and 1).
constexpr uint16_t context_word(int state) { return uint16_t(state | kEvolution[state].code << 8); }
struct Transitions {
  uint16_t next[33][2];
  constexpr Transitions() : next() {
    for (int s = 0; s < 33; ++s) {
      next[s][0] = context_word(kEvolution[s].next_mps);
      next[s][1] = uint16_t(context_word(kEvolution[s].next_lps) | (s < 2 ? 0x8000 : 0));
    }
  }
};
inline constexpr Transitions kTransitions;

// The input bits ahead, most significant first; bytes past the input read 0.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) { refill(); }
  unsigned peek8() const { return unsigned(window_ >> 56); }
  void skip(unsigned bits) {
    window_ <<= bits;
    avail_ -= int(bits);
    if (avail_ < 16) refill();
  }
  // The byte holding the next unread bit.
  uint32_t in_pos() const { return uint32_t((uint64_t(next_) * 8 - uint64_t(avail_)) >> 3); }

 private:
  void refill() {
    while (avail_ <= 56) {
      const uint8_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      window_ |= uint64_t(byte) << (56 - avail_);
      avail_ += 8;
    }
  }
  const uint8_t* data_;
  size_t size_;
  uint32_t next_ = 0;
  uint64_t window_ = 0;
  int avail_ = 0;
};

// One block. The eight bit generators live in one register, a byte each (the
// bits left in the run, LPS included, in bits 0-6; whether an LPS ends it in
// bit 7; 0 when no run is open).
class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : r_(data, size) {
    const uint8_t header = size ? data[0] : 0;
    plane_type_ = header & 0xC0;
    masks_ = kContextMasks[(header >> 4) & 3];
    r_.skip(4);  // the header's high nibble; its low nibble is already input
  }

  void run(uint8_t* out, uint32_t length) {
    if (plane_type_ == 0xC0) {
      unsigned p[8] = {};
      for (uint32_t i = 0; i < length; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) v |= bit(p[b], b) << b;
        out[i] = uint8_t(v);
      }
      return;
    }
    // Planes 0 and 1 first; types $40 and $80 move to the next pair of planes
    // every 128 bits (8 pairs of bytes).
    uint16_t saved[8] = {};
    unsigned pair = 0;
    unsigned even = 0, odd = 0;
    for (uint32_t i = 0; i < length; i += 2) {
      if (plane_type_ != 0x00 && i && !(i & 15)) {
        saved[2 * pair] = uint16_t(even);
        saved[2 * pair + 1] = uint16_t(odd);
        pair = plane_type_ == 0x40 ? (pair + 1) & 3 : pair ^ 1;
        even = saved[2 * pair];
        odd = saved[2 * pair + 1];
      }
      unsigned a = 0, b = 0;
      for (int shift = 7; shift >= 0; --shift) {
        a |= bit(even, 2 * pair) << shift;
        b |= bit(odd, 2 * pair + 1) << shift;
      }
      out[i] = uint8_t(a);
      if (i + 1 < length) out[i + 1] = uint8_t(b);
    }
  }

  uint32_t in_pos() const { return r_.in_pos(); }

 private:
  unsigned bit(unsigned& prev, unsigned plane) {
    const unsigned context = (plane & 1) << 4 | (prev & masks_.high) >> 5 | (prev & masks_.low);
    const unsigned ctx = ctx_[context];
    const unsigned state = ctx & 0x3F, mps = ctx >> 15, k = (ctx >> 8) & 7;
    const unsigned shift = 8 * k;
    const unsigned generator = unsigned(generators_ >> shift) & 0xFF;
    unsigned left = generator & 0x7F, lps = generator >> 7;
    if (left >= 2) {
      generators_ -= uint64_t(1) << shift;
      prev = prev << 1 | mps;
      return mps;
    }
    // A run opens when the last one is used up: Golomb code of length k, 0
    // for a full run of 2^k MPS, 1 and k more bits for a shorter run that an
    // LPS ends.
    const unsigned start = left == 0;
    const unsigned codeword = r_.peek8();
    const unsigned escape = codeword >> 7, escape_mask = 0u - escape, start_mask = 0u - start;
    const unsigned full = 1u << k, mps_run = full ^ ((kRunCount.v[codeword >> (k ^ 7)] ^ full) & escape_mask);
    left |= (mps_run + escape) & start_mask;
    lps = (lps & ~start_mask) | (escape & start_mask);
    r_.skip((1 + (k & escape_mask)) & start_mask);
    // This bit: the run's last one ends it, and is the LPS if it has one.
    const unsigned end_of_run = left == 1;
    const unsigned raw = end_of_run & lps;
    const unsigned after = (lps << 7 | (left - 1)) & (end_of_run - 1);
    generators_ += (uint64_t(after) - generator) << shift;
    const unsigned next = kTransitions.next[state][raw] ^ (ctx & 0x8000);
    ctx_[context] = uint16_t(ctx ^ ((next ^ ctx) & (0u - end_of_run)));
    const unsigned bit = raw ^ mps;
    prev = prev << 1 | bit;
    return bit;
  }

  BitReader r_;
  uint8_t plane_type_;
  ContextMasks masks_;
  uint64_t generators_ = 0;
  uint16_t ctx_[32] = {};
};

}  // namespace sdd1_reference_detail

// Decodes `length` bytes (1 to 65,536) from `size` bytes of input (bytes past
// them read 0); returns the input position after the block.
inline uint32_t sdd1_reference_decode(const uint8_t* in, size_t size, uint8_t* out, uint32_t length) {
  sdd1_reference_detail::Decoder d(in, size);
  d.run(out, length);
  return d.in_pos();
}
