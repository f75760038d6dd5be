// The Memory Card Manager's drawing: one card pane (the draft's state, its
// saves table with animated icons, drag and drop, the button rows), the
// card file dialogs and the one manager state the launcher keeps. The logic
// under it (commands, guard, prompts) is CardManager's; the window around
// the two panes is memcard_window.h.
//
// File dialogs never run inside a frame: a request waits in the state and
// runs after the frame is presented (`run_pending_pick`). Without a desktop
// dialog the built-in browser takes it, drawn inside the manager's popup.
#pragma once
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/model/cards/card_manager.h"

struct LauncherModel;
struct LauncherTheme;

namespace card_manager_ui {

// The manager of this process.
CardManager& state();
// The save panel's button: a fresh service instance on `api` with both
// cards opened from the launcher's slot paths.
bool open(const OstrelLauncherCCardService* api, const char* card1_path, const char* card2_path);
void shutdown();

// One pane of `size` for card 0 or 1.
void pane(LauncherModel* model, int32_t card, ImVec2 size);
// `text` shortened to `width` pixels of the current font.
std::string fit(const std::string& text, float width);
// Buttons of a row that wraps: each as wide as its label (at most the row)
// goes to a new line when it no longer fits beside the one before.
class ButtonFlow {
 public:
  explicit ButtonFlow(float width) : width_(width) {}
  bool button(const char* label, bool enabled);  // true when enabled and pressed

 private:
  float width_;
  float used_ = 0;
};
// How many rows the labels take laid out greedily in `width`.
int32_t button_rows(const char* const* labels, int32_t count, float width);

// The dialog waiting in the state, run now; the answer reaches its
// continuation (an error text becomes the notice).
void run_pending_pick(LauncherModel* model);
// The built-in browser of a card dialog, as a popup inside the current one.
void draw_embedded_browser(LauncherModel* model, const LauncherTheme* theme);

}  // namespace card_manager_ui

namespace cardpicker {

using Kind = int32_t;  // CardPickKind

struct Request {
  Kind kind = kCardPickOpen;
  std::string initial;
};

struct Result {
  std::string path;   // empty when cancelled
  std::string error;  // empty when none
  bool unavailable = false;  // no desktop dialog: the built-in browser asks
};

// The desktop dialog: 1 with the path in the buffer, 0 cancelled, -2 no
// dialog could be shown, anything else a failure of that code.
using DialogFn = std::function<int(const Request& request, char* buffer, size_t size)>;

const char* title(Kind kind);
// The dialog's answer as a result; a save name without an extension gets the
// kind's default one (".mcd" or ".mcs").
Result choose(const Request& request, const DialogFn& dialog = nullptr);
// A chosen save path with the default extension added when its name has none.
std::string with_default_extension(Kind kind, const std::string& path);

}  // namespace cardpicker
