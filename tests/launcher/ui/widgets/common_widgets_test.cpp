/*
 * Runs the launcher's widgets in a headless ImGui context and judges them by their return values,
 * the rectangle of the last item, the colours in the draw list and the text that ImGui logs. The
 * fixture points the global theme at its own copy and clears the pad buttons, since the widgets
 * read both from shared state. Input tests draw the same body over several frames, because ImGui
 * works out hovering, clicks and typing from one frame to the next. The last test needs no ImGui
 * and checks how console ids are recognised.
 */
#include "launcher/ui/widgets/common_widgets.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <climits>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "support/imgui_headless.h"

namespace {

class Widgets : public testing::Test {
 protected:
  void SetUp() override {
    launcher_theme_for_game(&theme_, nullptr);
    // The global only borrows the fixture's theme, so TearDown has to reset it before theme_ is
    // destroyed.
    g_th = &theme_;
    widgets_set_pad_buttons(0, 0);
  }
  void TearDown() override {
    g_th = nullptr;
    widgets_set_pad_buttons(0, 0);
  }
  // The text that one frame's body rendered, as ImGui's log captures it.
  std::string rendered(const std::function<void()>& body) {
    std::string text;
    ui_.frame([&] {
      ImGui::LogToBuffer();
      body();
      // Copied out before LogFinish, which empties the log buffer.
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }
  ImVec2 item_size() { return ImGui::GetItemRectSize(); }
  // Whether the frame's draw list holds a vertex of this colour.
  static bool drew_colour(ImU32 colour) {
    // The list holds everything drawn in this window so far in the frame, so a check that a colour
    // is absent must come before anything that draws it.
    const ImDrawList* list = ImGui::GetWindowDrawList();
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.col == colour) return true;
    return false;
  }
  // Goes through ImGui's own conversion, which also applies the style's alpha, so the value can be
  // compared with vertex colours directly.
  static ImU32 packed(const KvqColor& c) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a)); }

  imgui_test::Headless ui_;
  LauncherTheme theme_;
};

}  // namespace

TEST_F(Widgets, TheStateMarkIsACheckOrACross) {
  ui_.frame([&] {
    const size_t before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    state_mark(false, &theme_, nullptr);
    EXPECT_GT(ImGui::GetWindowDrawList()->VtxBuffer.Size, int(before));
    EXPECT_TRUE(drew_colour(packed(theme_.warn))) << "a cross without a colour is drawn in warn";
    EXPECT_FALSE(drew_colour(packed(theme_.good)));
    const float h = ImGui::GetTextLineHeight();
    EXPECT_EQ(item_size().x, h);
    EXPECT_EQ(item_size().y, h);
    // Passes accent as the colour on purpose: the check ignores it and is drawn in good.
    state_mark(true, &theme_, &theme_.accent);
    EXPECT_TRUE(drew_colour(packed(theme_.good))) << "a check is always good";
  });
}

TEST_F(Widgets, APictureFitsItsBoxAndCentres) {
  ui_.frame([&] {
    const float x0 = ImGui::GetCursorPosX();
    // The picture is 100 by 50 and the box 300 by 300. Width allows a factor of 3 and height one
    // of 6; the smaller wins and gives 300 by 150.
    image_fit_centered({7, 100, 50}, 300, 300, 300);
    EXPECT_EQ(item_size().x, 300);
    EXPECT_EQ(item_size().y, 150);
    // The item is 100 wide in 300 available, so it moves right by (300 - 100) / 2 = 100.
    image_fit_centered({7, 100, 50}, 100, 100, 300);
    EXPECT_EQ(item_size().x, 100);
    EXPECT_EQ(ImGui::GetItemRectMin().x - ImGui::GetWindowPos().x, x0 + 100) << "centred in the available width";
    // Two ways of having no picture: no texture but a size, then a texture with zero width. Both
    // still take up the whole box, so the layout does not jump.
    for (uint32_t texture : {0u, 7u}) {
      image_fit_centered({texture, texture ? 0 : 100, 50}, 300, 300, 300);
      EXPECT_EQ(item_size().x, 300);
      EXPECT_EQ(item_size().y, 300) << "no picture: an empty item of the box";
    }
    // Centring alone would give (100 - 500) / 2 = -200; the offset stops at 0 instead.
    image_fit_centered({0, 0, 0}, 500, 20, 100);
    EXPECT_EQ(ImGui::GetItemRectMin().x - ImGui::GetWindowPos().x, x0) << "a wider box does not move left";
  });
}

TEST_F(Widgets, ElidingFromTheLeftKeepsWholeCharacters) {
  ui_.frame([&] {
    char out[64];
    const float w = ImGui::CalcTextSize("\xE2\x80\xA6").x;
    // The room is narrower than the ellipsis itself, which is still written as the least possible
    // result.
    elide_left("x", w / 4, out, sizeof(out));
    EXPECT_STREQ(out, "\xE2\x80\xA6") << "one byte that does not fit";
    elide_left("abc", 1000, out, sizeof(out));
    EXPECT_STREQ(out, "abc");
    elide_left(nullptr, 1000, out, sizeof(out));
    EXPECT_STREQ(out, "");
    // Four two-byte letters; room for the ellipsis and two of them.
    const char* text = "\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB";
    const float room = ImGui::CalcTextSize("\xE2\x80\xA6\xC3\xAA\xC3\xAB").x;
    elide_left(text, room, out, sizeof(out));
    EXPECT_STREQ(out, "\xE2\x80\xA6\xC3\xAA\xC3\xAB");
    // Half a pixel less costs a whole letter. Dropping a single byte would leave half of a UTF-8
    // sequence at the front.
    elide_left(text, room - 0.5f, out, sizeof(out));
    EXPECT_STREQ(out, "\xE2\x80\xA6\xC3\xAB");
    // Here the width is ample and the buffer is the limit: three bytes and the terminator. The
    // start of the text is kept and no ellipsis is added.
    char small[4];
    elide_left("abcdef", 1000, small, sizeof(small));
    EXPECT_STREQ(small, "abc");
    // Far longer than the output buffer, so the part to keep has to be chosen before copying.
    const std::string long_text(2000, 'a');
    elide_left(long_text.c_str(), 100, out, sizeof(out));
    EXPECT_EQ(std::string(out).substr(0, 3), "\xE2\x80\xA6");
    EXPECT_LE(ImGui::CalcTextSize(out).x, 100);
  });
}

TEST_F(Widgets, TabsFallFromTheMostPerRowToTwoAndThenOne) {
  const char* labels[] = {"Player 1", "Player 2", "Player 3", "Player 4", "Player 5"};
  const OvuPlayerTabsLook look = dash_tabs_look(&theme_);
  EXPECT_EQ(look.tab_height, 34);
  EXPECT_EQ(look.gap, 4);
  EXPECT_EQ(look.rounding, theme_.frame_rounding);
  float need = 0;
  // Measured inside a frame, where the current font is set. A tab needs its label plus 16 on each
  // side.
  ui_.frame([&] { need = ImGui::CalcTextSize("Player 1").x + 16 + 16; });
  // Four tabs need three gaps of 4, hence 4 * need + 12. One pixel less makes two a row, each
  // (width - 4) / 2 wide, and the fifth tab moves to row 2. Two tabs need 2 * need + 4, so one
  // pixel below that leaves a single tab per row at full width.
  struct Row {
    float width;
    int rows;  // of the fifth tab, counted from 0
    float tab_width;
  } rows[] = {
      {4 * need + 12, 1, need},                 // four fit
      {4 * need + 11, 2, (4 * need + 7) / 2},   // four do not: two a row
      {2 * need + 3, 4, 2 * need + 3},          // two do not either: one a row
  };
  for (const Row& row : rows) {
    ui_.frame([&] {
      const ImVec2 top = ImGui::GetCursorScreenPos();
      ovu_tab_rows("t", 5, 0, labels, nullptr, row.width, look, 4, 0, nullptr, nullptr);
      // The fifth tab is the last item drawn, so the item rectangle is its own.
      EXPECT_EQ(ImGui::GetItemRectMin().y - top.y, row.rows * (34 + 4)) << row.width;
      EXPECT_EQ(ImGui::GetItemRectMin().x, top.x) << "the fifth tab starts a row";
      EXPECT_FLOAT_EQ(item_size().x, row.tab_width);
    });
  }
}

TEST_F(Widgets, TabCountsAndSteps) {
  const char* labels[100];
  for (const char*& l : labels) l = "T";
  const OvuPlayerTabsLook look = dash_tabs_look(&theme_);
  ui_.frame([&] {
    const ImVec2 before = ImGui::GetCursorScreenPos();
    // With no tabs the result is 0, whatever active index or step is passed.
    EXPECT_EQ(ovu_tab_rows("a", 0, 3, labels, nullptr, 400, look, 4, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ovu_tab_rows("b", -1, 3, labels, nullptr, 400, look, 4, 1, nullptr, nullptr), 0);
    EXPECT_EQ(ImGui::GetCursorScreenPos().y, before.y) << "no tabs, nothing drawn";
    // Both the count of 100 and the active index of 50 are cut, so the last of the 8 remaining
    // tabs is active.
    EXPECT_EQ(ovu_tab_rows("c", 100, 50, labels, nullptr, 800, look, 8, 0, nullptr, nullptr), 7) << "cut to 8";
    EXPECT_EQ(ovu_tab_rows("d", 3, 1, labels, nullptr, 400, look, 4, 1, nullptr, nullptr), 2);
    // A step of -1 from the first tab wraps round to the last.
    EXPECT_EQ(ovu_tab_rows("e", 3, 0, labels, nullptr, 400, look, 4, -1, nullptr, nullptr), 2);
    EXPECT_TRUE(ImGui::IsItemFocused()) << "the stepped-to tab takes the focus";
    // Larger steps wrap as well: 2 - 7 is -5, which is 1 modulo 3.
    EXPECT_EQ(ovu_tab_rows("f", 3, 2, labels, nullptr, 400, look, 4, -7, nullptr, nullptr), 1);
    const int32_t icons[] = {kOvuTabIconNone, kOvuTabIconController, kOvuTabIconDot};
    const bool marks[] = {true, false, true};
    const ImU32 colours[] = {1, 2, 3};
    EXPECT_EQ(ovu_tab_rows("g", 3, 0, labels, marks, 400, look, 4, 0, icons, colours), 0);
  });
}

TEST_F(Widgets, PlayerTabsNameTheirPlayersAndFollowTheShoulders) {
  const OvuPlayerTabsLook look = dash_tabs_look(&theme_);
  // These count from 0 and the labels from 1, so 4 and 7 appear as "Player 5" and "Player 8".
  const int32_t numbers[] = {4, 7};
  const std::string two = rendered([&] { ovu_player_tabs(2, 0, nullptr, 600, look, "Player", numbers); });
  EXPECT_NE(two.find("Player 5"), std::string::npos) << two;
  EXPECT_NE(two.find("Player 8"), std::string::npos) << two;
  EXPECT_EQ(two.find("Player 1"), std::string::npos) << two;
  const std::string ten = rendered([&] { EXPECT_EQ(ovu_player_tabs(10, 9, nullptr, 600, look, "P", nullptr), 7); });
  EXPECT_NE(ten.find("P 8"), std::string::npos);
  EXPECT_EQ(ten.find("P 9"), std::string::npos) << "at most 8 tabs";

  struct Row {
    // Bit masks indexed by SDL button number. Each row starts at the middle of three tabs, so a
    // step either way would show.
    uint32_t pressed, held;
    int32_t expected;
  } rows[] = {
      {1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, 2},
      {1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0, 0},
      {1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1u << SDL_CONTROLLER_BUTTON_X, 1},  // left face held
      {0, 1u << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1},                              // held is no press
  };
  for (const Row& row : rows) {
    widgets_set_pad_buttons(row.pressed, row.held);
    ui_.frame([&] { EXPECT_EQ(ovu_player_tabs(3, 1, nullptr, 600, look, "Player", nullptr), row.expected); });
  }
}

TEST_F(Widgets, TheCallToActionAnswersOnlyWhenEnabled) {
  for (bool enabled : {true, false}) {
    bool pressed = false;
    auto body = [&] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      // Collected over the frames, because a click spans several and the button answers in only
      // one of them.
      pressed = neon_cta("##play", "PLAY", ImVec2(210, 46), enabled, true) || pressed;
    };
    ui_.frame(body);
    // Falls inside the button, which covers x 100 to 310 and y 100 to 146.
    ui_.click(ImVec2(200, 120), body);
    EXPECT_EQ(pressed, enabled);
    EXPECT_NE(rendered(body).find("PLAY"), std::string::npos);
  }
}

TEST_F(Widgets, TheFixedPointSliderShowsAndStoresHundredths) {
  EXPECT_EQ(ovu_fixed_point_decimals(10), 1);
  // A scale of 20 counts in steps of 0.05 and so needs two decimals, although it is below 100.
  EXPECT_EQ(ovu_fixed_point_decimals(20), 2);
  EXPECT_EQ(ovu_fixed_point_decimals(100), 2);
  EXPECT_EQ(ovu_fixed_point_decimals(1000), 3);
  int64_t value = 1234;
  bool changed = false;
  auto body = [&] {
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    ImGui::SetNextItemWidth(400);
    changed = ovu_mod_integer_control(&value, 0, 10000, 1, true, 100) || changed;
  };
  EXPECT_NE(rendered(body).find("12.34"), std::string::npos);
  // Ctrl+click types a value in.
  ui_.io().KeyCtrl = true;
  ui_.click(ImVec2(50, 15), body);
  ui_.io().KeyCtrl = false;
  ui_.frame(body);
  ui_.io().AddInputCharactersUTF8("12.5");
  ui_.frame(body);
  ui_.press(ImGuiKey_Enter, body);
  EXPECT_TRUE(changed);
  // The typed 12.5 is multiplied by the scale of 100 before it is stored.
  EXPECT_EQ(value, 1250);

  // A double holds integers exactly only up to 2^53. With a maximum of 2^60 the control shows the
  // raw 1234 instead of a scaled fraction.
  int64_t big = 1234;
  const std::string box = rendered([&] { ovu_mod_integer_control(&big, 0, int64_t(1) << 60, 1, true, 100); });
  EXPECT_NE(box.find("1234"), std::string::npos) << box;
  EXPECT_EQ(box.find("12.34"), std::string::npos) << "a range beyond 2^53 takes the input box";
}

TEST_F(Widgets, IntegerControlsAtTheEndsOfTheirRange) {
  // There is no expected value here; each row only has to get through drawing and a click. The
  // limits are chosen so that careless arithmetic would overflow: INT64_MAX - INT64_MIN does not
  // fit in int64_t, nor does one step beyond either end. Other rows start outside their range, and
  // the last has its minimum above its maximum.
  struct Row {
    int64_t value, minimum, maximum, step, scale;
    bool slider;
  } rows[] = {
      {INT64_MAX, INT64_MIN, INT64_MAX, 1, 1, true},    {INT64_MIN, INT64_MIN, INT64_MAX, 1, 1, false},
      {INT64_MAX, 0, 10000, 1, 100, true},              {INT64_MIN, -(int64_t(1) << 62), 0, 5, 1, true},
      {0, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MAX, true}, {5, 10, 0, 1, 1, true},
  };
  for (const Row& row : rows) {
    int64_t value = row.value;
    auto body = [&] {
      ImGui::SetCursorScreenPos(ImVec2(10, 10));
      ovu_mod_integer_control(&value, row.minimum, row.maximum, row.step, row.slider, row.scale);
    };
    ui_.frame(body);
    ui_.click(ImVec2(20, 15), body);
    ui_.frame(body);
  }
  EXPECT_FALSE(ovu_mod_integer_control(nullptr, 0, 1, 1, true, 1));
}

TEST_F(Widgets, TextControlEditsStayTheirOwn) {
  char a[128] = "first", b[128] = "second";
  int32_t result_a = 0;
  auto body = [&] {
    ImGui::SetCursorScreenPos(ImVec2(10, 10));
    // Separate id scopes keep ImGui from treating the two controls as one.
    ImGui::PushID("a");
    // Flags are gathered over all frames, since the change is reported in a single one.
    result_a |= ovu_mod_text_control(a, a, sizeof(a), false);
    ImGui::PopID();
    ImGui::PushID("b");
    ovu_mod_text_control(b, b, sizeof(b), true);
    ImGui::PopID();
  };
  ui_.frame(body);
  ui_.click(ImVec2(30, 15), body);
  ui_.io().AddInputCharactersUTF8("!");
  ui_.frame(body);
  ui_.frame(body);
  ui_.press(ImGuiKey_Enter, body);
  EXPECT_TRUE(result_a & kModTextChanged);
  // Only the length and the presence of the character are checked, because where it lands depends
  // on where the click put the cursor.
  EXPECT_EQ(std::string(a).size(), 6u) << a;
  EXPECT_NE(std::strchr(a, '!'), nullptr) << "the second control drawn meanwhile left the edit alone";
  EXPECT_STREQ(b, "second");
  const std::string shown = rendered(body);
  EXPECT_NE(shown.find("Browse"), std::string::npos);
  EXPECT_NE(shown.find("Clear"), std::string::npos);
}

TEST_F(Widgets, FittedChildrenSettleInOneFrame) {
  // The first height is recorded but not compared: the content is measured while it is drawn, so
  // only the next frame can use the measurement.
  float heights[3] = {};
  for (float& h : heights)
    ui_.frame([&] {
      if (begin_fitted_child("card", 300)) {
        for (int i = 0; i < 4; ++i) ImGui::TextUnformatted("line");
      }
      // Called whatever begin_fitted_child returned, as ImGui's own EndChild requires. Afterwards
      // the child itself is the last item, which is what gets measured.
      end_fitted_child();
      h = item_size().y;
    });
  EXPECT_EQ(heights[1], heights[2]);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Four lines have three gaps between them, plus the padding above and below.
  EXPECT_FLOAT_EQ(heights[2], 4 * ImGui::GetTextLineHeight() + 3 * style.ItemSpacing.y + 2 * style.WindowPadding.y);
}

TEST_F(Widgets, TooltipsWaitForTheHoverDelayAndShowOnDisabledItems) {
  auto shown = [] {
    // ImGui's name for its first tooltip window. The window object outlives the tooltip, so
    // finding it is not enough and Active has to be tested too.
    ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    return w && w->Active;
  };
  auto body = [](bool delayed) {
    return [delayed] {
      ImGui::SetCursorScreenPos(ImVec2(100, 100));
      ImGui::BeginDisabled();
      ImGui::Button("Mods", ImVec2(110, 34));
      ImGui::EndDisabled();
      if (delayed)
        tooltip_after_delay("later");
      else
        tooltip_while_hovered("now");
    };
  };
  ui_.io().MousePos = ImVec2(10, 500);
  ui_.frame(body(false));
  EXPECT_FALSE(shown()) << "not hovered";
  ui_.io().MousePos = ImVec2(150, 110);
  ui_.frame(body(false));
  ui_.frame(body(false));
  EXPECT_TRUE(shown()) << "at once, on a disabled item";
  int frames = 0;
  // The cap of 60 ends the loop if the tooltip does not appear, and the upper bound below then
  // fails.
  for (; frames < 60; ++frames) {
    ui_.frame(body(true));
    if (shown()) break;
  }
  // At 60 frames a second 0.4 s is 24 frames; the bounds allow for rounding at either end.
  EXPECT_GE(frames, 23) << "not before 0.4 s";
  EXPECT_LE(frames, 26);
  // One frame away from the item is enough to throw away the time already waited.
  ui_.io().MousePos = ImVec2(10, 500);
  ui_.frame(body(true));
  ui_.io().MousePos = ImVec2(150, 110);
  ui_.frame(body(true));
  EXPECT_FALSE(shown()) << "leaving restarts the wait";
}

TEST_F(Widgets, OutsideTextShowsWholeUnderAFixedId) {
  ImGuiID ids[2] = {};
  // ImGui normally hides what follows "##" in a label and takes the id from "###" onwards. Text
  // from outside may contain either, so the widgets take their id as a separate argument.
  const char* names[] = {"Pad ## one", "Pad ###two"};
  for (int i = 0; i < 2; ++i) {
    const std::string text = rendered([&] {
      text_selectable(names[i], "dev", false);
      ids[i] = ImGui::GetItemID();
      text_button(names[i], "btn");
      bool v = false;
      text_checkbox(names[i], "chk", &v);
    });
    // The newline after the name shows that the text was logged to its end and not cut at the
    // marks.
    EXPECT_NE(text.find(std::string(names[i]) + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(ids[0], ids[1]) << "the text never changes the id";
}

TEST_F(Widgets, RowsDotsAndHeadings) {
  const std::string text = rendered([&] {
    if (ImGui::BeginTable("kv", 3)) {
      kv_row("Region", "NTSC", &theme_, true, true, nullptr);
      kv_row("Header", "bad", &theme_, false, false, nullptr);
      ImGui::EndTable();
    }
    draw_dot(true, 0xff00ff00, 0);
    // The dot must leave the cursor on its own line, where the following text starts.
    const float after_dot = ImGui::GetCursorScreenPos().x;
    ImGui::TextUnformatted("x");
    EXPECT_EQ(ImGui::GetItemRectMin().x, after_dot);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    eyebrow_tracked("ASSIST");
    EXPECT_EQ(ImGui::GetItemRectMin().x, p.x);
    // The whole heading counts as one item although its letters are spaced, so its rectangle can
    // be compared with the width of the plain word.
    EXPECT_GT(item_size().x, 10 + ImGui::CalcTextSize("ASSIST").x) << "letters spaced out";
  });
  EXPECT_NE(text.find("Region"), std::string::npos);
  EXPECT_NE(text.find("NTSC"), std::string::npos);
}

TEST(ConsoleIds, WiiAndGameCube) {
  struct Row {
    // Letter case is ignored, but an id that merely begins with a known one does not count: "wiiu"
    // is not Wii. The short "gc" is not taken for GameCube either, while "GCN" is.
    const char* id;
    int wii, gamecube;
  } rows[] = {{"WII", 1, 0},      {"NintendoWii", 1, 0}, {"wiiu", 0, 0}, {nullptr, 0, 0},
              {"GameCube", 0, 1}, {"GCN", 0, 1},         {"gc", 0, 0}};
  for (const Row& row : rows) {
    EXPECT_EQ(launcher_console_is_wii(row.id), row.wii) << (row.id ? row.id : "null");
    EXPECT_EQ(launcher_console_is_gamecube(row.id), row.gamecube) << (row.id ? row.id : "null");
  }
  EXPECT_EQ(lps_streq_ci(nullptr, "x"), 0);
}
