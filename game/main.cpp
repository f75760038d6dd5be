// The game's executable: the game's configuration keys and the achievements
// test paths, then the desktop host with this game's descriptor.
#include "game/achievements_hook.h"
#include "game/game_module.h"
#include "game/text_xlate.h"
#include "game/widescreen_policy.h"
#include "host/desktop_main.h"
#include "runtime/service_hooks.h"

int main(int argc, char** argv) {
  GorvWidescreenRegisterConfig();
  GorvAchievementsPinPaths();
  ppu_set_vram_word_hook(snes_text_xlate_on_vram_write_c);
  return varlune_desktop_main(&kGameHost, argc, argv);
}
