/*
 * Writes the model's lobby address, IP and port out as a small text file, and checks port texts.
 */
#include "launcher/model/netplay/network_settings.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/fixed_text.h"


std::string np_network_settings_text(const LauncherModel* m) {
  char url[256], ip[64], port[16];
  fixed_text_copy_utf8(url, sizeof(url), m->np_lobby_server_url);
  fixed_text_copy_utf8(ip, sizeof(ip), m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_advertised_ip);
  fixed_text_copy_utf8(port, sizeof(port), m->np_port);
  return std::string("lobby_url=") + url + "\npreferred_ip=" + ip + "\npreferred_port=" + port + "\n";
}

int np_save_network_settings(const LauncherModel* m) {
  if (!m) return 0;
  // The parent folder has to come first; a folder that already exists is fine.
  mkdir("saves", 0777);
  mkdir(kNetworkSettingsFolder, 0777);
  const std::string text = np_network_settings_text(m);
  return ostrel_atomic_file_store(kNetworkSettingsPath, text.data(), text.size());
}

bool np_port_text_valid(const char* text) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Stopping here keeps a long run of digits from overflowing: "70000" is refused at its fifth
    // digit.
    if (value > 65535) return false;
  }
  return value >= 1;
}
