/*
 * Reports a game's achievement activity as JSON lines over a local socket, or as readable text in
 * test mode. The public calls build a cJSON message and give it to send_obj, which prints, drops
 * or queues it; flush_locked sends the queue and reconnects. Each frame reads the peer's lines,
 * flushes, then runs the rcheevos rules over memory fetched through the game's reader, and their
 * events leave the same way. All state is in `g`; `g_lock` covers socket and queue work, not the
 * evaluator or the lists. Event calls do nothing before zl_ach_init, and zl_ach_shutdown ends the
 * session.
 */
#include "game/achievements.h"

#include <cjson/cJSON.h>
#include <rcheevos/rc_runtime.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "platform/local_socket.h"

namespace {

constexpr uint32_t kQueueSlots = 4096;
constexpr size_t kInboundSize = 262144;
constexpr size_t kReadChunk = 8192;
// A peer that writes without pause cannot hold a frame: what is left waits
// for the next one.
constexpr int kReadsPerFrame = 32;
constexpr uint64_t kReconnectMs = 2000;
constexpr uint32_t kBusyWaitMs = 1000;
constexpr int kBusyAttempts = 3;
// Five seconds at 60 frames a second.
constexpr uint64_t kPresenceFrames = 300;
constexpr uint32_t kPeekDefault = 16, kPeekMax = 256;
constexpr size_t kTestListMax = 0x3FFFFF;
constexpr uint64_t kShutdownDrainMs = 250;
constexpr char kTestLogDefault[] = "zl_achievements_test.log";

struct QueuedLine {
  char* text;
  size_t size;
};

// The client's whole state.
struct Client {
  uint32_t initialised;
  int pipe = -1;
  rc_runtime_t runtime;
  bool runtime_ready;
  // How many rules and leaderboards were activated; zl_ach_frame skips the evaluator when these
  // and `presence` are all empty.
  int32_t rules, boards;
  bool presence;
  // The text sent last, so that an unchanged one is not repeated. Emptied on a reconnect and with
  // a new list, which makes the next text go out again.
  char last_presence[256];
  uint64_t presence_frame;
  ZlAchReadFn reader;
  void* reader_user;
  uint64_t frame;
  bool quiet;
  char game[96], version[48], console[16];
  char* inbound;
  // Bytes held of a line whose line feed has not come yet.
  uint64_t inbound_length;
  ZlAchUnlockFn unlock_callback;
  char session[160];
  void* unlock_user;
  cJSON* native_list;
  // The native list has to be sent (again); zl_ach_frame does it once there is a connection or
  // test mode.
  bool native_changed;
  bool test_mode;
  cJSON* test_list;
  FILE* test_log;
  char pipe_name[160];
  // A ring of kQueueSlots entries, allocated on first use. It owns the texts, `head` is the oldest
  // line and `count` the number waiting.
  QueuedLine* queue;
  uint32_t head, count;
  // Bytes of the head line already sent on this connection. It must be 0 whenever the head changes
  // or a new connection starts, or a line would go out without its beginning.
  size_t head_written;
  uint64_t next_reconnect;
  // The rest of an inbound line that outgrew the buffer is dropped up to its
  // line feed, so that its tail is never read as a message of its own.
  bool discarding;
  bool foreign_reported;
};

Client g;
std::mutex g_lock;
ZlAchClock s_clock = nullptr;

// Kinds that matter only to the peer listening now: dropped without a connection, while all others
// wait in the queue.
const char* const kLiveOnly[] = {"progress", "presence", "mem", "lboard_start", "lboard_cancel", "list_ok"};

// Times the reconnects only; the replaceable clock does not affect the drain in zl_ach_shutdown.
uint64_t now_ms() { return s_clock ? s_clock() : platform_monotonic_ms(); }

// Cuts the text to fit, always ends it with a NUL and turns null into an empty text.
void copy_text(char* out, size_t capacity, const char* text) {
  snprintf(out, capacity, "%s", text ? text : "");
}

// A JSON number that is a whole 32-bit unsigned value. A cast of anything
// else (negative, fractional, huge) to an address or id is undefined.
bool json_u32(const cJSON* item, uint32_t* out) {
  if (!cJSON_IsNumber(item)) return false;
  const double v = item->valuedouble;
  // Written as a negated range so that a NaN, which fails every comparison, is refused too.
  if (!(v >= 0.0 && v <= 4294967295.0) || std::floor(v) != v) return false;
  *out = uint32_t(v);
  return true;
}

// The text belongs to `object` and is gone once that is deleted.
const char* json_text(const cJSON* object, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// ---- Test mode -------------------------------------------------------------

void test_say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line is cut at 699 characters. The log is flushed after each one, so it is complete up to the
// last message even if the game crashes.
void test_say(const char* format, ...) {
  char line[700];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "[Ostrel Achievements] %s\n", line);
  if (g.test_log) {
    fprintf(g.test_log, "%s\n", line);
    fflush(g.test_log);
  }
}

// The first entry of the test list's "achievements" whose `key` equals `value`
// (texts exactly, numbers as integers).
const cJSON* test_entry(const char* key, const cJSON* value) {
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(g.test_list, "achievements");
  const cJSON* entry;
  cJSON_ArrayForEach(entry, list) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(entry, key);
    if (cJSON_IsString(value) && cJSON_IsString(item) && strcmp(item->valuestring, value->valuestring) == 0)
      return entry;
    if (cJSON_IsNumber(value) && cJSON_IsNumber(item) && int64_t(item->valuedouble) == int64_t(value->valuedouble))
      return entry;
  }
  return nullptr;
}

const char* entry_title(const cJSON* entry) {
  const char* title = json_text(entry, "title");
  return title ? title : "";
}

uint32_t field_u32(const cJSON* msg, const char* key) {
  uint32_t v = 0;
  return json_u32(cJSON_GetObjectItemCaseSensitive(msg, key), &v) ? v : 0;
}

// cJSON limits valueint to the range of int, so a huge number gives the nearest end and not an
// undefined cast.
int field_int(const cJSON* msg, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(msg, key);
  return cJSON_IsNumber(item) ? item->valueint : 0;
}

void test_print_event(const cJSON* msg, const char* earlier) {
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(msg, "name");
  if (!cJSON_IsString(name)) return;
  // Without a list there is nothing to check the name against, so it is printed as it came.
  if (!g.test_list) {
    test_say("Event \"%s\"%s", name->valuestring, earlier);
    return;
  }
  const cJSON* entry = test_entry("event", name);
  if (!entry) {
    test_say("PROBLEM: event \"%s\" isn't on your list, so it unlocks nothing. Check the spelling.",
             name->valuestring);
    return;
  }
  test_say("Unlocked #%u \"%s\" from event \"%s\"%s", field_u32(entry, "id"), entry_title(entry), name->valuestring,
           earlier);
}

void test_print(const cJSON* msg) {
  const char* kind = json_text(msg, "t");
  if (!kind) return;
  const char* earlier =
      cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(msg, "earlier")) ? " (already had it: kept, never Ranked)" : "";
  if (!strcmp(kind, "event")) {
    test_print_event(msg, earlier);
  } else if (!strcmp(kind, "unlock")) {
    const cJSON* entry = test_entry("id", cJSON_GetObjectItemCaseSensitive(msg, "id"));
    test_say("Unlocked #%u \"%s\" from a memory rule", field_u32(msg, "id"), entry ? entry_title(entry) : "");
  } else if (!strcmp(kind, "native")) {
    test_say("Native achievement %u%s", field_u32(msg, "id"), earlier);
  } else if (!strcmp(kind, "progress")) {
    test_say("Progress on #%u: %d of %d", field_u32(msg, "id"), field_int(msg, "value"), field_int(msg, "target"));
  } else if (!strcmp(kind, "lboard")) {
    test_say("Leaderboard #%u: %d", field_u32(msg, "id"), field_int(msg, "value"));
  } else if (!strcmp(kind, "lboard_start") || !strcmp(kind, "lboard_cancel")) {
    // Character 7 is the first one after the underscore: 's' in "lboard_start", 'c' in
    // "lboard_cancel".
    test_say("Leaderboard #%u %s", field_u32(msg, "id"),
             kind[7] == 's' ? "attempt started" : "attempt ended with no result");
  } else if (!strcmp(kind, "presence")) {
    const char* text = json_text(msg, "text");
    test_say("Now playing: %s", text ? text : "");
  } else if (!strcmp(kind, "save_loaded")) {
    test_say("Save loaded: unlocks in the next few seconds count as Casual");
  } else if (!strcmp(kind, "casual")) {
    const char* reason = json_text(msg, "reason");
    test_say("From now on unlocks count as Casual (%s)", reason ? reason : "");
  } else if (!strcmp(kind, "broken")) {
    // A leaderboard's message carries its number under "board", an achievement's under "id"; the
    // key that is there picks the wording.
    const bool board = cJSON_IsNumber(cJSON_GetObjectItemCaseSensitive(msg, "board"));
    const char* why = json_text(msg, "why");
    test_say("PROBLEM: %s #%u: %s", board ? "leaderboard" : "achievement", field_u32(msg, board ? "board" : "id"),
             why ? why : "it reads memory this game doesn't have");
  } else if (!strcmp(kind, "native_list")) {
    test_say("Native list: %d achievements", cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(msg, "achievements")));
  }
}

// ---- Connection and queue (under g_lock) -----------------------------------

void close_pipe_locked() {
  platform_local_socket_close(g.pipe);
  g.pipe = -1;
  g.inbound_length = 0;
  g.head_written = 0;
  g.discarding = false;
}

// Line text: the message printed without white space and a line feed.
char* print_line(const cJSON* msg, size_t* size) {
  char* body = cJSON_PrintUnformatted(msg);
  if (!body) return nullptr;
  const size_t n = strlen(body);
  char* line = static_cast<char*>(malloc(n + 2));
  if (line) {
    memcpy(line, body, n);
    line[n] = '\n';
    line[n + 1] = '\0';
    *size = n + 1;
  }
  // The body came from cJSON's allocator and the line from malloc, so each goes back its own way.
  cJSON_free(body);
  return line;
}

bool queue_ready_locked() {
  if (!g.queue) g.queue = static_cast<QueuedLine*>(calloc(kQueueSlots, sizeof(QueuedLine)));
  return g.queue != nullptr;
}

// Takes over `text` in every case: a full queue, or one that cannot be allocated, frees it, so the
// newest line is the one lost.
void queue_push_back_locked(char* text, size_t size) {
  if (!queue_ready_locked() || g.count == kQueueSlots) {
    free(text);
    return;
  }
  // Wraps round the ring: with head 4095 and count 2, the new line goes to slot 4097 % 4096 = 1.
  g.queue[(g.head + g.count) % kQueueSlots] = {text, size};
  g.count++;
}

// Only the hello line goes to the front. A connection must start with it, so
// in a full queue the newest line makes room.
void queue_push_front_locked(char* text, size_t size) {
  if (!queue_ready_locked()) {
    free(text);
    return;
  }
  // The count drops first, so the index names the newest line. With head 10 and 4096 lines that is
  // slot (10 + 4095) % 4096 = 9, the same slot the new head then takes.
  if (g.count == kQueueSlots) free(g.queue[(g.head + --g.count) % kQueueSlots].text);
  g.head = (g.head + kQueueSlots - 1) % kQueueSlots;
  g.queue[g.head] = {text, size};
  g.count++;
}

void queue_free_locked() {
  for (uint32_t i = 0; g.queue && i < g.count; ++i) free(g.queue[(g.head + i) % kQueueSlots].text);
  free(g.queue);
  g.queue = nullptr;
  g.head = g.count = 0;
  g.head_written = 0;
}

cJSON* hello_message() {
  cJSON* msg = cJSON_CreateObject();
  if (!msg) return nullptr;
  cJSON_AddStringToObject(msg, "t", "hello");
  cJSON_AddNumberToObject(msg, "sdk", 1);
  cJSON_AddStringToObject(msg, "console", g.console);
  cJSON_AddBoolToObject(msg, "memory", g.reader != nullptr);
  if (g.game[0]) cJSON_AddStringToObject(msg, "game", g.game);
  if (g.version[0]) cJSON_AddStringToObject(msg, "version", g.version);
  return msg;
}

// Goes in front of lines kept from the time without a connection, so the peer gets the hello
// before any of them.
void queue_hello_locked() {
  cJSON* msg = hello_message();
  size_t size = 0;
  char* line = msg ? print_line(msg, &size) : nullptr;
  cJSON_Delete(msg);
  if (line) queue_push_front_locked(line, size);
}

bool conn_open_locked(bool first) {
  char path[kPlatformLocalSocketPathMax + 1];
  if (!platform_local_socket_path(g.pipe_name, path, sizeof path)) return false;
  PlatformLocalConnect result = kPlatformLocalAbsent;
  // Only a busy peer is tried again. The first connect may take three attempts with a wait; a
  // reconnect runs inside a frame, so it gets one attempt and a wait of 0.
  for (int attempt = 0; attempt < (first ? kBusyAttempts : 1); ++attempt) {
    g.pipe = platform_local_socket_connect(path, first ? kBusyWaitMs : 0, &result);
    if (result != kPlatformLocalBusy) break;
  }
  if (result == kPlatformLocalForeign && !g.foreign_reported) {
    g.foreign_reported = true;
    fprintf(stderr, "[achievements] %s belongs to another user; not connected\n", path);
  }
  return g.pipe >= 0;
}

// Reconnects when it is due, then sends as much of the queue as the socket takes. The caller holds
// g_lock.
void flush_locked() {
  if (g.pipe_name[0] && g.pipe < 0 && now_ms() >= g.next_reconnect) {
    // Set before the attempt, so that an absent peer costs one try every two seconds and not one
    // per frame.
    g.next_reconnect = now_ms() + kReconnectMs;
    if (conn_open_locked(false)) {
      g.head_written = 0;
      g.inbound_length = 0;
      g.discarding = false;
      g.last_presence[0] = '\0';
      queue_hello_locked();
      // Only a mark: send_native_list ends in send_obj, which takes g_lock, and locking it again
      // here would deadlock.
      if (g.native_list) g.native_changed = true;
    }
  }
  while (g.pipe >= 0 && g.count) {
    const QueuedLine& line = g.queue[g.head];
    const int64_t n = platform_local_socket_write(g.pipe, line.text + g.head_written, line.size - g.head_written);
    if (n < 0) {
      // The line stays in the queue for the next connection.
      close_pipe_locked();
      return;
    }
    // The socket may take part of a line: if 60 of 100 bytes go out, the next flush sends the 40
    // from offset 60.
    g.head_written += size_t(n);
    if (g.head_written < line.size) return;  // full: the rest goes with a later flush
    free(line.text);
    g.head = (g.head + 1) % kQueueSlots;
    g.count--;
    g.head_written = 0;
  }
}

bool live_only(const char* kind) {
  for (const char* k : kLiveOnly)
    if (!strcmp(kind, k)) return true;
  return false;
}

// Every outgoing message goes through here and is consumed.
void send_obj(cJSON* msg) {
  if (!msg) return;
  // Test mode prints at once and never touches the queue or the socket.
  if (g.test_mode) {
    test_print(msg);
    cJSON_Delete(msg);
    return;
  }
  if (!g.pipe_name[0]) {
    cJSON_Delete(msg);
    return;
  }
  const char* kind = json_text(msg, "t");
  size_t size = 0;
  char* line = print_line(msg, &size);
  // `kind` points into the message, so this has to be settled before the message is deleted.
  const bool keep = !live_only(kind ? kind : "");
  cJSON_Delete(msg);
  if (!line) return;
  std::lock_guard<std::mutex> hold(g_lock);
  // Without a connection, lasting events such as unlocks are queued and live-only ones are freed.
  if (g.pipe >= 0 || keep) queue_push_back_locked(line, size);
  else free(line);
  flush_locked();
}

cJSON* message(const char* kind) {
  cJSON* msg = cJSON_CreateObject();
  if (msg) cJSON_AddStringToObject(msg, "t", kind);
  return msg;
}

cJSON* message_id_frame(const char* kind, uint32_t id) {
  cJSON* msg = message(kind);
  if (!msg) return nullptr;
  cJSON_AddNumberToObject(msg, "id", id);
  cJSON_AddNumberToObject(msg, "frame", double(g.frame));
  return msg;
}

void send_native_list() {
  // Cleared first, so a failed allocation is not tried again on each frame but waits for the next
  // change or reconnect.
  g.native_changed = false;
  if (!g.native_list) return;
  cJSON* msg = message("native_list");
  if (!msg) return;
  // send_obj consumes its message, while the original list is needed for later definitions and
  // reconnects.
  cJSON* copy = cJSON_Duplicate(g.native_list, 1);
  if (!copy) {
    cJSON_Delete(msg);
    return;
  }
  cJSON_AddItemToObject(msg, "achievements", copy);
  send_obj(msg);
}

bool connected_or_test() { return g.test_mode || (g.pipe_name[0] && g.pipe >= 0); }

// ---- Evaluator -------------------------------------------------------------

void reset_evaluator() {
  if (g.runtime_ready) rc_runtime_destroy(&g.runtime);
  rc_runtime_init(&g.runtime);
  g.runtime_ready = true;
  g.rules = g.boards = 0;
  g.presence = false;
  g.last_presence[0] = '\0';
}

// The evaluator's memory read: up to four bytes, lowest address first, so 34 12 gives 0x1234. A
// missing reader, a bad size or a short read gives 0, never a partial value.
unsigned peek(unsigned address, unsigned bytes, void* ud) {
  uint8_t buffer[4] = {};
  if (!g.reader || bytes == 0 || bytes > 4) return 0;
  if (g.reader(address, buffer, bytes, g.reader_user) < bytes) return 0;
  unsigned value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= unsigned(buffer[i]) << (8 * i);
  return value;
}

// `key` is "id" or "board"; null leaves the number out, as for a rich presence script, which has
// none.
void send_broken(const char* key, uint32_t id, const char* why) {
  cJSON* msg = message("broken");
  if (!msg) return;
  if (key) cJSON_AddNumberToObject(msg, key, id);
  if (why) cJSON_AddStringToObject(msg, "why", why);
  send_obj(msg);
}

// Called by the evaluator while zl_ach_frame runs it, so the unlock callback runs inside the frame
// as well.
void on_event(const rc_runtime_event_t* event) {
  switch (event->type) {
    case RC_RUNTIME_EVENT_ACHIEVEMENT_TRIGGERED:
      send_obj(message_id_frame("unlock", event->id));
      if (g.unlock_callback) g.unlock_callback(event->id, g.unlock_user);
      // An achievement unlocks once: its rule is switched off, and the lower count lets
      // zl_ach_frame skip the evaluator when nothing is left.
      rc_runtime_deactivate_achievement(&g.runtime, event->id);
      if (g.rules > 0) g.rules--;
      break;
    case RC_RUNTIME_EVENT_LBOARD_STARTED: send_obj(message_id_frame("lboard_start", event->id)); break;
    case RC_RUNTIME_EVENT_LBOARD_CANCELED: send_obj(message_id_frame("lboard_cancel", event->id)); break;
    case RC_RUNTIME_EVENT_LBOARD_TRIGGERED: {
      cJSON* msg = message("lboard");
      if (!msg) break;
      cJSON_AddNumberToObject(msg, "id", event->id);
      cJSON_AddNumberToObject(msg, "value", event->value);
      cJSON_AddNumberToObject(msg, "frame", double(g.frame));
      send_obj(msg);
      break;
    }
    case RC_RUNTIME_EVENT_ACHIEVEMENT_DISABLED: send_broken("id", event->id, nullptr); break;
    case RC_RUNTIME_EVENT_LBOARD_DISABLED: send_broken("board", event->id, nullptr); break;
    case RC_RUNTIME_EVENT_ACHIEVEMENT_PROGRESS_UPDATED: {
      unsigned value = 0, target = 0;
      // A target of 0 would make no sensible "value of target", so nothing is sent.
      if (!rc_runtime_get_achievement_measured(&g.runtime, event->id, &value, &target) || target == 0) break;
      cJSON* msg = message("progress");
      if (!msg) break;
      cJSON_AddNumberToObject(msg, "id", event->id);
      cJSON_AddNumberToObject(msg, "value", value);
      cJSON_AddNumberToObject(msg, "target", target);
      send_obj(msg);
      break;
    }
    default: break;
  }
}

bool listed_unlocked(const cJSON* unlocked, uint32_t id) {
  const cJSON* item;
  cJSON_ArrayForEach(item, unlocked) {
    uint32_t v;
    if (json_u32(item, &v) && v == id) return true;
  }
  return false;
}

void load_achievements(const cJSON* list) {
  const cJSON* unlocked = cJSON_GetObjectItemCaseSensitive(list, "unlocked");
  const cJSON* entry;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(list, "achievements")) {
    uint32_t id;
    const char* trigger = json_text(entry, "trigger");
    // An entry without a trigger is passed over without a message: it has no memory rule to run
    // and may be tied to an event name instead.
    if (!json_u32(cJSON_GetObjectItemCaseSensitive(entry, "id"), &id) || !trigger || !*trigger) continue;
    // What the player already has is never activated, so it cannot unlock a second time.
    if (listed_unlocked(unlocked, id)) continue;
    // A rule that does not parse is reported and the rest still load.
    if (rc_runtime_activate_achievement(&g.runtime, id, trigger, nullptr, 0) != RC_OK)
      send_broken("id", id, "rule didn't parse");
    else
      g.rules++;
  }
}

// Takes a ready definition from "mem", or else joins the four separate parts into one; an entry
// with neither is skipped.
void load_leaderboards(const cJSON* list) {
  const cJSON* entry;
  cJSON_ArrayForEach(entry, cJSON_GetObjectItemCaseSensitive(list, "leaderboards")) {
    uint32_t id;
    if (!json_u32(cJSON_GetObjectItemCaseSensitive(entry, "id"), &id)) continue;
    const char* mem = json_text(entry, "mem");
    const char* start = json_text(entry, "start");
    const char* cancel = json_text(entry, "cancel");
    const char* submit = json_text(entry, "submit");
    const char* value = json_text(entry, "value");
    char* formed = nullptr;
    if (!(mem && *mem)) {
      if (!start || !cancel || !submit || !value) continue;
      // The fixed text between the parts is 22 characters and the NUL one more, so 32 is enough.
      const size_t size = strlen(start) + strlen(cancel) + strlen(submit) + strlen(value) + 32;
      formed = static_cast<char*>(malloc(size));
      if (!formed) continue;
      snprintf(formed, size, "STA:%s::CAN:%s::SUB:%s::VAL:%s", start, cancel, submit, value);
      mem = formed;
    }
    if (rc_runtime_activate_lboard(&g.runtime, id, mem, nullptr, 0) != RC_OK)
      send_broken("board", id, "leaderboard didn't parse");
    else
      g.boards++;
    free(formed);
  }
}

// Replaces everything that ran before. The result counts achievement rules only; leaderboards are
// in `g.boards`.
int load_list(const cJSON* list) {
  reset_evaluator();
  load_achievements(list);
  load_leaderboards(list);
  const char* script = json_text(list, "rich_presence");
  if (script && *script) {
    if (rc_runtime_activate_richpresence(&g.runtime, script, nullptr, 0) != RC_OK)
      send_broken(nullptr, 0, "rich presence didn't parse");
    else
      g.presence = true;
  }
  return g.rules;
}

// ---- Peer messages ---------------------------------------------------------

void send_list_ok() {
  cJSON* msg = message("list_ok");
  if (!msg) return;
  cJSON_AddNumberToObject(msg, "rules", g.rules);
  cJSON_AddNumberToObject(msg, "boards", g.boards);
  cJSON_AddBoolToObject(msg, "presence", g.presence);
  send_obj(msg);
}

// Sends memory bytes as hex. The caller has made sure that there is a reader. An unusable address
// or a failed read still gets an answer, with no digits, so the peer is not left waiting.
void answer_peek(const cJSON* request) {
  uint32_t address;
  const bool addressed = json_u32(cJSON_GetObjectItemCaseSensitive(request, "address"), &address);
  uint32_t size = kPeekDefault;
  const cJSON* asked = cJSON_GetObjectItemCaseSensitive(request, "size");
  if (cJSON_IsNumber(asked)) {
    const double v = asked->valuedouble;
    // Negative sizes and those of 256 or more become 256, and fractions are cut: 20.7 asks for 20.
    // This also keeps the cast in range.
    size = v < 0 || v >= kPeekMax ? kPeekMax : uint32_t(v);
  }
  uint8_t bytes[kPeekMax];
  // The reader's count is capped at the size asked for, so the loop below cannot run past either
  // buffer.
  const uint32_t got = addressed && size ? std::min(g.reader(address, bytes, size, g.reader_user), size) : 0;
  char hex[2 * kPeekMax + 1];
  // Each call writes two digits and a NUL that the next one overwrites: 0a ff becomes "0aff".
  for (uint32_t i = 0; i < got; ++i) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  hex[2 * got] = '\0';
  cJSON* msg = message("mem");
  if (!msg) return;
  const cJSON* seq = cJSON_GetObjectItemCaseSensitive(request, "seq");
  // Given back unchanged, so the peer can match the answer to its request.
  if (cJSON_IsNumber(seq)) cJSON_AddNumberToObject(msg, "seq", seq->valuedouble);
  cJSON_AddStringToObject(msg, "hex", hex);
  send_obj(msg);
}

// One line from the peer, as it came: JSON text with nothing after it but
// white space, else it is ignored (a NUL byte inside makes it no JSON).
void handle_peer_line(const char* text, size_t size) {
  const char* end = nullptr;
  // The last argument lets the parser stop before the end of the text; what follows is checked
  // here, and a carriage return before the line feed is accepted.
  cJSON* root = cJSON_ParseWithLengthOpts(text, size, &end, 0);
  if (!root) return;
  while (end && end < text + size && (*end == ' ' || *end == '\t' || *end == '\r')) ++end;
  const char* kind = json_text(root, "t");
  if (end == text + size && kind) {
    if (!strcmp(kind, "list")) {
      // Every list is answered, even one without a usable rule; the counts tell the peer what is
      // running.
      load_list(root);
      send_list_ok();
    } else if (!strcmp(kind, "quiet")) {
      g.quiet = true;
    } else if (!strcmp(kind, "peek") && g.reader) {
      answer_peek(root);
    }
  }
  cJSON_Delete(root);
}

// Appends what arrived and hands over every complete line. A line longer
// than the buffer (line feed included) is dropped whole: what was buffered of
// it and everything up to its line feed, however late that comes.
void take_inbound(const char* bytes, size_t size) {
  while (size) {
    const char* feed = static_cast<const char*>(memchr(bytes, '\n', size));
    const size_t part = feed ? size_t(feed - bytes) + 1 : size;
    if (g.discarding || g.inbound_length + part > kInboundSize) {
      g.inbound_length = 0;
      // Dropping ends with the chunk part that holds the line feed; the next line is read
      // normally.
      g.discarding = feed == nullptr;
    } else {
      memcpy(g.inbound + g.inbound_length, bytes, part);
      g.inbound_length += part;
      if (feed) {
        // The NUL takes the place of the line feed, so the text stays within the buffer; the
        // length leaves it out.
        g.inbound[g.inbound_length - 1] = '\0';
        const size_t length = size_t(g.inbound_length) - 1;
        g.inbound_length = 0;
        handle_peer_line(g.inbound, length);
      }
    }
    bytes += part;
    size -= part;
  }
}

// Takes what has arrived without waiting for more. The lock is held for the socket calls only and
// released before the lines are handled, because an answer goes through send_obj, which locks it
// again.
void read_peer() {
  // One shared buffer, so only one thread may run the frame.
  static char chunk[kReadChunk];
  // 32 reads of 8,192 bytes: at most 262,144 bytes in a frame.
  for (int reads = 0; reads < kReadsPerFrame; ++reads) {
    int64_t got = 0;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      if (g.pipe < 0) return;
      const int64_t waiting = platform_local_socket_pending(g.pipe);
      if (waiting > 0) got = platform_local_socket_read(g.pipe, chunk, std::min<size_t>(size_t(waiting), kReadChunk));
      if (waiting < 0 || got < 0) {
        close_pipe_locked();
        return;
      }
    }
    if (got == 0) return;
    take_inbound(chunk, size_t(got));
  }
}

void evaluate_presence() {
  // The frame counts start equal, so the first text comes at frame 300 at the earliest. The mark
  // moves even when the text turns out empty.
  if (!g.presence || !g.reader || g.frame - g.presence_frame < kPresenceFrames) return;
  g.presence_frame = g.frame;
  char text[256] = {};
  rc_runtime_get_richpresence(&g.runtime, text, sizeof text, peek, nullptr, nullptr);
  if (text[0]) zl_ach_presence(text);
}

// ---- Test mode start -------------------------------------------------------

void start_test_mode(const char* list_path) {
  // Set before the list is loaded, so that reports of broken rules are printed and not dropped.
  g.test_mode = true;
  const char* log = getenv("ZL_ACH_TEST_LOG");
  // Each run replaces the log. If it cannot be opened, the lines still go to stderr.
  g.test_log = platform_file_open_stream(log && *log ? log : kTestLogDefault, "wb");
  test_say("Test Mode: no launcher, every unlock is written here (console \"%s\", %s)", g.console,
           g.reader ? "reads memory" : "no memory reader");
  // "1" asks for test mode without a list; any other value is taken as the list's path.
  if (!strcmp(list_path, "1")) return;
  size_t size = 0;
  char* text = platform_file_read_regular(list_path, kTestListMax, &size);
  cJSON* list = text && size >= 1 ? cJSON_ParseWithLength(text, size) : nullptr;
  free(text);
  if (!list) {
    test_say("PROBLEM: couldn't read the list at %s (missing, or not valid JSON)", list_path);
    return;
  }
  // Kept until shutdown, because test_entry looks up titles and event names in it.
  g.test_list = list;
  load_list(list);
  test_say("List: %d achievements, memory rules running: %d, leaderboards: %d",
           cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(list, "achievements")), g.rules, g.boards);
}


}  // namespace

// Has to come before zl_ach_init, where a name set here wins over ZL_SESSION.
void zl_ach_set_session(const char* name) { copy_text(g.session, sizeof g.session, name); }

// Read when a hello message is built, so a later change reaches the peer with the next connection
// only.
void zl_ach_set_info(const char* game, const char* version) {
  copy_text(g.game, sizeof g.game, game);
  copy_text(g.version, sizeof g.version, version);
}

// Returns 1 only with a connection; a repeated call changes nothing and reports whether there is
// one. Without a session it may start test mode, which also returns 0.
int zl_ach_init(const char* console, ZlAchReadFn reader, void* user) {
  const char* session = g.session[0] ? g.session : getenv("ZL_SESSION");
  if (g.initialised) return g.pipe >= 0 ? 1 : 0;
  g.initialised = 1;
  g.pipe = -1;
  // Frames count from the start of the client.
  g.frame = g.presence_frame = 0;
  g.reader = reader;
  g.reader_user = user;
  copy_text(g.console, sizeof g.console, console);
  // Starts with no rules, so a list has to be loaded after this call.
  reset_evaluator();
  if (!session || !*session) {
    const char* test = getenv("ZL_ACH_TEST");
    if (test && *test && strcmp(test, "0") != 0) {
      start_test_mode(test);
      send_native_list();
    }
    return 0;
  }
  if (!g.inbound) g.inbound = static_cast<char*>(malloc(kInboundSize));
  // `pipe_name` is still empty here, so no connection is tried later and messages are dropped.
  if (!g.inbound) return 0;
  g.inbound_length = 0;
  // Set before the first attempt and kept if that fails: a filled name is what lets flush_locked
  // try again and send_obj queue lines.
  copy_text(g.pipe_name, sizeof g.pipe_name, session);
  bool connected;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    connected = conn_open_locked(true);
    if (connected) {
      queue_hello_locked();
      flush_locked();
    } else {
      g.next_reconnect = now_ms() + kReconnectMs;
    }
  }
  // The native list is left for zl_ach_frame, which sends it once a reconnect succeeds.
  if (!connected) return 0;
  send_native_list();
  return 1;
}

// The order matters: the peer's lines come first, so a new list is evaluated in the same frame;
// the flush may reconnect and ask for the native list, which the next step then sends behind the
// hello.
void zl_ach_frame() {
  if (!g.initialised) return;
  g.frame++;
  if (g.pipe_name[0] && g.pipe >= 0) read_peer();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    flush_locked();
  }
  if (g.native_changed && connected_or_test()) send_native_list();
  if (g.reader && (g.rules > 0 || g.boards > 0 || g.presence))
    rc_runtime_do_frame(&g.runtime, on_event, peek, nullptr, nullptr);
  evaluate_presence();
  // The second back end's frame hook is empty.
}

void zl_ach_presence(const char* text) {
  if (!g.initialised || !text) return;
  char cut[256];
  // Compared after the cut. A text of 256 characters or more would otherwise never equal the
  // stored one and would be sent on every call.
  copy_text(cut, sizeof cut, text);
  if (!strcmp(cut, g.last_presence)) return;
  memcpy(g.last_presence, cut, sizeof cut);
  cJSON* msg = message("presence");
  if (!msg) return;
  cJSON_AddStringToObject(msg, "text", cut);
  send_obj(msg);
}

// For a score the game works out itself; the peer gets the same kind of message as for a
// leaderboard rule.
void zl_ach_lboard(uint32_t id, int32_t value) {
  if (!g.initialised) return;
  cJSON* msg = message("lboard");
  if (!msg) return;
  cJSON_AddNumberToObject(msg, "id", id);
  cJSON_AddNumberToObject(msg, "value", value);
  cJSON_AddNumberToObject(msg, "frame", double(g.frame));
  send_obj(msg);
}

// Also runs the unlock callback, as a memory rule does.
void zl_ach_native(uint32_t id) {
  if (!g.initialised) return;
  send_obj(message_id_frame("native", id));
  if (g.unlock_callback) g.unlock_callback(id, g.unlock_user);
}

// For something the player already had, so the unlock callback is not run.
void zl_ach_native_earlier(uint32_t id) {
  if (!g.initialised) return;
  cJSON* msg = message("native");
  if (!msg) return;
  cJSON_AddNumberToObject(msg, "id", id);
  cJSON_AddBoolToObject(msg, "earlier", true);
  send_obj(msg);
}

// Only names what happened. The callback is not run, since no achievement number is known here.
void zl_ach_event(const char* name) {
  if (!g.initialised || !name) return;
  cJSON* msg = message("event");
  if (!msg) return;
  cJSON_AddStringToObject(msg, "name", name);
  cJSON_AddNumberToObject(msg, "frame", double(g.frame));
  send_obj(msg);
}

void zl_ach_event_earlier(const char* name) {
  if (!g.initialised || !name) return;
  cJSON* msg = message("event");
  if (!msg) return;
  cJSON_AddStringToObject(msg, "name", name);
  cJSON_AddBoolToObject(msg, "earlier", true);
  cJSON_AddNumberToObject(msg, "frame", double(g.frame));
  send_obj(msg);
}

void zl_ach_save_loaded() {
  if (!g.initialised) return;
  cJSON* msg = message("save_loaded");
  if (!msg) return;
  cJSON_AddNumberToObject(msg, "frame", double(g.frame));
  send_obj(msg);
}

void zl_ach_casual(const char* reason) {
  if (!g.initialised) return;
  cJSON* msg = message("casual");
  if (!msg) return;
  cJSON_AddStringToObject(msg, "reason", reason ? reason : "");
  send_obj(msg);
}

// May be called before zl_ach_init; the entries are held and sent later. After it, each call sends
// the whole list again, so defining everything first saves messages.
void zl_ach_native_define(uint32_t id, const char* title, const char* description, int32_t gamerscore) {
  if (!g.native_list) g.native_list = cJSON_CreateArray();
  cJSON* entry = g.native_list ? cJSON_CreateObject() : nullptr;
  if (!entry) return;
  cJSON_AddNumberToObject(entry, "id", id);
  cJSON_AddStringToObject(entry, "title", title ? title : "");
  cJSON_AddStringToObject(entry, "description", description ? description : "");
  cJSON_AddNumberToObject(entry, "gamerscore", gamerscore);
  cJSON_AddItemToArray(g.native_list, entry);
  g.native_changed = true;
  if (g.initialised) send_native_list();
}

int zl_ach_quiet_toasts() { return g.quiet ? 1 : 0; }

int zl_ach_connected() { return g.initialised && g.pipe_name[0] && g.pipe >= 0 ? 1 : 0; }

// Returns the number of achievement rules running. A null or unreadable text returns 0 and leaves
// the earlier rules in place.
int zl_ach_load_list(const char* json) {
  cJSON* list = json ? cJSON_Parse(json) : nullptr;
  if (!list) return 0;
  if (!g.initialised) reset_evaluator();
  const int rules = load_list(list);
  cJSON_Delete(list);
  return rules;
}

// There is one callback; a second call replaces it, and null switches it off.
void zl_ach_on_unlock(ZlAchUnlockFn callback, void* user) {
  g.unlock_callback = callback;
  g.unlock_user = user;
}

// Gives waiting lines a short time to leave, then frees the connection, evaluator and lists. The
// session name, game information and unlock callback stay, and zl_ach_init may be called again.
void zl_ach_shutdown() {
  // The platform's clock, not the replaceable one: a clock that stands still would never end the
  // drain.
  const uint64_t started = platform_monotonic_ms();
  zl_ra_shutdown();
  {
    std::unique_lock<std::mutex> hold(g_lock);
    if (!g.initialised) g.pipe = -1;
    flush_locked();
    while (g.count && g.pipe >= 0 && platform_monotonic_ms() - started < kShutdownDrainMs) {
      // Unlocked during the sleep, so that other threads' messages are not held up.
      hold.unlock();
      platform_sleep_ms(5);
      hold.lock();
      flush_locked();
    }
    close_pipe_locked();
    // Lines still unsent after 250 ms are lost here.
    queue_free_locked();
    // With the name empty, flush_locked no longer reconnects and send_obj drops what comes.
    g.pipe_name[0] = '\0';
    g.next_reconnect = 0;
  }
  if (g.runtime_ready) rc_runtime_destroy(&g.runtime);
  g.runtime_ready = false;
  free(g.inbound);
  g.inbound = nullptr;
  cJSON_Delete(g.native_list);
  g.native_list = nullptr;
  // Has to come before the log is closed.
  if (g.test_mode) test_say("Test Mode: game closed");
  cJSON_Delete(g.test_list);
  g.test_list = nullptr;
  if (g.test_log) fclose(g.test_log);
  g.test_log = nullptr;
  g.native_changed = false;
  g.test_mode = false;
  g.inbound_length = 0;
  g.initialised = 0;
  g.rules = 0;
  g.foreign_reported = false;
}

const char* zl__console() { return g.console; }
// Null before zl_ach_init and after shutdown, so a reader of an ended session is not handed out.
ZlAchReadFn zl__read_fn() { return g.initialised ? g.reader : nullptr; }
void* zl__read_ud() { return g.reader_user; }
// Null goes back to the platform's clock.
void zl__set_clock(ZlAchClock clock) { s_clock = clock; }

// The zl_ra_ functions do no work: those with a result return a constant, and the others ignore
// their arguments. zl_ach_shutdown calls zl_ra_shutdown first, before the connection closes.
int zl_ra_enable(int) { return 0; }
int zl_ra_available() { return 0; }
int zl_ra_status() { return 0; }
int zl_ra_list(char*, int) { return 0; }
int zl_ra_state_size() { return 0; }
int zl_ra_state_save(void*, int) { return 0; }
int zl_ra_state_load(const void*, int) { return 0; }
const char* zl_ra_user() { return ""; }
const char* zl_ra_game_title() { return ""; }
const char* zl_ra_user_agent() { return ""; }
void zl_ra_set_data_dir(const char*) {}
void zl_ra_login(const char*, const char*) {}
void zl_ra_logout() {}
void zl_ra_load_game_file(const char*) {}
void zl_ra_load_game_data(const void*, int) {}
void zl_ra_load_game_hash(const char*) {}
void zl_ra_reset() {}
void zl_ra_idle() {}
void zl_ra_hold(int) {}
void zl_ra_on_notice(void (*)(const char*, void*), void*) {}
void zl_ra_set_http(void*) {}
void zl_ra_on_log(void (*)(const char*, void*), void*) {}
void zl_ra_set_host(const char*) {}
void zl_ra_shutdown() {}
