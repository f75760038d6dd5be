// config.ini through whole program lives: read (with config.local.ini and an
// included file), change in play, write, read again, each in a process of
// its own. Hand-made texts first, then a mutated corpus.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/config/config.h"
#include "host/config/config_writer.h"
#include "support/config_files.h"

namespace {

using config_test::Files;
using config_test::has;

// What the writer puts back, as the next read sees it.
std::string owned_values() {
  const Config& c = g_config;
  std::ostringstream o;
  o << "mode7=" << int(c.mode7_enabled) << ',' << c.mode7_scale << ',' << c.mode7_supersample
    << " scale=" << int(c.window_scale ? c.window_scale : 3) << " fullscreen=" << int(c.fullscreen)
    << " aspect=" << int(c.display_aspect <= 2 ? c.display_aspect : 0) << " output=" << int(c.output_method)
    << " linear=" << int(c.linear_filtering) << " integer=" << int(c.integer_scaling)
    << " shader=" << (c.shader ? c.shader : "") << " wide=" << int(c.widescreen_enabled)
    << " blend=" << int(c.frame_blend) << " vsync=" << int(c.vsync)
    << " renderer=" << (c.renderer[0] ? c.renderer : "auto") << " audio=" << int(c.enable_audio) << ','
    << c.audio_freq << ',' << c.volume << " pads=" << int(c.enable_gamepad[0]) << int(c.enable_gamepad[1]) << ','
    << c.gamepad_deadzone << " general=" << int(c.skip_launcher) << int(c.display_perf_in_title) << ','
    << c.run_ahead << " name=" << c.player_name << " source=" << c.source[0] << c.source[1] << " guid=" << c.guid[0]
    << ',' << c.guid[1] << " dead=";
  for (int p = 0; p < 8; ++p) o << (int64_t(ConfigPlayerDeadzone(p)) * 100 + 16383) / 32767 << ',';
  return o.str();
}

class ConfigRoundTrip : public Files {
 protected:
  void TearDown() override {
    ConfigResetForTests();
    Files::TearDown();
  }
  // A start as live() makes it, in this process: quicker for the corpus,
  // whose texts never migrate a key (the one state a reset leaves behind).
  // One start of the program in a child: read config.ini and, when there,
  // config.local.ini; then `change` (may be null) and, when `write`, the
  // rewrite. Returns the owned values after the change; `read_values` gets
  // them as read.
  std::string start(const std::function<void()>& change, bool write, std::string* read_values = nullptr) {
    testing::internal::CaptureStderr();
    ConfigResetForTests();
    ParseConfigFile((dir_ + "config.ini").c_str());
    if (access((dir_ + "config.local.ini").c_str(), R_OK) == 0) ParseConfigFile((dir_ + "config.local.ini").c_str());
    if (read_values) *read_values = owned_values();
    if (change) change();
    if (write) WriteConfigFile((dir_ + "config.ini").c_str());
    testing::internal::GetCapturedStderr();
    return owned_values();
  }
  std::string live(const std::function<void()>& change, bool write, std::string* read_values = nullptr) {
    const std::string values = dir_ + "values.txt";
    const pid_t child = fork();
    if (child == 0) {
      if (!freopen((dir_ + "printed.txt").c_str(), "a", stderr)) _exit(3);
      ConfigResetForTests();
      ParseConfigFile((dir_ + "config.ini").c_str());
      if (access((dir_ + "config.local.ini").c_str(), R_OK) == 0) ParseConfigFile((dir_ + "config.local.ini").c_str());
      const std::string as_read = owned_values() + "\n";
      if (change) change();
      if (write) WriteConfigFile((dir_ + "config.ini").c_str());
      FILE* out = fopen(values.c_str(), "wb");
      if (!out) _exit(3);
      fputs(as_read.c_str(), out);
      fputs(owned_values().c_str(), out);
      fclose(out);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << read("printed.txt");
    const std::string both = read("values.txt");
    const size_t cut = both.find('\n');
    if (read_values) *read_values = both.substr(0, cut);
    return cut == std::string::npos ? both : both.substr(cut + 1);
  }
};

const std::function<void()> kNoChange;


// Read, change, write, read: the second read holds the first read's values
// with the change, and the lines the table names.
TEST_F(ConfigRoundTrip, HandMadeTexts) {
  struct Case {
    const char* what;
    std::string config, local, extra;
    std::function<void()> change;
    std::vector<std::string> kept;  // parts of the written file
  };
  const Case cases[] = {
      {"header remarks", "[Graphics] ; display settings\nWindowScale = 2\nLinearFiltering = 1\n[Sound]   # audio\n", "",
       "", [] { g_config.volume = 35; },
       {"[Graphics] ; display settings\nWindowScale = 2\nLinearFiltering = 1\n", "[Sound]   # audio\nEnableAudio = 1\n",
        "Volume = 35\n"}},
      {"comment above the live line", "[Sound]\n# Volume = 20  (quiet)\nVolume = 50\n", "", "",
       [] { g_config.volume = 65; }, {"[Sound]\n# Volume = 20  (quiet)\nVolume = 65\n"}},
      {"commented-out line only", "[Graphics]\n  # Renderer = x\nWindowSize = 640x480\n", "", "",
       [] { snprintf(g_config.renderer, sizeof(g_config.renderer), "gl"); }, {"[Graphics]\nRenderer = gl\nWindowSize = 640x480\n"}},
      {"a key twice: the one read takes the change", "[Graphics]\nVSync = 0\nVSync = 0\n", "", "",
       [] { g_config.vsync = 2; }, {"VSync = 0\nVSync = adaptive\n"}},
      {"a section twice", "[Sound]\nVolume = 10\n[General]\nRunAhead = 1\n[Sound]\nVolume = 20\n", "", "",
       [] { g_config.volume = 90; }, {"[Sound]\nVolume = 10\n", "[Sound]\nVolume = 90\n"}},
      {"config.local.ini is baked in", "[Sound]\nVolume = 10\n", "[Sound]\nVolume = 40\n[Netplay]\nPlayerName = Ann\n", "",
       kNoChange, {"[Sound]\nVolume = 40\n", "[Netplay]\nPlayerName = Ann\n"}},
      {"an include is baked in", "[Graphics]\n!include extra.ini\nShader = mine.glslp\n", "",
       "[Graphics]\nShader = theirs.glslp\nFullscreen = 1\n", [] { g_config.run_ahead = 2; },
       {"[Graphics]\n!include extra.ini\nShader = mine.glslp\nMode7Enabled = 1\n", "Fullscreen = 1\n", "RunAhead = 2\n"}},
      {"CRLF lines and a UTF-8 mark", "\xEF\xBB\xBF[Sound]\r\nAudioChannels = 1\r\nVolume = 5\r\n", "", "",
       [] { g_config.volume = 6; }, {"\xEF\xBB\xBF[Sound]\nAudioChannels = 1\nVolume = 6\n"}},
      {"a too long shader line stays", "[Graphics]\nShader = " + std::string(1100, 'p') + "\n", "", "", kNoChange,
       {"Shader = " + std::string(1100, 'p') + "\n", "Shader = \n"}},
      {"a value in a foreign section", "[Graphics]junk\nWindowScale = 5\n[Graphics]\nFullscreen = 1\n", "", "",
       [] { g_config.window_scale = 4; }, {"[Graphics]junk\nWindowScale = 5\n[Graphics]\nFullscreen = 1\n", "WindowScale = 4\n"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(system(("rm -f '" + dir_ + "'*.ini").c_str()), 0);
    write("config.ini", k.config);
    if (!k.local.empty()) write("config.local.ini", k.local);
    if (!k.extra.empty()) write("extra.ini", k.extra);
    const std::string changed = live(k.change, true);
    const std::string written = read("config.ini");
    for (const std::string& part : k.kept) EXPECT_TRUE(has(written, part)) << part << "\n--- in:\n" << written;
    EXPECT_EQ(live(kNoChange, false), changed) << written;
  }
}

// Every key the writer puts back, in any case the player may use; a line
// that sets one (or is a commented-out one) is the program's.
bool owned_line(const std::string& text) {
  static const char* const kSections[] = {"Graphics", "Sound", "GamepadMap", "General", "Netplay",
                                          "Controller", "Rewind", "KeyMap"};
  static const char* const kMoved[] = {"Msu1Enabled", "Msu1Dir", "FrameBlend", "Vsync", "Renderer", "LinearFilter",
                                       "RunAhead"};
  size_t at = text.find_first_not_of(" \t");
  if (at != std::string::npos && text[at] == '#') at = text.find_first_not_of(" \t", at + 1);
  const size_t eq = text.find('=');
  if (at == std::string::npos || eq == std::string::npos || eq < at) return false;
  std::string key = text.substr(at, eq - at);
  key.erase(key.find_last_not_of(" \t") + 1);
  for (const char* section : kSections)
    if (ConfigWriterOwnsKey(section, key.c_str())) return true;
  for (const char* moved : kMoved)
    if (strcasecmp(moved, key.c_str()) == 0) return true;
  return false;
}

// Lines as the writer counts them, up to a line feed; the carriage returns
// before it belong to the line's end (the writer ends each line with a line
// feed alone, and the reader sees no difference).
std::vector<std::string> lines_of(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool plain_text(const std::string& text) {
  return text.find('\0') == std::string::npos && !text.starts_with("\xFF\xFE") && !text.starts_with("\xFE\xFF");
}

const char kSeedConfig[] =
    "; my settings\n"
    "[General]\n"
    "Autosave = 1\n"
    "RunAhead = 2\n"
    "!include extra.ini\n"
    "[Graphics] ; display settings\n"
    "WindowSize = 640x480   # mine\n"
    "WindowScale = 2\n"
    "# LinearFiltering = 0\n"
    "LinearFiltering = 1\n"
    "Shader = presets/crt.glslp\n"
    "VSync = adaptive\n"
    "[Sound]   # audio\n"
    "Volume = 70\n"
    "AudioChannels = 1\n"
    "[KeyMap]\n"
    "Pause = Shift+p\n"
    "[Video]\n"
    "FrameBlend = 1\n"
    "Scanlines = 2\n"
    "[Mine]\n"
    "x = 1\n";
const char kSeedLocal[] = "[Sound]\nVolume = 40\n[Netplay]\nPlayerName = Ann\n";
const char kSeedExtra[] = "[Sound]\nAudioSamples = 256\n[Controller]\nSourceP2 = 2\nGuidP1 = 0123456789abcdef0123456789ABCDEF\n";

std::string mutate(std::string text, std::mt19937& rng) {
  auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
  auto line_start = [&] {
    size_t at = pick(text.size() + 1);
    while (at > 0 && text[at - 1] != '\n') --at;
    return at;
  };
  static const char* const kHeaders[] = {"[Graphics] ; x\n", "[ Sound ]\n", "[Graphics\n", "[]\n", "[Graphics]junk\n",
                                         "[Sound]\t# y\n", "[Sou#nd]\n", "[Controller.2]\n", "[Graphics]\r\r\n"};
  switch (rng() % 6) {
    case 0:  // cut short
      text.resize(pick(text.size() + 1));
      break;
    case 1:  // a NUL byte
      text.insert(pick(text.size() + 1), 1, '\0');
      break;
    case 2: {  // a long line
      static const char* const kStarts[] = {"# ", "LongKey = ", "Shader = ", "Renderer = ", ""};
      const std::string line = kStarts[rng() % 5] + std::string(1000 + pick(4000), char('a' + rng() % 26)) + "\n";
      text.insert(line_start(), line);
      break;
    }
    case 3:  // an odd header
      text.insert(line_start(), kHeaders[rng() % (sizeof(kHeaders) / sizeof(kHeaders[0]))]);
      break;
    case 4: {  // carriage returns: CRLF, a lone CR, a line of its own
      const size_t at = text.find('\n', pick(text.size()));
      if (at == std::string::npos) break;
      const int kind = int(rng() % 3);
      if (kind == 0) text.insert(at, "\r");
      if (kind == 1) text[at] = '\r';
      if (kind == 2) text.insert(at + 1, "\r\n");
      break;
    }
    default:  // a byte-order mark
      text.insert(0, rng() % 3 ? "\xEF\xBB\xBF" : "\xFF\xFE");
      break;
  }
  return text;
}

// Mutated config.ini, config.local.ini and included file: after a read and
// two rewrites (the second with a change in play), every line of config.ini
// that the program does not own is there byte for byte and in order, each
// owned key holds the value read or the one changed, and a file the reader
// could not take whole is never rewritten.
TEST_F(ConfigRoundTrip, MutatedFilesKeepWhatThePlayerWrote) {
  std::mt19937 rng(75);
  for (int n = 0; n < 250; ++n) {
    std::string files[3] = {kSeedConfig, kSeedLocal, kSeedExtra};
    for (int m = 0, count = 1 + int(rng() % 2); m < count; ++m) {
      std::string& target = files[rng() % 3];
      target = mutate(target, rng);
    }
    SCOPED_TRACE("case " + std::to_string(n));
    write("config.ini", files[0]);
    write("config.local.ini", files[1]);
    write("extra.ini", files[2]);
    const std::string read_first = start(kNoChange, true);
    std::string read_again;
    start([] { g_config.window_scale = 5; }, true, &read_again);
    const std::string final_values = start(kNoChange, false);
    const std::string after = read("config.ini");
    EXPECT_EQ(read_again, read_first) << after;
    if (!plain_text(files[0])) {
      EXPECT_EQ(after, files[0]) << "never rewritten";
      EXPECT_EQ(final_values, read_first);
      continue;
    }
    std::string expected = read_first;
    const size_t at = expected.find(" scale=") + 7;
    expected.replace(at, expected.find(' ', at) - at, "5");
    EXPECT_EQ(final_values, expected) << after;
    const std::vector<std::string> out = lines_of(after);
    size_t next = 0;
    for (const std::string& line : lines_of(files[0])) {
      if (owned_line(line)) continue;
      while (next < out.size() && out[next] != line) ++next;
      EXPECT_LT(next, out.size()) << "lost: " << line.substr(0, 80) << "\n--- from:\n"
                                  << testing::PrintToString(files[0]) << "\n--- to:\n" << testing::PrintToString(after);
      if (next == out.size()) break;
      ++next;
    }
    if (HasFailure()) break;
  }
}

}  // namespace
