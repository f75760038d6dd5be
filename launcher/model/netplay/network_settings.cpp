#include "launcher/model/netplay/network_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/fixed_text.h"

namespace {

// Up to 319 characters of the next line (the rest of a longer line is
// skipped); false at the end of the file.
bool next_line(FILE* f, std::string* line) {
  line->clear();
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() < 319) line->push_back(char(c));
  }
  return any;
}

template <size_t N>
void take(char (&field)[N], const std::string& value) {
  fixed_text_copy_utf8(field, N, value.c_str(), value.size());
}

}  // namespace

std::string np_network_settings_text(const LauncherModel* m) {
  char url[256], ip[64], port[16];
  fixed_text_copy_utf8(url, sizeof(url), m->np_lobby_server_url);
  fixed_text_copy_utf8(ip, sizeof(ip), m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_advertised_ip);
  fixed_text_copy_utf8(port, sizeof(port), m->np_port);
  return std::string("lobby_url=") + url + "\npreferred_ip=" + ip + "\npreferred_port=" + port + "\n";
}

int np_save_network_settings(const LauncherModel* m) {
  if (!m) return 0;
  mkdir("saves", 0777);
  mkdir(kNetworkSettingsFolder, 0777);
  const std::string text = np_network_settings_text(m);
  return ostrel_atomic_file_store(kNetworkSettingsPath, text.data(), text.size());
}

bool np_read_network_settings(LauncherModel* m, const char* path) {
  if (!m) return false;
  const char* file = path ? path : kNetworkSettingsPath;
  struct stat st{};
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FILE* f = std::fopen(file, "rb");
  if (!f) return false;
  bool url = false;
  std::string line;
  while (next_line(f, &line)) {
    // A NUL ends the line's text, as it would in the C string it was.
    line.resize(strnlen(line.c_str(), line.size()));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.empty()) continue;
    if (key == "lobby_url") {
      take(m->np_lobby_server_url, value);
      url = true;
    } else if (key == "preferred_ip") {
      take(m->np_advertised_ip, value);
      take(m->np_preferred_ip, value);
    } else if (key == "preferred_port") {
      take(m->np_port, value);
    }
  }
  std::fclose(f);
  return url;
}

bool np_port_text_valid(const char* text) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    if (value > 65535) return false;
  }
  return value >= 1;
}
