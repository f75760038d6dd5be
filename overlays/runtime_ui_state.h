// The runtime settings menu's object, shared by the model and its renderers
// (software with a pointer, Dear ImGui); hosts use the flat interface only.
#pragma once
#include <cstdint>

#include "overlays/runtime_ui.h"

constexpr int kRuntimeUiFolderDepthMax = 8;
constexpr size_t kRuntimeUiFolderPathSize = 192;

struct OstrelRuntimeUi {
  OstrelRuntimeUiDesc desc;
  char** sections;
  uint64_t section_count;
  uint64_t section;
  uint64_t selected;
  int32_t open;
  int32_t in_section;
  int32_t pointer_captured;
  int32_t captured_code;
  uint64_t captured_row;
  char folder[kRuntimeUiFolderPathSize];
  uint64_t folder_depth;
  uint64_t folder_rows[kRuntimeUiFolderDepthMax];
  uint32_t status_frames;  // rendered frames at 60 per second
  float status_fraction;
  char status[48];
  OstrelRuntimeUiItem* owned_items;
  const char** owned_view_labels;
  int32_t* owned_view_values;
  const char** confirmations;  // one per item; only press-twice actions have one
  const OstrelRuntimeUiItem* pending;
  int32_t text_entry;
  char text[128];
  float backdrop_dim;
  float panel_opacity;
  char toast_title[96];
  char toast_body[320];
};

// Counts `frames` rendered frames off the status; it ends at 0.
void runtime_ui_elapse_status(OstrelRuntimeUi* menu, uint32_t frames);

// The software renderer's layout for one frame size; drawing and pointer hit
// tests compute it afresh so that both always agree.
struct RuntimeUiSoftLayout {
  int64_t s, pad, pw, px, py, ph, right, extra, rows_top, rows_bottom, row_height, visible, first;
  int32_t large;
};
RuntimeUiSoftLayout runtime_ui_soft_layout(OstrelRuntimeUi* menu, int64_t width, int64_t height);

// The ImGui renderer's sizes for one display: the theme's metrics scaled for
// it, the menu window's bounds and the width from which it shows two columns.
struct RuntimeUiImguiMetrics {
  float g, h, l;  // shorter display side, layout scale, metric factor
  int32_t large;
  float spacing_sm, spacing_md, window_padding, frame_rounding, window_rounding, row_height;
  float margin, max_width, max_height, width, height, two_columns_from;
};
RuntimeUiImguiMetrics runtime_ui_imgui_metrics(const OstrelRuntimeUi* menu, float width, float height);
