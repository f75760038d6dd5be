/*
 * Runs the content callback on a worker thread while the calling thread does all the window work.
 * Two atomic flags in a shared context connect them: the worker sets one to ask for the window and
 * the other when it has finished. The caller polls both, then joins the worker before the context
 * goes out of scope.
 */
#include "host/session/content_prep.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/sdl/sdl_layer.h"
#include "overlays/overlay_draw.h"
#include "platform/clock.h"

namespace {

// Lives on the stack of SnesHostPrepareContent and borrows `argument`, so the worker must be
// joined before that function returns.
struct PrepContext {
  SnesHostContentCallback callback;
  const char* argument;
  std::atomic<int> done{0};
  std::atomic<int> show{0};
};

// Set only on the worker while its callback runs; on other threads, and when the callback runs
// directly, the start notice does nothing.
thread_local PrepContext* t_context = nullptr;

constexpr uint32_t kPrepBackground = 0xFF16161E, kPrepText = 0xFFEBEBF5;

void draw_line(uint32_t* pixels, int x, int y, const char* text) {
  for (const char* c = text; *c; ++c, x += 8) {
    const unsigned code = static_cast<unsigned char>(*c);
    // The font index starts at the space: 'A' (65) gives glyph 33, at byte 264. Bytes outside 32
    // to 126 become '?', so a two-byte UTF-8 character shows as two.
    const unsigned shown = code >= 32 && code <= 126 ? code : '?';
    snes_ovl_draw_glyph(pixels, kPrepWindowWidth, kPrepWindowHeight, x, y, &FONT8X8[(shown - 32) * 8], kPrepText, 1);
  }
}

void* worker(void* arg) {
  PrepContext* c = static_cast<PrepContext*>(arg);
  t_context = c;
  c->callback(c->argument);
  t_context = nullptr;
  // Comes last, since the polling loop stops as soon as it sees this flag.
  c->done.store(1);
  return nullptr;
}

}  // namespace

int SnesHostPrepareContent(const char* title, const char* argument, SnesHostContentCallback callback,
                           int wait_for_start) {
  if (!callback) return 1;
  if (!title || !*title) title = "Preparing content";
  const bool hidden = getenv("VARLUNE_WINDOW_HIDDEN") != nullptr;
  PrepContext context;
  context.callback = callback;
  context.argument = argument;
  context.show.store(wait_for_start ? 0 : 1);

  pthread_t thread;
  int err = pthread_create(&thread, nullptr, worker, &context);
  if (err) {
    fprintf(stderr, "[content] preparation window unavailable (%s); preparing without it\n", strerror(err));
    fprintf(stderr, "[content] %s\n", title);
    callback(argument);
    return 1;
  }
  // Linux allows 15 characters in a thread name; a longer one is refused, not shortened.
  pthread_setname_np(thread, "content-prep");

  std::vector<uint32_t> picture(size_t(kPrepWindowWidth) * kPrepWindowHeight);
  SnesHostPrepPicture(title, picture.data());
  HostPrepWindow* window = nullptr;
  bool tried = false, shown = false, closed = false;
  while (!context.done.load()) {
    // `tried` limits this to one attempt, so a failed open is reported once and the work goes on
    // without a window.
    if (context.show.load() && !tried) {
      tried = true;
      window = host_sdl_prep_window_open(title, hidden);
      if (window) {
        shown = true;
        fprintf(stderr, "[content] showing preparation window: %s\n", title);
      } else {
        fprintf(stderr, "[content] preparation window unavailable (%s); continuing without it\n", host_sdl_error());
      }
    }
    // `closed` stays set once true: drawing stops, but events are still pumped and the work is not
    // cancelled.
    if (window && host_sdl_prep_window_pump(window)) closed = true;
    if (window && !closed) host_sdl_prep_window_draw(window, picture.data());
    platform_sleep_ms(16);
  }
  pthread_join(thread, nullptr);
  if (window) host_sdl_prep_window_close(window);
  // Also reached when the work ends before the window was due, or never announces its start.
  if (!shown) fprintf(stderr, "[content] preparation completed without a window\n");
  return closed ? 0 : 1;
}

void SnesHostContentPreparationWorkStarted() {
  if (t_context) t_context->show.store(1);
}

void SnesHostPrepPicture(const char* title, uint32_t* pixels) {
  // Fills all 480 * 112 = 53760 pixels, so the caller's buffer must hold that many.
  for (int i = 0; i < kPrepWindowWidth * kPrepWindowHeight; ++i) pixels[i] = kPrepBackground;
  draw_line(pixels, 24, 48, title ? title : "");
  draw_line(pixels, 24, 80, "Closing hides this window; work finishes before exit.");
}
