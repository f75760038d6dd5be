// The table through which the launcher talks to a netplay engine outside this
// system, and the records that cross it. The engine owns the lobby server
// client, sign-in, transport and the rollback session; the launcher only
// polls and asks, on its own thread inside the frame, and never waits.
//
// Conventions of every slot: any slot may be null and is tested before each
// call (a missing one has its fallback); the user value goes first; texts are
// NUL-terminated UTF-8, and returned texts are borrowed until the next call;
// fill operations answer non-zero when they wrote their record, which the
// launcher zero-fills before the call and ends at the last byte of every text
// field after it; "0 = ok" actions answer 0 on success. The unused slots keep
// their places for engines built against the whole table.
#pragma once
#include <cstddef>
#include <cstdint>

struct OstrelLauncherCSettings;

// One member of the current room.
struct OstrelLauncherCNetplayMember {
  int32_t seat;  // players 0 .. room size - 1, spectators from the first spectator seat on
  char name[64];
  char account_id[40];  // empty for signed-out players
  int32_t ready;        // has selected a verified copy of the game
  int32_t host;
  int32_t rtt_ms;  // negative when unknown
  int32_t local;
  int32_t bios_reported;
  int32_t has_scph1001;
  int32_t uses_openbios;
  int32_t spectator;
  int32_t card_capable;
  int32_t has_slot1_card;
  int32_t card_offered;
  char country[4];
  int32_t readiness_reported;  // the next two counts are valid
  int32_t missing_mods;
  int32_t missing_files;
  char files[256];  // "package/feature" entries separated by ';'
};

// One line of the room chat or the server chat.
struct OstrelLauncherCChatLine {
  char sender[64];
  char message_id[40];  // what a report names
  char account_id[40];
  char text[256];
  int32_t own;
  int32_t system;
  int32_t sequence;  // grows with every line
};

// One row of the lobby list.
struct OstrelLauncherCLobbyEntry {
  char id[40];  // "lan:<address>:<port>" for a LAN/Direct IP lobby
  char name[160];
  int32_t players;
  int32_t capacity;
  int32_t password_required;
  int32_t latency_ms;  // negative when unknown
  int32_t kind;        // 1: a two-console VIV-Evav lobby
  char country[4];
  int32_t spectators_allowed;
  int32_t spectator_places;
  int32_t spectators_present;
  int32_t latency_estimated;
};

struct OstrelLauncherCOnlinePlayer {
  char name[64];
  char account_id[40];
  char country[4];
  char lobby_name[64];
  int32_t in_lobby;
  int32_t hosting;
  int32_t self;
};

// One row of the room's mod plan.
struct OstrelLauncherCOfferedMod {
  char package_id[96];
  char version[32];
  char display_name[64];
  int32_t installed;
  char status_note[96];
  int32_t built_in;
  int32_t engine_value;  // not read by the launcher
  char host_runs[192];   // one line per feature the host runs
  char features[192];    // enabled feature ids separated by ','
};

struct OstrelLauncherCHostAddress {
  char address[64];
  char label[64];
};

struct OstrelLauncherCMatchQueue {
  char id[48];
  char label[64];
  char description[128];
  char release_note[52];
};

struct OstrelLauncherCMatchOpponent {
  char name[64];
  char handle[64];
  char country[4];
  char queue_name[64];
  int32_t latency_ms;  // negative when unknown
  int32_t seconds_left;
};

// The block a settled match hands to the game host; the launcher reads only
// these fields and copies the rest unchanged.
struct OstrelLauncherCNetplayLaunch {
  int32_t valid;  // non-zero when the block holds a launch
  int32_t local_slot;
  uint8_t engine0[132];
  uint32_t session_id;
  int32_t input_delay;
  uint8_t engine1[100];
};
static_assert(sizeof(OstrelLauncherCNetplayLaunch) == 248 && offsetof(OstrelLauncherCNetplayLaunch, session_id) == 140);

struct OstrelLauncherCNetplayCallbacks {
  void* user;
  const char* (*lobby_server)(void* user);  // may be null
  void (*set_lobby_server)(void* user, const char* address);
  void (*connect)(void* user);
  int32_t (*is_connected)(void* user);
  void (*pump)(void* user);
  void (*set_player_name)(void* user, const char* name);
  const char* (*default_player_name)(void* user);  // for an empty netplay name
  void (*request_lobby_list)(void* user);
  int32_t (*lobby_count)(void* user);
  int32_t (*lobby_at)(void* user, int32_t index, OstrelLauncherCLobbyEntry* out);
  int32_t (*local_address)(void* user, char* out, int32_t capacity);
  int32_t (*public_address)(void* user, char* out, int32_t capacity);
  // `endpoint` is 96 bytes, "address:port"; the engine may rewrite the port.
  // 0 ok, -4 the port is taken.
  int32_t (*host_lobby)(void* user, const char* name, char* endpoint, const char* password,
                        const OstrelLauncherCSettings* settings, int32_t lan, int32_t room_size);
  // 0 ok, -3 no LAN/Direct IP lobby at that address, -2 wrong password.
  int32_t (*join_lobby)(void* user, const char* lobby_id, const char* password, const char* bind_endpoint);
  void (*leave_lobby)(void* user);
  int32_t (*in_lobby)(void* user);
  int32_t (*is_host)(void* user);
  int32_t (*member_count)(void* user);
  int32_t (*member_at)(void* user, int32_t index, OstrelLauncherCNetplayMember* out);
  int32_t (*move_member)(void* user, int32_t from_seat, int32_t to_seat);
  void* unused_21;
  void* unused_22;
  void (*set_ready)(void* user, int32_t no_mod_missing);
  int32_t (*start_match)(void* user, const OstrelLauncherCSettings* settings);
  int32_t (*match_starting)(void* user);  // a launch block waits
  void (*launch_consumed)(void* user);    // the settled launch block was taken
  int32_t (*launch_record)(void* user, OstrelLauncherCNetplayLaunch* out);
  int32_t (*host_address_at)(void* user, int32_t index, OstrelLauncherCHostAddress* out);  // 0 ends the list
  void (*kick)(void* user, int32_t seat);
  const char* (*last_error)(void* user);  // an error code; null or empty when none
  void (*clear_error)(void* user);
  int32_t (*input_delay)(void* user);
  void (*set_input_delay)(void* user, int32_t frames);
  int32_t (*settings_flag_a)(void* user);  // kept by the lobby settings, meaning the engine's
  void* unused_35;
  int32_t (*room_max_players)(void* user);  // taken above 1
  int32_t (*settings_flag_b)(void* user);
  void* unused_38;
  int32_t (*rollback_enabled)(void* user);
  void (*set_rollback_enabled)(void* user, int32_t on);
  int32_t (*input_prediction)(void* user);
  void (*set_input_prediction)(void* user, int32_t frames);
  int32_t (*multitap_analog)(void* user);
  void (*set_multitap_analog)(void* user, int32_t on);
  int32_t (*is_connecting)(void* user);
  void* unused_46;
  void* unused_47;
  void* unused_48;
  void* unused_49;
  void (*cancel_downloads)(void* user);
  int32_t (*download_progress)(void* user);  // 0..99 while downloading
  int32_t (*transfer_error)(void* user, char* out, int32_t capacity);
  int32_t (*lobby_kinds_supported)(void* user);
  int32_t (*lobby_kind)(void* user);  // 0 standard, 1 VIV-Evav
  void (*set_lobby_kind)(void* user, int32_t kind);
  void (*lobby_mods_changed)(void* user);
  int32_t (*offered_mod_count)(void* user);
  int32_t (*offered_mod_at)(void* user, int32_t index, OstrelLauncherCOfferedMod* out);
  int32_t (*missing_mod_count)(void* user);
  int32_t (*download_all)(void* user);  // 0 started
  int32_t (*downloads_supported)(void* user);
  int32_t (*download_mod)(void* user, int32_t row);  // 0 started, -2 already downloading
  // -1 none, -2 failed, 0..99 progress, 100 and above done.
  int32_t (*mod_download_state)(void* user, int32_t row);
  int32_t (*request_seat)(void* user, int32_t seat);
  int32_t (*request_swap)(void* user, int32_t seat);
  // Non-zero while another player asks the local one to swap.
  int32_t (*incoming_swap)(void* user, char* name, int32_t capacity, int32_t* requester_seat);
  void (*answer_swap)(void* user, int32_t accept);
  int32_t (*swap_state)(void* user);  // 1 waiting, 2 finished, -1 declined
  void (*clear_swap_state)(void* user);
  int32_t (*spectators_allowed)(void* user);
  void (*set_spectators_allowed)(void* user, int32_t on);
  int32_t (*spectator_table)(void* user);
  int32_t (*spectator_capacity)(void* user);  // taken up to 4
  void* unused_74;
  void* unused_75;
  int32_t (*first_spectator_seat)(void* user, int32_t zero);  // 0 or less: no spectator table
  void (*offer_memory_card)(void* user, int32_t has_card, int32_t offer);  // offer -1: unchanged
  int32_t (*guest_cards_allowed)(void* user);
  void (*set_guest_cards_allowed)(void* user, int32_t on);
  int32_t (*chat_send)(void* user, const char* text);  // 0 sent
  int32_t (*chat_count)(void* user);
  int32_t (*chat_line)(void* user, int32_t index, OstrelLauncherCChatLine* out);
  int32_t (*host_may_spectate)(void* user);
  int32_t (*online_count)(void* user);
  int32_t (*online_player_at)(void* user, int32_t index, OstrelLauncherCOnlinePlayer* out);
  int32_t (*server_chat_send)(void* user, const char* text);  // 0 sent
  int32_t (*server_chat_count)(void* user);
  int32_t (*server_chat_line)(void* user, int32_t index, OstrelLauncherCChatLine* out);
  int32_t (*name_rejected)(void* user, const char* name);
  int32_t (*sign_in_available)(void* user);
  int32_t (*start_sign_in)(void* user);  // 0 started
  int32_t (*account_state)(void* user);  // OstrelNetplayAccountState
  const char* (*account_name)(void* user);
  const char* (*account_handle)(void* user);
  const char* (*sign_in_error)(void* user);
  void (*sign_out)(void* user);
  int32_t (*set_account_name)(void* user, const char* name);  // 0 ok
  int32_t (*report_messages)(void* user, const char* const* message_ids, int32_t count, const char* reason,
                             const char* note);  // 0 sent
  void (*set_blocked_accounts)(void* user, const char* ids);  // joined by ';'
  void (*set_browse_scope)(void* user, int32_t scope);        // OstrelNetplayBrowseMode
  int32_t (*automatch_available)(void* user);
  int32_t (*queue_count)(void* user);
  int32_t (*queue_at)(void* user, int32_t index, OstrelLauncherCMatchQueue* out);
  int32_t (*join_queue)(void* user, const char* queue_id);  // 0 joined; "" the only queue
  void (*leave_queue)(void* user);
  int32_t (*match_state)(void* user);  // OstrelNetplayMatchState
  int32_t (*queue_seconds)(void* user);
  int32_t (*queue_waiting)(void* user);
  int32_t (*match_opponent)(void* user, OstrelLauncherCMatchOpponent* out);
  void (*answer_match)(void* user, int32_t accept);
  const char* (*matchmaking_status)(void* user);
  int32_t (*connection_type_count)(void* user);
  const char* (*connection_type_at)(void* user, int32_t index, int32_t* id);
  int32_t (*connection_type)(void* user);
  void (*set_connection_type)(void* user, int32_t id);
  int32_t (*default_room_size)(void* user, int32_t lan);  // taken when 2 or more
  // Negative: no opinion; 0 rollback off; positive on.
  int32_t (*rollback_default)(void* user, int32_t room_size);
  // A launch record negotiated outside the launcher: 0 accepts it, else the
  // reason goes into `error`.
  int32_t (*accept_launch_record)(void* user, const char* text, char* error, int32_t error_size);
  void* unused_119;
  void (*engine_switch_b)(void* user, int32_t on);  // set once on the first browser visit
  int32_t (*match_relay_text)(void* user, char* out, int32_t capacity);
  void (*set_can_launch)(void* user, int32_t can_launch);
  int32_t (*relay_error_flag)(void* user);
  void (*engine_switch_a)(void* user, int32_t on);  // set once on the first browser visit, before b
  const char* (*connection_type_label)(void* user);
};
static_assert(sizeof(OstrelLauncherCNetplayCallbacks) == 126 * sizeof(void*), "user data and 125 slots");
constexpr size_t ostrel_netplay_slot_offset(int slot) { return size_t(slot) * sizeof(void*); }
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, lobby_at) == ostrel_netplay_slot_offset(10));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, in_lobby) == ostrel_netplay_slot_offset(16));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, member_at) == ostrel_netplay_slot_offset(19));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, launch_record) == ostrel_netplay_slot_offset(27));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, rollback_enabled) == ostrel_netplay_slot_offset(39));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, is_connecting) == ostrel_netplay_slot_offset(45));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, first_spectator_seat) == ostrel_netplay_slot_offset(76));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, chat_send) == ostrel_netplay_slot_offset(80));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, report_messages) == ostrel_netplay_slot_offset(98));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, set_blocked_accounts) == ostrel_netplay_slot_offset(99));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, default_room_size) == ostrel_netplay_slot_offset(116));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, accept_launch_record) == ostrel_netplay_slot_offset(118));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, engine_switch_b) == ostrel_netplay_slot_offset(120));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, engine_switch_a) == ostrel_netplay_slot_offset(124));
static_assert(offsetof(OstrelLauncherCNetplayCallbacks, connection_type_label) == ostrel_netplay_slot_offset(125));

enum OstrelNetplayAccountState : int32_t {
  kNetplaySignedOut = 0,
  kNetplaySigningIn = 1,
  kNetplaySignedIn = 2,
  kNetplaySignInFailed = 3,
};

enum OstrelNetplayBrowseMode : int32_t {
  kNetplayBrowseNone = 0,
  kNetplayBrowseLan = 1,
  kNetplayBrowseOnline = 2,
};

enum OstrelNetplayMatchState : int32_t {
  kNetplayMatchIdle = 0,
  kNetplayMatchQueued = 1,
  kNetplayMatchOffered = 2,
  kNetplayMatchAccepted = 3,
};
