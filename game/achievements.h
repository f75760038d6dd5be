// The achievements client: connects to the peer program that serves
// achievements (a launcher or overlay outside this system) over a local
// socket named by the session (platform/local_socket.h), takes the peer's
// list of memory rules, evaluates them every frame against guest memory with
// the rcheevos runtime, and reports unlocks, leaderboards, progress, presence
// and the game's own achievements and events as one JSON object per line.
// Without a session it is idle, or, with ZL_ACH_TEST set, in test mode: every
// message is written as a line to standard error and to a log file instead.
//
// It has no thread of its own: the game thread drives it once per frame with
// zl_ach_frame. Socket trouble never reaches the game: a failed read or write
// closes the connection and a new one is tried at most every 2,000 ms, while
// up to 4,096 lines wait in a queue (kinds that only matter live are dropped
// instead). Nothing here blocks once connected.
#pragma once
#include <cstdint>

// Copies `count` bytes of guest memory at `address` into `buffer`; returns the
// number copied (0 when the range is not all there).
using ZlAchReadFn = uint32_t (*)(uint32_t address, uint8_t* buffer, uint32_t count, void* user);
using ZlAchUnlockFn = void (*)(uint32_t id, void* user);

// The session to use (at most 159 characters kept; null: none); before
// zl_ach_init, else ZL_SESSION is used.
void zl_ach_set_session(const char* name);
// Game name (at most 95 characters) and version (47) for the hello line.
void zl_ach_set_info(const char* game, const char* version);
// Starts the client: 1 when connected to the peer, 0 otherwise (idle, test
// mode or not connected yet). Called again: whether it is connected.
int zl_ach_init(const char* console, ZlAchReadFn reader, void* user);
void zl_ach_frame();
void zl_ach_presence(const char* text);
void zl_ach_lboard(uint32_t id, int32_t value);
void zl_ach_native(uint32_t id);
void zl_ach_native_earlier(uint32_t id);
void zl_ach_event(const char* name);
void zl_ach_event_earlier(const char* name);
void zl_ach_save_loaded();
void zl_ach_casual(const char* reason);
void zl_ach_native_define(uint32_t id, const char* title, const char* description, int32_t gamerscore);
int zl_ach_quiet_toasts();
int zl_ach_connected();
// Replaces every rule by the list in `json` (the peer's "list" message form);
// the number of achievement rules running, 0 for text that is not JSON.
int zl_ach_load_list(const char* json);
void zl_ach_on_unlock(ZlAchUnlockFn callback, void* user);
// Sends what is queued (for up to 250 ms), closes the connection and returns
// the client to idle.
void zl_ach_shutdown();

// For a second back end: the console name, memory reader and its user data
// (null before zl_ach_init).
const char* zl__console();
ZlAchReadFn zl__read_fn();
void* zl__read_ud();

// Test seam: the clock of the reconnect timer, in milliseconds (null: the
// system's monotonic clock).
using ZlAchClock = uint64_t (*)();
void zl__set_clock(ZlAchClock clock);

// The second back end is not part of this system: these answer 0, "" or
// nothing.
int zl_ra_enable(int on);
int zl_ra_available();
int zl_ra_status();
int zl_ra_list(char* buffer, int size);
int zl_ra_state_size();
int zl_ra_state_save(void* buffer, int size);
int zl_ra_state_load(const void* buffer, int size);
const char* zl_ra_user();
const char* zl_ra_game_title();
const char* zl_ra_user_agent();
void zl_ra_set_data_dir(const char* path);
void zl_ra_login(const char* user, const char* secret);
void zl_ra_logout();
void zl_ra_load_game_file(const char* path);
void zl_ra_load_game_data(const void* data, int size);
void zl_ra_load_game_hash(const char* hash);
void zl_ra_reset();
void zl_ra_idle();
void zl_ra_hold(int on);
void zl_ra_on_notice(void (*notice)(const char* text, void* user), void* user);
void zl_ra_set_http(void* http);
void zl_ra_on_log(void (*log)(const char* text, void* user), void* user);
void zl_ra_set_host(const char* host);
void zl_ra_shutdown();
