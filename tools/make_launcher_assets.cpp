// Writes the launcher's pictures into a folder (the build's assets/img/):
// the pad, the four verdict marks, the memory card, the five cartridge
// slots, the brand mark, all 32-bit TGA with a transparent ground, and the
// flag sheet flags.png: 26 x 26 cells of 20 x 19 pixels (row = first letter,
// column = second) with a few flags of simple stripes, crosses and discs.
// There is no box art: the launcher draws a cartridge in its place.
//
//   make_launcher_assets OUT_FOLDER
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Straight alpha: r, g and b are stored unscaled, because blend does the weighting by alpha
// itself.
struct Rgba {
  uint8_t r, g, b, a;
};

// Shapes are drawn with 4 x 4 samples a pixel, so their edges are smooth.
class Canvas {
 public:
  // Zeroed bytes make each new canvas fully transparent. The cast comes first so that the whole
  // product is computed in size_t and not in int.
  Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h * 4, 0) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // Tests 16 points in each pixel of the canvas against `inside` and blends the colour by the
  // share that hit. The walk covers the canvas and not the shape, so a shape that reaches past the
  // edges is clipped and cannot write out of bounds.
  template <typename Inside>
  void fill(Rgba c, Inside inside) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        int hits = 0;
        // The samples sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in both directions,
        // symmetric about its centre.
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
        // Eight hits of 16 give a coverage of 0.5; a pixel without hits keeps its bytes.
        if (hits) blend(x, y, c, hits / 16.0);
      }
  }
  void rect(double x0, double y0, double x1, double y1, Rgba c) {
    // The far edges are excluded, so a sample on the border of two adjoining rectangles belongs to
    // only one of them.
    fill(c, [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
  }
  void round_rect(double x0, double y0, double x1, double y1, double r, Rgba c) {
    fill(c, [=](double x, double y) {
      if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
      // The nearest point of the rectangle shrunk by r; near a corner that is the centre of its
      // arc. r may be at most half of either side, since clamp needs its low bound not above its
      // high one. The pad's body is 96 high with r 48, so cy is always 60 and its ends are half
      // circles.
      const double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
      return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    });
  }
  void disc(double cx, double cy, double r, Rgba c) {
    fill(c, [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
  }
  void ring(double cx, double cy, double r, double thickness, Rgba c) {
    fill(c, [=](double x, double y) {
      const double d = std::hypot(x - cx, y - cy);
      return d <= r && d >= r - thickness;
    });
  }
  // A stroke of width `t` from (ax, ay) to (bx, by) with round ends.
  void line(double ax, double ay, double bx, double by, double t, Rgba c) {
    fill(c, [=](double x, double y) {
      const double dx = bx - ax, dy = by - ay;
      // k is the place of the nearest point on the segment, 0 at a and 1 at b. The clamp makes the
      // round ends: for the dash from x 20 to 44, a sample at x 50 on its axis gives 1.25, becomes
      // 1, and lies 6 from the end, outside the half width of 3.5. The two ends must differ, or
      // this divides by zero.
      const double k = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      return std::hypot(x - ax - k * dx, y - ay - k * dy) <= t / 2;
    });
  }
  void triangle(double ax, double ay, double bx, double by, double cx, double cy, Rgba c) {
    fill(c, [=](double x, double y) {
      // The sign tells on which side of the edge p to q the sample lies, and zero means on the
      // edge's line.
      auto side = [&](double px, double py, double qx, double qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
      const double d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
      // Either sign will do as long as the three agree, so the corners may be given clockwise or
      // anticlockwise.
      return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
    });
  }
  bool write_tga(const std::string& path) const { return stbi_write_tga(path.c_str(), w_, h_, 4, px_.data()) != 0; }
  bool write_png(const std::string& path) const {
    return stbi_write_png(path.c_str(), w_, h_, 4, px_.data(), w_ * 4) != 0;
  }
  // Copies `src` with its top-left corner at (x, y).
  void paste(const Canvas& src, int x, int y) {
    // Replaces the bytes, alpha included, without blending. Nothing is clipped here, so `src` must
    // fit wholly inside this canvas at (x, y).
    for (int sy = 0; sy < src.h_; ++sy)
      std::copy_n(&src.px_[size_t(sy) * src.w_ * 4], size_t(src.w_) * 4, &px_[(size_t(y + sy) * w_ + x) * 4]);
  }

 private:
  // Straight alpha "over".
  void blend(int x, int y, Rgba c, double coverage) {
    uint8_t* p = &px_[(size_t(y) * w_ + x) * 4];
    // Half coverage of an opaque colour on an empty pixel keeps the colour and gives alpha 128; on
    // an opaque pixel it gives the mean of both colours and alpha 255.
    const double sa = c.a / 255.0 * coverage, da = p[3] / 255.0;
    const double oa = sa + da * (1 - sa);
    // Both layers are fully transparent, and the division by oa below would be by zero.
    if (oa <= 0) return;
    const uint8_t src[3] = {c.r, c.g, c.b};
    // The two weights add up to oa, so the result is a weighted mean and stays within a byte.
    for (int i = 0; i < 3; ++i) p[i] = uint8_t(std::lround((src[i] * sa + p[i] * da * (1 - sa)) / oa));
    p[3] = uint8_t(std::lround(oa * 255));
  }
  int w_, h_;
  // Bytes in the order r, g, b, a, with rows packed from the top; pixel (x, y) starts at (y * w_ +
  // x) * 4.
  std::vector<uint8_t> px_;
};

constexpr Rgba kWhite{255, 255, 255, 255}, kBody{196, 198, 208, 255}, kDark{58, 60, 72, 255},
    kShade{150, 152, 166, 255}, kRed{214, 48, 49, 255}, kYellow{240, 190, 40, 255}, kBlue{52, 104, 214, 255},
    kGreen{46, 160, 90, 255}, kGrey{120, 124, 140, 255}, kAmber{235, 160, 30, 255}, kPurple{124, 92, 200, 255};

Canvas pad() {
  Canvas c(256, 112);
  c.round_rect(44, 2, 104, 22, 10, kShade);  // shoulder buttons
  c.round_rect(152, 2, 212, 22, 10, kShade);
  // Painted after the shoulder buttons, so the body hides their lower parts and leaves the tops
  // showing.
  c.round_rect(8, 12, 248, 108, 48, kBody);
  c.rect(42, 48, 80, 62, kDark);  // the cross
  c.rect(54, 36, 68, 74, kDark);
  c.round_rect(100, 58, 122, 66, 4, kGrey);  // select and start
  c.round_rect(134, 58, 156, 66, 4, kGrey);
  // The four discs form a diamond about (196, 60), 22 pixels out sideways and 20 up and down.
  c.disc(218, 60, 10, kRed);  // A
  c.disc(196, 80, 10, kYellow);  // B
  c.disc(196, 40, 10, kBlue);  // X
  c.disc(174, 60, 10, kGreen);  // Y
  return c;
}

// `kind` is the index into main's list of verdict file names, so both must keep the same order.
// Values other than 0 to 2 draw the dash.
Canvas verdict(int kind) {
  Canvas c(64, 64);
  switch (kind) {
    case 0:  // ok: a tick
      c.disc(32, 32, 30, kGreen);
      c.line(18, 33, 28, 44, 7, kWhite);
      // Starts where the first stroke ends, and the round ends close the joint.
      c.line(28, 44, 47, 22, 7, kWhite);
      break;
    case 1:  // warn: an exclamation mark in a triangle
      c.triangle(32, 3, 62, 58, 2, 58, kAmber);
      c.line(32, 20, 32, 38, 7, kWhite);
      c.disc(32, 48, 4, kWhite);
      break;
    case 2:  // bad: a cross
      c.disc(32, 32, 30, kRed);
      c.line(21, 21, 43, 43, 7, kWhite);
      c.line(43, 21, 21, 43, 7, kWhite);
      break;
    default:  // none: a dash
      c.disc(32, 32, 30, kGrey);
      c.line(20, 32, 44, 32, 7, kWhite);
      break;
  }
  return c;
}

Canvas memcard() {
  Canvas c(48, 64);
  c.round_rect(2, 2, 46, 62, 5, kDark);
  c.round_rect(8, 10, 40, 36, 3, kPurple);
  // Contacts are 3 wide and start 5.2 apart; the last runs from 35 to 38, inside the card.
  for (int i = 0; i < 6; ++i) c.rect(9 + i * 5.2, 48, 12 + i * 5.2, 60, kYellow);  // contacts
  return c;
}

// Index 0 is the empty slot, 1..4 the cartridge colours.
Canvas cart(const Rgba* colour) {
  Canvas c(96, 64);
  if (!colour) {
    c.round_rect(2, 2, 94, 62, 8, kGrey);
    // Inset by 4 on each side, which leaves the grey below as a frame.
    c.round_rect(6, 6, 90, 58, 5, kDark);
    c.rect(16, 40, 80, 46, kGrey);
    return c;
  }
  c.round_rect(2, 2, 94, 62, 8, *colour);
  c.round_rect(18, 10, 78, 40, 4, kWhite);  // the label
  // Ridges 8 wide with gaps of 7, from x 14 to 82, centred on the cartridge.
  for (int i = 0; i < 5; ++i) c.rect(14 + i * 15, 50, 22 + i * 15, 56, kDark);  // grip ridges
  return c;
}

Canvas brand_mark() {
  // A "G": a ring open at the upper right, with its bar.
  Canvas c(128, 128);
  // y grows downwards, so x > 64 with y < 58 cuts away the upper right part of the ring.
  c.fill(kPurple, [](double x, double y) {
    const double d = std::hypot(x - 64, y - 64);
    return d <= 60 && d >= 46 && !(x > 64 && y < 58);
  });
  // The bar starts at y 58, where the opening ends, and reaches x 124, the ring's outer edge.
  c.rect(64, 58, 124, 72, kPurple);
  return c;
}

// One cell of the flag sheet: 20 x 19.
using FlagDraw = void (*)(Canvas&);
constexpr int kCellW = 20, kCellH = 19;

// Dividing by 3.0 keeps the edges at 6.33 and 12.67; integer division would move them to 6 and 12.
void stripes_h(Canvas& c, Rgba a, Rgba b, Rgba d) {
  c.rect(0, 0, kCellW, kCellH / 3.0, a);
  c.rect(0, kCellH / 3.0, kCellW, kCellH * 2 / 3.0, b);
  c.rect(0, kCellH * 2 / 3.0, kCellW, kCellH, d);
}
void stripes_v(Canvas& c, Rgba a, Rgba b, Rgba d) {
  c.rect(0, 0, kCellW / 3.0, kCellH, a);
  c.rect(kCellW / 3.0, 0, kCellW * 2 / 3.0, kCellH, b);
  c.rect(kCellW * 2 / 3.0, 0, kCellW, kCellH, d);
}
// Both arms are 4 thick; the upright is centred at x 7.5, left of the cell's middle.
void nordic(Canvas& c, Rgba ground, Rgba cross) {
  c.rect(0, 0, kCellW, kCellH, ground);
  c.rect(0, 7.5, kCellW, 11.5, cross);
  c.rect(5.5, 0, 9.5, kCellH, cross);
}

constexpr Rgba kBlack{20, 20, 20, 255}, kGold{255, 204, 0, 255}, kFlagRed{206, 17, 38, 255},
    kFlagBlue{0, 56, 168, 255}, kFlagGreen{0, 146, 70, 255}, kOrange{255, 136, 62, 255},
    kSky{0, 87, 183, 255}, kSunflower{255, 215, 0, 255};

// Both letters must be capitals from A to Z, since flag_sheet turns them into a position without a
// check.
struct Flag {
  char a, b;
  FlagDraw draw;
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer
// FlagDraw.
const Flag kFlags[] = {
    {'D', 'E', [](Canvas& c) { stripes_h(c, kBlack, kFlagRed, kGold); }},
    {'F', 'R', [](Canvas& c) { stripes_v(c, kFlagBlue, kWhite, kFlagRed); }},
    {'I', 'T', [](Canvas& c) { stripes_v(c, kFlagGreen, kWhite, kFlagRed); }},
    {'I', 'E', [](Canvas& c) { stripes_v(c, kFlagGreen, kWhite, kOrange); }},
    {'B', 'E', [](Canvas& c) { stripes_v(c, kBlack, kGold, kFlagRed); }},
    {'N', 'L', [](Canvas& c) { stripes_h(c, kFlagRed, kWhite, kFlagBlue); }},
    {'A', 'T', [](Canvas& c) { stripes_h(c, kFlagRed, kWhite, kFlagRed); }},
    {'R', 'U', [](Canvas& c) { stripes_h(c, kWhite, kFlagBlue, kFlagRed); }},
    {'P', 'L', [](Canvas& c) { c.rect(0, 0, kCellW, kCellH / 2.0, kWhite); c.rect(0, kCellH / 2.0, kCellW, kCellH, kFlagRed); }},
    {'U', 'A', [](Canvas& c) { c.rect(0, 0, kCellW, kCellH / 2.0, kSky); c.rect(0, kCellH / 2.0, kCellW, kCellH, kSunflower); }},
    {'S', 'E', [](Canvas& c) { nordic(c, kSky, kGold); }},
    {'F', 'I', [](Canvas& c) { nordic(c, kWhite, kFlagBlue); }},
    {'D', 'K', [](Canvas& c) { nordic(c, kFlagRed, kWhite); }},
    {'J', 'P', [](Canvas& c) { c.rect(0, 0, kCellW, kCellH, kWhite); c.disc(10, 9.5, 5.5, kFlagRed); }},
    {'C', 'H', [](Canvas& c) {
       c.rect(0, 0, kCellW, kCellH, kFlagRed);
       c.rect(4, 7.5, 16, 11.5, kWhite);
       c.rect(8, 3.5, 12, 15.5, kWhite);
     }},
};

Canvas flag_sheet() {
  Canvas sheet(26 * kCellW, 26 * kCellH);
  for (const Flag& f : kFlags) {
    // A canvas of its own lets each flag draw from (0, 0) and clips it to its cell. Pairs without
    // a flag stay transparent on the sheet.
    Canvas cell(kCellW, kCellH);
    f.draw(cell);
    // D, E gives column 4 and row 3, so its corner is at (80, 57).
    sheet.paste(cell, (f.b - 'A') * kCellW, (f.a - 'A') * kCellH);
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_launcher_assets OUT_FOLDER\n");
    return 2;
  }
  const std::string out = std::string(argv[1]) + "/";
  const char* verdicts[] = {"verdict_ok.tga", "verdict_warn.tga", "verdict_bad.tga", "verdict_none.tga"};
  // Paired by index with cart_names; the null entry draws the empty slot.
  const Rgba* carts[] = {nullptr, &kRed, &kBlue, &kYellow, &kGreen};
  const char* cart_names[] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga"};
  // The chain and the loops below stop at the first failure, so `ok` cannot turn true again.
  // Pictures written before it stay in the folder.
  bool ok = pad().write_tga(out + "pad.tga") && memcard().write_tga(out + "memcard.tga") &&
            brand_mark().write_tga(out + "brand_mark.tga") && flag_sheet().write_png(out + "flags.png");
  for (int i = 0; i < 4 && ok; ++i) ok = verdict(i).write_tga(out + verdicts[i]);
  for (int i = 0; i < 5 && ok; ++i) ok = cart(carts[i]).write_tga(out + cart_names[i]);
  if (!ok) {
    fprintf(stderr, "make_launcher_assets: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
