// Replay session ("Gameplay Diagnostics"): a game that opts in records every
// execution of a guest frame (its input, periodic machine checkpoints and the
// hashes of four memories after the frame) into rolling segment files, and
// plays one segment back, naming the first execution that went differently.
// One session per process, game thread only; the replay writer's own thread
// does the file output.
#pragma once
#include <cstddef>
#include <cstdint>

struct SnesReplayPart {
  const void* data;
  size_t size;
};

// The game's descriptor; null or 0 members take their defaults.
struct SnesReplaySessionInfo {
  const char* short_name;        // "snes"
  const char* env_prefix;        // "VARLUNE"
  const char* header_magic;
  uint32_t header_version;
  const char* build_id;          // "dev"
  const char* temp_folder_name;  // "Varlune"
  const char* settings_text;     // whole lines, each ending in a line feed
  uint64_t checkpoint_limit;     // 8 MiB
  bool (*recording_enabled)();
  const char* feature_id;
  const char* (*suspension_reason)();
  bool (*settings_encoder)(char* buffer, size_t size);
  const char* (*settings_checker)(const char* text);
  // WRAM, part 1, part 2, VRAM.
  void (*checkpoint_parts)(SnesReplayPart parts[4]);
  char execution_letter;
  bool (*execution_encoder)(char* buffer, size_t size);
  const char* (*execution_checker)(const char* text);
  char render_letter;
  bool (*render_encoder)(char* buffer, size_t size, uint32_t c, uint32_t d);
  const char* (*render_loader)(const char* text);
  const char* (*render_checker)(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
};

void SnesReplaySessionRegister(const SnesReplaySessionInfo* info);
const SnesReplaySessionInfo* SnesReplaySessionRegistered();
bool SnesReplaySessionPlaying();
bool SnesReplaySessionFinished();
bool SnesReplaySessionFailed();
const char* SnesReplaySessionPath();
bool SnesReplaySessionDiagnosticsEnabled();

// Called by the runtime after every machine-state load: the next recorded
// input takes a fresh checkpoint.
void SnesReplaySessionStateLoaded();
uint32_t SnesReplaySessionRomLoaded(const uint8_t* data, size_t size);
void SnesReplaySessionSetConfigPath(const char* path);

// Takes "--replay-diagnostic PATH" out of the arguments and notes "--config";
// false stops the start-up.
bool SnesReplaySessionParseArgs(int* argc, char** argv);
bool SnesReplaySessionPlayback(const char* path);
// Closes everything; safe to call more than once (also runs at exit).
void SnesReplaySessionShutdown();
// 2 for a playback that failed or did not finish, else `code`.
int SnesReplaySessionExitCode(int code);

// Per execution, called by the game around each guest frame. Begin returns
// false only when playback has ended (the frame must not run).
bool SnesReplaySessionBegin(uint32_t* input);
void SnesReplaySessionEnd();
void SnesReplaySessionRendered(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// The segments of one recording on disk: at most 360, and their checkpoints
// within the history limit. Both calls give how many of the oldest segments
// (numbered from `oldest` as it was before the call) must now be removed.
struct SnesReplayHistory {
  uint32_t segment = 0;  // newest; 0 before the first
  uint32_t oldest = 1;
  uint64_t bytes = 0;    // checkpoint bytes of the segments on disk
  uint64_t sizes[360] = {};
};
uint32_t snes_replay_history_open(SnesReplayHistory* history);
// Makes room for a checkpoint of `size` bytes in the newest segment.
uint32_t snes_replay_history_add(SnesReplayHistory* history, uint64_t size, uint64_t limit);

// Test seam: forgets every registration and state, as in a fresh process.
void snes_replay_session_reset_for_tests();
