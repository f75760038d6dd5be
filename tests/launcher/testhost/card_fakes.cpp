#include "card_fakes.h"

#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "support/card_service_fake.h"

namespace {

struct Cartridge {
  const char* title;
  const char* path;
  bool verified;
};
// Each path needs a slash, because set_cartridge takes the file name from the last one without
// testing for null.
const Cartridge kCartridges[] = {{"POCKET QUEST RED", "gb/pocket-quest-red.gb", true},
                                 {"BLOCK DROP DX", "gb/block-drop-dx.gbc", false}};
constexpr int32_t kCartridgeCount = int32_t(sizeof(kCartridges) / sizeof(kCartridges[0]));

// An index outside the table returns 0 and leaves the outputs untouched. Texts too long for the
// caller's buffers are cut and still terminated.
int32_t entry(void*, int32_t index, char* name, int32_t name_size, char* path, int32_t path_size, int32_t* verified) {
  if (index < 0 || index >= kCartridgeCount) return 0;
  std::snprintf(name, size_t(name_size), "%s", kCartridges[index].title);
  std::snprintf(path, size_t(path_size), "%s", kCartridges[index].path);
  *verified = kCartridges[index].verified ? 1 : 0;
  return 1;
}

// Only a file named like the entry's own is that cartridge.
int32_t set_cartridge(void*, int32_t index, const char* path) {
  if (index < 0 || index >= kCartridgeCount || !path) return 0;
  // The slash stays in `name`, so only a whole file name matches: "/roms/pocket-quest-red.gb" is
  // accepted, "/roms/my-pocket-quest-red.gb" is not, and neither is the bare name without a
  // folder.
  const char* name = std::strrchr(kCartridges[index].path, '/');
  const size_t n = std::strlen(path), m = std::strlen(name);
  // The length test comes first, since with a shorter path the pointer would land before its
  // start.
  return n >= m && std::strcmp(path + n - m, name) == 0 ? 1 : 0;
}

int32_t none(void*) { return 0; }
void choose(void*, int32_t) {}
const char* empty(void*) { return ""; }
void set_save(void*, const char*) {}

}  // namespace

void card_fakes_install_cards(OstrelLauncherCHost* host, OstrelLauncherCSettings* settings) {
  card_fake::reset();
  card_fake::put_card(kFakeCard1, card_fake::sample_card());
  card_fake::put_card(kFakeCard2, card_fake::CardFile{});
  host->card_service = card_fake::service();
  // The slots must name the same files that were put into the service above.
  std::snprintf(settings->memcard_path[0], sizeof(settings->memcard_path[0]), "%s", kFakeCard1);
  std::snprintf(settings->memcard_path[1], sizeof(settings->memcard_path[1]), "%s", kFakeCard2);
}

void card_fakes_install_cartridge_library(OstrelLauncherCHost* host) {
  // Static, because the host keeps a pointer to it after this function returns.
  static OstrelLauncherCCartridgeLibrary library{};
  library.entry_count = kCartridgeCount;
  library.entry = entry;
  library.set_cartridge = set_cartridge;
  library.current = none;
  library.choose = choose;
  library.save_text = empty;
  library.set_save = set_save;
  library.transfer_pak_mode = 1;
  host->cartridge_library = &library;
}

void card_fakes_profile(const char* profile, OstrelLauncherCHost* host, OstrelLauncherCSettings* settings) {
  if (!profile || std::strcmp(profile, "n64") != 0) return;
  host->pak_port_count = 1;
  host->player_tabs_hidden = 1;  // the paks stand on their own panel
  settings->pak_kind[0] = 1;
}
