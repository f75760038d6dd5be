// The audio report of the replay diagnostics: windows of audio statistics
// written as breadcrumbs ("audio totals", "audio losses", "audio window",
// "audio delta" and, on request, the back-end lines), driven after every
// frame and at exit.
#pragma once
#include <cstdint>

struct AudioTraceStats;
struct SnesHostFrameReport;

// What the back-end lines name; a null text is "unavailable".
struct SnesAudioBackendInfo {
  const char* requested_renderer;
  const char* actual_renderer;
  const char* video_driver;
  const char* audio_driver;
  const char* output_device;
  int rate;
};

// Takes one frame record (or none) with the machine's state generation.
// Returns bit 0 "emit now" and bit 1 "with the back-end lines": 3 when a
// window starts ("start", "state-reset") and at the final call, 1 once a
// window has lasted 2 seconds. Not enabled: the report starts over; 0.
int snes_audio_report_note(bool enabled, const SnesHostFrameReport* record, uint64_t generation, bool final);
// Writes the breadcrumbs (only once a window started) and makes `stats` the
// baseline of the next window. Counters below the baseline start a new epoch
// ("counter-reset").
void snes_audio_report_emit(const AudioTraceStats* stats, const SnesAudioBackendInfo* backend);
// Back to the state of a new process: no window, epoch 0.
void snes_audio_report_reset();
