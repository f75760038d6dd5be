/*
 * Draws the lobby room and its footer anew each frame, and turns clicks and seat drops into calls
 * on the engine's callback table. draw_lobby pumps the engine, reports what this player can bring
 * and launch, tries a starting match, and only then takes the LobbySnapshot that the seat tables
 * and dialogs read. The UI never edits that snapshot: a move, swap or kick is a request, and only
 * refusals are written to np_status, which draw_seats shows. Two process-wide values outlive a
 * frame, the time until which swap requests are declined and whether the ROM prompt was put off.
 * The footer takes its own snapshot and holds the ways to leave, open the settings and start the
 * match.
 */
#include "launcher/ui/pages/netplay/lobby_room.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/netplay/lobby_chat_state.h"
#include "launcher/model/netplay/lobby_files.h"
#include "launcher/model/netplay/lobby_start.h"
#include "launcher/model/netplay/match_settings.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/ui/media/emoji.h"
#include "launcher/ui/pages/netplay/lobby_chat.h"
#include "launcher/ui/pages/netplay/lobby_pages.h"
#include "launcher/ui/pages/netplay/lobby_settings.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/shell/test_driver.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
// Tries the caller's theme, then the global one, then a default built once on first need. The
// default is static because a reference to it is returned.
const LauncherTheme& th(const LauncherTheme* t) {
  static LauncherTheme fallback = [] {
    LauncherTheme x;
    launcher_theme_for_game(&x, nullptr);
    return x;
  }();
  return t ? *t : g_th ? *g_th : fallback;
}
// The alpha argument scales the colour's own alpha and does not replace it: a colour at 0.8 drawn
// with 0.5 comes out at 0.4.
ImVec4 vec(const KvqColor& c, float alpha = 1) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
ImU32 packed(const KvqColor& c, float alpha = 1) { return ImGui::ColorConvertFloat4ToU32(vec(c, alpha)); }

// Counts from SDL's start and not from the wall clock, so changing the system time cannot stretch
// or cut the decline period. The 64-bit tick count also avoids the wrap of the 32-bit one after
// about 49 days.
double now_seconds() { return double(SDL_GetTicks64()) / 1000.0; }

// Process-wide room state.
double s_decline_until = 0;
// Set by "Later" in the ROM dialog so that it does not reopen on the next frame. It is cleared
// once the player is ready, on leaving through the footer and by lobby_room_reset.
bool s_rom_dismissed = false;

const char* noun(const LauncherModel* m) { return m->host.media_noun && *m->host.media_noun ? m->host.media_noun : "ROM"; }
const char* game(const LauncherModel* m) { return m->host.game_name && *m->host.game_name ? m->host.game_name : "this game"; }

bool psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// The engine's own answer wins where it offers one; the model's LAN flag is asked only when that
// callback is absent. Without netplay there is no lobby.
bool in_lobby(const LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return false;
  return net->in_lobby ? net->in_lobby(net->user) != 0 : m->np_lan_lobby != 0;
}

// Replaces the one message that draw_seats prints above the tables, so a newer refusal overwrites
// an older one.
void status(LauncherModel* m, const std::string& text) {
  fixed_text_copy_utf8(m->np_status, sizeof(m->np_status), text.c_str());
}

void muted_wrapped(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// An engine name as drawn: control bytes become blanks, emoji their sprites.
std::string shown(const char* text) {
  // A null name becomes an empty string, so callers may pass engine fields without checking them.
  std::string clean(text ? text : "");
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative,
  // count as below 0x20 and be blanked, which would destroy accented names.
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  // The result is held to 128 bytes including its terminator. Returning a std::string copies it
  // out, but a caller using c_str() must finish within the same statement.
  char out[128];
  emoji_display(clean.c_str(), out, sizeof(out));
  return out;
}

// Keeps the cursor's x and centres the line in a 42-high row: a line height of 16 starts 13 below
// row_top. The height must match the 42 used by draw_lobby_seats.
void text_v_centred(float row_top, const ImVec4& colour, const char* text) {
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, row_top + (42 - ImGui::GetTextLineHeight()) / 2));
  ImGui::TextColored(colour, "%s", text);
}

// The kick button's boot, drawn: the 16-bit atlas holds no such emoji.
void draw_boot(ImDrawList* dl, ImVec2 c, float s, ImU32 colour) {
  // Three shapes around the centre: shaft, foot and a line for the sole. At size 20 the shaft runs
  // from 9 above the centre to 4 below it, and the foot reaches 9 to the right.
  const float w = s * 0.22f;
  dl->AddRectFilled(ImVec2(c.x - w, c.y - s * 0.45f), ImVec2(c.x + w * 0.6f, c.y + s * 0.2f), colour, 1.5f);
  dl->AddRectFilled(ImVec2(c.x - w, c.y + s * 0.05f), ImVec2(c.x + s * 0.45f, c.y + s * 0.35f), colour, s * 0.12f);
  dl->AddLine(ImVec2(c.x - w, c.y + s * 0.42f), ImVec2(c.x + s * 0.45f, c.y + s * 0.42f), colour, 1.5f);
}

// Lets one drawing routine serve both players and spectators. The pointers borrow from a
// LobbySnapshot, so the snapshot must outlive the table. A global seat number is the row plus
// first_seat, while labels such as P1 or S1 use the row plus one.
struct SeatTable {
  const OstrelLauncherCNetplayMember* records;
  const bool* occupied;
  int32_t rows;
  int32_t first_seat;
  bool spectators;
  const char* prefix;
};

// The initializers are positional, so they must follow the field order of SeatTable. Players start
// at global seat 0, which makes row and seat the same number for them.
SeatTable players_of(const LobbySnapshot& s) { return {s.seats, s.seat_occupied, s.seat_count, 0, false, "P"}; }
SeatTable spectators_of(const LobbySnapshot& s) {
  return {s.spectators, s.spectator_occupied, s.spectator_places, s.first_spectator_seat, true, "S"};
}

// The record at a global seat, with its table; null for none.
const OstrelLauncherCNetplayMember* at_seat(const LobbySnapshot& s, int32_t seat, bool* spectator, int32_t* row,
                                            bool* occupied) {
  *spectator = false;
  *occupied = false;
  // Turns a global seat into a table row. With four player seats, first_spectator_seat 4 and two
  // places, seat 5 is spectator row 1, shown as S2.
  if (s.spectator_places > 0 && seat >= s.first_spectator_seat && seat - s.first_spectator_seat < s.spectator_places) {
    *spectator = true;
    *row = seat - s.first_spectator_seat;
    *occupied = s.spectator_occupied[*row];
    return &s.spectators[*row];
  }
  if (seat >= 0 && seat < s.seat_count) {
    *row = seat;
    *occupied = s.seat_occupied[seat];
    // A record is returned for an empty seat too, so callers must look at occupied before they
    // trust its contents.
    return &s.seats[seat];
  }
  // The row is left unwritten here; callers that print it must first rule out a null record.
  return nullptr;
}

// A missing callback counts as no, unlike guest_cards_allowed, where a missing callback counts as
// yes.
bool host_may_spectate(const OstrelLauncherCNetplayCallbacks* net) {
  return net->host_may_spectate && net->host_may_spectate(net->user) != 0;
}

// The host may drag anybody when the engine can move members. Everyone else may drag only their
// own row, and only if the engine can ask for a seat or a swap. An empty row is never a source,
// though it can still be a drop target.
bool row_draggable(const OstrelLauncherCNetplayCallbacks* net, const LobbySnapshot& s,
                   const OstrelLauncherCNetplayMember& r, bool occupied) {
  if (!occupied) return false;
  const bool asks = net->request_seat || net->request_swap;
  if (s.is_host) return net->move_member || (r.local && asks);
  return r.local && asks;
}

// The first matching state wins, so the order is the priority: a host in the spectator table reads
// "Host", not "Watching", and missing mods are named ahead of missing files.
void status_cell(const LauncherTheme& t, const SeatTable& table, const OstrelLauncherCNetplayMember& r,
                 bool occupied, float top) {
  const char* text;
  KvqColor colour;
  if (!occupied) {
    text = "Waiting", colour = t.text_muted;
  } else if (r.host) {
    text = "Host", colour = t.good;
  } else if (table.spectators) {
    // Spectators stop here, so a watcher's missing files or readiness are not shown in this cell.
    text = "Watching", colour = t.text_muted;
  } else if (r.readiness_reported && r.missing_mods >= 1) {
    text = "Needs mods", colour = t.warn;
  } else if (r.missing_files >= 1) {
    text = "Needs files", colour = t.warn;
  } else if (r.ready) {
    text = "Connected", colour = t.good;
  } else {
    text = "Not ready", colour = t.warn;
  }
  text_v_centred(top, vec(colour), tr(text));
  // The hover test refers to the last item submitted, which is the status text drawn just above.
  // Anything drawn between the two would take over the tooltip.
  if (!occupied || !ImGui::IsItemHovered()) return;
  // Tests the table before the host flag, so a host who is spectating shows "Host" but gets the
  // spectator explanation on hover.
  if (table.spectators) {
    ImGui::SetTooltip("%s", tr("Runs the match in sync. Its controllers do not reach the game."));
  } else if (!r.host && !r.ready && r.missing_mods <= 0 && r.missing_files <= 0) {
    ImGui::SetTooltip("%s", tr("Has not selected their copy of the game yet."));
  } else if (!r.host && r.missing_files >= 1 && r.missing_mods <= 0) {
    ImGui::SetTooltip(tr("Has to select: %s"), r.files);
  } else if (r.bios_reported) {
    ImGui::SetTooltip(tr("BIOS: %s%s"), r.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                      r.has_scph1001 ? "" : tr(" (no SCPH dump)"));
  }
}

// Engines without this switch place no ban, so guest cards count as allowed.
bool guest_cards_allowed(const OstrelLauncherCNetplayCallbacks* net) {
  return !net->guest_cards_allowed || net->guest_cards_allowed(net->user) != 0;
}

// All four must hold: the member's launcher supports cards, slot 1 has one, its owner offers it
// and the host permits guest cards. Both the toggle and the note under the tables use this test.
bool card_in(const OstrelLauncherCNetplayCallbacks* net, const OstrelLauncherCNetplayMember& r) {
  return r.card_capable && r.has_slot1_card && r.card_offered && guest_cards_allowed(net);
}

// P2's memory card, 10 to the right of the name: its owner offers it, the
// host can switch guest cards off (or back on).
void card_toggle(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net,
                 const LobbySnapshot& s, const OstrelLauncherCNetplayMember& r, float top) {
  const bool allowed = guest_cards_allowed(net);
  const bool in = card_in(net, r);
  const bool own = r.local != 0;
  const bool has = r.card_capable && r.has_slot1_card;
  // The owner can click whenever they have a card to offer. The host can turn off a card that is
  // in, or lift the ban, but cannot offer a card on the owner's behalf: with cards allowed and
  // none offered, the host's click does nothing.
  const bool clickable = own ? has : s.is_host && (in || !allowed) && net->set_guest_cards_allowed;
  ImGui::SameLine(0, 10);
  // An 18-high icon in the 42-high row starts 12 below its top.
  const ImVec2 at(ImGui::GetCursorScreenPos().x, top + (42 - 18) / 2);
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton("##memory_card", ImVec2(26, 18));
  const bool hovered = ImGui::IsItemHovered();
  if (clicked && clickable) {
    // The owner flips their own offer, while the host flips the permission for guest cards. A host
    // click on a card that is in sends 0; one made while cards are banned sends 1.
    if (own)
      net->offer_memory_card(net->user, launcher_model_slot1_card_usable(m) ? 1 : 0, r.card_offered ? 0 : 1);
    else
      net->set_guest_cards_allowed(net->user, in ? 0 : 1);
  }
  // Muted is the default. A card in use takes the accent colour, a member with no card fades to
  // the border colour while cards are allowed, and hover brightens only what can be clicked.
  KvqColor outline = t.text_muted;
  if (in) outline = t.accent;
  else if (!has && allowed) outline = t.border;
  else if (hovered && clickable) outline = t.text;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + 26, at.y + 18);
  const float radius = 18 * 0.18f;
  if (in) dl->AddRectFilled(at, end, packed(t.accent, hovered ? 0.55f : 0.35f), radius);
  dl->AddRect(at, end, packed(outline), radius, 0, 1.5f);
  dl->AddRectFilled(ImVec2(at.x + 4, at.y + 4), ImVec2(at.x + 16, at.y + 8), packed(outline), 1);  // label strip
  dl->AddLine(ImVec2(end.x - 7, at.y), ImVec2(end.x, at.y + 7), packed(outline), 1.5f);          // notch
  if (!hovered) return;
  const std::string name = shown(r.name);
  char tip[320];
  // The order of these cases decides the explanation. A ban by the host is named before a missing
  // offer, but only for a launcher that supports cards; one that does not falls through to the
  // older-build text.
  if (in) {
    std::snprintf(tip, sizeof(tip),
                  tr("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                     "match. The host's slot-2 card is not used.%s"),
                  name.c_str(), clickable ? tr("\nClick to turn it off.") : "");
  } else if (!allowed && r.card_capable) {
    std::snprintf(tip, sizeof(tip),
                  tr("Guest memory cards are turned off by the host — the match uses the\nhost's slot choices only.%s"),
                  s.is_host && !own ? tr("\nClick to allow P2's card.") : "");
  } else if (!r.card_capable) {
    std::snprintf(tip, sizeof(tip), tr("%s's launcher cannot bring a memory card (older build)."), name.c_str());
  } else if (r.has_slot1_card) {
    if (own)
      std::snprintf(tip, sizeof(tip), "%s",
                    tr("Your slot-1 memory card becomes slot 2 for everyone in this match.\nSome games need each "
                       "player's own card to find their saves.\nClick to turn it on."));
    else
      std::snprintf(tip, sizeof(tip), tr("%s has a memory card but has not offered it. Only %s can turn\nthat on."),
                    name.c_str(), name.c_str());
  } else if (own) {
    std::snprintf(tip, sizeof(tip), "%s",
                  tr("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match."));
  } else {
    std::snprintf(tip, sizeof(tip), tr("%s has no slot-1 memory card to bring."), name.c_str());
  }
  ImGui::SetTooltip("%s", tip);
}

void kick_cell(LauncherModel* m, const LauncherTheme& t, const OstrelLauncherCNetplayCallbacks* net,
               const LobbySnapshot& s, const SeatTable& table, const OstrelLauncherCNetplayMember& r, bool occupied,
               int32_t seat, float top) {
  // Read before the cursor moves, since both values depend on it. The 34-wide square is centred in
  // the column and never starts left of the cell; 4 from the top centres it in the 42-high row.
  const float cell_x = ImGui::GetCursorScreenPos().x, cell_w = ImGui::GetContentRegionAvail().x;
  const ImVec2 at(cell_x + std::max((cell_w - 34) / 2, 0.0f), top + 4);
  ImGui::SetCursorScreenPos(at);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 centre(at.x + 17, at.y + 17);
  // The live button needs a host looking at somebody else's occupied seat and an engine that can
  // kick. It passes the global seat, not the table row, so spectators are addressed correctly too.
  if (s.is_host && occupied && !r.local && !r.host && net->kick) {
    if (ImGui::Button("##kick", ImVec2(34, 34))) net->kick(net->user, seat);
    draw_boot(dl, centre, 20, packed(t.text));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Kick player"));
    return;
  }
  // The placeholder takes the button's space and is an item of its own, which gives the hover test
  // below something to refer to.
  ImGui::Dummy(ImVec2(34, 34));
  dl->AddRect(at, ImVec2(at.x + 34, at.y + 34), packed(t.border), 4, 0, 1);
  draw_boot(dl, centre, 20, packed(t.text_muted, 0.5f));
  if (!ImGui::IsItemHovered()) return;
  // Reasons run from the most general to the most specific: an empty place first, then lack of
  // host rights, then the host's own row, and last an engine without kick.
  const char* tip = !occupied        ? (table.spectators ? "Open seat" : "Open slot")
                    : !s.is_host     ? "Only the host can kick"
                    : r.host || r.local ? "Cannot kick the host"
                                     : "Kick unavailable";
  ImGui::SetTooltip("%s", tr(tip));
  (void)m;
}

// Draws the rows first_row to last_row of a table, both included. Rows keep their number in the
// whole table, so the second console's list starts at P3 and its drops carry the right global
// seat.
void draw_lobby_seats(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& s, const char* id,
                      const char* title, const SeatTable& table, int32_t first_row, int32_t last_row) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (title) ImGui::TextColored(vec(t.text_muted), "%s", tr(title));
  const ImGuiTableFlags flags = ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg |
                                ImGuiTableFlags_BordersInnerH;
  if (!ImGui::BeginTable(id, 6, flags)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(tr(table.spectators ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  // The second test guards against a last_row beyond the table. A last_row below first_row draws
  // the header alone.
  for (int32_t row = first_row; row <= last_row && row < table.rows; ++row) {
    const OstrelLauncherCNetplayMember& r = table.records[row];
    const bool occupied = table.occupied[row];
    const int32_t seat = row + table.first_seat;
    // The widget names inside a row are fixed strings, so the row number is what keeps their ids
    // apart.
    ImGui::PushID(row);
    ImGui::TableNextRow(0, 42);
    ImGui::TableSetColumnIndex(0);
    const float top = ImGui::GetCursorScreenPos().y;
    const ImVec2 cell(ImGui::GetCursorScreenPos().x, top);
    // Covers the whole row so that a drop lands wherever it is released. It comes first and allows
    // overlap so that the grip, card icon and kick button drawn over it can still take the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
    // Attaches to the item just submitted, so it must stay directly behind the selectable.
    if (ImGui::BeginDragDropTarget()) {
      // The size check makes sure that the copy below reads exactly one seat number.
      if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT");
          p && p->DataSize == sizeof(int32_t)) {
        int32_t from = 0;
        std::memcpy(&from, p->Data, sizeof(from));
        lobby_seat_drop(m, s, from, seat);
      }
      ImGui::EndDragDropTarget();
    }
    // The selectable moved the cursor down a row, so it is put back before the grip is drawn on
    // top.
    ImGui::SetCursorScreenPos(cell);
    const bool draggable = row_draggable(net, s, r, occupied);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
    const ImU32 grip = packed(draggable ? t.text_muted : t.border);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Three grip lines at 17, 21 and 25 below the row's top, centred on the middle of 42. Their
    // colour alone tells whether the row can be dragged.
    for (int k = -1; k <= 1; ++k) {
      const float y = cell.y + 21 + float(k) * 4;
      dl->AddLine(ImVec2(cell.x + 7, y), ImVec2(cell.x + 21, y), grip, 1.5f);
    }
    if (draggable) {
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (ImGui::BeginDragDropSource()) {
        // Carries the global seat, so a row can be dropped in the other table. ImGui copies the
        // payload, so the local variable may go out of scope.
        ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &seat, sizeof(seat));
        ImGui::Text("%s%d", table.prefix, row + 1);
        ImGui::SameLine();
        ImGui::TextUnformatted(shown(r.name).c_str());
        ImGui::SameLine();
        ImGui::TextColored(vec(t.good), "%s", tr(r.host ? "Host" : table.spectators ? "Watching" : "Connected"));
        ImGui::EndDragDropSource();
      }
    }
    ImGui::TableSetColumnIndex(1);
    char slot[16];
    std::snprintf(slot, sizeof(slot), "%s%d", table.prefix, row + 1);
    text_v_centred(top, ImGui::GetStyleColorVec4(ImGuiCol_Text), slot);
    ImGui::TableSetColumnIndex(2);
    if (occupied) {
      ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, top + (42 - ImGui::GetTextLineHeight()) / 2));
      np_draw_country_flag(&t, r.country);
      text_v_centred(top, ImGui::GetStyleColorVec4(ImGuiCol_Text), shown(r.name).c_str());
      // Must follow the name directly, because the menu belongs to the item just drawn. The
      // message id is empty since no chat line is involved here.
      if (!r.local) np_player_menu(m, &t, r.account_id, r.name, "");
      // Only global seat 1, shown as P2, gets the card icon, and only in the player table.
      if (psx(m) && !table.spectators && seat == 1 && net->offer_memory_card) card_toggle(m, t, net, s, r, top);
    } else {
      text_v_centred(top, vec(t.text_muted), tr(table.spectators ? "Open seat" : "Open slot"));
    }
    ImGui::TableSetColumnIndex(3);
    status_cell(t, table, r, occupied, top);
    ImGui::TableSetColumnIndex(4);
    // A negative round trip means there is no figure to show. It gets a dash, as do empty seats
    // and the local player.
    if (occupied && !r.local && r.rtt_ms >= 0) {
      char ms[24];
      std::snprintf(ms, sizeof(ms), tr("%d ms"), r.rtt_ms);
      text_v_centred(top, ImGui::GetStyleColorVec4(ImGuiCol_Text), ms);
    } else {
      text_v_centred(top, vec(t.text_muted), "—");
    }
    ImGui::TableSetColumnIndex(5);
    kick_cell(m, t, net, s, table, r, occupied, seat, top);
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void draw_swap_dialog(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& s) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  // Name and seat are kept between frames because the dialog goes on drawing from them after the
  // frame in which the request was read.
  static char name[64];
  static int32_t seat = -1;
  bool pending = false;
  if (net->incoming_swap) {
    char asked[64] = {};
    int32_t from = -1;
    pending = net->incoming_swap(net->user, asked, sizeof(asked), &from) != 0;
    asked[sizeof(asked) - 1] = 0;
    // While the quiet period runs, a request is refused at once and no dialog opens, so the player
    // is not interrupted again.
    if (pending && lobby_decline_seconds_left() > 0) {
      if (net->answer_swap) net->answer_swap(net->user, 0);
      pending = false;
    } else if (pending) {
      // Both buffers hold 64 bytes and the terminator was forced above, so copying the whole
      // buffer leaves a valid string.
      std::memcpy(name, asked, sizeof(name));
      seat = from;
      // Checked first because this runs on every frame in which the request is pending; the popup
      // is opened once and then left alone.
      if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
    }
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text(tr("%s wants to swap seats with you."), name[0] ? shown(name).c_str() : tr("Another player"));
  // A seat of -1 means the engine gave none, and the line is left out. Otherwise the label depends
  // on the range: with first_spectator_seat 4, seat 1 reads P2 and seat 5 reads S2.
  if (seat >= 0) {
    if (s.spectator_places <= 0 || seat < s.first_spectator_seat)
      ImGui::TextColored(vec(t.text_muted), tr("They are in P%d; you would move there."), seat + 1);
    else
      ImGui::TextColored(vec(t.text_muted), tr("They are watching from S%d; you would move there and they would take your seat."),
                         seat - s.first_spectator_seat + 1);
  }
  if (ImGui::Button(tr("Swap"), ImVec2(120, 0))) {
    if (net->answer_swap) net->answer_swap(net->user, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Keep my seat"), ImVec2(140, 0))) {
    lobby_swap_keep_seat(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_rom_needed(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& s) {
  const char* id = "Game ROM needed";
  const bool open = ImGui::IsPopupOpen(id);
  // Forgets "Later" once the player is ready, so that the prompt can come back if their copy stops
  // being accepted.
  if (!s.local_not_ready && !open) s_rom_dismissed = false;
  // Stays closed while the file picker is up, so the prompt does not cover the very picker it
  // opened.
  if (s.local_not_ready && !s_rom_dismissed && !g_picker.open && !open) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The dialog closes itself as soon as a copy is accepted. EndPopup is still owed on this early
  // return because BeginPopupModal returned true.
  if (!s.local_not_ready) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  ImGui::Text(tr("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
              game(m), noun(m));
  // Explains why the prompt is still here after a pick: an image was adopted, but its verdict is
  // not verified.
  if (m->image_adopted && m->image_path[0] && m->verdict != kLauncherVerdictVerified)
    ImGui::TextColored(vec(t.warn), tr("%s is not a recognized copy of %s."), m->image_file_name, game(m));
  ImGui::PopTextWrapPos();
  char label[96];
  std::snprintf(label, sizeof(label), tr("Select %s…"), noun(m));
  if (ImGui::Button(label, ImVec2(180, 0))) lobby_pick_game_rom(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Later"), ImVec2(120, 0))) {
    s_rom_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_seats(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& s) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  const OstrelLauncherCCartridgeLibrary* lib = np_cartridge_library(m);
  // Without transfer pak mode the cartridge library sits above the seats; with it, draw_side shows
  // the library in a tab.
  if (lib && !lib->transfer_pak_mode) draw_cartridge_library(m, false);
  ImGui::TextColored(vec(t.accent2), "%s", tr("PLAYERS"));
  ImGui::SameLine(0, 0);
  ImGui::TextColored(vec(t.text_muted), tr("  %d / %d seated"), s.seated, s.seat_count);
  if (m->np_status[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.warn));
    ImGui::TextWrapped("%s", m->np_status);
    ImGui::PopStyleColor();
  }
  const SeatTable players = players_of(s);
  if (s.two_console) {
    ImGui::TextColored(vec(t.accent), "%s", tr("VIV-Evav lobby"));
    ImGui::SameLine(0, 0);
    ImGui::TextColored(vec(t.text_muted), "%s", tr(" — two linked consoles, 2 players each"));
    draw_lobby_seats(m, t, s, "lobby_players_a", "Console A — Players 1 & 2", players, 0, 1);
    // Rows 2 and 3, cut to the seats there are: three seats end at row 2. With two seats the last
    // row is 1, below the first, so only the header appears.
    draw_lobby_seats(m, t, s, "lobby_players_b", "Console B — Players 3 & 4", players, 2,
                     std::min(s.seat_count, 4) - 1);
    // With fewer than three seats the second console counts as empty without its rows being looked
    // at.
    const bool b_empty = s.seat_count < 3 || (!s.seat_occupied[2] && !s.seat_occupied[3]);
    if (b_empty) muted_wrapped(t, tr("Console B is empty — the match will start as a standard 2-player race."));
  } else {
    draw_lobby_seats(m, t, s, "lobby_players", s.spectator_places > 0 ? "Players" : nullptr, players, 0,
                     s.seat_count - 1);
  }
  if (psx(m) && s.seat_occupied[1] && card_in(net, s.seats[1])) {
    char line[192];
    std::snprintf(line, sizeof(line), tr("P2 (%s) brings their memory card — it is slot 2 for everyone this match."),
                  shown(s.seats[1].name).c_str());
    muted_wrapped(t, line);
  }
  if (s.spectator_places > 0) {
    draw_lobby_seats(m, t, s, "lobby_spectators", "Spectators", spectators_of(s), 0, s.spectator_places - 1);
    bool host_watching = false;
    if (np_lobby_host_record(s, &host_watching) && host_watching)
      muted_wrapped(t, tr(s.is_host ? "You are hosting from the spectator table: you keep save states and the host "
                                      "controls; your controller is not in the game."
                                    : "The host is spectating and still runs the match."));
  }
  bool host_watching = false;
  const OstrelLauncherCNetplayMember* host = np_lobby_host_record(s, &host_watching);
  // The BIOS note is drawn only while the host holds a player seat, as the session's choice is
  // read from the host's record.
  if (psx(m) && host && !host_watching) {
    bool all_dumps = true;
    // Empty seats are ignored, while a player who has not reported counts as lacking the dump.
    // With a host on SCPH1001 and one such player, the note turns into the OpenBIOS warning.
    for (int32_t i = 0; i < s.seat_count; ++i)
      if (s.seat_occupied[i] && (!s.seats[i].bios_reported || !s.seats[i].has_scph1001)) all_dumps = false;
    const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    std::string line;
    KvqColor colour = t.good;
    if (!host->bios_reported || host->uses_openbios) {
      line = "Host has selected OpenBIOS for this session.";
    } else if (all_dumps) {
      line = "All users agree on proprietary BIOS SCPH1001.bin for this session.";
    } else {
      line = "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.";
      colour = t.warn;
    }
    // The note is joined on before translation, so the text looked up is both sentences together;
    // changing either one changes the key.
    line += note;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextWrapped("%s", tr(line.c_str()));
    ImGui::PopStyleColor();
  }
  const int32_t swap = net->swap_state ? net->swap_state(net->user) : 0;
  // A refusal stays until the player presses OK. State 2 is cleared at once with no message, and
  // state 1 shows the waiting line for as long as the engine reports it.
  if (swap == -1) {
    ImGui::TextColored(vec(t.warn), "%s", tr("That player kept their seat."));
    ImGui::SameLine();
    if (ImGui::SmallButton(tr("OK##swapres")) && net->clear_swap_state) net->clear_swap_state(net->user);
  } else if (swap == 2) {
    if (net->clear_swap_state) net->clear_swap_state(net->user);
  } else if (swap == 1) {
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Waiting for the other player to accept the seat swap…"));
  }
  const double left = lobby_decline_seconds_left();
  // Adding one after truncation keeps the count from reading 0 while time remains: 29.4 shows as
  // 30 and 0.3 as 1.
  if (left > 0) ImGui::TextColored(vec(t.text_muted), tr("Declining seat requests for another %d s."), int(left) + 1);
  if (s.is_host && (net->move_member || net->kick))
    ImGui::TextColored(vec(t.text_muted), "%s",
                       tr(s.spectator_places > 0
                              ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                              : "Drag a row to move a player to another seat."));
}

void draw_side(LauncherModel* m, const LauncherTheme& t) {
  const OstrelLauncherCCartridgeLibrary* lib = np_cartridge_library(m);
  // Without transfer pak mode there is nothing to share the column with, so the chat fills it and
  // no tabs are drawn.
  if (!lib || !lib->transfer_pak_mode) {
    draw_lobby_chat(m, &t, false);
    return;
  }
  const bool unread = np_lobby_chat_unread(m);
  const char* labels[2] = {tr("Cartridges"), tr("Chat")};
  const bool marks[2] = {false, unread};
  const int32_t chosen = ovu_tab_rows("lobby_side_tabs", 2, m->np_side_tab, labels, marks,
                                      ImGui::GetContentRegionAvail().x, dash_tabs_look(&t), 2, 0, nullptr, nullptr);
  // Anything other than the chat tab is stored as the cartridge tab, so a stray value cannot
  // persist in the model.
  m->np_side_tab = chosen == kNetplaySideChat ? kNetplaySideChat : kNetplaySideCartridges;
  if (m->np_side_tab == kNetplaySideChat)
    draw_lobby_chat(m, &t, true);
  else
    draw_cartridge_library(m, true);
}

// Pushes four colours and leaves them on the stack; the caller must pop exactly four after its
// button.
void red_button_style() {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
}

}  // namespace

// Zero means that no quiet period is running; it never goes negative, so callers can compare with
// zero.
double lobby_decline_seconds_left() { return std::max(s_decline_until - now_seconds(), 0.0); }

// Refuses the open request and starts 30 seconds in which draw_swap_dialog refuses further ones by
// itself. The period starts even if the engine has no answer callback.
void lobby_swap_keep_seat(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (net && net->answer_swap) net->answer_swap(net->user, 0);
  s_decline_until = now_seconds() + 30;
}

void lobby_room_reset() {
  s_decline_until = 0;
  s_rom_dismissed = false;
}

// Acts on a row dropped on another, with both given as global seats. A host normally moves members
// outright; otherwise a player can only ask for their own move, as a swap if the target is taken
// or as a seat request if it is free. The engine calls return non-zero on failure.
void lobby_seat_drop(LauncherModel* m, const LobbySnapshot& s, int32_t from, int32_t to) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || from == to) return;
  bool from_spec = false, to_spec = false, from_occupied = false, to_occupied = false;
  int32_t from_row = 0, to_row = 0;
  const OstrelLauncherCNetplayMember* dragged = at_seat(s, from, &from_spec, &from_row, &from_occupied);
  const OstrelLauncherCNetplayMember* target = at_seat(s, to, &to_spec, &to_row, &to_occupied);
  // The target may be empty but must exist; the dragged seat must exist and be occupied. The
  // snapshot may be newer than the start of the drag, so its player can have left meanwhile.
  if (!dragged || !from_occupied || !target) return;
  const bool local = dragged->local != 0;
  const bool spectator_move = from_spec || to_spec;
  const bool allowed = host_may_spectate(net);
  const char* to_prefix = to_spec ? "S" : "P";
  char text[160];
  // The exception is a host dragging themselves into or out of the spectators in a room that does
  // not let the host spectate. That case falls through to the request path: S1 to P2 becomes a
  // seat request, while P1 to S1 is stopped with a message.
  if (s.is_host && net->move_member && !(local && dragged->host && spectator_move && !allowed)) {
    if (net->move_member(net->user, from, to) != 0) {
      std::snprintf(text, sizeof(text), tr("Could not move %s to %s%d."), dragged->name, to_prefix, to_row + 1);
      status(m, text);
    }
    // Returns after a successful move too; otherwise a host moving their own row would also send a
    // request below.
    return;
  }
  if (!local) return;
  if (spectator_move) {
    // The host can end up among the spectators in two ways: by moving there, or by a swap. A guest
    // at S1 dropping onto a host at P1 would send the host to S1, so both are checked.
    const bool host_into_spectators = (s.is_host && to_spec) || (!s.is_host && from_spec && to_occupied && target->host);
    if (host_into_spectators && !allowed) {
      status(m, tr("This room cannot run the match with the host in the spectator table."));
      return;
    }
  }
  // A taken seat needs its occupant's consent, so it goes through a swap request and never through
  // request_seat.
  if (to_occupied) {
    if (!net->request_swap) {
      std::snprintf(text, sizeof(text), tr("%s%d is taken."), to_prefix, to_row + 1);
      status(m, text);
    } else if (net->request_swap(net->user, to) != 0) {
      std::snprintf(text, sizeof(text), tr("Could not ask %s to swap seats."), target->name);
      status(m, text);
    }
    return;
  }
  // A missing callback is reported just like a refusal, so the drop does not fail in silence.
  if (!net->request_seat || net->request_seat(net->user, to) != 0) {
    std::snprintf(text, sizeof(text), tr("Could not move to %s%d (seat refused by the host)."), to_prefix, to_row + 1);
    status(m, text);
  }
}

// Reached from draw_lobby when the engine says a match is starting, and from np_lobby_start when a
// launch is already waiting. np_lobby_take_launch does the work; the rest is a debug trace of the
// block it filled.
void np_try_launch(LauncherModel* m) {
  OstrelLauncherCNetplayLaunch block{};
  if (np_lobby_take_launch(m, &block) != kNpLaunchTaken) return;
  if (launcher_debug_active())
    std::fprintf(stderr, "[dbg] netplay-launch delay=%d slot=%d enabled=%d\n", block.input_delay, block.local_slot,
                 block.valid);
}

bool np_lobby_start(LauncherModel* m) {
  // If a launch is already waiting, it is tried at once instead of on the next frame. The result
  // only says whether the start was refused, not whether the launch was taken.
  const NpStartResult r = np_lobby_begin_match(m);
  if (r == kNpStartLaunchWaiting) np_try_launch(m);
  return r != kNpStartRefused;
}

void lobby_pick_game_rom(LauncherModel* m) {
  PickRequest request;
  char title[96];
  std::snprintf(title, sizeof(title), tr("Select %s"), noun(m));
  request.title = title;
  // The host's own patterns replace the profile's; the two lists are not merged. Null entries are
  // skipped.
  if (m->host.image_patterns && m->host.image_pattern_count > 0) {
    for (int32_t i = 0; i < m->host.image_pattern_count; ++i)
      if (m->host.image_patterns[i]) request.patterns.push_back(m->host.image_patterns[i]);
  } else if (m->profile) {
    for (int32_t i = 0; i < m->profile->media_pattern_count; ++i) request.patterns.push_back(m->profile->media_patterns[i]);
  }
  if (m->host.image_file_description) request.filter_description = m->host.image_file_description;
  else if (m->profile && m->profile->media_file_description) request.filter_description = m->profile->media_file_description;
  // The callback keeps the bare model pointer, so the model must outlive the picker. An empty or
  // null path leaves the current image as it was.
  request.on_pick = [m](const char* path) {
    if (path && *path) launcher_model_set_rom(m, path);
  };
  ui_pick(m, std::move(request));
}

void draw_lobby(LauncherModel* m, const LauncherTheme* theme) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = th(theme);
  np_draw_display_combo(m);
  // Runs before anything else reads the engine, so that errors, launch state and the snapshot all
  // reflect this frame's network traffic.
  if (net->pump) net->pump(net->user);
  np_ingest_last_error(m);
  if (psx(m) && net->offer_memory_card)
    net->offer_memory_card(net->user, launcher_model_slot1_card_usable(m) ? 1 : 0, -1);
  // Told afresh each frame, since the image or the cartridges may have changed. No library, or one
  // without a ready callback, does not hold the launch back.
  if (net->set_can_launch) {
    const OstrelLauncherCCartridgeLibrary* lib = m->host.cartridge_library;
    const bool cartridges = !lib || !lib->ready || lib->ready(lib->user) != 0;
    net->set_can_launch(net->user, launcher_model_can_launch(m) && cartridges ? 1 : 0);
  }
  if (net->match_starting && net->match_starting(net->user)) np_try_launch(m);
  // Checked only after the pump, which may have ended the lobby. Returning here keeps the rest
  // from drawing seats for a room that is gone.
  if (!in_lobby(m)) {
    ImGui::TextColored(vec(t.text_muted), "%s", tr("Leaving lobby…"));
    return;
  }
  LobbySnapshot s;
  np_lobby_snapshot(m, &s);
  const float width = ImGui::GetContentRegionAvail().x;
  // The side column takes 380 plus a gap of 20, so at the 920 limit the seats still get 520. Below
  // that the two are stacked.
  const bool wide = width >= 920;
  const OstrelLauncherCCartridgeLibrary* lib = np_cartridge_library(m);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (wide) {
    ImGui::BeginChild("lobby_seats", ImVec2(width - 400, 0), false);
    draw_seats(m, t, s);
    ImGui::EndChild();
    ImGui::SameLine(0, 20);
    ImGui::BeginChild("lobby_side", ImVec2(380, 0), false);
    draw_side(m, t);
    ImGui::EndChild();
  } else {
    // The end call is made whether or not the child is drawn; only the contents are conditional.
    if (begin_fitted_child("lobby_seats", 0)) draw_seats(m, t, s);
    end_fitted_child();
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::BeginChild("lobby_side", ImVec2(0, lib && lib->transfer_pak_mode ? 520.0f : 320.0f), false);
    draw_side(m, t);
    ImGui::EndChild();
  }
  // The transparent background is meant for the two columns only, so it is popped before the
  // windows and dialogs below are drawn.
  ImGui::PopStyleColor();
  draw_lobby_settings_window(m, &t);
  draw_lobby_mods_window(m, &t);
  draw_swap_dialog(m, t, s);
  draw_rom_needed(m, t, s);
  // Waits until the game image is settled and the mods window is closed, so that the prompts do
  // not pile up.
  if (!m->np_dialogs.lobby_mods && !s.local_not_ready) draw_mod_files_needed(m, &t);
}

void draw_lobby_footer(LauncherModel* m, const LauncherTheme* theme, ImVec2 origin, float width) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  const LauncherTheme& t = th(theme);
  LobbySnapshot s;
  np_lobby_snapshot(m, &s);
  const float F = origin.x, Y = origin.y, W = width;
  ImGui::SetCursorScreenPos(ImVec2(F, Y));
  red_button_style();
  const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(150, 46));
  // Popped before the click is acted on, because the leave branch returns early and would
  // otherwise leave the four colours on ImGui's stack.
  ImGui::PopStyleColor(4);
  // Clears the room's state in the model before telling the engine, including the LAN flag that
  // in_lobby falls back on and the open settings and mods windows. The return keeps the rest of
  // the footer from drawing after the room was left.
  if (leave) {
    s_rom_dismissed = false;
    m->np_lan_lobby = 0;
    m->np_dialogs.lobby_settings = m->np_dialogs.lobby_mods = 0;
    m->np_room_size = 0;
    if (net->leave_lobby) net->leave_lobby(net->user);
    launcher_model_set_view(m, kLauncherViewNetplay);
    m->np_list_requested = 0;
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(F + 160, Y));
  if (ImGui::Button(tr(s.is_host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
    // Drops what the settings window remembered before it is opened again.
    np_lobby_settings_forget();
    m->np_dialogs.lobby_settings = 1;
  }
  tooltip_while_hovered(tr(s.is_host ? "Room address, match settings, and the mod plan"
                                     : "Room address and the settings the host chose"));
  if (m->host.mod_provider) {
    ImGui::SetCursorScreenPos(ImVec2(F + 300, Y));
    if (ImGui::Button(tr(s.is_host ? "Mods" : "View Mods"), ImVec2(130, 46))) m->np_dialogs.lobby_mods = 1;
    tooltip_while_hovered(tr(s.is_host ? "Pick the mods everyone in this lobby will run"
                                       : "See the mods the host has enabled for this lobby"));
  }
  // The right-hand control is 210 wide and is placed from the footer's right edge, independent of
  // whether the mods button is there.
  ImGui::SetCursorScreenPos(ImVec2(F + W - 210, Y));
  if (!s.is_host) {
    // For a guest without an accepted copy, this button offers the same picker as the dialog, so
    // "Later" does not leave them stuck.
    if (s.local_not_ready) {
      char label[96];
      std::snprintf(label, sizeof(label), tr("Select %s…"), noun(m));
      if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, false)) lobby_pick_game_rom(m);
      tooltip_while_hovered(tr("The match cannot start until you select your copy of the game."));
    } else {
      const char* wait = tr("Waiting for the host to start…");
      // Plain text has no 46-high frame, so it is centred by hand to line up with the buttons.
      ImGui::SetCursorScreenPos(ImVec2(F + W - 210, Y + (46 - ImGui::GetTextLineHeight()) / 2));
      ImGui::TextColored(vec(t.text_muted), "%s", wait);
    }
    return;
  }
  // Null means that the match can start. Otherwise it is the reason, which both disables PLAY and
  // becomes its tooltip.
  const char* blocker = np_lobby_play_blocker(s);
  if (neon_cta("##lobby_play", tr("PLAY"), ImVec2(210, 46), blocker == nullptr, true)) np_lobby_start(m);
  if (blocker) tooltip_while_hovered(tr(blocker));
}
