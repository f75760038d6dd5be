#include "chips/sdd1/sdd1.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/machine/dma.h"

namespace {

constexpr uint32_t kNoOffset = 0xFFFFFFFF;
constexpr uint32_t kMaxBlock = 65536;

struct Channel {
  uint8_t active;
  uint32_t src;
  uint32_t cur;
  uint32_t remaining;
  uint8_t ready;
  uint8_t* buffer;
  uint32_t buffer_size;
  uint32_t pos;
};

struct CpuSlot {
  uint32_t address;
  uint16_t length;
  uint8_t state;  // 0 idle, 1 armed
  uint8_t* buffer;
  uint32_t buffer_size;
  uint32_t pos;
};

}  // namespace

struct Sdd1 {
  uint8_t r4800;
  uint8_t r4801;
  uint8_t bank[4];
  uint8_t* rom;
  uint32_t rom_size;
  Channel channel[8];
  CpuSlot cpu_slot[8];
  const Dma* dma;
};

namespace {

// ---------------------------------------------------------------------------
// Diagnostics

bool mmc_map_enabled() {
  static const bool on = [] {
    const char* v = getenv("VARLUNE_MMC_MAP");
    return v && v[0] && v[0] != '0';
  }();
  return on;
}

// Lines or blocks each kind of debug output may still print.
struct DebugBudget {
  int write = 30, channel_write = 30, dma_block = 10, cpu_read = 20, cpu_block = 10, mmc_read = 50, test_block = 10;
};
DebugBudget s_budget;

bool register_decoder_available() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool on = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return on;
#else
  return false;
#endif
}
// Whether blocks go through the register decoder (tests turn it off to check
// the portable one).
bool s_register_decoder = register_decoder_available();

void print_first16(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count && i < 16; ++i) fprintf(stderr, "%02X ", bytes[i]);
  fputc('\n', stderr);
}

// ---------------------------------------------------------------------------
// Decoder

struct Evolution {
  uint8_t code, next_mps, next_lps;
};
constexpr Evolution kEvolution[33] = {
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
constexpr RunCountTable kRunCount;

uint32_t map_offset(const Sdd1* s, uint32_t address24) {
  return ((uint32_t(s->bank[(address24 >> 20) & 3]) << 20) & 0xFFFFFF) | (address24 & 0xFFFFF);
}

struct MemoryInput {
  const uint8_t* data;
  size_t size;
  uint8_t at(uint32_t pos) const { return pos < size ? data[pos] : 0; }
};

// Input addresses count up from the block's 24-bit address through the banks.
struct RomInput {
  const Sdd1* s;
  uint8_t at(uint32_t address) const {
    const uint32_t offset = map_offset(s, address & 0xFFFFFF);
    return offset < s->rom_size ? s->rom[offset] : 0;
  }
};

// Context bits taken from the plane's recent output, by header bits 5-4.
struct ContextMasks {
  uint16_t high, low;
};
constexpr ContextMasks kContextMasks[4] = {{0x1C0, 1}, {0x180, 1}, {0xC0, 1}, {0x180, 3}};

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
constexpr Transitions kTransitions;

// The input bits ahead, most significant first, in a 64-bit window.
template <class Input>
class BitReader {
 public:
  BitReader(const Input& in, uint32_t start) : in_(in), start_(start), next_(start) { refill(); }
  unsigned peek8() const { return unsigned(window_ >> 56); }
  void skip(unsigned bits) {
    window_ <<= bits;
    avail_ -= int(bits);
    if (avail_ < 16) refill();
  }
  // The byte holding the next unread bit, and the bits of it already read.
  uint32_t in_pos() const { return start_ + uint32_t(consumed() >> 3); }
  unsigned bit_count() const { return unsigned(consumed() & 7); }
  uint8_t byte_at(uint32_t pos) const { return in_.at(pos); }

 private:
  void refill() {
    while (avail_ <= 56) {
      window_ |= uint64_t(in_.at(next_++)) << (56 - avail_);
      avail_ += 8;
    }
  }
  // Bits read since the block's first byte.
  uint64_t consumed() const { return uint64_t(next_ - start_) * 8 - uint64_t(avail_); }

  Input in_;
  uint32_t start_;
  uint32_t next_;
  uint64_t window_ = 0;
  int avail_ = 0;
};

// One block, traced bit by bit for the debug switch. The eight bit
// generators live in one register, a byte each (the bits left in the run, LPS
// included, in bits 0-6; whether an LPS ends it in bit 7; 0 when no run is
// open). A run of 2^k MPS fits because its first bit is taken as the run
// opens.
template <class Input, uint8_t kPlaneType>
class TracedDecoder {
 public:
  TracedDecoder(const Input& in, uint32_t start, uint8_t ctx_info) : r_(in, start), ctx_info_(ctx_info) {
    masks_ = kContextMasks[ctx_info >> 4];
    r_.skip(4);  // the header's high nibble; its low nibble is already input
  }

  // Output logic: bytes in pairs of interleaved planes, or (type $C0) each
  // byte from eight bits, the first into bit 0.
  void run(uint8_t* out, uint32_t length) {
    if constexpr (kPlaneType == 0xC0) {
      unsigned p[8] = {};
      for (uint32_t i = 0; i < length; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) v |= bit(p[b], b) << b;
        out[i] = uint8_t(v);
      }
    } else {
      // Planes 0 and 1 first; types $40 and $80 move to the next pair of
      // planes every 128 bits (8 pairs of bytes).
      uint16_t saved[8] = {};
      unsigned pair = 0;
      unsigned even = 0, odd = 0;
      for (uint32_t i = 0; i < length; i += 2) {
        if (kPlaneType != 0x00 && i && !(i & 15)) {
          saved[2 * pair] = uint16_t(even);
          saved[2 * pair + 1] = uint16_t(odd);
          pair = kPlaneType == 0x40 ? (pair + 1) & 3 : pair ^ 1;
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
  }

  uint32_t in_pos() const { return r_.in_pos(); }

 private:
  // One decoded bit of `plane`, whose recent bits are `prev`.
  unsigned bit(unsigned& prev, unsigned plane) {
    const unsigned context = (plane & 1) << 4 | (prev & masks_.high) >> 5 | (prev & masks_.low);

    // Probability estimation picks the bit generator.
    const unsigned ctx = ctx_[context];
    const unsigned state = ctx & 0x3F, mps = ctx >> 15, k = (ctx >> 8) & 7;

    // Bit generator k: the bits left in its run, the last one an LPS when
    // the run's code said so.
    const unsigned shift = 8 * k;
    const unsigned generator = unsigned(generators_ >> shift) & 0xFF;
    unsigned left = generator & 0x7F, lps = generator >> 7;
    const unsigned start = left == 0;
    fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n", k,
            left - lps, lps, start);
    // A run opens when the last one is used up: Golomb code of length k, 0
    // for a full run of 2^k MPS, 1 and k more bits for a shorter run that an
    // LPS ends.
    const unsigned codeword = r_.peek8();
    const unsigned escape = codeword >> 7, escape_mask = 0u - escape, start_mask = 0u - start;
    const unsigned full = 1u << k, mps_run = full ^ ((kRunCount.v[codeword >> (k ^ 7)] ^ full) & escape_mask);
    if (start) trace_run(k, codeword, mps_run);
    left |= (mps_run + escape) & start_mask;
    lps = (lps & ~start_mask) | (escape & start_mask);
    r_.skip((1 + (k & escape_mask)) & start_mask);
    fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", k, left - lps, lps);

    // This bit: the run's last one ends it, and is the LPS if it has one.
    const unsigned end_of_run = left == 1;
    const unsigned raw = end_of_run & lps;
    const unsigned after = (lps << 7 | (left - 1)) & (end_of_run - 1);
    generators_ += (uint64_t(after) - generator) << shift;
    const unsigned next = kTransitions.next[state][raw] ^ (ctx & 0x8000);
    ctx_[context] = uint16_t(ctx ^ ((next ^ ctx) & (0u - end_of_run)));
    const unsigned bit = raw ^ mps;
    const unsigned m = (after & 0x7F) - (after >> 7), l = after >> 7;
    fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", k, m, l, raw);
    fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", k, m, l, raw, end_of_run);
    fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", context, state,
            k, mps, bit, end_of_run);
    fprintf(stderr,
            "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> "
            "bit=%u\n",
            kPlaneType, ctx_info_, bit_number_++ & 0xFFFF, plane, context, bit);
    prev = prev << 1 | bit;  // only its low 9 bits are looked at
    return bit;
  }

  void trace_run(unsigned k, unsigned codeword, unsigned run) const {
    const uint32_t pos = r_.in_pos();
    const unsigned bc = r_.bit_count();
    const uint8_t byte0 = r_.byte_at(pos);
    const unsigned partial = (byte0 << bc) & 0xFF;
    fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n", pos,
            byte0, bc, k, partial);
    if (codeword & 0x80) {
      fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", byte0,
              r_.byte_at(pos + 1), bc + 1 + k, k, codeword);
      fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", k, codeword,
              run, codeword >> (k ^ 7));
    } else {
      fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, bc + 1, k, partial);
      fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", k, partial, run);
    }
  }

  BitReader<Input> r_;
  uint8_t ctx_info_;
  ContextMasks masks_;
  uint64_t generators_ = 0;
  uint16_t ctx_[32] = {};
  unsigned bit_number_ = 0;
};

template <class Input, uint8_t kPlaneType>
uint32_t decode_traced(const Input& in, uint32_t start, uint8_t ctx_info, uint8_t* out, uint32_t length) {
  TracedDecoder<Input, kPlaneType> d(in, start, ctx_info);
  d.run(out, length);
  return d.in_pos();
}

// ---------------------------------------------------------------------------
// Fast decoder
//
// The same rules, shaped for speed. Where runs are long, most bits are an MPS
// inside a run that goes on after them, and take one test and a subtraction.
// Where runs are short, whether a bit opens or ends a run is as good as
// random, and a branch on it would be mispredicted about every other time:
// there each bit is decoded without branches. For the two-plane types, the
// input the last pair of bytes read picks the way for the next; type $C0's
// runs are short enough that every bit goes without branches.

// A context's state (evolution state and MPS) as a record: where its bit
// generator sits in the generator word, and the records it moves to when a
// run ends. The word holds a byte per generator: the bits of its open run not
// yet taken (the LPS included) in bits 0-6, and in bit 7 whether an LPS ends
// the run; a count of 0 means no run is open.
struct StateRecord {
  uint64_t lane;       // 0xFF << 8k
  uint64_t count;      // 0x7F << 8k
  uint64_t one;        // 1 << 8k
  uint64_t lps;        // 0x80 << 8k
  uint64_t next[2];    // byte offsets of the records after a run that ends in the MPS, in the LPS
  uint32_t mps;
  uint32_t code_bits;  // k + 1: the bits a code with an escape takes
  uint32_t flip;       // an LPS flips the MPS (states 0 and 1)
  uint32_t unused;
};
static_assert(sizeof(StateRecord) == 64, "records are addressed by byte offset");

constexpr uint32_t record_offset(int state, int mps) { return uint32_t(state * 2 + mps) * sizeof(StateRecord); }

// The generator word of a run each generator would open here, by the next 8
// input bits (the first in bit 0), its first bit taken: for code length k, 0
// opens 2^k MPS; 1 and k bits, the first of them lowest, open n MPS and an
// LPS, n being those k bits complemented.
constexpr uint64_t opening(unsigned bits) {
  uint64_t v = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const unsigned escape = bits & 1, full = 1u << k;
    const unsigned run = escape ? (~bits >> 1 & (full - 1)) + 1 : full;
    v |= uint64_t((run - 1) | escape << 7) << (8 * k);
  }
  return v;
}

// The records and the openings in one block, so that one register reaches
// both.
struct DecoderTables {
  StateRecord records[66];
  uint64_t openings[256];
  constexpr DecoderTables() : records(), openings() {
    for (int s = 0; s < 33; ++s) {
      for (int m = 0; m < 2; ++m) {
        StateRecord& x = records[s * 2 + m];
        const int shift = 8 * kEvolution[s].code;
        x.lane = uint64_t(0xFF) << shift;
        x.count = uint64_t(0x7F) << shift;
        x.one = uint64_t(1) << shift;
        x.lps = uint64_t(0x80) << shift;
        x.next[0] = record_offset(kEvolution[s].next_mps, m);
        x.next[1] = record_offset(kEvolution[s].next_lps, m ^ (s < 2));
        x.mps = uint32_t(m);
        x.code_bits = uint32_t(kEvolution[s].code + 1);
        x.flip = s < 2;
        x.unused = 0;
      }
    }
    for (unsigned bits = 0; bits < 256; ++bits) openings[bits] = opening(bits);
  }
};
constexpr DecoderTables kTables;

struct BitReverse {
  uint8_t v[256];
  constexpr BitReverse() : v() {
    for (unsigned i = 0; i < 256; ++i)
      for (unsigned b = 0; b < 8; ++b)
        if (i >> b & 1) v[i] |= uint8_t(0x80 >> b);
  }
};
constexpr BitReverse kBitReverse;

// Bit b of a byte moved to bit 0 of byte b.
struct Spread {
  uint64_t v[256];
  constexpr Spread() : v() {
    for (unsigned x = 0; x < 256; ++x)
      for (unsigned b = 0; b < 8; ++b)
        if (x >> b & 1) v[x] |= uint64_t(1) << (8 * b);
  }
};
constexpr Spread kSpread;

// A $C0 byte's eight contexts, a byte per plane: bit b of the last byte
// (`last`, spread) and of the bytes before it (`history`, i - 2 in bits 0-7).
template <uint8_t kInfo>
inline uint64_t c0_contexts(uint64_t history, uint64_t last) {
  auto spread = [](unsigned x, int to) -> uint64_t { return kSpread.v[x] << to; };
  const unsigned h2 = unsigned(history) & 0xFF, h7 = unsigned(history >> 40) & 0xFF;
  const unsigned h8 = unsigned(history >> 48) & 0xFF, h9 = unsigned(history >> 56);
  uint64_t contexts = 0x1000100010001000ull | last;
  if constexpr (kInfo == 0x00) contexts |= spread(h7, 1) | spread(h8, 2) | spread(h9, 3);
  else if constexpr (kInfo == 0x10) contexts |= spread(h8, 2) | spread(h9, 3);
  else if constexpr (kInfo == 0x20) contexts |= spread(h7, 1) | spread(h8, 2);
  else contexts |= spread(h2, 1) | spread(h8, 2) | spread(h9, 3);
  return contexts;
}

// Whether each generator in `lanes` (its 1 bit) stays inside its run after
// `uses` bits (a count per generator) more.
inline bool c0_runs_go_on(uint64_t generators, uint64_t uses, uint64_t lanes) {
  const uint64_t high = 0x8080808080808080ull;
  const uint64_t left = ((generators & ~high) | high) - uses - lanes;
  return (left & lanes << 7) == lanes << 7;
}

// A plane's next context from its recent bits.
template <uint8_t kInfo>
constexpr unsigned plane_context(unsigned p) {
  if constexpr (kInfo == 0x00) return (p & 0x1C0) >> 5 | (p & 1);
  else if constexpr (kInfo == 0x10) return (p & 0x180) >> 5 | (p & 1);
  else if constexpr (kInfo == 0x20) return (p & 0xC0) >> 5 | (p & 1);
  else return (p & 0x180) >> 5 | (p & 3);
}

// Conditional moves for the choices the data makes at random.
template <class T>
inline T pick_if_zero(uint64_t a, uint64_t b, T if_zero, T otherwise) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm("test %2, %1\n\tcmovz %3, %0" : "+r"(otherwise) : "r"(a), "r"(b), "r"(if_zero) : "cc");
  return otherwise;
#else
  return (a & b) == 0 ? if_zero : otherwise;
#endif
}
template <class T>
inline T pick_if(unsigned condition, T if_set, T otherwise) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm("test %1, %1\n\tcmovnz %2, %0" : "+r"(otherwise) : "r"(condition), "r"(if_set) : "cc");
  return otherwise;
#else
  return condition ? if_set : otherwise;
#endif
}
template <class T>
inline T pick_if_odd(uint64_t a, T if_odd, T otherwise) {
#if defined(__GNUC__) && defined(__x86_64__)
  asm("test $1, %b1\n\tcmovnz %2, %0" : "+r"(otherwise) : "r"(a), "r"(if_odd) : "cc");
  return otherwise;
#else
  return (a & 1) ? if_odd : otherwise;
#endif
}

// After a pair of bytes that read this many input bits or more, the next one
// decodes branch-free from its first bit; after a quieter one, until its
// first run starts or ends.
constexpr unsigned kBusyInputBits = 2;

template <class Input, uint8_t kPlaneType, uint8_t kInfo>
uint32_t decode_fast(const Input& in, uint32_t start, uint8_t* out, uint32_t length) {
  // The input ahead, its next bit in bit 0; `used` counts the bits taken
  // since the block's first byte, the window holds them up to `filled`.
  uint32_t next = start;
  uint64_t window = 0;
  uint32_t used = 0, filled = 0;
  auto refill = [&]() {
    while (filled - used <= 56) {
      window |= uint64_t(kBitReverse.v[in.at(next++)]) << (filled - used);
      filled += 8;
    }
  };
  refill();
  window >>= 4;  // the header's high nibble; its low nibble is already input
  used = 4;

  uint64_t generators = 0;
  uint32_t mps_mask = 0;  // each context's MPS
  uint64_t ctx[32] = {};  // each context's record, as a byte offset
  const char* records = reinterpret_cast<const char*>(&kTables);
  auto record = [&](uint64_t offset) { return reinterpret_cast<const StateRecord*>(records + offset); };

  // One bit of `context`, without branches.
  auto decode_bit = [&](unsigned context) __attribute__((always_inline)) -> unsigned {
    const uint64_t offset = ctx[context];
    const StateRecord* r = record(offset);
    // When the generator has no run open, one opens, reading 1 bit, or k + 1
    // after an escape.
    const uint64_t opened = (generators & ~r->lane) + (kTables.openings[window & 0xFF] & r->lane);
    const unsigned code = pick_if_odd<unsigned>(window, r->code_bits, 1);
    const uint64_t g = pick_if_zero<uint64_t>(generators, r->count, opened, generators - r->one);
    const unsigned taken = pick_if_zero<unsigned>(generators, r->count, code, 0);
    window >>= taken;
    used += taken;
    generators = g;
    // The run's last bit ends it, and is the LPS if it has one.
    const unsigned raw = (g & r->lane) == r->lps;
    const uint64_t next = pick_if<uint64_t>(raw, r->next[1], r->next[0]);
    ctx[context] = pick_if_zero<uint64_t>(g, r->count, next, offset);
    if constexpr (kPlaneType != 0xC0) mps_mask ^= (raw & r->flip) << context;
    return r->mps ^ raw;
  };
  // Whether the next bit of `context` is an MPS inside a run that goes on
  // after it; if so, takes it.
  auto mps_inside_run = [&](unsigned context) __attribute__((always_inline)) -> bool {
    const StateRecord* r = record(ctx[context]);
    if ((generators & r->count) <= r->one) return false;
    generators -= r->one;
    return true;
  };
  auto mps_of = [&](unsigned context) { return (mps_mask >> context) & 1; };

  if constexpr (kPlaneType == 0xC0) {
    // Byte i's bit b is plane b. The contexts take the last byte straight
    // from its bits, not through the history.
    uint64_t last = 0;  // byte i - 1, spread
    unsigned last_byte = 0;
    uint64_t history = 0;  // bytes i - 2 to i - 9, i - 2 in bits 0-7
    for (uint32_t i = 0; i < length; ++i) {
      const unsigned h2 = unsigned(history) & 0xFF;
      const uint64_t contexts = c0_contexts<kInfo>(history, last);
      if (h2 == last_byte && history == h2 * 0x0101010101010101ull) {
        // The last 9 bytes alike: if this byte's contexts make that byte
        // again, the next ones have the same contexts, and repeat it while
        // every generator involved stays inside its run.
        uint64_t uses = 0, lanes = 0;
        unsigned byte = 0;
        for (unsigned b = 0; b < 8; ++b) {
          const StateRecord* r = record(ctx[unsigned(contexts >> (8 * b)) & 0xFF]);
          uses += r->one;
          lanes |= r->one;
          byte |= r->mps << b;
        }
        if (byte == last_byte) {
          const uint32_t from = i;
          while (i < length && c0_runs_go_on(generators, uses, lanes)) {
            generators -= uses;
            ++i;
          }
          memset(out + from, int(byte), i - from);
          if (i == length) break;
        }
      }
      // The runs here are too short for a quiet path to pay: every bit is
      // decoded without branches.
      uint64_t bits = 0;  // this byte, spread
#pragma GCC unroll 8
      for (unsigned b = 0; b < 8; ++b) {
        // Four bits take at most four codes of at most 8 bits each.
        if ((b & 3) == 0 && __builtin_expect(filled - used < 32, 0)) refill();
        const unsigned context = unsigned(contexts >> (8 * b)) & 0xFF;
#if defined(__GNUC__) && defined(__x86_64__)
        // decode_bit, with every value in a register (the compiler keeps
        // too few there).
        uint64_t off, t, g, n;
        unsigned taken;
        asm("mov %[slot], %[off]\n\t"
            "movzbl %b[W], %k[t]\n\t"
            "mov %c[openings](%[R],%[t],8), %[t]\n\t"
            "and %c[lane](%[R],%[off]), %[t]\n\t"
            "mov %c[lane](%[R],%[off]), %[g]\n\t"
            "not %[g]\n\t"
            "and %[G], %[g]\n\t"
            "add %[g], %[t]\n\t"  // the word with this generator's run opened
            "mov $1, %k[n]\n\t"
            "test $1, %b[W]\n\t"
            "cmovnz %c[code_bits](%[R],%[off]), %k[n]\n\t"  // the bits its code takes
            "mov %[G], %[g]\n\t"
            "sub %c[one](%[R],%[off]), %[g]\n\t"
            "xor %k[c], %k[c]\n\t"
            "test %[G], %c[count](%[R],%[off])\n\t"
            "cmovz %[t], %[g]\n\t"
            "cmovz %k[n], %k[c]\n\t"
            "shr %%cl, %[W]\n\t"
            "add %k[c], %[U]\n\t"
            "mov %[g], %[G]\n\t"
            "mov %[g], %[t]\n\t"
            "and %c[lane](%[R],%[off]), %[t]\n\t"
            "mov %c[next0](%[R],%[off]), %[n]\n\t"
            "cmp %c[lps](%[R],%[off]), %[t]\n\t"  // the run's last bit, an LPS
            "cmove %c[next1](%[R],%[off]), %[n]\n\t"
            "sete %b[t]\n\t"
            "movzbl %b[t], %k[t]\n\t"
            "test %[g], %c[count](%[R],%[off])\n\t"
            "cmovnz %[off], %[n]\n\t"  // the record stays while the run goes on
            "mov %[n], %[slot]\n\t"
            "xor %c[mps](%[R],%[off]), %k[t]"
            : [G] "+r"(generators), [W] "+r"(window), [U] "+r"(used), [slot] "+m"(ctx[context]),
              [off] "=&r"(off), [t] "=&r"(t), [g] "=&r"(g), [n] "=&r"(n), [c] "=&c"(taken)
            : [R] "r"(records), [openings] "i"(offsetof(DecoderTables, openings)),
              [lane] "i"(offsetof(StateRecord, lane)), [count] "i"(offsetof(StateRecord, count)),
              [one] "i"(offsetof(StateRecord, one)), [lps] "i"(offsetof(StateRecord, lps)),
              [next0] "i"(offsetof(StateRecord, next)), [next1] "i"(offsetof(StateRecord, next) + 8),
              [code_bits] "i"(offsetof(StateRecord, code_bits)),
              [mps] "i"(offsetof(StateRecord, mps))
            : "cc");
        bits |= t << (8 * b);
#else
        bits |= uint64_t(decode_bit(context)) << (8 * b);
#endif
      }
      const unsigned byte = unsigned((bits * 0x0102040810204080ull) >> 56);  // bit 8b to bit b
      out[i] = uint8_t(byte);
      history = history << 8 | last_byte;
      last_byte = byte;
      last = bits;
    }
  } else {
    // Bytes in pairs of planes, their bits interleaved. `rest` is a plane's
    // next context but for its last bit.
    struct Plane {
      unsigned bits = 0, rest = 0;
    };
    Plane planes[2];
    planes[1].rest = 16;
    uint16_t saved[8] = {};
    unsigned pair = 0;
    bool quiet = false;  // the last pair of bytes read little input: its runs are long
    auto plane_bit = [&](Plane& p, unsigned parity) __attribute__((always_inline)) {
      const unsigned context = p.rest | (p.bits & 1);
      unsigned bit;
      if (quiet && mps_inside_run(context)) {
        bit = mps_of(context);
      } else {
        bit = decode_bit(context);
        quiet = false;
      }
      p.rest = parity << 4 | plane_context<kInfo>(p.bits << 1);
      p.bits = p.bits << 1 | bit;
    };
    // A pair of bytes in one step where its outcome is forced: each plane's
    // last 9 bits equal the MPS of the context they make, so that context
    // stays, and its generator's run goes on after 8 more of them (16 when
    // both planes share the generator).
    auto flat_unit = [&]() __attribute__((always_inline)) -> bool {
      const unsigned c0 = planes[0].rest | (planes[0].bits & 1), c1 = planes[1].rest | (planes[1].bits & 1);
      const unsigned m0 = mps_of(c0), m1 = mps_of(c1);
      if (((planes[0].bits ^ (0u - m0)) | (planes[1].bits ^ (0u - m1))) & 0x1FF) return false;
      const StateRecord* r0 = record(ctx[c0]);
      const StateRecord* r1 = record(ctx[c1]);
      const uint64_t taken = (r0->one + r1->one) << 3;
      if ((generators & r0->count) <= (taken & r0->lane) || (generators & r1->count) <= (taken & r1->lane))
        return false;
      generators -= taken;
      planes[0].bits = planes[0].bits << 8 | (0xFFu & (0u - m0));
      planes[1].bits = planes[1].bits << 8 | (0xFFu & (0u - m1));
      return true;
    };
    for (uint32_t i = 0; i < length; i += 2) {
      if (kPlaneType != 0x00 && i && !(i & 15)) {
        // Types $40 and $80 move to the next pair of planes every 8 pairs
        // of bytes.
        saved[2 * pair] = uint16_t(planes[0].bits);
        saved[2 * pair + 1] = uint16_t(planes[1].bits);
        pair = kPlaneType == 0x40 ? (pair + 1) & 3 : pair ^ 1;
        for (unsigned n = 0; n < 2; ++n) {
          planes[n].bits = saved[2 * pair + n];
          planes[n].rest = n << 4 | plane_context<kInfo>(planes[n].bits & ~1u);
        }
      }
      if (flat_unit()) {
        out[i] = uint8_t(planes[0].bits);
        if (i + 1 < length) out[i + 1] = uint8_t(planes[1].bits);
        quiet = true;
        continue;
      }
      const uint32_t unit_start = used;
#pragma GCC unroll 8
      for (int b = 0; b < 8; ++b) {
        if (__builtin_expect(filled - used < 24, 0)) refill();
        plane_bit(planes[0], 0);
        plane_bit(planes[1], 1);
      }
      quiet = used - unit_start < kBusyInputBits;
      out[i] = uint8_t(planes[0].bits);
      if (i + 1 < length) out[i + 1] = uint8_t(planes[1].bits);
    }
  }
  // The byte holding the next unread bit.
  return start + (used >> 3);
}

template <class Input, uint8_t kPlaneType>
uint32_t decode_fast_as(const Input& in, uint32_t start, uint8_t ctx_info, uint8_t* out, uint32_t length) {
  switch (ctx_info) {
    case 0x00: return decode_fast<Input, kPlaneType, 0x00>(in, start, out, length);
    case 0x10: return decode_fast<Input, kPlaneType, 0x10>(in, start, out, length);
    case 0x20: return decode_fast<Input, kPlaneType, 0x20>(in, start, out, length);
    default: return decode_fast<Input, kPlaneType, 0x30>(in, start, out, length);
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
// ---------------------------------------------------------------------------
// Register decoder (x86-64 with BMI1 and BMI2)
//
// The same rules with each bit's step written out in registers, where the
// compiler keeps too few: a context's state is one word whose low bits shift
// the generator masks into place, so that no second load stands between a
// context and its bit. For the two-plane types each bit's context comes
// straight from its plane's recent bits under the context mask (a plane's
// contexts sit at those bits, unpacked), and the bit goes into the plane by
// a conditional move on the run's LPS. The input window carries a 1 above
// its last bit, so that no count of bits moves with it.

// A state word: bits 0-5 hold 8k, bit 6 the MPS, bits 8 up the evolution
// state and MPS (state * 2 + mps). The word is also the byte offset of its
// entry in the transition area: the words after a run that ends in the MPS
// and in the LPS, then k + 1, then the MPS.
constexpr uint64_t reg_word(int state, int mps) {
  return uint64_t(8 * kEvolution[state].code) | uint64_t(mps) << 6 | uint64_t(state * 2 + mps) << 8;
}
constexpr uint64_t kRegStart = reg_word(0, 0);

struct RegTables {
  alignas(64) uint8_t transitions[66 * 256];
  uint64_t openings[256];
  // Constants the bit step takes from memory, where they cost no ALU
  // operation: the lane, count and one masks before shifting, and -1.
  uint64_t lane = 0xFF, count = 0x7F, one = 1, minus_one = ~uint64_t(0);
  constexpr RegTables() : transitions(), openings() {
    auto put = [&](uint64_t at, uint64_t v) {
      for (int i = 0; i < 8; ++i) transitions[at + i] = uint8_t(v >> (8 * i));
    };
    for (int s = 0; s < 33; ++s) {
      for (int m = 0; m < 2; ++m) {
        const uint64_t w = reg_word(s, m);
        put(w, reg_word(kEvolution[s].next_mps, m));
        put(w + 8, reg_word(kEvolution[s].next_lps, m ^ (s < 2)));
        put(w + 16, uint64_t(kEvolution[s].code + 1));
        put(w + 24, uint64_t(m));
      }
    }
    for (unsigned bits = 0; bits < 256; ++bits) openings[bits] = opening(bits);
  }
};
constexpr RegTables kRegTables;

constexpr unsigned kRegContextWords = 1024 + 24;

// One bit of the plane whose recent bits are `p` (the new bit shifted in),
// its contexts at byte offset `kPlane` from `ctx`.
template <unsigned kMask, unsigned kPlane>
inline __attribute__((always_inline)) void reg_bit(uint64_t& generators, uint64_t& window, uint64_t& p,
                                                   uint64_t* ctx) {
  uint64_t x, c, lane, count, t, g, w;
  asm("mov %[P], %[x]\n\t"
      "and %[M], %[x]\n\t"
      "mov %c[D](%[X],%[x],8), %[c]\n\t"  // the context's state word
      "mov %c[lane_k](%[R]), %[lane]\n\t"
      "shlx %[c], %[lane], %[lane]\n\t"
      "mov %c[count_k](%[R]), %[count]\n\t"
      "shlx %[c], %[count], %[count]\n\t"
      "movzbl %b[W], %k[t]\n\t"
      "mov %c[open](%[R],%[t],8), %[t]\n\t"
      "and %[lane], %[t]\n\t"
      "andn %[G], %[lane], %[g]\n\t"
      "add %[t], %[g]\n\t"  // the generators with this one's run opened
      "mov %c[one_k](%[R]), %[t]\n\t"
      "test $1, %b[W]\n\t"
      "cmovnz %c[kk](%[R],%[c]), %[t]\n\t"
      "shrx %[t], %[W], %[w]\n\t"  // the input after the opening code
      "mov %c[minus_k](%[R]), %[t]\n\t"
      "shlx %[c], %[t], %[t]\n\t"
      "add %[G], %[t]\n\t"  // the generators with one bit of the run taken
      "test %[count], %[G]\n\t"
      "cmovz %[g], %[t]\n\t"
      "cmovz %[w], %[W]\n\t"
      "mov %[t], %[G]\n\t"
      "shrx %[c], %[t], %[t]\n\t"  // this generator's byte
      "mov %c[next0](%[R],%[c]), %[lane]\n\t"
      "mov %c[mps](%[R],%[c]), %[w]\n\t"
      "lea (%[w],%[P],2), %[P]\n\t"  // the MPS shifted in
      "mov %[P], %[w]\n\t"
      "xor $1, %[w]\n\t"
      "cmpb $0x80, %b[t]\n\t"  // the run's last bit, an LPS
      "cmove %c[next1](%[R],%[c]), %[lane]\n\t"
      "cmove %[w], %[P]\n\t"
      "testb $0x7F, %b[t]\n\t"
      "cmovnz %[c], %[lane]\n\t"  // the state stays while the run goes on
      "mov %[lane], %c[D](%[X],%[x],8)"
      : [G] "+r"(generators), [W] "+r"(window), [P] "+r"(p), [x] "=&r"(x), [c] "=&r"(c), [lane] "=&r"(lane),
        [count] "=&r"(count), [t] "=&q"(t), [g] "=&r"(g), [w] "=&r"(w),
        "+m"(*reinterpret_cast<uint64_t(*)[kRegContextWords]>(ctx))
      : [X] "r"(ctx), [R] "r"(&kRegTables), [M] "i"(kMask), [D] "i"(kPlane),
        [open] "i"(offsetof(RegTables, openings)), [next0] "i"(offsetof(RegTables, transitions)),
        [next1] "i"(offsetof(RegTables, transitions) + 8), [kk] "i"(offsetof(RegTables, transitions) + 16),
        [mps] "i"(offsetof(RegTables, transitions) + 24), [lane_k] "i"(offsetof(RegTables, lane)),
        [count_k] "i"(offsetof(RegTables, count)), [one_k] "i"(offsetof(RegTables, one)),
        [minus_k] "i"(offsetof(RegTables, minus_one))
      : "cc");
}

template <class Input, uint8_t kPlaneType, uint8_t kInfo>
__attribute__((target("bmi,bmi2"))) uint32_t decode_reg(const Input& in, uint32_t start, uint8_t* out,
                                                         uint32_t length) {
  constexpr unsigned kMask = kInfo == 0x00 ? 0x1C1 : kInfo == 0x10 ? 0x181 : kInfo == 0x20 ? 0xC1 : 0x183;
  // The odd plane's contexts, in words: not 4 KiB after the even plane's, where
  // a load would wait on a store to the same place in the other plane.
  constexpr unsigned kOdd = 536;
  // The input ahead, its next bit in bit 0, a 1 above the last one held.
  uint32_t next = start;
  auto held = [](uint64_t w) { return unsigned(63 - __builtin_clzll(w)); };
  auto refill = [&](uint64_t w) {
    unsigned n = held(w);
    w ^= uint64_t(1) << n;
    for (; n <= 48; n += 8) w |= uint64_t(kBitReverse.v[in.at(next++)]) << n;
    return w | uint64_t(1) << n;
  };
  uint64_t window = refill(1) >> 4;  // the header's high nibble; its low nibble is already input

  uint64_t generators = 0;
  alignas(64) uint64_t ctx[kRegContextWords];
  static_assert(kOdd + 512 <= kRegContextWords);
  for (unsigned s = kMask;; s = (s - 1) & kMask) {
    ctx[s] = ctx[kOdd + s] = kRegStart;
    if (!s) break;
  }
  uint64_t p0 = 0, p1 = 0;
  uint16_t saved[8] = {};
  unsigned pair = 0;
  for (uint32_t i = 0; i < length; i += 2) {
    if (kPlaneType != 0x00 && i && !(i & 15)) {
      saved[2 * pair] = uint16_t(p0);
      saved[2 * pair + 1] = uint16_t(p1);
      pair = kPlaneType == 0x40 ? (pair + 1) & 3 : pair ^ 1;
      p0 = saved[2 * pair];
      p1 = saved[2 * pair + 1];
    }
    // A pair of bytes in one step where its outcome is forced: each plane's
    // last 9 bits equal the MPS of the context they make, so that context
    // stays, and its generator's run goes on after 8 more of them (16 when
    // both planes share the generator).
    const uint64_t w0 = ctx[p0 & kMask], w1 = ctx[kOdd + (p1 & kMask)];
    const uint64_t m0 = 0 - (w0 >> 6 & 1), m1 = 0 - (w1 >> 6 & 1);
    if (!(((p0 ^ m0) | (p1 ^ m1)) & 0x1FF)) {
      const uint64_t one0 = uint64_t(1) << (w0 & 63), one1 = uint64_t(1) << (w1 & 63);
      const uint64_t taken = (one0 + one1) << 3;
      if ((generators & (one0 * 0x7F)) > (taken & (one0 * 0xFF)) &&
          (generators & (one1 * 0x7F)) > (taken & (one1 * 0xFF))) {
        generators -= taken;
        p0 = p0 << 8 | (m0 & 0xFF);
        p1 = p1 << 8 | (m1 & 0xFF);
        out[i] = uint8_t(p0);
        if (i + 1 < length) out[i + 1] = uint8_t(p1);
        continue;
      }
    }
#pragma GCC unroll 8
    for (int b = 0; b < 8; ++b) {
      if (__builtin_expect(window < (uint64_t(1) << 16), 0)) window = refill(window);
      reg_bit<kMask, 0>(generators, window, p0, ctx);
      reg_bit<kMask, 8 * kOdd>(generators, window, p1, ctx);
    }
    out[i] = uint8_t(p0);
    if (i + 1 < length) out[i + 1] = uint8_t(p1);
  }
  // The byte holding the next unread bit.
  return next - (held(window) + 7) / 8;
}

// One bit of type $C0 from the context at word `x` of `ctx`, whose state word
// `c` the caller read: returns the bit plus the MPS (bit 0 is the bit), and
// the context's state word after it in `after`.
inline __attribute__((always_inline)) unsigned reg_bit_c0(uint64_t& generators, uint64_t& window, unsigned x,
                                                          uint64_t* ctx) {
  uint64_t c, lane, count, t, g, w, n, r;
  asm("mov (%[X],%[x],8), %[c]\n\t"
      "mov %c[lane_k](%[R]), %[lane]\n\t"
      "shlx %[c], %[lane], %[lane]\n\t"
      "mov %c[count_k](%[R]), %[count]\n\t"
      "shlx %[c], %[count], %[count]\n\t"
      "movzbl %b[W], %k[t]\n\t"
      "mov %c[open](%[R],%[t],8), %[t]\n\t"
      "and %[lane], %[t]\n\t"
      "andn %[G], %[lane], %[g]\n\t"
      "add %[t], %[g]\n\t"
      "mov %c[one_k](%[R]), %[t]\n\t"
      "test $1, %b[W]\n\t"
      "cmovnz %c[kk](%[R],%[c]), %[t]\n\t"
      "shrx %[t], %[W], %[w]\n\t"
      "mov %c[minus_k](%[R]), %[t]\n\t"
      "shlx %[c], %[t], %[t]\n\t"
      "add %[G], %[t]\n\t"
      "test %[count], %[G]\n\t"
      "cmovz %[g], %[t]\n\t"
      "cmovz %[w], %[W]\n\t"
      "mov %[t], %[G]\n\t"
      "shrx %[c], %[t], %[t]\n\t"
      "mov %c[next0](%[R],%[c]), %[n]\n\t"
      "xor %k[r], %k[r]\n\t"
      "cmpb $0x80, %b[t]\n\t"
      "cmove %c[next1](%[R],%[c]), %[n]\n\t"
      "sete %b[r]\n\t"
      "testb $0x7F, %b[t]\n\t"
      "cmovnz %[c], %[n]\n\t"
      "mov %[n], (%[X],%[x],8)\n\t"
      "add %c[mps](%[R],%[c]), %[r]"
      : [G] "+r"(generators), [W] "+r"(window), [c] "=&r"(c), [lane] "=&r"(lane), [count] "=&r"(count),
        [t] "=&q"(t), [g] "=&r"(g), [w] "=&r"(w), [n] "=&r"(n), [r] "=&q"(r),
        "+m"(*reinterpret_cast<uint64_t(*)[32]>(ctx))
      : [x] "r"(uint64_t(x)), [X] "r"(ctx), [R] "r"(&kRegTables),
        [open] "i"(offsetof(RegTables, openings)), [next0] "i"(offsetof(RegTables, transitions)),
        [next1] "i"(offsetof(RegTables, transitions) + 8), [kk] "i"(offsetof(RegTables, transitions) + 16),
        [mps] "i"(offsetof(RegTables, transitions) + 24), [lane_k] "i"(offsetof(RegTables, lane)),
        [count_k] "i"(offsetof(RegTables, count)), [one_k] "i"(offsetof(RegTables, one)),
        [minus_k] "i"(offsetof(RegTables, minus_one))
      : "cc");
  return unsigned(r);
}

template <class Input, uint8_t kInfo>
__attribute__((target("bmi,bmi2"))) uint32_t decode_reg_c0(const Input& in, uint32_t start, uint8_t* out,
                                                            uint32_t length) {
  uint32_t next = start;
  uint64_t window = 1;
  auto held = [](uint64_t w) { return unsigned(63 - __builtin_clzll(w)); };
  auto refill = [&](uint64_t w) {
    unsigned n = held(w);
    w ^= uint64_t(1) << n;
    for (; n <= 48; n += 8) w |= uint64_t(kBitReverse.v[in.at(next++)]) << n;
    return w | uint64_t(1) << n;
  };
  window = refill(window) >> 4;  // the header's high nibble; its low nibble is already input

  uint64_t generators = 0;
  alignas(64) uint64_t ctx[32];
  for (uint64_t& c : ctx) c = kRegStart;
  // Byte i's bit b is plane b.
  uint64_t last = 0;  // byte i - 1, spread
  unsigned last_byte = 0;
  uint64_t history = 0;  // bytes i - 2 to i - 9, i - 2 in bits 0-7
  for (uint32_t i = 0; i < length; ++i) {
    const unsigned h2 = unsigned(history) & 0xFF;
    const uint64_t contexts = c0_contexts<kInfo>(history, last);
    if (h2 == last_byte && history == h2 * 0x0101010101010101ull) {
      // The last 9 bytes alike: if this byte's contexts make that byte
      // again, the next ones have the same contexts, and repeat it while
      // every generator involved stays inside its run.
      uint64_t uses = 0, lanes = 0;
      unsigned byte = 0;
      for (unsigned b = 0; b < 8; ++b) {
        const uint64_t c = ctx[unsigned(contexts >> (8 * b)) & 0xFF];
        const uint64_t one = uint64_t(1) << (c & 63);
        uses += one;
        lanes |= one;
        byte |= unsigned(c >> 6 & 1) << b;
      }
      if (byte == last_byte) {
        const uint32_t from = i;
        while (i < length && c0_runs_go_on(generators, uses, lanes)) {
          generators -= uses;
          ++i;
        }
        memset(out + from, int(byte), i - from);
        if (i == length) break;
      }
    }
    uint64_t bits = 0;  // this byte, spread
#pragma GCC unroll 8
    for (unsigned b = 0; b < 8; ++b) {
      // Four bits take at most four codes of at most 8 bits each.
      if ((b & 3) == 0 && __builtin_expect(window < (uint64_t(1) << 32), 0)) window = refill(window);
      const unsigned x = unsigned(contexts >> (8 * b)) & 0xFF;
      bits |= uint64_t(reg_bit_c0(generators, window, x, ctx)) << (8 * b);
    }
    bits &= 0x0101010101010101ull;
    const unsigned byte = unsigned((bits * 0x0102040810204080ull) >> 56);  // bit 8b to bit b
    out[i] = uint8_t(byte);
    history = history << 8 | last_byte;
    last_byte = byte;
    last = bits;
  }
  return next - (held(window) + 7) / 8;
}
#endif

// Decodes `length` bytes (1 to 65,536) of a block starting at `start`;
// returns the input position after it. The debug switch's trace is a decoder
// of its own, so that the plain one checks for nothing per bit.
template <class Input>
uint32_t decode(const Input& in, uint32_t start, uint8_t* out, uint32_t length) {
  const uint8_t header = in.at(start);
  const uint8_t ctx_info = header & 0x30;
  if (sdd1_debug_enabled()) {
    switch (header & 0xC0) {
      case 0x00: return decode_traced<Input, 0x00>(in, start, ctx_info, out, length);
      case 0x40: return decode_traced<Input, 0x40>(in, start, ctx_info, out, length);
      case 0x80: return decode_traced<Input, 0x80>(in, start, ctx_info, out, length);
      default: return decode_traced<Input, 0xC0>(in, start, ctx_info, out, length);
    }
  }
#if defined(__GNUC__) && defined(__x86_64__)
  if (s_register_decoder) {
    switch (header & 0xF0) {
      case 0xC0: return decode_reg_c0<Input, 0x00>(in, start, out, length);
      case 0xD0: return decode_reg_c0<Input, 0x10>(in, start, out, length);
      case 0xE0: return decode_reg_c0<Input, 0x20>(in, start, out, length);
      case 0xF0: return decode_reg_c0<Input, 0x30>(in, start, out, length);
      case 0x00: return decode_reg<Input, 0x00, 0x00>(in, start, out, length);
      case 0x10: return decode_reg<Input, 0x00, 0x10>(in, start, out, length);
      case 0x20: return decode_reg<Input, 0x00, 0x20>(in, start, out, length);
      case 0x30: return decode_reg<Input, 0x00, 0x30>(in, start, out, length);
      case 0x40: return decode_reg<Input, 0x40, 0x00>(in, start, out, length);
      case 0x50: return decode_reg<Input, 0x40, 0x10>(in, start, out, length);
      case 0x60: return decode_reg<Input, 0x40, 0x20>(in, start, out, length);
      case 0x70: return decode_reg<Input, 0x40, 0x30>(in, start, out, length);
      case 0x80: return decode_reg<Input, 0x80, 0x00>(in, start, out, length);
      case 0x90: return decode_reg<Input, 0x80, 0x10>(in, start, out, length);
      case 0xA0: return decode_reg<Input, 0x80, 0x20>(in, start, out, length);
      default: return decode_reg<Input, 0x80, 0x30>(in, start, out, length);
    }
  }
#endif
  switch (header & 0xC0) {
    case 0x00: return decode_fast_as<Input, 0x00>(in, start, ctx_info, out, length);
    case 0x40: return decode_fast_as<Input, 0x40>(in, start, ctx_info, out, length);
    case 0x80: return decode_fast_as<Input, 0x80>(in, start, ctx_info, out, length);
    default: return decode_fast_as<Input, 0xC0>(in, start, ctx_info, out, length);
  }
}

// ---------------------------------------------------------------------------
// Channels and slots

void release(uint8_t*& buffer, uint32_t& size, uint32_t& pos) {
  free(buffer);
  buffer = nullptr;
  size = pos = 0;
}

void clear_all(Sdd1* s) {
  for (Channel& c : s->channel) {
    free(c.buffer);
    c = Channel{};
  }
  for (CpuSlot& slot : s->cpu_slot) {
    free(slot.buffer);
    slot = CpuSlot{};
  }
}

// Decodes a channel's block: `count` bytes from `src`, delivery from `pos`.
bool decode_channel(Sdd1* s, int n, uint32_t count, uint32_t pos) {
  Channel& c = s->channel[n];
  uint8_t* buffer = static_cast<uint8_t*>(calloc(count, 1));
  if (!buffer) return false;
  const uint32_t end = decode(RomInput{s}, c.src, buffer, count);
  free(c.buffer);
  c.buffer = buffer;
  c.buffer_size = count;
  c.pos = pos;
  c.cur = end & 0xFFFFFF;
  c.ready = 1;
  return true;
}

// After a load: each slot from the channel registers, each stream in flight
// decoded again up to where it was.
void rebuild_after_load(Sdd1* s) {
  for (Channel& c : s->channel) release(c.buffer, c.buffer_size, c.pos);
  for (CpuSlot& slot : s->cpu_slot) release(slot.buffer, slot.buffer_size, slot.pos);
  const uint8_t enabled = s->r4800 & s->r4801;
  for (int n = 0; n < 8; ++n) {
    CpuSlot& slot = s->cpu_slot[n];
    const DmaChannel* regs = s->dma ? &s->dma->channels[n] : nullptr;
    slot.address = regs ? uint32_t(regs->a_bank) << 16 | regs->a_address : 0;
    slot.length = regs ? regs->size : 0;
    slot.state = (enabled >> n) & 1;

    Channel& c = s->channel[n];
    if (!c.active || !c.ready || !c.remaining) continue;
    uint32_t delivered = 0;
    if (regs && !regs->fixed) {
      const uint16_t base = uint16_t(c.src);
      delivered = uint16_t(regs->decrement ? base - regs->a_address : regs->a_address - base);
    } else {
      fprintf(stderr, "[sdd1] ch%d: DMA source fixed; the loaded transfer restarts at its first byte\n", n);
    }
    uint32_t count = delivered + c.remaining;
    if (count > kMaxBlock) count = kMaxBlock;
    if (!decode_channel(s, n, count, delivered)) {
      c.active = 0;
      s->r4801 &= uint8_t(~(1 << n));
    }
  }
}

template <class T>
void put(uint8_t* b, uint32_t at, T v) {
  memcpy(b + at, &v, sizeof(v));
}
template <class T>
T get(const uint8_t* b, uint32_t at) {
  T v;
  memcpy(&v, b + at, sizeof(v));
  return v;
}

void pack(const Sdd1* s, uint8_t* b) {
  b[0] = s->r4800;
  b[1] = s->r4801;
  memcpy(b + 2, s->bank, 4);
  for (int n = 0; n < 8; ++n) {
    uint8_t* p = b + 6 + 14 * n;
    const Channel& c = s->channel[n];
    p[0] = c.active;
    put<uint32_t>(p, 1, c.src);
    put<uint32_t>(p, 5, c.cur);
    put<uint32_t>(p, 9, c.remaining);
    p[13] = c.ready;
  }
}

bool chunk_valid(const uint8_t* b) {
  for (int n = 0; n < 8; ++n) {
    const uint8_t* p = b + 6 + 14 * n;
    if (p[0] > 1 || p[13] > 1 || get<uint32_t>(p, 9) > kMaxBlock) return false;
  }
  return true;
}

void unpack(Sdd1* s, const uint8_t* b) {
  s->r4800 = b[0];
  s->r4801 = b[1];
  for (int i = 0; i < 4; ++i) s->bank[i] = b[2 + i] & 0x8F;
  for (int n = 0; n < 8; ++n) {
    const uint8_t* p = b + 6 + 14 * n;
    Channel& c = s->channel[n];
    c.active = p[0];
    c.src = get<uint32_t>(p, 1) & 0xFFFFFF;
    c.cur = get<uint32_t>(p, 5) & 0xFFFFFF;
    c.remaining = get<uint32_t>(p, 9);
    c.ready = p[13];
  }
}

}  // namespace

bool sdd1_register_decoder_available() { return register_decoder_available(); }

void sdd1_use_register_decoder(bool on) { s_register_decoder = on && register_decoder_available(); }

bool sdd1_debug_enabled() {
  static const bool on = getenv("VARLUNE_SDD1_DEBUG") != nullptr;
  return on;
}

const uint8_t* sdd1_run_count_table() { return kRunCount.v; }

// ---------------------------------------------------------------------------
// Life cycle

Sdd1* sdd1_create(uint8_t* rom, uint32_t rom_size) {
  Sdd1* s = new (std::nothrow) Sdd1{};
  if (!s) return nullptr;
  s->rom = rom;
  s->rom_size = rom_size;
  sdd1_reset(s);
  return s;
}

void sdd1_reset(Sdd1* sdd1) {
  if (!sdd1) return;
  sdd1->r4800 = sdd1->r4801 = 0;
  for (int i = 0; i < 4; ++i) sdd1->bank[i] = uint8_t(i);
  clear_all(sdd1);
}

void sdd1_destroy(Sdd1* sdd1) {
  if (!sdd1) return;
  clear_all(sdd1);
  delete sdd1;
}

void sdd1_attach_dma(Sdd1* sdd1, const Dma* dma) {
  if (sdd1) sdd1->dma = dma;
}

int sdd1_saveload(Sdd1* sdd1, RtlStateStream* stream) {
  if (!sdd1) return 1;
  if (!stream) return 0;
  const bool loading = !rtl_stream_saving(stream);
  uint8_t chunk[kSdd1ChunkBytes];
  if (loading && stream->peek) {
    // Refused while the stream can still be looked at ahead, so that a dry
    // run over the image finds it before anything changes.
    if (stream->peek(stream, 0, chunk, sizeof(chunk)) && !chunk_valid(chunk)) {
      RtlStateStreamFail(stream);
      return 0;
    }
  }
  pack(sdd1, chunk);
  rtl_sl(stream, chunk, sizeof(chunk));
  if (rtl_stream_failed(stream)) return 0;
  if (!loading || !rtl_stream_moves_data(stream)) return 1;
  if (!chunk_valid(chunk)) {
    RtlStateStreamFail(stream);
    return 0;
  }
  unpack(sdd1, chunk);
  rebuild_after_load(sdd1);
  return 1;
}

void sdd1_sync() {}

// ---------------------------------------------------------------------------
// Registers

uint8_t sdd1_read(Sdd1* sdd1, uint16_t address) {
  if (!sdd1) return 0;
  switch (address & 0xF) {
    case 0: return sdd1->r4800;
    case 1: return sdd1->r4801;
    case 4: case 5: case 6: case 7: return sdd1->bank[address & 3];
    default: return 0;
  }
}

void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value) {
  if (!sdd1) return;
  const unsigned reg = address & 0xF;
  if (reg <= 1 && sdd1_debug_enabled() && s_budget.write > 0) {
    --s_budget.write;
    fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", reg, value, address);
  }
  if (reg == 0) {
    sdd1->r4800 = value;
  } else if (reg == 1) {
    sdd1->r4801 = value;
    const uint8_t enabled = sdd1->r4800 & sdd1->r4801;
    for (int n = 0; n < 8; ++n) {
      CpuSlot& slot = sdd1->cpu_slot[n];
      if ((enabled >> n) & 1) {
        if (slot.state == 0) slot.state = 1;
      } else if (slot.state == 1) {
        release(slot.buffer, slot.buffer_size, slot.pos);
        slot.state = 0;
      }
    }
  } else if (reg >= 4 && reg <= 7) {
    sdd1->bank[reg & 3] = value & 0x8F;
  }
}

void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t address, uint8_t value) {
  if (!sdd1) return;
  CpuSlot& slot = sdd1->cpu_slot[(address >> 4) & 7];
  const unsigned reg = address & 0xF;
  if (reg < 2 || reg > 6) return;
  if (sdd1_debug_enabled() && s_budget.channel_write > 0) {
    --s_budget.channel_write;
    fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", (address >> 4) & 7, address, value);
  }
  switch (reg) {
    case 2: slot.address = (slot.address & 0xFFFF00) | value; break;
    case 3: slot.address = (slot.address & 0xFF00FF) | uint32_t(value) << 8; break;
    case 4: slot.address = (slot.address & 0x00FFFF) | uint32_t(value) << 16; break;
    case 5: slot.length = uint16_t((slot.length & 0xFF00) | value); break;
    default: slot.length = uint16_t((slot.length & 0x00FF) | value << 8); break;
  }
}

// ---------------------------------------------------------------------------
// DMA and CPU reads

void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t address24, uint16_t size) {
  if (!sdd1 || channel < 0 || channel >= 8 || !sdd1->rom || !sdd1->rom_size) return;
  if (!(((sdd1->r4800 & sdd1->r4801) >> channel) & 1)) return;
  Channel& c = sdd1->channel[channel];
  release(c.buffer, c.buffer_size, c.pos);
  c.active = 1;
  c.src = c.cur = address24 & 0xFFFFFF;
  c.remaining = size ? size : kMaxBlock;
  c.ready = 0;
}

bool sdd1_dma_active(Sdd1* sdd1, int channel) {
  return sdd1 && channel >= 0 && channel < 8 && sdd1->channel[channel].active && sdd1->channel[channel].remaining;
}

uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel) {
  if (!sdd1_dma_active(sdd1, channel)) return 0;
  Channel& c = sdd1->channel[channel];
  const uint8_t bit = uint8_t(1 << channel);
  if (!c.ready) {
    const uint32_t count = c.remaining < kMaxBlock ? c.remaining : kMaxBlock;
    if (!decode_channel(sdd1, channel, count, 0)) {
      c.active = 0;
      sdd1->r4801 &= uint8_t(~bit);
      return 0;
    }
    if (sdd1_debug_enabled() && s_budget.dma_block > 0) {
      --s_budget.dma_block;
      fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, c.src, c.remaining,
              c.buffer_size);
      print_first16(c.buffer, c.remaining);
    }
  }
  const uint8_t value = c.pos < c.buffer_size ? c.buffer[c.pos++] : 0;
  if (--c.remaining == 0) {
    c.active = 0;
    sdd1->r4801 &= uint8_t(~bit);
  }
  return value;
}

uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel) {
  return sdd1 && channel >= 0 && channel < 8 ? sdd1->channel[channel].src : 0;
}

bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address24, uint8_t* out) {
  if (!sdd1 || !out) return false;
  const uint8_t enabled = sdd1->r4800 & sdd1->r4801;
  if (sdd1_debug_enabled() && s_budget.cpu_read > 0) {
    --s_budget.cpu_read;
    fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address24, enabled, sdd1->r4800,
            sdd1->r4801);
  }
  if (!enabled) return false;
  for (int n = 0; n < 8; ++n) {
    CpuSlot& slot = sdd1->cpu_slot[n];
    if (!((enabled >> n) & 1) || slot.address != address24) continue;
    if (!slot.buffer) {
      const uint32_t count = slot.length ? slot.length : kMaxBlock;
      slot.buffer = static_cast<uint8_t*>(calloc(count, 1));
      if (!slot.buffer) return false;
      decode(RomInput{sdd1}, address24, slot.buffer, count);
      slot.buffer_size = count;
      slot.pos = 0;
      if (sdd1_debug_enabled() && s_budget.cpu_block > 0) {
        --s_budget.cpu_block;
        fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", n, address24, count);
        print_first16(slot.buffer, count);
      }
    }
    if (slot.pos >= slot.buffer_size) continue;
    *out = slot.buffer[slot.pos++];
    if (slot.pos == slot.buffer_size) {
      release(slot.buffer, slot.buffer_size, slot.pos);
      slot.state = 0;
      sdd1->r4801 &= uint8_t(~(1 << n));
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Mapping

uint32_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address24) {
  if (!sdd1 || !sdd1->rom) return kNoOffset;
  const uint32_t offset = map_offset(sdd1, address24);
  if (mmc_map_enabled()) {
    const uint32_t page = address24 & 0xFFF000;
    if (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000)
      fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address24, offset,
              sdd1->bank[0], sdd1->bank[1], sdd1->bank[2], sdd1->bank[3]);
  }
  return offset < sdd1->rom_size ? offset : kNoOffset;
}

uint8_t sdd1_mmc_read_byte(Sdd1* sdd1, uint32_t address24) {
  const uint32_t offset = sdd1_mmc_offset(sdd1, address24);
  return offset == kNoOffset ? 0 : sdd1->rom[offset];
}

uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address24) {
  const uint8_t value = sdd1_mmc_read_byte(sdd1, address24);
  if (sdd1 && sdd1_debug_enabled() && s_budget.mmc_read > 0) {
    --s_budget.mmc_read;
    const uint32_t offset = map_offset(sdd1, address24);
    fprintf(stderr,
            "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X r4806=%02X "
            "r4807=%02X)\n",
            address24, offset, sdd1->rom_size, offset < sdd1->rom_size ? value : 0xFF, sdd1->bank[0], sdd1->bank[1],
            sdd1->bank[2], sdd1->bank[3]);
  }
  return value;
}

uint32_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address) {
  if (!sdd1 || !sdd1->rom || (bank & 0x40) || address < 0x8000) return kNoOffset;
  uint32_t b = bank & 0x7F;
  const uint8_t narrow = bank < 0x80 ? sdd1->bank[1] : sdd1->bank[3];
  if (b >= 0x20 && (narrow & 0x80)) b = bank & 0x1F;
  const uint32_t offset = (address & 0x7FFF) | b << 15;
  return offset < sdd1->rom_size ? offset : kNoOffset;
}

// ---------------------------------------------------------------------------
// Utilities

void sdd1_decompress(uint8_t* out, const uint8_t* in, size_t in_size, uint16_t length) {
  if (!out) return;
  const uint32_t count = length ? length : kMaxBlock;
  decode(MemoryInput{in, in ? in_size : 0}, 0, out, count);
  if (sdd1_debug_enabled() && s_budget.test_block > 0) {
    --s_budget.test_block;
    fprintf(stderr, "[SDD1_DECOMP_TEST] len=%d first16: ", int(count));
    print_first16(out, count);
  }
}

uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t address24, uint32_t count, uint8_t* out, uint32_t capacity) {
  if (!sdd1 || !sdd1->rom || !sdd1->rom_size || !address24 || !out || !count || !capacity) return 0;
  uint32_t n = count < capacity ? count : capacity;
  if (n > 65535) n = 65535;
  decode(RomInput{sdd1}, address24 & 0xFFFFFF, out, n);
  return n;
}

uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t address24, uint32_t count, uint8_t* out, uint32_t capacity) {
  if (!sdd1 || !out || !count || !capacity) return 0;
  const uint32_t offset = sdd1_mmc_offset(sdd1, address24);
  if (offset == kNoOffset) return 0;
  const uint32_t wanted = count < capacity ? count : capacity;
  const uint32_t n = wanted < 65535 ? wanted : 65535;
  const size_t copy_size = size_t(wanted) + 256;
  uint8_t* copy = static_cast<uint8_t*>(calloc(copy_size, 1));
  if (!copy) return 0;
  const size_t available = sdd1->rom_size - offset;
  memcpy(copy, sdd1->rom + offset, available < copy_size ? available : copy_size);
  decode(MemoryInput{copy, copy_size}, 0, out, n);
  free(copy);
  return n;
}
