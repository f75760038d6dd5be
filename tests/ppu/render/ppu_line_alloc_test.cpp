// Drawing lines allocates nothing. Under AddressSanitizer the allocator's own
// hooks count every malloc and new; elsewhere this program's operator new does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ppu/render_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its header is not installed with g++).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace {

// Limits the count to the measured loop; the test framework allocates on its own before and after
// it.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

// Runs inside the allocator, so it must not allocate itself. It only touches atomics, which also
// keeps the count right if another thread allocates.
inline void note_allocation() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__)
void malloc_hook(const volatile void*, size_t) { note_allocation(); }
void free_hook(const volatile void*) {}
void install_counter() { __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook); }
#else
// The replaced operators below are linked in from the start, so there is nothing to install.
void install_counter() {}
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// malloc(0) may return null, while operator new must return a usable pointer or throw, so a size
// of 0 becomes 1.
void* operator new(size_t size) {
  note_allocation();
  if (void* p = malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the single-object form, which counts the allocation once.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  note_allocation();
  return malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The replaced operator new takes its memory from malloc, so every delete form has to hand it to
// free.
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#endif

namespace {

// The register values that differ between runs. With state_only the lines go through
// ppu_runLineState instead of ppu_runLine.
struct Scene {
  const char* name;
  uint8_t bgmode, setini, cgwsel;
  bool state_only;
};

class LineAllocTest : public RenderTest, public testing::WithParamInterface<Scene> {};

TEST_P(LineAllocTest, TenThousandLinesAllocateNothing) {
  const Scene& scene = GetParam();
  PpuRegisters& r = ppu->regs;
  // Busy content: random memories, every layer, sprites, windows, math, mosaic.
  uint32_t seed = 7;
  // The low bits of this generator repeat after short periods, so the callers shift them away.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (uint16_t& v : ppu->vram) v = static_cast<uint16_t>(next() >> 8);
  for (uint16_t& v : ppu->cgram) v = static_cast<uint16_t>(next() >> 9) & 0x7FFF;
  for (int i = 0; i < 128; ++i)
    sprite(i, static_cast<int>(next() >> 20) & 0x1FF, static_cast<int>(next() >> 24), static_cast<uint16_t>(next() >> 12),
           (i & 1) != 0);
  r.bgmode = scene.bgmode;
  r.setini = scene.setini;
  // Bit 0 is direct colour: the scene value 1 gives 0x13, the others stay at 0x12.
  r.cgwsel = static_cast<uint8_t>(0x12 | scene.cgwsel);
  r.cgadsub = 0x5F;
  r.fixed_color = 0x1234;
  r.tm = 0x1F;
  r.ts = 0x1F;
  r.tmw = 0x13;
  r.w12sel = 0x2B;
  r.wobjsel = 0x23;
  r.wh[0] = 20;
  r.wh[1] = 200;
  r.wh[2] = 90;
  r.wh[3] = 140;
  // Blocks of 3 + 1 = 4 pixels, on BG2 only.
  r.mosaic = 0x32;
  r.m7a = 0x0123;
  r.m7b = -0x40;
  r.m7c = 0x60;
  r.m7d = 0x0100;
  r.m7sel = 0x80;
  r.obsel = 0x62;
  // Capturing starts before the count and is read after it, so its own buffers are not counted.
  testing::internal::CaptureStderr();  // the fallback note
  install_counter();
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 10000; ++i) {
    const int line = i % 225;
    if (scene.state_only) ppu_runLineState(ppu, line);
    else ppu_runLine(ppu, line);
  }
  g_counting = false;
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_allocations.load(), 0) << scene.name;
}

// The scene name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, LineAllocTest,
                         testing::Values(Scene{"mode0", 0x00, 0, 0, false}, Scene{"mode1", 0x09, 0, 0, false},
                                         Scene{"mode1_big", 0x71, 0, 0, false}, Scene{"mode2", 0x02, 0, 0, false},
                                         Scene{"mode3", 0x03, 0, 0, false}, Scene{"mode3_direct", 0x03, 0, 1, false},
                                         Scene{"mode4", 0x04, 0, 0, false}, Scene{"mode5", 0x05, 0, 0, false},
                                         Scene{"mode6", 0x06, 0, 0, false}, Scene{"mode7", 0x07, 0, 0, false},
                                         Scene{"mode7_extbg", 0x07, 0x40, 0, false},
                                         Scene{"state_only", 0x01, 0, 0, true}),
                         [](const testing::TestParamInfo<Scene>& info) { return std::string(info.param.name); });

}  // namespace
