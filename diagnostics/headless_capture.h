// Headless capture: runs the game without a visible window, writes a range of
// presented frames as PNG files and the run's audio as one WAV file, and can
// drive the pads from a frame-indexed input script. Main thread only.
#pragma once
#include <cstdint>

// What the command line asked for; a null text or a value out of range is
// "not given".
struct HeadlessCaptureOptions {
  const char* capture_out;
  const char* capture_wav;
  const char* input_script;
  int32_t capture_width, capture_height;  // 0: not given
  int32_t capture_from, capture_to;       // -1: open
  int32_t capture_every;                  // at least 1
  int32_t exit_at_frame;                  // -1: none
};

// Reads the settings (options first, then VARLUNE_CAPTURE_OUT and
// VARLUNE_CAPTURE_WAV for a missing path) and the input script. False when
// neither a frame folder nor a WAV file is set (the script and the exit frame
// still apply) or after a failure, which also sets the failed flag.
bool HeadlessCapture_Configure(const HeadlessCaptureOptions* args);
bool HeadlessCapture_Enabled();
bool HeadlessCapture_AudioEnabled();
bool HeadlessCapture_Failed();
// Without a visible window the video driver becomes SDL's "dummy".
void HeadlessCapture_SelectVideoDriver(bool visible);
// The present size (1920 x 1080 unless --capture-size says otherwise).
void HeadlessCapture_OutputSize(int* width, int* height);
int HeadlessCapture_AudioRate();
bool HeadlessCapture_FrameWanted(uint32_t frame);
// Draws a presented picture (0x00RRGGBB, `pitch` bytes a row; negative when
// the rows go upwards from `pixels`) into the black canvas, into the
// destination rectangle (the whole canvas when its width or height is not
// positive), nearest neighbour, and writes frame_%06u.png.
// No pixels or no size fails the capture for a wanted frame.
void HeadlessCapture_Present(const uint32_t* pixels, int pitch, int width, int height, int dest_x, int dest_y,
                             int dest_width, int dest_height, uint32_t frame);
// Stereo sample frames of frame N >= 1 at 48,000 Hz against 60.0988 frames a second.
uint32_t HeadlessCapture_AudioFramesFor(uint32_t frame);
// Appends `count` interleaved 16-bit stereo frames for a frame inside the window.
void HeadlessCapture_Audio(const int16_t* samples, uint32_t count, uint32_t frame);
bool HeadlessCapture_HasInput();
// Applies the script's events up to `frame` and returns port `port`'s buttons (0..3).
uint16_t HeadlessCapture_Pad(int port, uint32_t frame);
// The same application, then port 1 | port 2 << 12.
uint32_t HeadlessCapture_InputWord(uint32_t frame);
// The exit frame when above 0, else 0.
uint32_t HeadlessCapture_ExitFrame();
// Finishes the WAV header, frees the buffers and prints the summary line.
void HeadlessCapture_Finish();

// Tests: pretends that `frames` stereo frames were already written by leaving
// a hole of their size in the WAV file, so the 4 GiB limit is reached cheaply.
void headless_capture_skip_audio_for_test(uint64_t frames);
