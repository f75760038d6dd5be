/*
 * Turns the command line into one varlune_host_args record in a single pass over argv, matching
 * words against small tables that pair an option name with a member pointer. Unmatched words are
 * compacted towards the front of argv, so varlune_host_args_reject_unknown has to run after the
 * parse, on the same array. Path fields point into argv at first and are then redirected to
 * buffers inside the record. The record must therefore stay in place while it is used: a copy's
 * paths would still point into the original.
 */
#include "host/host_args.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/paths.h"
#include "runtime/dispatch/tier2.h"

namespace {

const char kOptionText[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of anchoring to\n"
    "                        the executable's directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --capture-out <dir>   headless: write presented frames (PNG) here.\n"
    "  --capture-size WxH    drawable size a window would have (default native).\n"
    "  --capture-from/--capture-to N, --capture-every K   frame range.\n"
    "  --capture-wav <file>  headless: mixed audio (16-bit stereo).\n"
    "  --input-script <file> frame-indexed input: '<frame> [P:]BUTTONS'.\n"
    "  --exit-at-frame N     stop after N simulated frames.\n"
    "  --load-state <path>   load this save state before the first frame (kept).\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";

// Inclusive bounds for either side of --capture-size: 16x16 passes, 15x16 is refused.
constexpr int kCaptureSizeMin = 16;
constexpr int kCaptureSizeMax = 16384;

const char* program_name(const char* name) { return name && *name ? name : "<game>"; }

// A whole decimal number with an optional sign that fits 32 bits.
bool parse_int(const char* text, int32_t* out) {
  const char* p = text;
  if (*p == '-' || *p == '+') ++p;
  // strtoll skips leading blanks and yields 0 for text without digits, so a digit is demanded here
  // before it runs.
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  // errno catches numbers too large even for long long, *end catches a tail as in "10x", and the
  // range test catches 3000000000, which fits long long but not 32 bits. The output stays
  // untouched on failure.
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

// "WxH": two unsigned decimal numbers joined by 'x', nothing else.
bool parse_size(const char* text, int32_t* w, int32_t* h) {
  const char* x = strchr(text, 'x');
  // parse_int accepts signs, so "+640x480" and "640x-480" have to be refused here. An 'x' in first
  // place means there is no width.
  if (!x || x == text || text[0] == '-' || text[0] == '+' || x[1] == '-' || x[1] == '+') return false;
  char width[16];
  size_t n = size_t(x - text);
  // The copy needs room for its terminator, so a width of more than 15 characters is refused
  // before memcpy.
  if (n >= sizeof(width)) return false;
  memcpy(width, text, n);
  width[n] = 0;
  // The outputs may already be written when a later test fails; the parser then returns 0, and the
  // record is not to be used.
  return parse_int(width, w) && parse_int(x + 1, h) && *w >= kCaptureSizeMin && *w <= kCaptureSizeMax &&
         *h >= kCaptureSizeMin && *h <= kCaptureSizeMax;
}

// A row is enough for the loop to store the option, but a new path also needs its own buffer in
// the record and a make_absolute call at the end of the parse.
struct PathOption {
  const char* name;
  const char* varlune_host_args::*field;
};

const PathOption kPathOptions[] = {
    {"--rom", &varlune_host_args::rom_path},
    {"--config", &varlune_host_args::config_path},
    {"--script", &varlune_host_args::script_path},
    {"--framedump", &varlune_host_args::framedump_dir},
    {"--resume-state", &varlune_host_args::resume_state_path},
    {"--load-state", &varlune_host_args::load_state_path},
};

// These values go through the loop shared with numbers, hence the "requires a value" message, yet
// they are made absolute at the end like the other paths.
struct TextOption {
  const char* name;
  const char* varlune_host_args::*field;
};

const TextOption kTextOptions[] = {
    {"--capture-out", &varlune_host_args::capture_out},
    {"--capture-wav", &varlune_host_args::capture_wav},
    {"--input-script", &varlune_host_args::input_script},
};

struct NumberOption {
  const char* name;
  int32_t varlune_host_args::*field;
};

const NumberOption kNumberOptions[] = {
    {"--capture-from", &varlune_host_args::capture_from},
    {"--capture-to", &varlune_host_args::capture_to},
    {"--capture-every", &varlune_host_args::capture_every},
    {"--exit-at-frame", &varlune_host_args::exit_at_frame},
};

struct FlagOption {
  const char* name;
  uint8_t varlune_host_args::*field;
};

const FlagOption kFlagOptions[] = {
    {"--paused", &varlune_host_args::paused},
    {"--launcher", &varlune_host_args::launcher},
    {"--no-launcher", &varlune_host_args::no_launcher},
    {"--expose-coverage-mod", &varlune_host_args::expose_coverage_mod},
    {"--help", &varlune_host_args::help},
    {"-h", &varlune_host_args::help},
};

// Null stays null. When varlune_abspath reports failure the field keeps pointing at the argv text,
// so a path is not guaranteed to be absolute.
void make_absolute(const char*& path, char* buffer) {
  if (path && varlune_abspath(path, buffer, kHostArgsPathSize)) path = buffer;
}

// Zero is a usable frame number, and for coverage it means off, so "not given" has to be -1 in
// those fields.
void clear(varlune_host_args* out) {
  memset(out, 0, sizeof(*out));
  out->capture_from = -1;
  out->capture_to = -1;
  out->capture_every = 1;
  out->exit_at_frame = -1;
  out->coverage_capture = -1;
}

}  // namespace

void varlune_host_args_usage(const char* program, const char* extra) {
  fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program_name(program));
  fputs(kOptionText, stderr);
  if (extra && *extra) fputs(extra, stderr);
}

// Each word is tried as a flag, then as coverage, path and value option; what matches none is the
// ROM or is kept. Failures return early, leaving the record half filled and argv possibly partly
// compacted.
int varlune_host_args_parse(int* argc, char*** argv, varlune_host_args* out) {
  if (!argc || !argv || !out) return 0;
  clear(out);
  int count = *argc;
  char** args = *argv;
  const char* program = program_name(count > 0 ? args[0] : nullptr);
  const char* positional = nullptr;
  // Slot 0 keeps the program name. kept never passes i, so compacting in place cannot overwrite a
  // word that is still to be read.
  int kept = count > 0 ? 1 : 0;

  for (int i = 1; i < count; ++i) {
    const char* a = args[i];
    bool taken = false;
    for (const FlagOption& f : kFlagOptions) {
      if (strcmp(a, f.name) == 0) {
        out->*f.field = 1;
        taken = true;
        break;
      }
    }
    if (taken) continue;
    // 19 is the length of the prefix including '=', so v starts at the value itself.
    if (strncmp(a, "--coverage-capture=", 19) == 0) {
      const char* v = a + 19;
      if (strcmp(v, "on") == 0) {
        out->coverage_capture = 1;
      } else if (strcmp(v, "off") == 0) {
        out->coverage_capture = 0;
      } else {
        fprintf(stderr, "--coverage-capture requires on or off\n");
        return 0;
      }
      continue;
    }
    for (const PathOption& p : kPathOptions) {
      if (strcmp(a, p.name) != 0) continue;
      if (i + 1 >= count) {
        fprintf(stderr, "%s requires a path\n\n", a);
        varlune_host_args_usage(program, nullptr);
        return 0;
      }
      // The next word is taken whatever it looks like: "--rom --paused" names a ROM called
      // "--paused". When an option is repeated, the last value wins.
      out->*p.field = args[++i];
      taken = true;
      break;
    }
    if (taken) continue;
    // All options that take a value are recognised first, so the check for a missing last word is
    // written once.
    bool value_option = strcmp(a, "--capture-size") == 0;
    for (const TextOption& t : kTextOptions) value_option |= strcmp(a, t.name) == 0;
    for (const NumberOption& n : kNumberOptions) value_option |= strcmp(a, n.name) == 0;
    if (value_option) {
      if (i + 1 >= count) {
        fprintf(stderr, "%s requires a value\n\n", a);
        varlune_host_args_usage(program, nullptr);
        return 0;
      }
      const char* v = args[++i];
      if (strcmp(a, "--capture-size") == 0) {
        if (!parse_size(v, &out->capture_width, &out->capture_height)) {
          fprintf(stderr, "--capture-size expects WxH, got '%s'\n", v);
          return 0;
        }
        continue;
      }
      for (const TextOption& t : kTextOptions)
        if (strcmp(a, t.name) == 0) out->*t.field = v;
      for (const NumberOption& n : kNumberOptions) {
        if (strcmp(a, n.name) != 0) continue;
        // Text that is no number would silently read as 0 ("--exit-at-frame
        // ten" would never stop), so it is refused.
        int32_t number = 0;
        if (!parse_int(v, &number)) {
          fprintf(stderr, "%s expects a number, got '%s'\n", a, v);
          return 0;
        }
        out->*n.field = number;
      }
      continue;
    }
    // The first plain word becomes the ROM. Later ones, empty words and anything starting with '-'
    // stay in argv for the caller.
    if (a[0] == '-' || a[0] == 0 || positional) {
      args[kept++] = args[i];
    } else {
      positional = a;
    }
  }
  if (out->capture_every < 2) out->capture_every = 1;
  if (count > 0) {
    // kept is at most count, and argv has a null slot at index argc, so this write stays inside
    // the array.
    args[kept] = nullptr;
    *argc = kept;
  }

  // Help wins over the launcher conflict below, and it returns before paths are made absolute or
  // coverage is configured.
  if (out->help) return 1;
  if (out->launcher && out->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    varlune_host_args_usage(program, nullptr);
    return 0;
  }
  if (out->rom_path && positional && strcmp(out->rom_path, positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", out->rom_path, positional);
  if (!out->rom_path) out->rom_path = positional;

  make_absolute(out->rom_path, out->rom_buf);
  make_absolute(out->config_path, out->config_buf);
  // Has to come before the next line, which moves script_path from the user's own text to the
  // buffer.
  out->script_arg = out->script_path;
  make_absolute(out->script_path, out->script_buf);
  make_absolute(out->framedump_dir, out->framedump_buf);
  make_absolute(out->resume_state_path, out->resume_state_buf);
  make_absolute(out->load_state_path, out->load_state_buf);
  make_absolute(out->capture_out, out->capture_out_buf);
  make_absolute(out->capture_wav, out->capture_wav_buf);
  make_absolute(out->input_script, out->input_script_buf);

  // Reached only by a successful parse without --help, so a refused command line does not touch
  // the capture set-up.
  tier2_capture_configure(out->expose_coverage_mod != 0, -1, out->coverage_capture);
  return 1;
}

// Stops at the first leftover option. Run before the parse, it would also refuse the options the
// parser knows.
int varlune_host_args_reject_unknown(int argc, char** argv, const char* program, const char* extra) {
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      fprintf(stderr, "unknown option: %s\n\n", argv[i]);
      varlune_host_args_usage(program ? program : (argc > 0 ? argv[0] : nullptr), extra);
      return 0;
    }
  }
  return 1;
}

HeadlessCaptureOptions varlune_host_args_capture(const varlune_host_args* args) {
  return HeadlessCaptureOptions{
      .capture_out = args->capture_out,
      .capture_wav = args->capture_wav,
      .input_script = args->input_script,
      .capture_width = args->capture_width,
      .capture_height = args->capture_height,
      .capture_from = args->capture_from,
      .capture_to = args->capture_to,
      .capture_every = args->capture_every,
      .exit_at_frame = args->exit_at_frame,
  };
}
