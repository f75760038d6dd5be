// The settings menu in software: its layout at small and large frames,
// scrolling, the 5x7 font and its fallback, the status and toast, the drawn
// colours, pointer capture, and frames too small or malformed to draw into.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/ui/theme.h"
#include "overlays/runtime_ui.h"
#include "overlays/runtime_ui_state.h"

namespace {

// Stands in for the application behind the menu: the callbacks get it as their user pointer and
// record writes and activations for the tests to inspect.
struct Host {
  std::map<std::string, int32_t> values;
  std::vector<std::string> activated;
};

// Looks the id up with find, because operator[] would insert an entry on a mere read. Tests rely
// on an empty map to prove that nothing was written.
int get_value(void* user, const OstrelRuntimeUiItem* item, int32_t* value) {
  auto& values = static_cast<Host*>(user)->values;
  const auto it = values.find(item->id);
  *value = it == values.end() ? 0 : it->second;
  return 1;
}
int set_value(void* user, const OstrelRuntimeUiItem* item, int32_t value) {
  static_cast<Host*>(user)->values[item->id] = value;
  return 1;
}
int activate(void* user, const OstrelRuntimeUiItem* item) {
  static_cast<Host*>(user)->activated.push_back(item->id);
  return 1;
}

// The id doubles as the label, and the step is 1. Only pointers are stored, so the strings must
// outlive the item; the callers pass literals.
OstrelRuntimeUiItem item(const char* id, const char* section, uint32_t kind, int32_t min = 0, int32_t max = 1) {
  return OstrelRuntimeUiItem{id, section, id, nullptr, kind, min, max, 1, nullptr, 0, nullptr};
}

// Keeps the host and the item array alive for as long as the menu that is given pointers to them.
// The description points into the items member, not into the constructor's argument.
struct Menu {
  Host host;
  std::vector<OstrelRuntimeUiItem> items;
  OstrelRuntimeUi* m = nullptr;

  explicit Menu(std::vector<OstrelRuntimeUiItem> list, uint32_t flags = 0, uint32_t nav = 0)
      : items(std::move(list)) {
    OstrelRuntimeUiDesc d{};
    d.items = items.data();
    d.item_count = items.size();
    d.user = &host;
    d.get_value = get_value;
    d.set_value = set_value;
    d.activate = activate;
    d.flags = flags;
    d.nav_flags = nav;
    m = ostrel_runtime_ui_create(&d);
  }
  ~Menu() { ostrel_runtime_ui_destroy(m); }
  void open_first_section() {
    ostrel_runtime_ui_open(m);
    ostrel_runtime_ui_enter_section(m, 0);
  }
};

// A tightly packed pixel buffer: the pitch handed to the renderer is w * 4 bytes, so row y starts
// at word y * w. Coordinates given to at() are not checked against the size.
struct Frame {
  int32_t w, h;
  std::vector<uint32_t> px;
  Frame(int32_t width, int32_t height, uint32_t fill = 0) : w(width), h(height), px(size_t(width) * height, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  void draw(OstrelRuntimeUi* m) { ostrel_runtime_ui_render_argb8888(m, px.data(), w, h, w * 4); }
};

// Converts float channels to the opaque 32-bit form found in the frame. Adding 0.5 before
// truncation rounds to nearest: 0.5 * 255 + 0.5 gives 128.
uint32_t colour(const KvqColor& c) {
  auto v = [](float f) { return uint32_t(f * 255 + 0.5f); };
  return 0xFF000000u | v(c.r) << 16 | v(c.g) << 8 | v(c.b);
}

LauncherTheme theme() {
  LauncherTheme t;
  launcher_theme_for_game(&t, nullptr);
  return t;
}

TEST(RuntimeUiSoft, LayoutFollowsTheFrameSize) {
  Menu menu({item("a", "Display", kRuntimeUiToggle)});
  struct Case {
    int w, h;
    int64_t s, pw, px, rows_top, rows_bottom, row_height, visible;
  };
  // At 256x224 the rows span 38 to 190, and 152 / 15 leaves room for 10 whole rows. At 1920x1080
  // everything scales by 4: 244 becomes 976, centred at (1920 - 976) / 2 = 472, and 792 / 60 gives
  // 13 rows.
  const Case cases[] = {
      {256, 224, 1, 244, 6, 38, 190, 15, 10},
      {1920, 1080, 4, 976, 472, 152, 944, 60, 13},
      {1, 1, 1, 1, 0, 38, -33, 15, 1},  // nothing fits: one row, a panel one pixel wide
  };
  for (const Case& c : cases) {
    const RuntimeUiSoftLayout l = runtime_ui_soft_layout(menu.m, c.w, c.h);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(l.s, c.s);
    EXPECT_EQ(l.pw, c.pw);
    EXPECT_EQ(l.px, c.px);
    EXPECT_EQ(l.rows_top, c.rows_top);
    EXPECT_EQ(l.rows_bottom, c.rows_bottom);
    EXPECT_EQ(l.row_height, c.row_height);
    EXPECT_EQ(l.visible, c.visible);
  }
}

TEST(RuntimeUiSoft, ScrollsToKeepTheSelectionVisible) {
  std::vector<OstrelRuntimeUiItem> items;
  static const char* ids[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11"};
  for (const char* id : ids) items.push_back(item(id, "S", kRuntimeUiToggle));
  Menu menu(items);
  menu.open_first_section();
  // The selection starts at row 0, so ten steps down reach row 10, the eleventh row.
  for (int i = 0; i < 10; ++i) ostrel_runtime_ui_handle_input(menu.m, kRuntimeUiDown, 1, 0);
  ASSERT_EQ(ostrel_runtime_ui_view_selected_row(menu.m), 10u);
  // Ten rows fit, so showing row 10 needs a scroll of just one: rows 1 to 10 are visible.
  EXPECT_EQ(runtime_ui_soft_layout(menu.m, 256, 224).first, 1);
  // A long subtitle beside the title pushes the rows down.
  OstrelRuntimeUiDesc d{};
  d.items = items.data();
  d.item_count = 1;
  d.subtitle = "A VERY LONG SUBTITLE THAT DOES NOT FIT BESIDE THE TITLE";
  OstrelRuntimeUi* other = ostrel_runtime_ui_create(&d);
  EXPECT_EQ(runtime_ui_soft_layout(other, 256, 224).rows_top, 48);
  ostrel_runtime_ui_destroy(other);
}

// A toast of one line on a closed menu draws the line's glyphs at (x + 4, 8).
std::vector<std::string> toast_glyphs(OstrelRuntimeUi* m, const char* title, int chars) {
  Frame f(64, 32);
  ostrel_runtime_ui_set_toast(m, title, nullptr);
  f.draw(m);
  // The toast is centred, so its left edge follows from the number of characters drawn, and chars
  // must count those and not bytes. One character gives a width of 14, a left edge of 25 and
  // glyphs from x 29.
  const int width = 6 * chars + 8, x0 = (64 - width) / 2 + 4;
  const uint32_t accent = colour(theme().accent2);
  std::vector<std::string> rows;
  for (int r = 0; r < 7; ++r) {
    std::string row;
    // Each character cell is six pixels wide, five for the glyph and one as a gap, which is why
    // the last column in the expected rows is '0'.
    for (int c = 0; c < 6 * chars; ++c) row += f.at(x0 + c, 8 + r) == accent ? '1' : '0';
    rows.push_back(row);
  }
  return rows;
}

TEST(RuntimeUiSoft, FontDrawsGlyphsAndFallsBack) {
  Menu menu({item("a", "S", kRuntimeUiToggle)});
  const std::vector<std::string> a = {"011100", "100010", "100010", "111110", "100010", "100010", "100010"};
  EXPECT_EQ(toast_glyphs(menu.m, "A", 1), a);
  // Lower case is drawn with the capital's glyph.
  EXPECT_EQ(toast_glyphs(menu.m, "a", 1), a);
  const auto question = toast_glyphs(menu.m, "?", 1);
  EXPECT_EQ(question[0], "011100");
  EXPECT_EQ(question[6], "001000");
  // These characters have no glyph of their own and come out as the question mark, whose first and
  // last rows were checked just above.
  for (const char* odd : {"`", "{", "|", "}", "~"}) EXPECT_EQ(toast_glyphs(menu.m, odd, 1), question) << odd;
  // Bytes from 128 take no room.
  EXPECT_EQ(toast_glyphs(menu.m, "A\xC3\xA9" "B", 2), toast_glyphs(menu.m, "AB", 2));
}

TEST(RuntimeUiSoft, DrawsBackdropPanelAndOutline) {
  Menu menu({item("a", "Display", kRuntimeUiToggle)});
  ostrel_runtime_ui_open(menu.m);
  // The fill has zero alpha, so the expected 0xFF in the top byte also shows that the renderer
  // writes opaque pixels.
  Frame f(256, 224, 0x00FFFFFF);
  f.draw(menu.m);
  const LauncherTheme t = theme();
  EXPECT_EQ(f.at(0, 0), 0xFF7D7D7Du);  // 255 * (255 - 130) / 255
  EXPECT_EQ(f.at(6, 6), colour(t.accent2));
  // The panel is 244 by 212 from (6, 6), so its last pixel is (249, 217); x 250 is already plain
  // backdrop.
  EXPECT_EQ(f.at(249, 217), colour(t.accent2));
  EXPECT_EQ(f.at(250, 217), 0xFF7D7D7Du);
  const uint32_t panel = colour(t.panel);
  // The panel is mixed over the dimmed backdrop with weights 238 and 17, which add up to 255. The
  // division truncates per channel: a panel channel of 0 gives 17 * 125 / 255 = 8.
  auto blended = [&](int shift) { return ((238 * (panel >> shift & 0xFF) + 17 * 125u) / 255) << shift; };
  EXPECT_EQ(f.at(7, 100), 0xFF000000u | blended(16) | blended(8) | blended(0));
  EXPECT_EQ(f.at(100, 6 + 24), colour(t.border));  // header rule
  EXPECT_EQ(f.at(100, 190 - 4), colour(t.border));  // footer rule
  // The selected section's highlight under its row.
  EXPECT_EQ(f.at(11, 38 - 3), colour(t.control_hovered));
  // The highlight is one row height tall, 15 lines from y 35 to 49, so y 50 is the first line
  // without it.
  EXPECT_EQ(f.at(11, 38 + 11), colour(t.control_hovered));
  EXPECT_NE(f.at(11, 38 + 12), colour(t.control_hovered));
}

TEST(RuntimeUiSoft, StatusGoesAfterNinetyFrames) {
  Menu menu({item("a", "S", kRuntimeUiRange, 0, 10)});
  menu.open_first_section();
  // Changing the value through the host is what raises the "Saved" status whose lifetime is
  // measured here.
  ostrel_runtime_ui_handle_input(menu.m, kRuntimeUiRight, 1, 0);
  ASSERT_STREQ(menu.m->status, "Saved");
  Frame f(256, 224);
  // The software menu counts its status down per draw, not by time, so 89 draws must leave some of
  // it.
  for (int i = 0; i < 89; ++i) f.draw(menu.m);
  EXPECT_GT(menu.m->status_frames, 0u);
  // Two separate buffers keep the 90th and 91st draws apart; drawing both into one would leave the
  // old text in place.
  Frame last(256, 224), after(256, 224);
  last.draw(menu.m);
  EXPECT_EQ(menu.m->status_frames, 0u);
  after.draw(menu.m);
  // "Saved" right-aligned at 242 on row 206: drawn the 90th time, not the 91st.
  const uint32_t accent = colour(theme().accent2);
  int drawn = 0, gone = 0;
  // Five characters of six pixels take 30 columns, 212 to 241, and a glyph is seven lines high,
  // 206 to 212.
  for (int x = 242 - 30; x < 242; ++x) {
    for (int y = 206; y < 213; ++y) {
      drawn += last.at(x, y) == accent;
      gone += after.at(x, y) == accent;
    }
  }
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(gone, 0);
}

TEST(RuntimeUiSoft, ToastShowsTitleAndSevenLines) {
  Menu menu({item("a", "S", kRuntimeUiToggle)});
  ostrel_runtime_ui_set_toast(menu.m, "T", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  Frame f(256, 224);
  f.draw(menu.m);
  const LauncherTheme t = theme();
  // Eight lines: height 6 + 72 from y 4; "10" is cut, so one character
  // wide: 14 pixels from x 121.
  EXPECT_EQ(f.at(121, 4), colour(t.accent2));
  // 78 lines from y 4 end at 81, and 14 columns from x 121 end at 134; the pixels just beyond keep
  // the frame's fill of 0.
  EXPECT_EQ(f.at(121, 81), colour(t.accent2));
  EXPECT_EQ(f.at(121, 82), 0u);
  EXPECT_EQ(f.at(134, 50), colour(t.accent2));
  EXPECT_EQ(f.at(135, 50), 0u);
  // The seventh body line ("7") is the last drawn: its top row at 8 + 63.
  EXPECT_EQ(f.at(125, 71), colour(t.text));
  // A toast is drawn over a closed menu without opening it.
  EXPECT_EQ(ostrel_runtime_ui_is_open(menu.m), 0);
}

TEST(RuntimeUiSoft, PointerPressAndReleaseMustMeet) {
  Menu menu({item("t0", "S", kRuntimeUiToggle), item("t1", "S", kRuntimeUiToggle), item("t2", "S", kRuntimeUiToggle),
             item("t3", "S", kRuntimeUiToggle), item("t4", "S", kRuntimeUiToggle), item("go", "S", kRuntimeUiAction)});
  // The y of row k's text in a 256x224 frame: rows start at 38 and are 15 apart, so row 3 is at
  // 83. The last argument of the pointer calls below is 1 for a press, 0 for a release and -1 for
  // a cancel.
  auto row_y = [](int k) { return 38 + 15 * k; };
  // Closed: nothing is consumed.
  EXPECT_EQ(ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(0), 1), 0);
  ostrel_runtime_ui_open(menu.m);
  // On the section list a click enters the section.
  EXPECT_EQ(ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(0), 1), 1);
  EXPECT_EQ(ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(0), 0), 1);
  ASSERT_EQ(menu.m->in_section, 1);
  // Press on row 3, release on row 4: nothing.
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(3), 1);
  // The release is still consumed, since the menu is open, but neither row is selected or toggled
  // and the capture ends.
  EXPECT_EQ(ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(4), 0), 1);
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(menu.m), 0u);
  EXPECT_TRUE(menu.host.values.empty());
  EXPECT_EQ(menu.m->pointer_captured, 0);
  // A full click on row 3 selects and toggles it.
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(3), 1);
  // Released 11 pixels below the press: the two points need not match, only the row they fall on.
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(3) + 11, 0);
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(menu.m), 3u);
  EXPECT_EQ(menu.host.values["t3"], 1);
  // A cancelled press does nothing on release.
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(5), 1);
  // A cancel carries no useful position; it only drops the pending press, so the release that
  // follows on the same row has nothing to complete.
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 0, 0, -1);
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(5), 0);
  EXPECT_TRUE(menu.host.activated.empty());
  // The same press and release without a cancel does fire, which proves that row 5 was a valid
  // target above.
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(5), 1);
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, row_y(5), 0);
  EXPECT_EQ(menu.host.activated, std::vector<std::string>{"go"});
  // Outside the panel: consumed, nothing happens.
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 2, 2, 1);
  EXPECT_EQ(ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 2, 2, 0), 1);
  // Row 5 is still selected from the click on "go", so the click outside neither moved the
  // selection nor left the section.
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(menu.m), 5u);
}

TEST(RuntimeUiSoft, LargeLayoutBoxesAndButtons) {
  Menu menu({item("r", "S", kRuntimeUiRange, 0, 100), item("t", "S", kRuntimeUiToggle)}, kRuntimeUiLargeLayout);
  // Written straight into the host before the first layout. The value keeps two digits throughout
  // (50, 51, 49), which the box positions below depend on.
  menu.host.values["r"] = 50;
  menu.open_first_section();
  const RuntimeUiSoftLayout l = runtime_ui_soft_layout(menu.m, 256, 224);
  ASSERT_EQ(l.large, 1);
  // The right box is 22 wide against the panel's inner edge. Left of it come the value's 6 * 2 + 8
  // = 20 pixels and then the other 22-wide box, so a third digit would shift lx.
  const int64_t rx = l.px + l.pw - 22 - l.pad, lx = rx - (6 * 2 + 8) - 22, y = l.rows_top;
  // Press and release at one point, since a press alone changes nothing.
  auto click = [&](int64_t x, int64_t py) {
    ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, int32_t(x), int32_t(py), 1);
    ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, int32_t(x), int32_t(py), 0);
  };
  click(rx + 5, y + 5);
  EXPECT_EQ(menu.host.values["r"], 51);
  click(lx + 5, y + 5);
  click(lx + 5, y + 5);
  EXPECT_EQ(menu.host.values["r"], 49);
  Frame f(256, 224);
  f.draw(menu.m);
  EXPECT_EQ(f.at(int(lx), int(y - 1)), colour(theme().border));
  // Each box runs from y - 1 to y + 20 and from rx to rx + 21, a 22-pixel square; this is its
  // bottom right corner.
  EXPECT_EQ(f.at(int(rx + 21), int(y + 20)), colour(theme().border));
  // Down, then Back out of the section, then Close.
  const int64_t bw = (l.pw - 28) / 4, by = l.rows_bottom + 1;
  // Four equal buttons stand bw + 4 apart. Slot 0 is Back, slot 2 Down and slot 3 Close. Down goes
  // first because it needs the section open, and Back must leave the menu open for Close to be
  // tested.
  click(l.px + l.pad + 2 * (bw + 4) + 2, by + 2);
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(menu.m), 1u);
  click(l.px + l.pad + 2, by + 2);
  EXPECT_EQ(menu.m->in_section, 0);
  click(l.px + l.pad + 3 * (bw + 4) + 2, by + 2);
  EXPECT_EQ(ostrel_runtime_ui_is_open(menu.m), 0);
}

TEST(RuntimeUiSoft, DisabledRowsIgnoredWhenSkipping) {
  Menu menu({item("a", "S", kRuntimeUiToggle), item("b", "S", kRuntimeUiToggle)}, 0, kRuntimeUiSkipDisabled);
  OstrelRuntimeUiDesc& d = menu.m->desc;
  // Installed in the live description after creation, as Menu has no parameter for it. The lambda
  // captures nothing, so it converts to the plain function pointer.
  d.item_enabled = [](void*, const OstrelRuntimeUiItem* it) { return strcmp(it->id, "b") != 0 ? 1 : 0; };
  menu.open_first_section();
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, 38 + 15, 1);
  ostrel_runtime_ui_handle_pointer(menu.m, 256, 224, 100, 38 + 15, 0);
  // The click on "b" neither selects nor toggles it: the selection stays on "a" and no value
  // reaches the host.
  EXPECT_EQ(ostrel_runtime_ui_view_selected_row(menu.m), 0u);
  EXPECT_TRUE(menu.host.values.empty());
}

TEST(RuntimeUiSoft, OddFramesDrawInsideOrNotAtAll) {
  Menu menu({item("a", "Display", kRuntimeUiToggle)});
  ostrel_runtime_ui_open(menu.m);
  ostrel_runtime_ui_set_toast(menu.m, "TITLE", "BODY");
  struct Case {
    int w, h, pitch;
    bool drawn;
  };
  // Pitch is in bytes. 63 is one short of the 64 that 16 pixels need, so nothing is drawn, just as
  // with a zero width or a negative height. A pitch of 24 for 5 pixels leaves one padding word per
  // row.
  const Case cases[] = {{1, 1, 4, true}, {3, 2000, 12, true}, {16, 16, 63, false}, {0, 16, 0, false},
                        {16, -1, 64, false}, {5, 7, 24, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " pitch " + std::to_string(c.pitch));
    const size_t words = c.h > 0 ? size_t(c.pitch / 4) * c.h : 0;
    // Four guard words follow the frame to expose writes past its end. They also keep px[0]
    // readable when the frame itself has no words.
    std::vector<uint32_t> px(words + 4, 0x00123456);
    ostrel_runtime_ui_render_argb8888(menu.m, px.data(), c.w, c.h, c.pitch);
    // The top left pixel is dimmed by any draw, so whether it changed tells whether the frame was
    // accepted.
    EXPECT_EQ(px[0] != 0x00123456u, c.drawn);
    for (size_t i = words; i < px.size(); ++i) EXPECT_EQ(px[i], 0x00123456u);
    // Padding past each row's width stays untouched.
    for (int y = 0; c.drawn && y < c.h; ++y) {
      for (int x = c.w; x < c.pitch / 4; ++x) EXPECT_EQ(px[size_t(y) * (c.pitch / 4) + x], 0x00123456u);
    }
  }
  // Dimmed once wherever the panel does not reach, however little of it fits.
  const uint32_t dimmed = 0xFF000000u | (0x12 * 125 / 255) << 16 | (0x34 * 125 / 255) << 8 | (0x56 * 125 / 255);
  Frame tiny(1, 1, 0x00123456), narrow(3, 2000, 0x00123456);
  tiny.draw(menu.m);
  narrow.draw(menu.m);
  // In a 1x1 frame the layout still gives a panel one pixel wide, but its height leaves nothing to
  // paint, so only the dimming shows.
  EXPECT_EQ(tiny.at(0, 0), dimmed);
  EXPECT_EQ(narrow.at(0, 1000), dimmed);
  EXPECT_EQ(narrow.at(2, 1000), dimmed);
  EXPECT_EQ(narrow.at(0, 1999), dimmed);
  // In a frame three pixels wide the panel covers the middle column alone; columns 0 and 2 and the
  // bottom line are dimmed exactly once.
  EXPECT_NE(narrow.at(1, 1000), dimmed);
  // A null pixel buffer or a null menu must make the renderer return without drawing.
  ostrel_runtime_ui_render_argb8888(menu.m, nullptr, 16, 16, 64);
  ostrel_runtime_ui_render_argb8888(nullptr, nullptr, 16, 16, 64);
  // An open menu consumes the pointer even for an empty frame, while a null menu consumes nothing.
  EXPECT_EQ(ostrel_runtime_ui_handle_pointer(menu.m, 0, 0, 0, 0, 1), 1);
  EXPECT_EQ(ostrel_runtime_ui_handle_pointer(nullptr, 16, 16, 0, 0, 1), 0);
}

}  // namespace
