// A Dear ImGui context with no back ends, for the launcher's drawing code:
// fonts built, keys mapped one to one, one full-screen window per frame.
// The mouse, keys and typed text of the next frame are set through io().
#pragma once
#include <imgui.h>

#include <functional>

namespace imgui_test {

class Headless {
 public:
  explicit Headless(float width = 1280, float height = 800) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~Headless() { ImGui::DestroyContext(context_); }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  ImGuiIO& io() { return ImGui::GetIO(); }

  // One frame with `body` drawn inside the window "test" at the origin.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io().DisplaySize);
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }
  // Presses a key (an ImGuiKey_ value, mapped one to one) for one frame.
  void press(int key, const std::function<void()>& body) {
    io().KeysDown[key] = true;
    frame(body);
    io().KeysDown[key] = false;
    frame(body);
  }
  // A click at `at`: the mouse moves there for a frame (so the window under
  // it is known), goes down for one frame and up for the next.
  void click(ImVec2 at, const std::function<void()>& body) {
    io().MousePos = at;
    frame(body);
    io().MouseDown[0] = true;
    frame(body);
    io().MouseDown[0] = false;
    frame(body);
  }

 private:
  ImGuiContext* context_ = nullptr;
};

}  // namespace imgui_test
