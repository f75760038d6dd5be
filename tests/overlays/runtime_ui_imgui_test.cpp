// The settings menu on Dear ImGui, in a context without back ends (the font
// atlas built, input fed through io): its sizes for several displays, the
// status timed in seconds, the two-column section list under the pointer,
// text entry, and style and colour stacks left as found.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "overlays/runtime_ui.h"
#include "overlays/runtime_ui_state.h"

namespace {

struct Host {
  std::map<std::string, int32_t> values;
  std::map<std::string, std::string> texts;
  std::vector<std::string> shown;  // items read during the last frame
  int commits = 0;
};

int get_value(void* user, const OstrelRuntimeUiItem* item, int32_t* value) {
  auto* host = static_cast<Host*>(user);
  host->shown.push_back(item->id);
  *value = host->values[item->id];
  return 1;
}
int set_value(void* user, const OstrelRuntimeUiItem* item, int32_t value) {
  static_cast<Host*>(user)->values[item->id] = value;
  return 1;
}
int get_text(void* user, const OstrelRuntimeUiItem* item, char* buffer, size_t size) {
  auto* host = static_cast<Host*>(user);
  host->shown.push_back(item->id);
  snprintf(buffer, size, "%s", host->texts[item->id].c_str());
  return 1;
}
int commit_text(void* user, const OstrelRuntimeUiItem* item, const char* text) {
  auto* host = static_cast<Host*>(user);
  host->texts[item->id] = text;
  ++host->commits;
  return 1;
}

const OstrelRuntimeUiItem kItems[] = {
    {"video.name", "Video", "Name", nullptr, kRuntimeUiText, 0, 0, 0, nullptr, 0, nullptr},
    {"video.scale", "Video", "Scale", "Size of the picture.", kRuntimeUiRange, 1, 8, 1, nullptr, 0, nullptr},
    {"sound.volume", "Sound", "Volume", nullptr, kRuntimeUiRange, 0, 100, 5, nullptr, 0, nullptr},
    {"sound.mute", "Sound", "Mute", nullptr, kRuntimeUiToggle, 0, 1, 1, nullptr, 0, nullptr},
};

struct Menu {
  Host host;
  OstrelRuntimeUi* m;
  explicit Menu(uint32_t flags = 0) {
    host.texts["video.name"] = "Alpha";
    host.values["video.scale"] = 3;
    OstrelRuntimeUiDesc d{};
    d.items = kItems;
    d.item_count = std::size(kItems);
    d.user = &host;
    d.get_value = get_value;
    d.set_value = set_value;
    d.get_text = get_text;
    d.commit_text = commit_text;
    d.subtitle = "GORVASH";
    d.flags = flags;
    m = ostrel_runtime_ui_create(&d);
  }
  ~Menu() { ostrel_runtime_ui_destroy(m); }
};

// A context of its own per test; frames are begun and rendered without any
// platform or renderer back end.
struct Context {
  ImGuiContext* ctx;
  Context(float width, float height, float fps = 60) {
    ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / fps;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Context() { ImGui::DestroyContext(ctx); }

  void frame(Menu& menu) {
    menu.host.shown.clear();
    ImGui::NewFrame();
    ostrel_runtime_ui_render_imgui(menu.m);
    EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
    EXPECT_EQ(GImGui->ColorStack.Size, 0);
    ImGui::Render();
  }
  // Pointer moves (hover counts only for a pointer that moved), then rests.
  void point(Menu& menu, ImVec2 at) {
    ImGui::GetIO().MousePos = ImVec2(at.x - 1, at.y);
    frame(menu);
    ImGui::GetIO().MousePos = at;
    frame(menu);
  }
  void key(Menu& menu, ImGuiKey key) {
    ImGui::GetIO().KeysDown[key] = true;
    frame(menu);
    ImGui::GetIO().KeysDown[key] = false;
    frame(menu);
  }
  static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  // Child windows are named "parent/name_id".
  static ImGuiWindow* child(const char* name) {
    for (ImGuiWindow* w : GImGui->Windows)
      if (strstr(w->Name, name)) return w;
    return nullptr;
  }
};

TEST(RuntimeUiImgui, SizesFollowTheDisplay) {
  struct Case {
    float w, h;
    uint32_t flags;
    float row, width, height, two_columns_from;
    float text;  // pixels of the 13-pixel default font
  };
  const Case cases[] = {
      {3840, 2160, kRuntimeUiLargeLayout, 124, 3840 - 108, 2160 - 108, 900, 48},  // 0.085 x 2160 clamps to 124
      {1280, 720, kRuntimeUiLargeLayout, 92, 1280 - 40, 720 - 40, 900, 34},      // 61.2 clamps up to 92
      {2560, 1440, 0, 88, 1560, 1344, 1280, 26},                                 // h 2: at most 1560 x 1360
      {1440, 2560, 0, 88, 1344, 1360, 1280, 26},
      {640, 480, 0, 44, 592, 432, 640, 13},  // h stays 1 below 720
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << c.flags);
    Menu menu(c.flags);
    const RuntimeUiImguiMetrics k = runtime_ui_imgui_metrics(menu.m, c.w, c.h);
    EXPECT_FLOAT_EQ(k.row_height, c.row);
    EXPECT_FLOAT_EQ(k.width, c.width);
    EXPECT_FLOAT_EQ(k.height, c.height);
    EXPECT_FLOAT_EQ(k.two_columns_from, c.two_columns_from);

    Context ui(c.w, c.h);
    ostrel_runtime_ui_open(menu.m);
    ui.frame(menu);
    const ImGuiWindow* w = Context::window("##ostrel-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, c.width);
    EXPECT_FLOAT_EQ(w->Size.y, c.height);
    const bool two_columns = c.width >= c.two_columns_from;
    EXPECT_EQ(Context::child("/##sections_") != nullptr, two_columns);
    // Child windows inherit the window's font scale, once.
    EXPECT_NEAR(w->CalcFontSize(), c.text, 0.01);
    const ImGuiWindow* rows = Context::child(two_columns ? "/##items_" : "/##content_");
    ASSERT_NE(rows, nullptr);
    EXPECT_NEAR(rows->CalcFontSize(), c.text, 0.01);
  }
}

TEST(RuntimeUiImgui, StatusLastsItsTimeAtAnyFrameRate) {
  struct Case {
    float fps;
    int frames;  // 1.5 s
  };
  for (const Case& c : {Case{30, 45}, Case{144, 216}, Case{60, 90}}) {
    SCOPED_TRACE(c.fps);
    Menu menu;
    Context ui(1280, 720, c.fps);
    ostrel_runtime_ui_open_section(menu.m, "Video");
    ostrel_runtime_ui_handle_input(menu.m, kRuntimeUiDown, 1, 0);
    ostrel_runtime_ui_handle_input(menu.m, kRuntimeUiRight, 1, 0);
    ASSERT_STREQ(menu.m->status, "Saved");
    for (int i = 0; i < c.frames - 1; ++i) ui.frame(menu);
    EXPECT_GT(menu.m->status_frames, 0u);
    ui.frame(menu);
    EXPECT_EQ(menu.m->status_frames, 0u);
  }
}

TEST(RuntimeUiImgui, HoveringAnotherSectionShowsItsRowsFromTheList) {
  Menu menu;
  Context ui(1920, 1080);  // h 1.5: two columns
  ostrel_runtime_ui_open(menu.m);
  ui.frame(menu);
  EXPECT_EQ(menu.host.shown, (std::vector<std::string>{"video.name", "video.scale"}));

  const ImGuiWindow* list = Context::child("/##sections_");
  ASSERT_NE(list, nullptr);
  const RuntimeUiImguiMetrics k = runtime_ui_imgui_metrics(menu.m, 1920, 1080);
  const float second_row = list->Pos.y + k.window_padding + k.row_height + k.spacing_sm + k.row_height / 2;
  ui.point(menu, ImVec2(list->Pos.x + list->Size.x / 2, second_row));
  EXPECT_EQ(menu.m->section, 1u);
  EXPECT_EQ(menu.m->in_section, 0);
  EXPECT_EQ(menu.host.shown, (std::vector<std::string>{"sound.volume", "sound.mute"}));

  // A pointer at rest takes nothing: the arrow keys keep their choice.
  ostrel_runtime_ui_handle_input(menu.m, kRuntimeUiUp, 1, 0);
  ui.frame(menu);
  EXPECT_EQ(menu.m->section, 0u);
}

// Beside the section list, the rows of the current section take a click: it
// enters the section at that row and accepts it (a toggle flips); hovering
// them alone changes nothing.
TEST(RuntimeUiImgui, ClickOnARowBesideTheListEntersItsSection) {
  Menu menu;
  Context ui(1920, 1080);
  ostrel_runtime_ui_open(menu.m);
  menu.m->section = 1;
  ui.frame(menu);
  const ImGuiWindow* rows = Context::child("/##items_");
  ASSERT_NE(rows, nullptr);
  // Down the left of the column: the second item under the pointer is "Mute".
  std::vector<ImGuiID> seen;
  float mute_y = 0;
  for (float y = rows->Pos.y; y < rows->Pos.y + rows->Size.y && mute_y == 0; y += 4) {
    ui.point(menu, ImVec2(rows->Pos.x + 60, y));
    const ImGuiID hovered = GImGui->HoveredId;
    if (hovered && (seen.empty() || seen.back() != hovered)) seen.push_back(hovered);
    if (seen.size() == 2) mute_y = y + 8;
  }
  ASSERT_NE(mute_y, 0);
  EXPECT_EQ(menu.m->in_section, 0);
  ui.point(menu, ImVec2(rows->Pos.x + 60, mute_y));
  ImGui::GetIO().MouseDown[0] = true;
  ui.frame(menu);
  ImGui::GetIO().MouseDown[0] = false;
  ui.frame(menu);
  EXPECT_EQ(menu.m->in_section, 1);
  EXPECT_EQ(menu.m->section, 1u);
  EXPECT_EQ(menu.m->selected, 1u);
  EXPECT_EQ(menu.host.values["sound.mute"], 1);
}

TEST(RuntimeUiImgui, TextEntryCommitsOnEnterOnly) {
  struct Case {
    ImGuiKey key;
    const char* stored;
    int commits;
  };
  for (const Case& c : {Case{ImGuiKey_Escape, "Alpha", 0}, Case{ImGuiKey_Enter, "Beta", 1}}) {
    SCOPED_TRACE(c.key);
    Menu menu;
    Context ui(1280, 720);
    ostrel_runtime_ui_open_section(menu.m, "Video");
    ostrel_runtime_ui_handle_input(menu.m, kRuntimeUiAccept, 1, 0);
    ASSERT_TRUE(ostrel_runtime_ui_wants_text_input(menu.m));
    ui.frame(menu);  // asks for the focus
    ui.frame(menu);  // the field is active
    ImGui::GetIO().AddInputCharactersUTF8("Beta");
    ui.frame(menu);
    ui.key(menu, c.key);
    EXPECT_FALSE(ostrel_runtime_ui_wants_text_input(menu.m));
    EXPECT_EQ(menu.host.texts["video.name"], c.stored);
    EXPECT_EQ(menu.host.commits, c.commits);
  }
}

TEST(RuntimeUiImgui, ToastAloneAndNothingWithoutContextOrDisplay) {
  Menu menu;
  ostrel_runtime_ui_open(menu.m);
  ostrel_runtime_ui_render_imgui(menu.m);  // no context: nothing
  ostrel_runtime_ui_render_imgui(nullptr);

  Context ui(0, 720);
  ui.frame(menu);
  EXPECT_EQ(Context::window("##ostrel-runtime-ui"), nullptr);

  ostrel_runtime_ui_close(menu.m);
  ostrel_runtime_ui_set_toast(menu.m, "Saved", "Slot 2");
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  ui.frame(menu);
  ui.frame(menu);  // auto-sized windows take their size in the second frame
  const ImGuiWindow* toast = Context::window("##ostrel-runtime-ui-toast");
  ASSERT_NE(toast, nullptr);
  EXPECT_TRUE(toast->Active);
  EXPECT_FLOAT_EQ(toast->Pos.x + toast->Size.x / 2, 640);
  EXPECT_FLOAT_EQ(toast->Pos.y, 24);
  EXPECT_EQ(Context::window("##ostrel-runtime-ui"), nullptr);
}

}  // namespace
