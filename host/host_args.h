// The host's command line, parsed once at start-up into one record. Options
// the parser knows leave the argument list; paths are made absolute at once,
// so later changes of the working directory do not move them.
#pragma once
#include <cstdint>

#include "diagnostics/headless_capture.h"

constexpr int kHostArgsPathSize = 1024;

struct varlune_host_args {
  const char* rom_path;
  const char* config_path;
  const char* script_path;
  const char* script_arg;  // the script as given, for its messages
  const char* framedump_dir;
  const char* load_state_path;
  const char* resume_state_path;
  uint8_t paused;
  uint8_t launcher;
  uint8_t no_launcher;
  uint8_t expose_coverage_mod;
  const char* capture_out;
  const char* capture_wav;
  const char* input_script;
  int32_t capture_width, capture_height;  // 0: not given
  int32_t capture_from, capture_to;       // -1: open
  int32_t capture_every;                  // at least 1
  int32_t exit_at_frame;                  // -1: none
  int32_t coverage_capture;               // -1 unset, 0 off, 1 on
  uint8_t help;
  // Absolute forms the path fields point into.
  char rom_buf[kHostArgsPathSize];
  char config_buf[kHostArgsPathSize];
  char script_buf[kHostArgsPathSize];
  char framedump_buf[kHostArgsPathSize];
  char resume_state_buf[kHostArgsPathSize];
  char load_state_buf[kHostArgsPathSize];
  char capture_out_buf[kHostArgsPathSize];
  char capture_wav_buf[kHostArgsPathSize];
  char input_script_buf[kHostArgsPathSize];
};

// Clears `out`, removes the known options from argv (compacted and
// null-terminated, *argc updated) and fills the record. 1 on success; 0 after
// printing why (nothing parsed when a pointer is null).
int varlune_host_args_parse(int* argc, char*** argv, varlune_host_args* out);

// "usage: <program> [options] [<rom>]", the option text and `extra` on
// standard error.
void varlune_host_args_usage(const char* program, const char* extra);

// 0 after "unknown option: %s" and the usage when an option is left in argv
// (a lone "-" is not one); else 1. Extra positionals are not refused.
int varlune_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra);

// The headless-capture options of a parsed command line.
HeadlessCaptureOptions varlune_host_args_capture(const varlune_host_args* args);
