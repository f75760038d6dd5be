// Builds the launcher model as this game's host would hand it over and says
// what the launcher would open on, for checking the exchange and rom.cfg
// without a launcher window.
//
//   launcher_probe [--system NAME] [--commit] [IMAGE]
//   launcher_probe --cover TEMPLATE --serial S [--serial S ...] --cover-out FILE
//   launcher_probe --udp-free-port START:COUNT
//   launcher_probe --udp-guest-bind
//
// The host record names the console "SUPER NINTENDO" (or NAME) with this
// game's title and player count; IMAGE, made absolute, is the image handed
// to the model, which otherwise looks for one in rom.cfg. --commit commits
// the model, which caches an image that opens in rom.cfg here and beside the
// program.
//
// --cover fetches a disc cover as a disc host's launcher would (over https
// with the system's curl), prints each serial as it is looked up and the
// result's text; --udp-free-port prints the first free UDP port of the range
// (-1 for none) and --udp-guest-bind the address a joining guest binds.
// Exit codes: 0 done, 1 no cover saved or no port free, 2 a bad command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "game/game_module.h"
#include "launcher/model/cover_fetch.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/util/udp_ports.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: launcher_probe [--system NAME] [--commit] [IMAGE]\n"
          "       launcher_probe --cover TEMPLATE --serial S [--serial S ...] --cover-out FILE\n"
          "       launcher_probe --udp-free-port START:COUNT\n"
          "       launcher_probe --udp-guest-bind\n");
  return 2;
}

// A whole decimal number in int range.
bool read_int(const char* text, const char* end, int* value) {
  if (text == end) return false;
  char* stop = nullptr;
  errno = 0;
  const long v = strtol(text, &stop, 10);
  if (stop != end || errno || v < -2147483647L - 1 || v > 2147483647L) return false;
  *value = int(v);
  return true;
}

int fetch_cover(const char* url_template, const std::vector<const char*>& serials, const char* out) {
  for (const char* serial : serials) {
    char normal[kLauncherCoverSerialSize];
    if (launcher_cover_serial(serial, normal))
      printf("%s\n", normal);
    else
      printf("%s: not a disc serial\n", serial);
  }
  char found[kLauncherCoverSerialSlot];
  const LauncherCoverResult result = launcher_cover_fetch_sync(url_template, serials.data(), int32_t(serials.size()),
                                                               out, nullptr, nullptr, found);
  printf("%s\n", launcher_cover_state_text(result));
  return result == kLauncherCoverSaved ? 0 : 1;
}

int free_port(const char* range) {
  const char* colon = strchr(range, ':');
  int start = 0, count = 0;
  if (!colon || !read_int(range, colon, &start) || !read_int(colon + 1, colon + 1 + strlen(colon + 1), &count))
    return usage();
  const int port = launcher_udp_find_free_port(start, count);
  printf("%d\n", port);
  return port < 0 ? 1 : 0;
}

int guest_bind() {
  char text[32] = "";
  const int answer = launcher_udp_prepare_guest_bind(text, sizeof(text));
  printf("%s\n", answer == 0 ? text : "-1");
  return answer == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* system = "SUPER NINTENDO";
  const char* image = nullptr;
  bool commit = false;
  const char* cover = nullptr;
  const char* cover_out = nullptr;
  std::vector<const char*> serials;
  const char* port_range = nullptr;
  bool guest = false;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (strcmp(argv[i], "--system") == 0 && has_value) {
      system = argv[++i];
    } else if (strcmp(argv[i], "--commit") == 0) {
      commit = true;
    } else if (strcmp(argv[i], "--cover") == 0 && has_value) {
      cover = argv[++i];
    } else if (strcmp(argv[i], "--serial") == 0 && has_value) {
      serials.push_back(argv[++i]);
    } else if (strcmp(argv[i], "--cover-out") == 0 && has_value) {
      cover_out = argv[++i];
    } else if (strcmp(argv[i], "--udp-free-port") == 0 && has_value) {
      port_range = argv[++i];
    } else if (strcmp(argv[i], "--udp-guest-bind") == 0) {
      guest = true;
    } else if (argv[i][0] != '-' && !image) {
      image = argv[i];
    } else {
      return usage();
    }
  }
  // The cover and port modes stand alone and need no image.
  const bool cover_mode = cover || cover_out || !serials.empty();
  if (int(cover_mode) + int(port_range != nullptr) + int(guest) > 1) return usage();
  if (cover_mode) {
    if (!cover || !cover_out || serials.empty() || image || commit) return usage();
    return fetch_cover(cover, serials, cover_out);
  }
  if (port_range) return image || commit ? usage() : free_port(port_range);
  if (guest) return image || commit ? usage() : guest_bind();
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
