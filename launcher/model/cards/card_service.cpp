/*
 * Runs one instance of the host's card service and keeps the launcher's own copy of what it
 * reports. A command is checked, sent through the host's table and, once accepted, followed by a
 * fresh read of both cards, since a copy names one card as source and the other as target. The
 * stamp taken from a card's last snapshot goes back out with the next command that asks for the
 * current one. A session has to be started before commands or the backup folder give anything, and
 * shutting it down returns it to its empty state.
 */
#include "launcher/model/cards/card_service.h"

#include <algorithm>
#include <cstring>

#include "base/fixed_text.h"

namespace {

constexpr char kNoService[] = "No card service";
constexpr char kNoSuchCard[] = "No such memory card.";
constexpr char kNoReason[] = "The card operation failed.";

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

bool is_card(int32_t card) { return card == 0 || card == 1; }

// The service may fill the whole buffer without ending it: the reason is
// cut at its last byte, never inside a character.
std::string reason(const char (&buffer)[kCardMessageSize]) {
  char ended[kCardMessageSize];
  fixed_text_copy_utf8(ended, sizeof(ended), buffer, strnlen(buffer, sizeof(buffer)));
  // A service that refuses without writing a word leaves the caller's zeroed buffer empty, and the
  // general reason stands in.
  return ended[0] ? std::string(ended) : std::string(kNoReason);
}

cardview::Save read_save(const OstrelCardSave& record) {
  cardview::Save save;
  save.file_name = text(record.file_name);
  save.title = text(record.title);
  save.region = text(record.region);
  save.game_id = text(record.game_id);
  save.raw_title = text(record.raw_title);
  save.size = record.size;
  save.blocks = std::min<uint32_t>(record.blocks, kCardBlocks);
  // This count bounds both the resize and the reads from the record's fixed icon array: a record
  // that claims 7 frames gives 3 icons.
  const uint32_t frames = std::min<uint32_t>(record.icon_frames, kCardIconFrames);
  save.icons.resize(frames);
  for (uint32_t f = 0; f < frames; ++f) std::copy_n(record.icons[f], kCardIconPixels, save.icons[f].begin());
  return save;
}

cardview::Card read_card(const OstrelCardSnapshot& snapshot) {
  cardview::Card card;
  if (snapshot.note && snapshot.note[0]) card.notes.push_back(snapshot.note);
  // Bit i becomes used[i]: a mask of 0x0005 marks entries 0 and 2, which are blocks 1 and 3. Bit
  // 15 is not looked at.
  for (int32_t i = 0; i < kCardBlocks; ++i) card.used[size_t(i)] = (snapshot.used_mask >> i) & 1;
  card.free_blocks = std::clamp(snapshot.free_blocks, 0, kCardBlocks);
  card.valid = snapshot.valid != 0;
  card.intact = snapshot.intact != 0;
  // A card holds at most one save a block; a larger count is not believed.
  const uint64_t count = snapshot.saves ? std::min<uint64_t>(snapshot.save_count, kCardBlocks) : 0;
  for (uint64_t i = 0; i < count; ++i) card.saves.push_back(read_save(snapshot.saves[i]));
  return card;
}

void refresh_views(CardSession* session) {
  for (int32_t card = 0; card < 2; ++card)
    if (const OstrelCardSnapshot* snapshot = session->api->snapshot(session->service, card))
      card_view_read(&session->cards[card], snapshot);
}

}  // namespace

bool card_service_offered(const OstrelLauncherCCardService* api) {
  return api && api->version == int32_t(kCardServiceVersion) && api->create && api->destroy && api->snapshot &&
         api->command && api->backup_folder;
}

bool card_session_start(CardSession* session, const OstrelLauncherCCardService* api) {
  if (!session) return false;
  // The earlier instance ends before the new table is examined, so a refused table leaves an empty
  // session and not one still tied to the old service.
  card_session_shutdown(session);
  if (!card_service_offered(api)) return false;
  void* handle = api->create();
  if (!handle) return false;
  session->api = api;
  session->service = handle;
  return true;
}

void card_session_shutdown(CardSession* session) {
  if (!session) return;
  // The handle goes back to the table that created it, before the reset below drops both pointers.
  if (session->api && session->service) session->api->destroy(session->service);
  *session = CardSession{};
}

bool card_session_active(const CardSession* session) { return session && session->api && session->service; }

bool card_session_command(CardSession* session, uint32_t op, int32_t card, uint64_t value, int32_t index,
                          const char* path, uint32_t flag, uint64_t stamp, std::string* message) {
  std::string ignored;
  std::string& out = message ? *message : ignored;
  if (!card_session_active(session)) {
    out = kNoService;
    return false;
  }
  // Has to come before the stamp is filled in, where the number indexes the session's two views.
  if (!is_card(card)) {
    out = kNoSuchCard;
    return false;
  }
  OstrelCardCommand command{};
  command.op = op;
  command.card = card;
  command.index = index;
  command.flag = flag;
  command.value = value;
  // Any other stamp passes unchanged, so a request made against an older draft still carries that
  // draft's stamp.
  command.stamp = stamp == kCardStampCurrent ? session->cards[card].stamp : stamp;
  command.path = path ? path : "";
  char buffer[kCardMessageSize] = {};
  if (!session->api->command(session->service, &command, buffer, kCardMessageSize)) {
    out = reason(buffer);
    return false;
  }
  refresh_views(session);
  return true;
}

bool card_session_load(CardSession* session, int32_t card, const char* path, std::string* message) {
  std::string why;
  // The reason is caught in a local string because the view may need it even when the caller
  // passed no message.
  if (card_session_command(session, kCardOpOpen, card, 0, 0, path, 0, kCardStampCurrent, &why)) {
    // The refresh inside the command keeps a selection that still fits the new save count, but
    // that index was chosen on the previous card.
    session->cards[card].selected = -1;
    return true;
  }
  // The command also fails for a null session or a bad card number, so both are tested again
  // before a view is touched.
  if (session && is_card(card) && !session->cards[card].loaded) {
    session->cards[card].problem = why;
    session->cards[card].path = text(path);
  }
  if (message) *message = why;
  return false;
}

std::string card_session_backup_folder(const CardSession* session, int32_t index) {
  if (!card_session_active(session) || (index != 0 && index != 1)) return {};
  return text(session->api->backup_folder(session->service, index));
}

void card_view_read(cardview::View* view, const OstrelCardSnapshot* snapshot) {
  if (!view || !snapshot) return;
  // Read once: the service's record may change under a second look.
  const OstrelCardSnapshot s = *snapshot;
  view->path = text(s.path);
  view->problem = text(s.problem);
  view->loaded = s.loaded != 0;
  view->dirty = s.dirty != 0;
  view->writable = s.writable != 0;
  view->read_only = !view->writable;
  view->stamp = s.stamp;
  view->card = read_card(s);
  // The selection is an index: 4 stays with five saves and becomes -1 with four.
  if (view->selected < 0 || view->selected >= int32_t(view->card.saves.size())) view->selected = -1;
}
