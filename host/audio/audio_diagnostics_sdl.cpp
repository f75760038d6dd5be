// The audio statistics of the replay session's report, with a description
// of the video and audio back ends when the report asks for one.
#include <SDL.h>

#include <cstdlib>

#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "host/audio/audio_device.h"
#include "audio/audio_lock.h"
#include "host/config/config.h"
#include "host/report/audio_report.h"
#include "host/sdl/sdl_layer.h"
#include "runtime/frame/frame.h"

void varlune_desktop_audio_diagnostics(int flags, const SnesHostFrameReport* report, bool final) {
  if (!flags) {
    snes_audio_report_note(false, nullptr, 0, false);
    return;
  }
  // Bit 0 of the answer asks for a report now, bit 1 for the back ends as well; without bit 0 no
  // statistics are gathered.
  const int emit = snes_audio_report_note(true, report, RtlStateGeneration(), final);
  if (!(emit & 1)) return;
  AudioTraceStats stats;
  // The callback records underflows under this lock. Only the copy is made while holding it; the
  // report is written after release, so playback does not wait for output.
  RtlApuLock();
  audio_trace_get_stats(&stats);
  RtlApuUnlock();
  if (!(emit & 2)) {
    snes_audio_report_emit(&stats, nullptr);
    return;
  }
  SnesAudioBackendInfo backend{};
  backend.requested_renderer = g_config.renderer[0] ? g_config.renderer : "auto";
  SDL_RendererInfo info;
  SDL_Renderer* renderer = static_cast<SDL_Renderer*>(host_sdl_renderer_handle());
  // With no SDL renderer to ask, the configured output method decides the name.
  if (renderer && SDL_GetRendererInfo(renderer, &info) == 0 && info.name) {
    backend.actual_renderer = info.name;
  } else {
    backend.actual_renderer = g_config.output_method == kConfigOutputOpenGL ? "OpenGL" : "unavailable";
  }
  backend.video_driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
  backend.audio_driver = SDL_WasInit(SDL_INIT_AUDIO) ? SDL_GetCurrentAudioDriver() : nullptr;
  char* device = nullptr;
  SDL_AudioSpec spec;
  // SDL allocates the name for the caller. It has to live until the report is out, hence the free
  // at the very end, where null is harmless.
  if (host_audio_device_open() && SDL_GetDefaultAudioInfo(&device, &spec, 0) != 0) device = nullptr;
  backend.output_device = device ? device : "not open";
  backend.rate = int(RtlAudioOutputRate());
  snes_audio_report_emit(&stats, &backend);
  SDL_free(device);
}
