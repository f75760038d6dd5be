/*
 * Holds the shader text that draws the HD picture and hands it out in pieces for a caller to join:
 * a preamble with the #version line and switches, then one fragment body. The vertex stage is
 * complete in itself. In the double-precision variant the coordinate pass turns affine rows into
 * texel positions, and the main pass samples pictures, tilemaps and palettes there and mixes the
 * layers. The resolve pass averages blocks of samples into single pixels.
 */
#include "host/render/gl/hd_programs.h"

// Needs no vertex buffer: three vertices give p = (0,0), (2,0) and (0,2) from gl_VertexID alone,
// which become the clip positions (-1,-1), (3,-1) and (-1,3). That one triangle covers the whole
// clip square. The #version line is built in, so no preamble goes before it.
const char kHdVertexSource[] =
    "#version 330 core\nvoid main(){vec2 p=vec2((gl_VertexID<<1)&2,gl_VertexID&2);gl_Position=vec4(p*2.0-1.0,0.0,"
    "1.0);}\n";

namespace {

// Indexed by HdPreamble, so the order must follow the enum's values. HD_AFFINE compiles in the
// per-row mapping of the main source; HD_FP64 refines positions inside that block, so it is of use
// only together with HD_AFFINE. The third entry asks for 4.00 because double and packDouble2x32
// are core from there on.
const char* const kPreambles[3] = {
    "#version 330 core\n",
    "#version 330 core\n#define HD_AFFINE 1\n",
    "#version 400 core\n#define HD_AFFINE 1\n#define HD_FP64 1\n",
};

// Every output pixel of the HD picture. Integer work is done as the PPU does
// it; only the affine variants touch floating point for texel coordinates.
const char kMainSource[] = R"(
out vec4 frag_colour;
uniform usampler2D native_plane;
uniform usampler2D object_plane;
uniform usampler2D palette_plane;
uniform isampler2D metadata;
uniform usampler2DArray picture;
uniform usampler2DArray tilemaps;
uniform usampler2D affine_plane;
uniform usampler2D overlay_plane;
uniform isampler2D coordinate_plane;
uniform ivec2 requested;
uniform ivec2 output_size;
uniform int scale;
uniform int sampling;

int fd(int n, int d) {
  return n >= 0 ? int(uint(n) / uint(d)) : -1 - int(uint(-(n + 1)) / uint(d));
}

int coord(int o, int step, int row, int x, int sx, int sy) {
  int q = o + x * step;
  int b = fd(q, 256);
  return b + fd((q - 256 * b) * scale + sx * step + sy * row, 256 * scale);
}

bool region(uint m, bool inside) {
  return m == 3u || (m == 1u && !inside) || (m == 2u && inside);
}

uint vram(int layer, uint a) {
  return texelFetch(picture, ivec3(int(a & 255u), int((a >> 8) & 127u), layer), 0).r;
}

uint colour_of(uint cell, uint object_colour, int line, bool direct) {
  uint layer = (cell >> 8) & 15u;
  uint i = cell & 255u;
  if (layer == 0u && direct) return ((i & 7u) << 2) | ((i & 0x38u) << 4) | ((i & 0xC0u) << 7);
  if (layer == 4u || layer == 6u) return object_colour;
  return texelFetch(palette_plane, ivec2(int(i), line), 0).r;
}

#ifdef HD_FP64
double canonical(double v) {
  double n = floor(v + 0.5LF);
  double limit = max(1048576.0LF, abs(v)) * 1.7763568394002505e-15LF;
  return abs(v - n) <= limit ? n : v;
}
#endif

vec4 rgb(uint c) {
  return vec4(float((c >> 16) & 255u), float((c >> 8) & 255u), float(c & 255u), 255.0) / 255.0;
}

void main() {
  uvec2 px = uvec2(gl_FragCoord.xy);
  uint s = uint(sampling);
  uvec2 p = ((px / s * 2u + 1u) * (uvec2(requested) / s)) / ((uvec2(output_size) / s) * 2u);
  p = p * s + px % s;
  uint sc = uint(scale);
  ivec2 n = ivec2(p / sc);
  int sx = int(p.x % sc), sy = int(p.y % sc);
  uvec4 object = texelFetch(object_plane, n, 0);
  ivec4 m0 = texelFetch(metadata, ivec2(0, n.y), 0);
  if (scale == 1 || m0.x == 1 || object.w != 0u) {
    frag_colour = rgb(texelFetch(native_plane, n, 0).r);
    return;
  }
  ivec4 m1 = texelFetch(metadata, ivec2(1, n.y), 0);
  ivec4 m2 = texelFetch(metadata, ivec2(2, n.y), 0);
  ivec4 m3 = texelFetch(metadata, ivec2(3, n.y), 0);
  ivec4 map = texelFetch(metadata, ivec2(4, n.y), 0);
  ivec4 m5 = texelFetch(metadata, ivec2(5, n.y), 0);
  int x = m2.z + n.x;
  if (x < m2.w || x >= m3.x) {
    frag_colour = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  uint mask = object.z;
  uint index = 0u;
  if ((mask & 0x63u) != 0u) {
    ivec2 t = ivec2(coord(m1.x, m1.z, m2.x, x, sx, sy), coord(m1.y, m1.w, m2.y, x, sx, sy));
#ifdef HD_AFFINE
    if (m0.x == 3 || m0.x == 4) {
      int py = int(gl_FragCoord.y);
      bvec2 uncertain = bvec2(true);
      bool exact = (map.w & 1) != 0;
      if (exact) {
        ivec4 lo = texelFetch(coordinate_plane, ivec2(n.x, py), 0);
        ivec4 hi = texelFetch(coordinate_plane, ivec2(n.x + 1, py), 0);
        ivec2 frac = lo.zw & 0xFFFF;
        ivec2 delta = (hi.xy - lo.xy) * 65536 + (hi.zw & 0xFFFF) - frac;
        ivec2 numerator = frac * scale + sx * delta;
        int den = scale * 65536;
        ivec2 q = ivec2(fd(numerator.x, den), fd(numerator.y, den));
        t = lo.xy + q;
        ivec2 rest = numerator - q * den;
        uncertain = bvec2(rest.x <= 2 * scale || rest.x >= den - 2 * scale,
                          rest.y <= 2 * scale || rest.y >= den - 2 * scale);
        if ((map.w & 2) != 0) uncertain = bvec2(false);
        if ((lo.z & 0x10000) != 0) { t.x = lo.x; uncertain.x = false; }
        if ((lo.w & 0x10000) != 0) { t.y = lo.y; uncertain.y = false; }
      }
      uvec4 a0 = texelFetch(affine_plane, ivec2(0, py), 0);
#ifdef HD_FP64
      if (uncertain.x || uncertain.y) {
        uvec4 a1 = texelFetch(affine_plane, ivec2(1, py), 0);
        precise double at = double(x) + double(sx) / double(scale);
        precise double tu = (packDouble2x32(a0.xy) + at * packDouble2x32(a1.xy)) / 256.0LF;
        precise double tv = (packDouble2x32(a0.zw) + at * packDouble2x32(a1.zw)) / 256.0LF;
        if (uncertain.x) t.x = int(floor(canonical(tu)));
        if (uncertain.y) t.y = int(floor(canonical(tv)));
      }
#else
      if (!exact) {
        vec4 f = uintBitsToFloat(a0);
        float at = float(x) + float(sx) / float(scale);
        t = ivec2(floor((f.xy + at * f.zw) / 256.0));
      }
#endif
    }
#endif
    uint control = uint(m0.z);
    bool outside = any(lessThan(t, ivec2(0))) || any(greaterThanEqual(t, ivec2(1024)));
    if (!(outside && (control & 0xC0u) == 0x80u)) {
      bool over = outside && (control & 0x80u) != 0u;
      uvec2 c = uvec2(t & 1023);
      uint tile = over ? 0u : vram(m0.y, (c.y / 8u) * 128u + c.x / 8u) & 255u;
      if (map.x > 0 && !over) {
        ivec2 cell = ((t + m5.xy) >> 3) & (map.yz - 1);
        tile = texelFetch(tilemaps, ivec3(cell, map.x - 1), 0).r;
      }
      index = vram(m0.y, tile * 64u + (c.y & 7u) * 8u + (c.x & 7u)) >> 8;
    }
  }

  uint bg = index != 0u ? (0x5000u | index) : 0x500u;
  uint main_cell = (mask & 1u) != 0u ? bg : 0x500u;
  uint sub_cell = (mask & 2u) != 0u ? bg : 0x500u;
  if ((m5.z & 2) != 0 && (index & 127u) != 0u) {
    uint b2 = ((index & 128u) != 0u ? 0x9100u : 0x1100u) | (index & 127u);
    if ((mask & 0x20u) != 0u && b2 > main_cell) main_cell = b2;
    if ((mask & 0x40u) != 0u && b2 > sub_cell) sub_cell = b2;
  }
  uint cell = object.x;
  if ((mask & 4u) != 0u && cell > main_cell) main_cell = cell;
  if ((mask & 8u) != 0u && cell > sub_cell) sub_cell = cell;

  bool direct = (m5.z & 1) != 0;
  uint select = uint(m3.z), control = uint(m3.w);
  bool inside = (mask & 16u) != 0u;
  bool clip = region((select >> 6) & 3u, inside);
  uint layer = (main_cell >> 8) & 15u;
  bool math = layer < 6u && !region((select >> 4) & 3u, inside) && ((control >> layer) & 1u) != 0u;
  uint v = colour_of(main_cell, object.y, n.y, direct);
  uint other = uint(m3.y);
  bool halve = math && (control & 64u) != 0u && !clip;
  if (math && (select & 2u) != 0u) {
    if ((sub_cell & 255u) != 0u) other = colour_of(sub_cell, object.y, n.y, direct);
    else halve = false;
  }
  uint brightness = uint(m0.w);
  uint overlay = texelFetch(overlay_plane, n, 0).r;
  uint alpha = overlay >> 24;
  uint result = 0u;
  for (int k = 0; k < 3; ++k) {
    int q = clip ? 0 : int((v >> (5 * k)) & 31u);
    if (math) {
      int o = int((other >> (5 * k)) & 31u);
      q = (control & 128u) != 0u ? max(0, q - o) : max(0, q + o);
      if (halve) q >>= 1;
      q = min(q, 31);
    }
    uint l = (2u * uint(q) * brightness + 15u) / 30u;
    uint c = (l << 3) | (l >> 2);
    // Red is the low channel of the 15-bit colour and the high one of 0x00RRGGBB.
    int shift = 16 - 8 * k;
    uint f = (overlay >> shift) & 255u;
    c = min(255u, (c * (255u - alpha) + f * 255u + 127u) / 255u);
    result |= c << shift;
  }
  frag_colour = rgb(result);
}
)";

// Writes for column j of output row r the texel position at the left edge of that pixel: whole
// parts in x and y, 16-bit fractions in z and w. A position of 5.25 is stored as 5 and 16384, and
// -0.25 as -1 and 49152. Bit 16 marks a zero step, telling the main pass to take the whole part as
// it is. canonical() pulls values within rounding error of an integer onto it; without that, a 6
// computed slightly too low would floor to 5. Needs the double preamble.
const char kCoordinateSource[] = R"(
out ivec4 frag_coordinate;
uniform usampler2D affine_plane;
uniform isampler2D metadata;
uniform int requested_height;
uniform int output_height;
uniform int scale;
uniform int sampling;

double canonical(double v) {
  double n = floor(v + 0.5LF);
  double limit = max(1048576.0LF, abs(v)) * 1.7763568394002505e-15LF;
  return abs(v - n) <= limit ? n : v;
}

void main() {
  int j = int(gl_FragCoord.x), r = int(gl_FragCoord.y);
  uint s = uint(sampling);
  uint p = ((uint(r) / s * 2u + 1u) * (uint(requested_height) / s)) / ((uint(output_height) / s) * 2u) * s +
           uint(r) % s;
  int line = int(p / uint(scale));
  int x = texelFetch(metadata, ivec2(2, line), 0).z + j;
  uvec4 a0 = texelFetch(affine_plane, ivec2(0, r), 0);
  uvec4 a1 = texelFetch(affine_plane, ivec2(1, r), 0);
  double du = packDouble2x32(a1.xy), dv = packDouble2x32(a1.zw);
  precise double tu = canonical((packDouble2x32(a0.xy) + double(x) * du) / 256.0LF);
  precise double tv = canonical((packDouble2x32(a0.zw) + double(x) * dv) / 256.0LF);
  double fu = floor(tu), fv = floor(tv);
  int u_frac = int(floor((tu - fu) * 65536.0LF)) | (du == 0.0LF ? 65536 : 0);
  int v_frac = int(floor((tv - fv) * 65536.0LF)) | (dv == 0.0LF ? 65536 : 0);
  frag_coordinate = ivec4(int(fu), int(fv), u_frac, v_frac);
}
)";

// Each output pixel averages samples x samples texels, so plane must be that many times larger in
// both directions. Multiplying by 255 and rounding brings back the stored bytes; adding count / 2
// rounds the mean to nearest, halves going up. For samples = 2 and bytes 10, 10, 11, 11 the sum is
// 42, and (42 + 2) / 4 gives 11.
const char kResolveSource[] = R"(
out vec4 frag_colour;
uniform sampler2D plane;
uniform int samples;

void main() {
  ivec2 base = ivec2(gl_FragCoord.xy) * samples;
  uvec3 sum = uvec3(0u);
  for (int y = 0; y < samples; ++y)
    for (int x = 0; x < samples; ++x)
      sum += uvec3(round(texelFetch(plane, base + ivec2(x, y), 0).rgb * 255.0));
  uint count = uint(samples * samples);
  frag_colour = vec4(vec3((sum + count / 2u) / count) / 255.0, 1.0);
}
)";

}  // namespace

// The value is the table index itself, so it must be one of the enumerators.
const char* hd_preamble(HdPreamble preamble) { return kPreambles[preamble]; }

// The text returned has no #version line, so the result of hd_preamble must go before it. The
// pointer refers to static storage and is not to be freed.
const char* hd_program_source(HdProgram program) {
  switch (program) {
    case kHdProgramCoordinate:
      return kCoordinateSource;
    case kHdProgramResolve:
      return kResolveSource;
    // With exact coordinates the main source interpolates between two columns of the coordinate
    // plane in integers. At scale 4, from 5.25 to 6.25, subpixel 3 gives 16384 * 4 + 3 * 65536 =
    // 262144; divided by 4 * 65536 that is 1, so the texel is 5 + 1 = 6. The remainder 0 lies
    // within 2 * scale of a texel edge, so the double variant computes the position again from the
    // affine row, unless metadata or a zero step rules that out.
    case kHdProgramMain:
    default:
      return kMainSource;
  }
}
