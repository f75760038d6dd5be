/*
 * Computes the DSP-1's maths commands from a command byte and its input words.
 * dsp1_hle_execute_state checks the request against the shape table, runs the command into a local
 * array and copies the words out only on success. Command $02 fills the caller's Dsp1HleState with
 * the view, which $06 and $0A then read. Intermediate values travel as a coefficient and an
 * exponent, made by norm16, norm32 or dsp1_inverse and turned back into words by clip.
 */
#include "chips/dsp1/dsp1_engine.h"

#include <cmath>
#include <cstring>

namespace {

inline int16_t i16(int64_t x) { return int16_t(uint16_t(uint64_t(x))); }
// (a · b) >> 15 as a signed word.
inline int16_t mul(int16_t a, int16_t b) { return i16((int32_t(a) * b) >> 15); }

// Quantised sine of the angles that are multiples of $100 (index = angle >> 8,
// the angle read as a signed word).
struct SineTable {
  int16_t q[256];
  SineTable() {
    for (int k = 0; k < 256; ++k) {
      // The factor is 2 pi / 65536, radians per angle unit. A quarter turn gives 32768, one more
      // than a word holds, hence the upper clamp.
      double y = std::sin(double(int16_t(uint16_t(k << 8))) * 9.587379924285257e-05) * 32768.0;
      q[k] = y >= 32767.0 ? 32767 : y <= -32768.0 ? int16_t(-32768) : int16_t(y);
    }
  }
};
const SineTable kSine;

struct NodeTable {
  uint16_t node[65];
  NodeTable() {
    for (int k = 0; k <= 64; ++k) {
      uint64_t v = uint64_t(k) * 1073676293u / 64;
      // The floating-point root is only a first guess; the loops move it to the exact whole root
      // of v, so node 16 is 16383.
      uint64_t r = uint64_t(std::sqrt(double(v)));
      while (r * r > v) --r;
      while ((r + 1) * (r + 1) <= v) ++r;
      node[k] = uint16_t(r);
    }
  }
};
const NodeTable kNodes;

// The parts of an angle below a half turn that sine and cosine share.
struct AngleParts {
  int16_t s, cb, d;
};
// s and cb are the sine and cosine of the angle without its low byte; d is that byte in radians
// scaled by 32768 (255 gives 801). Bit 15 is dropped, so callers first make the angle
// non-negative.
inline AngleParts angle_parts(uint16_t a) {
  unsigned b = a & 0x7F00;
  return {kSine.q[b >> 8], kSine.q[((b + 0x4000) >> 8) & 0xFF], int16_t(((a & 0xFF) * 102944) >> 15)};
}

struct Norm {
  int16_t c;
  int shift;
};

// Shifts a word left until bit 14 differs from the sign (at most 15 places).
Norm norm16(int16_t v) {
  uint32_t x = uint16_t(v ^ (v >> 15)) & 0x7FFF;
  int k = x ? 14 - (31 - __builtin_clz(x)) : 15;
  return {i16(int32_t(v) * (1 << k)), k};
}

// The 32-bit form: the coefficient is bits 15-30 after the shift. Bit 30 of
// the magnitude is not looked at, as on the chip.
Norm norm32(int32_t d) {
  // The top bit of 1000 is bit 9, so it shifts by 20 and gives 32000; d is about c x 2^(15 - i).
  uint32_t x = uint32_t(d ^ (d >> 31)) & 0x3FFFFFFF;
  int i = x ? 29 - (31 - __builtin_clz(x)) : 30;
  int16_t c = i16((uint32_t(d) << i) >> 15);
  if (i == 4) c = int16_t(c & ~0xF);
  return {c, i};
}

// Turns a coefficient and exponent back into a word: 24576 with exponent -5 gives 768, and a
// positive exponent saturates. From 16 places on, negative words give 0 too, where a shift would
// leave -1.
int16_t clip(int16_t c, int e) {
  if (e > 0) return c > 0 ? int16_t(0x7FFF) : c == 0 ? int16_t(0) : int16_t(-32767);
  if (e < 0) return -e >= 16 ? int16_t(0) : int16_t(c >> -e);
  return c;
}

int16_t align(int16_t v, int k) {
  // Even an unshifted word takes this product, which rounds down: 100 becomes 99, while -100
  // stays.
  if (k <= 0) return mul(v, 32767);
  if (k <= 15) return int16_t(v >> k);
  return 0;
}

bool perspective(Dsp1HleState* st, const int16_t* in, int16_t* out) {
  // Cleared before the zenith check, so a refused $02 also stops $06 and $0A from using the
  // previous view.
  st->ready = 0;
  const int16_t bx = in[0], by = in[1], bz = in[2], le = in[3], ls = in[4], az = in[5], ze = in[6];
  // Zeniths from -$3800 to $3800 only.
  if (uint16_t(ze - 0x3801) < 0x8FFF) return false;
  Dsp1HleState s = *st;
  s.sin_az = dsp1_sin(az);
  s.cos_az = dsp1_cos(az);
  s.sin_ze = dsp1_sin(ze);
  s.cos_ze = dsp1_cos(ze);
  s.nx = mul(s.sin_ze, i16(-s.sin_az));
  s.ny = mul(s.sin_ze, s.cos_az);
  s.nz = mul(s.cos_ze, 32767);
  const int16_t ex = i16(bx + mul(le, s.nx)), ey = i16(by + mul(le, s.ny)), ez = i16(bz + mul(le, s.nz));
  s.gx = i16(ex - mul(ls, s.nx));
  s.gy = i16(ey - mul(ls, s.ny));
  s.gz = i16(ez - mul(ls, s.nz));
  s.ls = ls;
  Norm n = norm16(ls);
  s.ls_c = n.c;
  s.ls_e = int16_t(-n.shift);
  n = norm16(ez);
  s.h_c = n.c;
  s.h_e = int16_t(-n.shift);

  int16_t inv, inv_e;
  dsp1_inverse(s.cos_ze, 0, &inv, &inv_e);
  n = norm16(mul(inv, s.h_c));
  // Eye height over the zenith's cosine, times its sine, is the height times the tangent: the
  // ground offset laid out along the azimuth below.
  int16_t c = mul(clip(n.c, inv_e + s.h_e - n.shift), s.sin_ze);
  const int16_t centre_x = i16(ex + mul(c, s.sin_az));
  const int16_t centre_y = i16(ey - mul(c, s.cos_az));

  s.vo = mul(s.cos_ze, ls);
  int16_t inv2, inv2_e;
  // The horizon is the line where ground_line's divisor, line x sin_ze + vo, reaches zero, so it
  // is -vo / sin_ze. At zenith 0 the inverse has exponent $2F and clip saturates: a screen
  // distance of 256 gives -32767.
  dsp1_inverse(s.sin_ze, 0, &inv2, &inv2_e);
  int e = inv2_e;
  n = norm16(s.vo);
  e -= n.shift;
  n = norm16(mul(inv2, n.c));
  e -= n.shift;
  const int16_t horizon = clip(i16(-n.c), e);

  dsp1_inverse(s.cos_ze, 0, &s.sec_c, &s.sec_e);
  s.ready = 1;
  *st = s;
  out[0] = 0;
  out[1] = horizon;
  out[2] = centre_x;
  out[3] = centre_y;
  return true;
}

bool project(const Dsp1HleState* st, const int16_t* in, int16_t* out) {
  const int16_t g[3] = {st->gx, st->gy, st->gz};
  int16_t p[3];
  int e[3];
  for (int i = 0; i < 3; ++i) {
    Norm n = norm32(int32_t(in[i]) - g[i]);
    // Halving leaves room for the sums of three products below, and the exponent follows: a
    // difference of 1000 becomes 16000 with exponent 19.
    p[i] = int16_t(n.c >> 1);
    e[i] = n.shift - 1;
  }
  int r = e[0] < e[1] ? e[0] : e[1];
  if (e[2] < r) r = e[2];
  for (int i = 0; i < 3; ++i) p[i] = align(p[i], e[i] - r);
  const int16_t px = p[0], py = p[1], pz = p[2];

  const int16_t s = i16(-(mul(st->nx, px) + mul(st->ny, py) + mul(st->nz, pz)));
  // With the halving two lines on, this shifts by 15 - r in all and undoes the normalisation, so t
  // can be added to ls to give the point's depth.
  const int sh = 16 - r;
  int64_t t = sh >= 0 ? int64_t(s) * (int64_t(1) << sh) : int64_t(s) >> -sh;
  t = t == -1 ? 0 : t >> 1;
  const uint32_t u = uint32_t(uint64_t(t)) + uint16_t(st->ls);
  const Norm n10 = norm32(int32_t(u));
  const int i2 = n10.shift;
  int16_t c4, e4;
  dsp1_inverse(n10.c, 0, &c4, &e4);
  const int16_t c2 = mul(c4, st->ls_c);
  // A positive depth below 2^30 normalises to 16384 or more, whose inverse has exponent 1. The 16
  // in sh already counts that 1, so e4 does not appear here.
  const int scale = sh + (i2 - 15) + st->ls_e;

  const int16_t a = mul(st->cos_az, 32767), b = mul(st->sin_az, 32767);
  Norm n = norm16(mul(i16(mul(a, px) + mul(b, py)), c2));
  out[0] = clip(n.c, scale - n.shift);

  const int16_t c21 = mul(mul(st->cos_ze, i16(-st->sin_az)), px);
  const int16_t c22 = mul(mul(st->cos_az, st->cos_ze), py);
  const int16_t c23 = mul(mul(i16(-st->sin_ze), 32767), pz);
  n = norm16(mul(i16(c21 + c22 + c23), c2));
  out[1] = clip(n.c, scale - n.shift);

  n = norm16(c2);
  out[2] = clip(n.c, i2 + e4 - n.shift + st->ls_e - 22);
  return true;
}

void ground_line(const Dsp1HleState* st, int16_t line, int16_t* out) {
  const int16_t t = i16(mul(line, st->sin_ze) + st->vo);
  int16_t w, e16;
  // The exponent 7 scales height / t so that 256 stands for 1: height 512 over t = 256 gives f =
  // 511.
  dsp1_inverse(t, 7, &w, &e16);
  const int e = e16 + st->h_e;
  const int16_t c1 = mul(w, st->h_c);
  Norm n = norm16(c1);
  const int16_t f = clip(n.c, e - n.shift);
  n = norm16(mul(c1, st->sec_c));
  const int16_t g = clip(n.c, e + st->sec_e - n.shift);
  out[0] = mul(st->cos_az, f);
  out[1] = mul(g, i16(-st->sin_az));
  out[2] = mul(st->sin_az, f);
  out[3] = mul(g, st->cos_az);
}

bool distance(const int16_t* in, int16_t* out) {
  uint64_t sum = 0;
  for (int i = 0; i < 3; ++i) sum += uint64_t(int64_t(in[i]) * in[i]);
  if (sum == 0) {
    out[0] = 0;
    return true;
  }
  // A sum of 2^30 or more is a distance of 32,768 or more, which no word holds.
  if (sum >= (uint64_t(1) << 30)) {
    out[0] = 0x7FFF;
    return true;
  }
  // The root's shift is half of this one, so an odd shift is first made even by halving c. The
  // index is then 16-31, or 32-63 for an even shift. (3000, 0, 0) gives c = 17578, r = 23997 and
  // 23997 >> 3 = 2999.
  const Norm n = norm32(int32_t(sum));
  int16_t c = n.c;
  if (n.shift & 1) c = int16_t(c >> 1);
  if (c < 0) return false;
  const int idx = c >> 9;
  if (idx < 16 || idx > 63) return false;
  const int lower = int16_t(kNodes.node[idx]), upper = int16_t(kNodes.node[idx + 1]);
  const int step = upper - lower;
  const int r = lower - ((c & 0x200) ? step : 0) + (((c & 0x1FF) * step) >> 9);
  out[0] = i16(r >> (n.shift >> 1));
  return true;
}

}  // namespace

int16_t dsp1_sin(int16_t angle) {
  const uint16_t a = uint16_t(angle);
  // Negating $8000 gives $8000 again, so without this case the next line would recurse without
  // end.
  if (a == 0x8000) return 0;
  if (a & 0x8000) return i16(-dsp1_sin(i16(-a)));
  const AngleParts p = angle_parts(a);
  const int r = p.s + ((p.cb * p.d) >> 15);
  return int16_t(r > 32767 ? 32767 : r);
}

int16_t dsp1_cos(int16_t angle) {
  uint16_t a = uint16_t(angle);
  if (a == 0x8000) return int16_t(-32768);
  if (a & 0x8000) a = uint16_t(-a);
  const AngleParts p = angle_parts(a);
  const int r = p.cb - ((p.s * p.d) >> 15);
  return int16_t(r < -32768 ? -32767 : r);
}

int16_t dsp1_inverse(int16_t c, int16_t e, int16_t* coefficient_out, int16_t* exponent_out) {
  if (c == 0) {
    *coefficient_out = 0x7FFF;
    *exponent_out = 0x2F;
    return 0x2F;
  }
  int32_t m = c < 0 ? (c == -32768 ? 32767 : -c) : c;
  int exp = e;
  while (m <= 0x3FFF) {
    m <<= 1;
    --exp;
  }
  int16_t coefficient;
  // The inverse of one half needs a coefficient of 1.0, which no positive word holds, so $7FFF
  // stands in. The negative one is exact as -16384 with the exponent one higher.
  if (m == 0x4000) {
    coefficient = 0x7FFF;
    if (c < 0) {
      coefficient = int16_t(-16384);
      --exp;
    }
  } else {
    const uint32_t mm = uint32_t(m) & ~0x7Fu;
    // First estimate of 2^29 / m, made without m's low seven bits; the two Newton rounds below use
    // all of m. An input of $6000 (0.75) with e = 0 ends at 21846 with exponent 1, about 1.3333.
    uint32_t g = ((mm >> 1) + (1u << 29)) / mm;
    if (g > 0x7FFF) g = 0x7FFF;
    int32_t h = int32_t(g);
    for (int round = 0; round < 2; ++round) h = i16(2 * (h + ((-(h * ((h * m) >> 15))) >> 15)));
    coefficient = c < 0 ? i16(-h) : i16(h);
  }
  *coefficient_out = coefficient;
  *exponent_out = i16(1 - exp);
  return *exponent_out;
}

uint16_t dsp1_distance_node(int k) { return k >= 0 && k <= 64 ? kNodes.node[k] : 0; }

void dsp1_hle_state_reset(Dsp1HleState* state) {
  if (state) memset(state, 0, sizeof(*state));
}

bool dsp1_hle_command_shape(uint8_t command, int* input_count, int* output_count) {
  // Input and output words by command; -1 for bytes that are no command.
  static constexpr struct {
    uint8_t command;
    int8_t in, out;
  } kShapes[] = {{0x00, 2, 1}, {0x20, 2, 1}, {0x02, 7, 4}, {0x04, 2, 2}, {0x06, 3, 3}, {0x08, 3, 2},
                 {0x0A, 1, 4}, {0x0C, 3, 2}, {0x10, 2, 2}, {0x18, 4, 1}, {0x28, 3, 1}, {0x80, 0, 0}};
  for (const auto& s : kShapes) {
    if (s.command != command) continue;
    if (input_count) *input_count = s.in;
    if (output_count) *output_count = s.out;
    return true;
  }
  return false;
}

bool dsp1_hle_execute_state(Dsp1HleState* state, uint8_t command, const int16_t* inputs, int input_count,
                            int16_t* outputs, int capacity, int* output_count) {
  if (output_count) *output_count = 0;
  int need_in, need_out;
  if (!dsp1_hle_command_shape(command, &need_in, &need_out)) return false;
  if (command != 0x80 && (!inputs || !outputs)) return false;
  if (capacity < need_out || input_count != need_in) return false;
  const bool needs_state = command == 0x02 || command == 0x06 || command == 0x0A;
  if (needs_state && !state) return false;
  if ((command == 0x06 || command == 0x0A) && !state->ready) return false;

  const int16_t* in = inputs;
  // Results collect here first, so a refusal writes no output and the caller's two buffers may
  // overlap.
  int16_t out[4] = {};
  switch (command) {
    case 0x00:
    case 0x20:
      out[0] = mul(in[0], in[1]);
      if (command == 0x20) out[0] |= 1;
      break;
    case 0x02:
      if (!perspective(state, in, out)) return false;
      break;
    case 0x04: {
      const int16_t s = dsp1_sin(in[0]), c = dsp1_cos(in[0]);
      out[0] = mul(in[1], s);
      out[1] = mul(in[1], c);
      break;
    }
    case 0x06:
      project(state, in, out);
      break;
    case 0x08: {
      // Unsigned, because twice the sum can pass 2^32 and must then wrap; the low word goes out
      // first.
      uint32_t s = 0;
      for (int i = 0; i < 3; ++i) s += uint32_t(int32_t(in[i]) * in[i]);
      s *= 2;
      out[0] = i16(s);
      out[1] = i16(s >> 16);
      break;
    }
    case 0x0A:
      ground_line(state, in[0], out);
      break;
    case 0x0C: {
      const int16_t s = dsp1_sin(in[0]), c = dsp1_cos(in[0]);
      out[0] = i16(mul(in[1], c) + mul(in[2], s));
      out[1] = i16(mul(in[2], c) - mul(in[1], s));
      break;
    }
    case 0x10:
      dsp1_inverse(in[0], in[1], &out[0], &out[1]);
      break;
    case 0x18: {
      uint32_t s = 0;
      for (int i = 0; i < 3; ++i) s += uint32_t(int32_t(in[i]) * in[i]);
      s -= uint32_t(int32_t(in[3]) * in[3]);
      // The word is bits 15-30 of the wrapped difference and turns negative inside the radius: the
      // origin against radius 256 gives -2.
      out[0] = i16(s >> 15);
      break;
    }
    case 0x28:
      if (!distance(in, out)) return false;
      break;
    default:  // $80: nothing
      break;
  }
  for (int i = 0; i < need_out; ++i) outputs[i] = out[i];
  if (output_count) *output_count = need_out;
  return true;
}

bool dsp1_hle_execute(uint8_t command, const int16_t* inputs, int input_count, int16_t* outputs, int capacity,
                      int* output_count) {
  return dsp1_hle_execute_state(nullptr, command, inputs, input_count, outputs, capacity, output_count);
}
