// The state browser: descriptor rules, held-input navigation with its repeat,
// the open key, actions and close events, the picture's rows and paging, and
// the scaled output into host frames of any shape.
#include "overlays/state_browser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "overlays/overlay_draw.h"

namespace {

// Settings for the callbacks and a log of their calls. The defaults give five used slots and
// actions that succeed. An entry of 21 in `actions` means slot 2, code 1. The tests see event 0
// for leaving with back or the open key, 1 after a successful action and 2 for a close by the
// caller.
struct Host {
  int slots_used = 5;
  int action_result = 1;
  std::vector<int> actions;  // slot * 10 + code
  std::vector<int> events;
};

// Gives each slot a different case: slot 1 fails, slots from `slots_used` on return success with
// nothing filled in, slot 2 has no time and slot 3 has a label of its own. The picture test
// depends on these particular numbers.
int slot_info(void* user, int32_t slot, OstrelStateBrowserSlot* out) {
  if (slot == 1) return 0;  // a slot whose information cannot be read
  if (slot >= static_cast<Host*>(user)->slots_used) return 1;
  out->occupied = 1;
  out->modified = slot == 2 ? 0 : 1700000000;
  if (slot == 3) snprintf(out->label, sizeof(out->label), "AUTOSAVE");
  memset(out->detail, 'X', sizeof(out->detail));  // unterminated: the browser ends it
  return 1;
}

// Slot 0 alone has a picture, red on the left and blue on the right, so a check at both ends shows
// that the whole width was scaled. The alpha is 0, yet the browser's picture shows 0xFF.
int thumbnail(void*, int32_t slot, uint32_t* pixels, int32_t width, int32_t height) {
  if (slot != 0) return 0;
  for (int i = 0; i < width * height; ++i) pixels[i] = i % width < width / 2 ? 0x00FF0000u : 0x000000FFu;
  return 1;
}

// The call is logged before the result is returned, so failed actions appear in the list as well.
int action(void* user, int32_t slot, int32_t code) {
  auto* host = static_cast<Host*>(user);
  host->actions.push_back(slot * 10 + code);
  return host->action_result;
}

void event(void* user, int32_t code) { static_cast<Host*>(user)->events.push_back(code); }

// A descriptor that passes every rule. Tests change single fields of it, so a refusal points to
// the field they changed.
OstrelStateBrowserDesc desc(Host* host, int slots) {
  OstrelStateBrowserDesc d{};
  d.version = 1;
  d.slot_count = slots;
  d.thumb_width = 64;
  d.thumb_height = 56;
  d.user = host;
  d.slot_info = slot_info;
  d.thumbnail = thumbnail;
  d.action = action;
  d.event = event;
  return d;
}

// Whether the picture shows `text` at (x, y), scale 1, in `colour`: its ink
// there and no other pixel of that colour in the text's cells.
bool shows_text(const uint32_t* p, int x, int y, const char* text, uint32_t colour) {
  // Draws the letters as ones on zeros and compares only where the colour appears, so the
  // background may be anything. As with the picture's edge elsewhere, the caller must choose a
  // position where the whole text fits.
  const int w = int(8 * strlen(text));
  std::vector<uint32_t> ink(size_t(w) * 8, 0);
  snes_ovl_draw_text(ink.data(), w, 8, 0, 0, text, 1, 1);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < w; ++c)
      if ((p[size_t(y + r) * kStateBrowserWidth + size_t(x + c)] == colour) != (ink[size_t(r) * w + c] == 1))
        return false;
  return true;
}

TEST(StateBrowser, DescriptorsThatBreakARuleAreRefused) {
  Host host;
  const OstrelStateBrowserHint hints[7] = {};
  // Each change breaks one rule of a valid descriptor. The hints come in as a parameter because a
  // lambda that captures cannot become a plain function pointer.
  const struct {
    const char* what;
    void (*change)(OstrelStateBrowserDesc&, const OstrelStateBrowserHint*);
  } cases[] = {
      {"version 2", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.version = 2; }},
      {"no slots", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.slot_count = 0; }},
      {"100 slots", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.slot_count = 100; }},
      {"128 x 0", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.thumb_width = 128, d.thumb_height = 0; }},
      {"1025 wide", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.thumb_width = 1025; }},
      {"seven hints",
       [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint* h) { d.hints = h, d.hint_count = 7; }},
      {"hints missing", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.hint_count = 1; }},
      {"no slot information", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.slot_info = nullptr; }},
      {"no action", [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.action = nullptr; }},
      {"thumbnails without a source",
       [](OstrelStateBrowserDesc& d, const OstrelStateBrowserHint*) { d.thumbnail = nullptr; }},
  };
  for (const auto& c : cases) {
    OstrelStateBrowserDesc d = desc(&host, 5);
    c.change(d, hints);
    EXPECT_EQ(ostrel_state_browser_create(&d), nullptr) << c.what;
  }
  EXPECT_EQ(ostrel_state_browser_create(nullptr), nullptr);
  // Without thumbnails no thumbnail source is needed; the largest browser is a browser or null.
  OstrelStateBrowserDesc d = desc(&host, 5);
  // Both sizes at 0 turn thumbnails off and are allowed, while the "128 x 0" case above, with only
  // one of them at 0, is refused.
  d.thumb_width = d.thumb_height = 0;
  d.thumbnail = nullptr;
  OstrelStateBrowser* b = ostrel_state_browser_create(&d);
  EXPECT_NE(b, nullptr);
  ostrel_state_browser_destroy(b);
  d = desc(&host, 99);
  // 99 pictures of 1024 x 1024 four-byte pixels amount to 396 MiB, so creation may fail for lack
  // of memory. Either result goes straight to destroy, which has to accept null.
  d.thumb_width = d.thumb_height = 1024;
  ostrel_state_browser_destroy(ostrel_state_browser_create(&d));
}

TEST(StateBrowser, HeldNextWrapsThenRepeatsEvery160Ms) {
  Host host;
  const OstrelStateBrowserDesc d = desc(&host, 5);
  OstrelStateBrowser* b = ostrel_state_browser_create(&d);
  ostrel_state_browser_open(b);
  // Starts on the last of slots 0 to 4, so the first step has to wrap to 0. Slot 5 is just outside
  // and is refused without moving the selection.
  ASSERT_EQ(ostrel_state_browser_select_slot(b, 4), 1);
  EXPECT_EQ(ostrel_state_browser_select_slot(b, 5), 0);
  // The first poll moves at once, then a held input repeats at 1000 + 160 = 1160 and at 1320, with
  // no longer first delay. A release clears the wait: Previous at 1323 moves although its last
  // move was at 1321.
  const struct {
    uint32_t input, now;
    int selected;
  } steps[] = {
      {kStateBrowserNext, 1000, 0}, {kStateBrowserNext, 1100, 0}, {kStateBrowserNext, 1159, 0},
      {kStateBrowserNext, 1160, 1}, {kStateBrowserNext, 1319, 1}, {kStateBrowserNext, 1320, 2},
      {kStateBrowserPrevious, 1321, 1},  // a new direction moves at once
      {0, 1322, 1}, {kStateBrowserPrevious, 1323, 0},
  };
  for (const auto& s : steps) {
    ostrel_state_browser_poll(b, s.input, s.now);
    EXPECT_EQ(ostrel_state_browser_selected_slot(b), s.selected) << s.now;
  }
  // Presses are applied by the next poll.
  EXPECT_EQ(ostrel_state_browser_press(b, 0), 1);
  EXPECT_EQ(ostrel_state_browser_selected_slot(b), 0);
  ostrel_state_browser_poll(b, 0, 2000);
  EXPECT_EQ(ostrel_state_browser_selected_slot(b), 4);
  EXPECT_EQ(ostrel_state_browser_press(b, 5), 0);
  ostrel_state_browser_destroy(b);
}

TEST(StateBrowser, OpenKeyActionsAndCloseEvents) {
  Host host;
  const OstrelStateBrowserDesc d = desc(&host, 5);
  OstrelStateBrowser* b = ostrel_state_browser_create(&d);
  ostrel_state_browser_open(b);
  // Held since opening, then released: still open; pressed again: closed by back.
  ostrel_state_browser_poll(b, kStateBrowserOpenKey, 0);
  // The first poll already had the open key down, so it counts as the press that opened the
  // browser. Only this release makes the next press a new one that closes.
  ostrel_state_browser_poll(b, 0, 10);
  EXPECT_EQ(ostrel_state_browser_is_open(b), 1);
  ostrel_state_browser_poll(b, kStateBrowserOpenKey, 20);
  EXPECT_EQ(ostrel_state_browser_is_open(b), 0);
  EXPECT_EQ(host.events, std::vector<int>{0});

  // A failed action leaves it open; a successful one closes with event 1.
  ostrel_state_browser_open(b);
  // Makes the host's action fail, so the two attempts that follow are logged but leave the browser
  // open.
  host.action_result = 0;
  ostrel_state_browser_poll(b, kStateBrowserFirstAction, 30);
  // The 1 means that the press was accepted, not that the action worked: the host has just
  // returned 0 for it.
  EXPECT_EQ(ostrel_state_browser_press(b, 3), 1);
  EXPECT_EQ(ostrel_state_browser_is_open(b), 1);
  host.action_result = 1;
  ostrel_state_browser_select_slot(b, 2);
  ostrel_state_browser_poll(b, kStateBrowserFirstAction | kStateBrowserSecondAction, 40);  // first is still held
  EXPECT_EQ(ostrel_state_browser_is_open(b), 0);
  // The 1 is slot 0 with code 1. It comes from the press made before slot 2 was selected, so an
  // action press runs at once instead of waiting for a poll as a direction does. The 21 is the
  // last poll, where only the second action was newly pressed.
  EXPECT_EQ(host.actions, (std::vector<int>{0, 1, 21}));
  EXPECT_EQ(host.events, (std::vector<int>{0, 1}));

  ostrel_state_browser_open(b);
  // Back works on the very first poll after opening, unlike the open key, which needs a release
  // first.
  ostrel_state_browser_poll(b, kStateBrowserBack, 50);
  ostrel_state_browser_open(b);
  ostrel_state_browser_close(b);
  ostrel_state_browser_close(b);
  EXPECT_EQ(ostrel_state_browser_press(b, 4), 0) << "closed";
  // The last open and its two closes add a single 2: closing a closed browser sends no event.
  EXPECT_EQ(host.events, (std::vector<int>{0, 1, 0, 2}));
  ostrel_state_browser_destroy(b);
}

TEST(StateBrowser, PictureShowsThreeRowsOfSlots) {
  Host host;
  host.slots_used = 4;
  // Two slots are fewer than the three rows of a page, so the range reads "01-02 / 02" and the
  // third row stays unused.
  OstrelStateBrowserDesc d = desc(&host, 2);
  OstrelStateBrowser* b = ostrel_state_browser_create(&d);
  EXPECT_EQ(ostrel_state_browser_image(b, nullptr, nullptr), nullptr) << "closed";
  ostrel_state_browser_open(b);
  int32_t w = 0, h = 0;
  const uint32_t* p = ostrel_state_browser_image(b, &w, &h);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_TRUE(shows_text(p, 24, 42, "01-02 / 02", 0xFF7F8796u));
  EXPECT_TRUE(shows_text(p, 432, 18, "F7 MENU", 0xFFB8BDC8u));
  // Slot 1 selected, with a thumbnail sampled from 64 x 56 (left half red) and its date.
  EXPECT_EQ(p[size_t(58 + 3) * 640 + 146], 0xFFFF0000u);
  // The far end of the thumbnail, 135 pixels right and 101 down from the first sample. It is blue,
  // so the 64 x 56 source was stretched over the whole box.
  EXPECT_EQ(p[size_t(58 + 3 + 101) * 640 + 146 + 135], 0xFF0000FFu);
  char date[32];
  // The expected date goes through the same local time conversion, so the test holds in any time
  // zone.
  const time_t t = 1700000000;
  struct tm local;
  ASSERT_NE(localtime_r(&t, &local), nullptr);
  strftime(date, sizeof(date), "%Y-%m-%d %H:%M", &local);
  EXPECT_TRUE(shows_text(p, 306, 58 + 42, date, 0xFFFFFFFFu));
  EXPECT_TRUE(shows_text(p, 524, 58 + 82, "SELECT", 0xFFFFD24Du));
  // Slot 2's information failed: a new slot.
  EXPECT_TRUE(shows_text(p, 197, 172 + 46, "NEW", 0xFF707887u));
  // A slot whose information cannot be read is drawn like an empty one.
  EXPECT_TRUE(shows_text(p, 306, 172 + 42, "NEW SLOT", 0xFFB2B8C2u));
  ostrel_state_browser_destroy(b);

  // Five slots with the last selected: rows 3 to 5, an occupied slot without a
  // time or picture, the host's label, its unterminated detail, and two hints.
  const OstrelStateBrowserHint hints[] = {{4, "ESC", "BACK", 4}, {1, nullptr, "LOAD", 2}};
  d = desc(&host, 5);
  d.hints = hints;
  d.hint_count = 2;
  b = ostrel_state_browser_create(&d);
  ostrel_state_browser_open(b);
  // Selecting the last slot shifts the page to indices 2 to 4. Rows lie 114 pixels apart, at y =
  // 58, 172 and 286, so the selected slot is in the bottom one.
  ostrel_state_browser_select_slot(b, 4);
  ostrel_state_browser_set_status(b, "READY");
  p = ostrel_state_browser_image(b, nullptr, nullptr);
  EXPECT_TRUE(shows_text(p, 24, 42, "03-05 / 05", 0xFF7F8796u));
  // Index 2 is occupied, but the host has no picture for it and gives a time of 0, so fixed words
  // take the place of both.
  EXPECT_TRUE(shows_text(p, 182, 58 + 46, "NO IMAGE", 0xFF707887u));
  EXPECT_TRUE(shows_text(p, 306, 58 + 42, "SAVED", 0xFFB2B8C2u));
  EXPECT_TRUE(shows_text(p, 46, 172 + 18, "AUTOSAVE", 0xFFE2E5EBu));
  // 41 letters of 8 pixels from x = 306 end at 634; a 42nd would end at 642, past the picture's
  // width of 640.
  EXPECT_TRUE(shows_text(p, 306, 172 + 62, std::string(41, 'X').c_str(), 0xFFB2B8C2u))
      << "the part of the detail inside the picture";
  EXPECT_TRUE(shows_text(p, 46, 286 + 18, "SLOT 05", 0xFFFFD24Du));
  EXPECT_TRUE(shows_text(p, 32, 454, "READY", 0xFFE2E5EBu));
  EXPECT_TRUE(shows_text(p, 32 + 24, 428, "BACK", 0xFFE2E5EBu));
  EXPECT_TRUE(shows_text(p, 132 + 24, 428, "LOAD", 0xFFE2E5EBu));
  // The message takes the place of the status "READY" on the same line, in another colour, and the
  // image is fetched again to see it.
  ostrel_state_browser_set_unavailable(b, "NO SAVES DURING NETPLAY");
  p = ostrel_state_browser_image(b, nullptr, nullptr);
  EXPECT_TRUE(shows_text(p, 32, 454, "NO SAVES DURING NETPLAY", 0xFFFFD24Du));
  EXPECT_TRUE(shows_text(p, 132 + 24, 428, "LOAD", 0xFF707887u)) << "actions greyed";
  ostrel_state_browser_destroy(b);
}

TEST(StateBrowser, RendersFourByThreeIntoAnyFrame) {
  Host host;
  const OstrelStateBrowserDesc d = desc(&host, 5);
  OstrelStateBrowser* b = ostrel_state_browser_create(&d);
  ostrel_state_browser_open(b);
  const uint32_t* picture = ostrel_state_browser_image(b, nullptr, nullptr);

  std::vector<uint32_t> frame(size_t(1920) * 1080, 0);
  // The pitch is in bytes. At 1080 lines a 4:3 picture is 1440 wide, which leaves (1920 - 1440) /
  // 2 = 240 columns on each side: 239 and 1680 are the border columns next to it.
  ostrel_state_browser_render_argb8888(b, frame.data(), 1920, 1080, 1920 * 4);
  EXPECT_EQ(frame[0], 0xFF0F1118u);
  EXPECT_EQ(frame[239], 0xFF0F1118u);
  EXPECT_EQ(frame[1680], 0xFF0F1118u);
  // Checks both edges and a point inside. Each frame pixel takes one picture pixel, rounded down:
  // y = 500 reads row 222, and x = 1000 reads column 760 x 640 / 1440 = 337.
  for (int y : {0, 500, 1079})
    for (int x : {240, 1000, 1679})
      EXPECT_EQ(frame[size_t(y) * 1920 + x], picture[size_t(y * 480 / 1080) * 640 + (x - 240) * 640 / 1440]);

  // Odd shapes write only inside the frame; a short pitch or no pixels write nothing.
  const struct {
    int w, h;
  } shapes[] = {{1, 1}, {3, 2000}, {2000, 3}};
  for (const auto& s : shapes) {
    // The buffer is exactly the size of the frame, so a write past its end leaves the allocation,
    // where a memory checker can catch it.
    std::vector<uint32_t> exact(size_t(s.w) * s.h, 0);
    ostrel_state_browser_render_argb8888(b, exact.data(), s.w, s.h, s.w * 4);
    EXPECT_EQ(exact[0], 0xFF0F1118u) << s.w << "x" << s.h;
  }
  std::vector<uint32_t> untouched(64 * 48, 7);
  // A pitch one byte short of a full line is refused outright, so not even the first line is drawn
  // and all the sevens remain.
  ostrel_state_browser_render_argb8888(b, untouched.data(), 64, 48, 64 * 4 - 1);
  ostrel_state_browser_render_argb8888(b, nullptr, 64, 48, 64 * 4);
  EXPECT_EQ(untouched, std::vector<uint32_t>(64 * 48, 7));
  ostrel_state_browser_destroy(b);
}

}  // namespace
