// The state browser: a host-driven screen for choosing a save-state slot.
// The host describes its slots through callbacks (information, thumbnails,
// two slot actions, a close event), feeds it presses or held buttons, and
// shows the 640 x 480 picture it draws. Files and snapshots stay the host's.
#pragma once
#include <cstdint>

constexpr int kStateBrowserWidth = 640, kStateBrowserHeight = 480;

struct OstrelStateBrowser;

// value: the press the hint stands for (0 previous, 1 next, 2 first action,
// 3 second action, 4 back).
struct OstrelStateBrowserHint {
  int32_t icon;
  const char* key;
  const char* text;
  int32_t value;
};

// Zeroed before each information call and filled by the host; a time below 1
// means none.
struct OstrelStateBrowserSlot {
  int32_t occupied;
  int64_t modified;
  char label[32];
  char detail[48];
};

struct OstrelStateBrowserDesc {
  uint32_t version;  // 1
  int32_t slot_count;
  int32_t thumb_width, thumb_height;  // both 0 for no thumbnails
  const char* title;
  const OstrelStateBrowserHint* hints;
  uint64_t hint_count;
  const char* subtitle;
  void* user;
  int (*slot_info)(void* user, int32_t slot, OstrelStateBrowserSlot* out);
  // Writes width x height pixels 0xAARRGGBB, rows packed.
  int (*thumbnail)(void* user, int32_t slot, uint32_t* pixels, int32_t width, int32_t height);
  int (*action)(void* user, int32_t slot, int32_t action);
  void (*event)(void* user, int32_t event);
};

// Close events.
constexpr int32_t kStateBrowserClosedByBack = 0, kStateBrowserClosedByAction = 1, kStateBrowserClosedByHost = 2;
// Held-input bits of ostrel_state_browser_poll.
constexpr uint32_t kStateBrowserPrevious = 0x01, kStateBrowserNext = 0x02, kStateBrowserFirstAction = 0x04,
                   kStateBrowserSecondAction = 0x08, kStateBrowserBack = 0x10, kStateBrowserOpenKey = 0x20;

// Null for a descriptor that breaks a rule or when memory runs out.
OstrelStateBrowser* ostrel_state_browser_create(const OstrelStateBrowserDesc* desc);
void ostrel_state_browser_destroy(OstrelStateBrowser* browser);
void ostrel_state_browser_open(OstrelStateBrowser* browser);
void ostrel_state_browser_close(OstrelStateBrowser* browser);
int32_t ostrel_state_browser_is_open(const OstrelStateBrowser* browser);
int32_t ostrel_state_browser_selected_slot(const OstrelStateBrowser* browser);
int32_t ostrel_state_browser_select_slot(OstrelStateBrowser* browser, int32_t slot);
// Presses 0 previous, 1 next, 2 and 3 the actions, 4 back; 0 when closed or unknown.
int32_t ostrel_state_browser_press(OstrelStateBrowser* browser, uint32_t press);
void ostrel_state_browser_poll(OstrelStateBrowser* browser, uint32_t input, uint32_t now_ms);
void ostrel_state_browser_set_unavailable(OstrelStateBrowser* browser, const char* text);
void ostrel_state_browser_set_status(OstrelStateBrowser* browser, const char* text);
void ostrel_state_browser_set_open_key_label(OstrelStateBrowser* browser, const char* text);
const char* ostrel_state_browser_unavailable(const OstrelStateBrowser* browser);
// The host's slot data changed.
void ostrel_state_browser_invalidate(OstrelStateBrowser* browser);
// While open: the picture, 640 x 480; else null and 0 x 0.
const uint32_t* ostrel_state_browser_image(OstrelStateBrowser* browser, int32_t* width, int32_t* height);
// The picture scaled, 4:3 kept, centred into a whole host frame.
void ostrel_state_browser_render_argb8888(OstrelStateBrowser* browser, uint32_t* pixels, int32_t width,
                                          int32_t height, int32_t pitch);
