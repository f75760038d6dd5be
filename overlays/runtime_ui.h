// The runtime settings menu: a host describes its settings as a table of
// items and callbacks; the menu turns them into sections, nested folders and
// rows that pad, keyboard, pointer or ImGui input navigate and change. The
// menu keeps no settings: every value goes through the host's callbacks. A
// standard item set (display, graphics, audio, system) is built from flag bits.
#pragma once
#include <cstddef>
#include <cstdint>

enum OstrelRuntimeUiItemKind : uint32_t {
  kRuntimeUiToggle = 0,
  kRuntimeUiRange = 1,
  kRuntimeUiChoice = 2,
  kRuntimeUiAction = 3,
  kRuntimeUiText = 4,
};

enum OstrelRuntimeUiAction : uint32_t {
  kRuntimeUiToggleMenu = 0,
  kRuntimeUiBack = 1,
  kRuntimeUiUp = 2,
  kRuntimeUiDown = 3,
  kRuntimeUiLeft = 4,
  kRuntimeUiRight = 5,
  kRuntimeUiAccept = 6,
};

// The host's items must outlive the menu. A section path is a section name,
// optionally followed by '/' and folder names; null or empty means "Settings";
// one that starts with '/' or has an empty component places the item nowhere.
struct OstrelRuntimeUiItem {
  const char* id;
  const char* section;
  const char* label;
  const char* help;
  uint32_t kind;
  int32_t min, max, step;
  const char* const* choice_labels;
  uint64_t choice_count;  // 0 for a choice: max - min + 1 unlabelled values
  const int32_t* choice_values;  // null: label n has value min + n
};

struct OstrelRuntimeUiDesc {
  const char* title;
  const char* subtitle;
  const OstrelRuntimeUiItem* items;
  uint64_t item_count;
  void* user;
  int (*get_value)(void* user, const OstrelRuntimeUiItem* item, int32_t* value);
  int (*set_value)(void* user, const OstrelRuntimeUiItem* item, int32_t value);
  int (*activate)(void* user, const OstrelRuntimeUiItem* item);
  int (*item_enabled)(void* user, const OstrelRuntimeUiItem* item);
  void (*changed)(void* user);
  void (*open_notice)(void* user, int32_t open);
  int (*get_text)(void* user, const OstrelRuntimeUiItem* item, char* buffer, size_t size);
  int (*commit_text)(void* user, const OstrelRuntimeUiItem* item, const char* text);
  const char* system_id;
  const char* accept_label;
  const char* back_label;
  uint32_t flags;      // bit 0: large-screen layout
  uint32_t nav_flags;  // bit 0: moves skip disabled rows, pointers ignore them
};

constexpr uint32_t kRuntimeUiLargeLayout = 1, kRuntimeUiSkipDisabled = 1;

struct OstrelRuntimeUiStandardDesc {
  OstrelRuntimeUiDesc desc;
  uint64_t flags;  // which standard items to create
  uint32_t view_mode_flags;  // bit 1 fixed 16:9, bit 2 adaptive; native always
  const char* native_label;
  const char* fixed_label;
  const char* adaptive_label;
  int32_t max_window_scale;      // <= 0: 8
  int32_t max_resolution_scale;  // <= 0: 8
  const OstrelRuntimeUiItem* extra_items;
  uint64_t extra_count;
  int32_t state_slots;  // <= 0: 10
};

// One row of the current view, for custom renderers.
struct OstrelRuntimeUiRow {
  const OstrelRuntimeUiItem* item;  // null for a folder or section row
  char label[96];
  char value[96];
  int32_t enabled;
};

struct OstrelRuntimeUi;

// Null for a null descriptor, no items or exhausted memory.
OstrelRuntimeUi* ostrel_runtime_ui_create(const OstrelRuntimeUiDesc* desc);
OstrelRuntimeUi* ostrel_runtime_ui_create_standard(const OstrelRuntimeUiStandardDesc* desc);
void ostrel_runtime_ui_destroy(OstrelRuntimeUi* menu);
int32_t ostrel_runtime_ui_is_open(const OstrelRuntimeUi* menu);
void ostrel_runtime_ui_open(OstrelRuntimeUi* menu);
void ostrel_runtime_ui_close(OstrelRuntimeUi* menu);
int32_t ostrel_runtime_ui_open_section(OstrelRuntimeUi* menu, const char* name);
void ostrel_runtime_ui_enter_section(OstrelRuntimeUi* menu, uint64_t index);
void ostrel_runtime_ui_leave_section(OstrelRuntimeUi* menu);
int32_t ostrel_runtime_ui_enter_folder(OstrelRuntimeUi* menu, uint64_t row);
int32_t ostrel_runtime_ui_leave_folder(OstrelRuntimeUi* menu);
int32_t ostrel_runtime_ui_handle_input(OstrelRuntimeUi* menu, uint32_t action, int32_t pressed, int32_t repeat);
void ostrel_runtime_ui_adjust_current(OstrelRuntimeUi* menu, int32_t delta, int32_t accept, int32_t repeat);
// Press-twice check: 1 on the second call for the same item while the status
// of the first still shows; else shows `text` and returns 0.
int32_t ostrel_runtime_ui_confirm(OstrelRuntimeUi* menu, const OstrelRuntimeUiItem* item, const char* text);

int32_t ostrel_runtime_ui_current_value(OstrelRuntimeUi* menu, const OstrelRuntimeUiItem* item, int32_t* value);
void ostrel_runtime_ui_current_text(OstrelRuntimeUi* menu, const OstrelRuntimeUiItem* item, char* buffer,
                                    size_t size);
int32_t ostrel_runtime_ui_commit_text(OstrelRuntimeUi* menu, const OstrelRuntimeUiItem* item, const char* text);
int32_t ostrel_runtime_ui_wants_text_input(const OstrelRuntimeUi* menu);
int32_t ostrel_runtime_ui_item_enabled(OstrelRuntimeUi* menu, const OstrelRuntimeUiItem* item);

void ostrel_runtime_ui_set_status(OstrelRuntimeUi* menu, const char* text);
void ostrel_runtime_ui_set_toast(OstrelRuntimeUi* menu, const char* title, const char* body);
int32_t ostrel_runtime_ui_toast_visible(const OstrelRuntimeUi* menu);
void ostrel_runtime_ui_set_backdrop(OstrelRuntimeUi* menu, float dim, float opacity);

uint64_t ostrel_runtime_ui_section_item_count(const OstrelRuntimeUi* menu, uint64_t section);
const OstrelRuntimeUiItem* ostrel_runtime_ui_section_item(const OstrelRuntimeUi* menu, uint64_t section, uint64_t n);
uint64_t ostrel_runtime_ui_page_entry_count(const OstrelRuntimeUi* menu);
// The row's item, or null with a folder row's name in `buffer`.
const OstrelRuntimeUiItem* ostrel_runtime_ui_page_entry(const OstrelRuntimeUi* menu, uint64_t row, char* buffer,
                                                         size_t size);
void ostrel_runtime_ui_page_title(const OstrelRuntimeUi* menu, char* buffer, size_t size);
uint64_t ostrel_runtime_ui_view_row_count(const OstrelRuntimeUi* menu);
uint64_t ostrel_runtime_ui_view_selected_row(const OstrelRuntimeUi* menu);
int32_t ostrel_runtime_ui_view_row(OstrelRuntimeUi* menu, uint64_t index, OstrelRuntimeUiRow* row);

// Draws the open menu (and a toast, open or not) over a 32-bit frame in
// software; nothing for a null pixel pointer, no size or a short pitch.
void ostrel_runtime_ui_render_argb8888(OstrelRuntimeUi* menu, uint32_t* pixels, int32_t width, int32_t height,
                                       int32_t pitch);
// A pointer event on the frame last drawn: state > 0 press, 0 release, < 0
// cancel. 1 while the menu is open (the event is consumed).
int32_t ostrel_runtime_ui_handle_pointer(OstrelRuntimeUi* menu, int32_t width, int32_t height, int32_t x, int32_t y,
                                         int32_t state);

// Draws the open menu and a visible toast with Dear ImGui, inside a frame the
// host has begun in its own context (in the ImGui library, not the core).
void ostrel_runtime_ui_render_imgui(OstrelRuntimeUi* menu);
