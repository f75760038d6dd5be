// A machine's PPU showing a Mode 7 plane of random tiles and colours, with an
// HD capture bound, for the capture and the region renderer.
#pragma once
#include <memory>
#include <random>

#include "ppu/hd/hd_capture.h"
#include "ppu/render_fixture.h"

struct HdFrameDeleter {
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};
using HdFramePtr = std::unique_ptr<SnesHdFrame, HdFrameDeleter>;

class HdTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    std::mt19937 rng(7);
    for (uint16_t& w : ppu->vram) w = static_cast<uint16_t>(rng());
    for (uint16_t& c : ppu->cgram) c = static_cast<uint16_t>(rng() & 0x7FFF);
    PpuRegisters& r = ppu->regs;
    r.bgmode = 7;
    r.m7a = r.m7d = 0x100;
    r.tm = 0x11;
    capture = SnesHdCaptureCreate();
    ASSERT_NE(capture, nullptr);
  }
  void TearDown() override {
    SnesHdCaptureDestroy(capture);
    RenderTest::TearDown();
  }

  // Lines first..last as the frame drivers draw them (live, so the bound capture sees them).
  void draw_live(int first, int last) {
    for (int line = first; line <= last; ++line) PpuDrawVisibleLine(ppu, line, true, true);
  }
  SnesHdCapture* capture = nullptr;
};
