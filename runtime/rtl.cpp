#include "runtime/rtl.h"

const SnesGameInfo* g_rtl_game_info = nullptr;

int RtlRegisterGame(const SnesGameInfo* info) {
  g_rtl_game_info = info;
  return 0;
}

const char* rtl_game_title() {
  return g_rtl_game_info && g_rtl_game_info->name ? g_rtl_game_info->name : "unknown";
}
