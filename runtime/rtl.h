// The runtime interface that the host, the game module and translated code call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/state_stream.h"

struct RtlPresentSurface;

// Read-only record owned by its provider; every callback may be null.
struct SnesGameInfo {
  const char* name;
  void (*spare_hook)();
  void (*run_frame)();
  uint8_t (*draw_ppu_frame)();
  int (*present)(const RtlPresentSurface* surface);
  const char* save_prefix;
  void (*state_save)(RtlStateStream* stream);
  void (*state_load)(RtlStateStream* stream, int version);
  void (*state_loaded)(int version);
  void (*aux_reset_hook)();
  void (*reset)();
  uint32_t coverage_default;
  uint32_t min_state_version;
  size_t (*rollback_bound)();
  size_t (*rollback_save)(uint8_t* buffer, size_t room);
  bool (*rollback_load)(const uint8_t* buffer, size_t length);
  const char* (*state_identity)();
  bool (*state_validate)(const uint8_t* body, size_t length);
  bool (*allow_state_io)();
  bool (*pre_frame)(uint32_t* input);
  void (*post_frame)();
  uint8_t variable_frame;
};

extern const SnesGameInfo* g_rtl_game_info;

int RtlRegisterGame(const SnesGameInfo* info);
const char* rtl_game_title();
