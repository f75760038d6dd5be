// A launcher window for a test-only build of the game's program: instead of
// a window it plays the script named by GORVASH_SCRIPTED_LAUNCHER, once (the
// file is removed on reading; without it the answer is "no window"). Lines:
//   result N                  the launcher's result
//   set SECTION KEY VALUE     a setting changed in the launcher (read as the
//                             configuration reads it, then put into the
//                             settings record the launcher hands back)
//   rom PATH                  a new ROM chosen
//   write PATH TEXT           a file the launcher wrote (TEXT and a line feed)
//   relaunch PATH             the path recorded with the relaunch action
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host/config/config.h"
#include "host/host_bridge.h"
#include "launcher/ui/launcher_entry.h"

namespace {

std::string s_relaunch_path;

int section_index(const std::string& name) {
  const struct {
    const char* name;
    int index;
  } sections[] = {{"Graphics", kIniGraphics}, {"Sound", kIniSound},       {"General", kIniGeneral},
                   {"Rewind", kIniRewind},     {"Controller", kIniController}};
  for (const auto& s : sections)
    if (name == s.name) return s.index;
  return -1;
}

// The settings field of a key the scripts change, from the configuration.
void take_setting(const std::string& key, OstrelLauncherCSettings* s) {
  if (!s) return;
  const Config& c = g_config;
  if (key == "WindowScale") s->window_scale = c.window_scale;
  if (key == "FrameBlend") s->frame_blend = c.frame_blend;
  if (key == "RunAhead") s->run_ahead = c.run_ahead;
  if (key == "AudioFreq") s->audio_freq = c.audio_freq;
  if (key == "EnableAudio") s->audio_enabled = c.enable_audio;
  if (key == "OutputMethod") {
    s->output_method = c.output_method;
    s->renderer = RendererChoice();
  }
}

}  // namespace

int ostrel_launcher_run_window(const char*, OstrelLauncherCHost*, OstrelLauncherCSettings* settings, const char*,
                               const char* initial_rom, char* rom_out, size_t rom_size) {
  if (rom_out && rom_size) rom_out[0] = 0;
  const char* path = getenv("GORVASH_SCRIPTED_LAUNCHER");
  std::ifstream in(path ? path : "");
  if (!in) return kLauncherNoWindow;
  remove(path);
  fprintf(stderr, "[scripted launcher] initial rom %s\n", initial_rom ? initial_rom : "(none)");
  int result = kLauncherNoWindow;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "result") {
      words >> result;
    } else if (command == "set") {
      std::string section, key, value;
      words >> section >> key >> value;
      if (HandleIniConfig(section_index(section), key.c_str(), value.data())) {
        take_setting(key, settings);
      } else {
        fprintf(stderr, "[scripted launcher] refused: %s\n", line.c_str());
      }
    } else if (command == "rom") {
      std::string rom;
      words >> rom;
      snprintf(rom_out, rom_size, "%s", rom.c_str());
    } else if (command == "relaunch") {
      std::getline(words >> std::ws, s_relaunch_path);
    } else if (command == "write") {
      std::string file, text;
      words >> file;
      std::getline(words >> std::ws, text);
      std::ofstream(file) << text << "\n";
    }
  }
  return result;
}

const char* ostrel_launcher_set_game_version(const char*) { return ""; }

int ostrel_launcher_relaunch_exe(char* out, size_t size) {
  if (!out || size == 0 || s_relaunch_path.empty() || s_relaunch_path.size() >= size) return 0;
  snprintf(out, size, "%s", s_relaunch_path.c_str());
  return 1;
}
void ostrel_launcher_set_preserve_sdl(int) {}
