// Builds the launcher model as this game's host would hand it over and says
// what the launcher would open on, for checking the exchange and rom.cfg
// without a launcher window.
//
//   launcher_probe [--system NAME] [--commit] [IMAGE]
//
// The host record names the console "SUPER NINTENDO" (or NAME) with this
// game's title and player count; IMAGE, made absolute, is the image handed
// to the model, which otherwise looks for one in rom.cfg. --commit commits
// the model, which caches an image that opens in rom.cfg here and beside the
// program. Exit codes: 0 done, 2 a bad command line.
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/paths.h"
#include "game/game_module.h"
#include "launcher/model/launcher_model.h"

namespace {

int usage() {
  fprintf(stderr, "usage: launcher_probe [--system NAME] [--commit] [IMAGE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* system = "SUPER NINTENDO";
  const char* image = nullptr;
  bool commit = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--system") == 0 && i + 1 < argc) {
      system = argv[++i];
    } else if (strcmp(argv[i], "--commit") == 0) {
      commit = true;
    } else if (argv[i][0] != '-' && !image) {
      image = argv[i];
    } else {
      return usage();
    }
  }
  char absolute[kLauncherPathSize] = "";
  if (image && !varlune_abspath(image, absolute, sizeof(absolute))) {
    fprintf(stderr, "launcher_probe: the image path does not fit %zu bytes\n", sizeof(absolute));
    return 2;
  }

  OstrelLauncherCHost host{};
  host.system_name = system;
  host.game_name = kGameHost.display_name;
  host.player_count = kGameHost.players;
  OstrelLauncherCSettings settings{};
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, &host, image ? absolute : nullptr);
  printf("profile: %s\n", model->profile->name);
  printf("players: %d\n", model->player_count);
  printf("view: %s\n", launcher_view_name(model->view));
  printf("image: %s\n", model->image_path[0] ? model->image_path : "(none)");
  if (commit) launcher_model_commit(model.get(), &settings);
  launcher_model_release(model.get());
  return 0;
}
