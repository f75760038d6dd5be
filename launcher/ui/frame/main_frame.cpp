/*
 * Draws the launcher's whole window each frame: header, scrolling body, footer, then the dialogs.
 * The model's view number picks the body and also decides which header and footer buttons appear;
 * a button changes that number or calls a model operation, and the next frame shows the result.
 * The Play button's state, label and tooltip come from three functions that read the same model
 * conditions, so a change to one condition usually concerns the others. Positions are computed by
 * hand from the space at the cursor, so the parts must be drawn in this order.
 */
#include "launcher/ui/frame/main_frame.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/capture.h"
#include "launcher/model/content/custom_content.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/image/rom_identify.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/mod_preparation.h"
#include "launcher/model/options/display_options.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/frame/confirm_modals.h"
#include "launcher/ui/frame/dashboard_views.h"
#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/pages/content/custom_content.h"
#include "launcher/ui/pages/game/setup_wizard.h"
#include "launcher/ui/pages/mods/mods_page.h"
#include "launcher/ui/pages/netplay/lobby_pages.h"
#include "launcher/ui/pages/netplay/lobby_room.h"
#include "launcher/ui/pages/netplay/netplay_dialogs.h"
#include "launcher/ui/pages/settings/shortcut_bindings.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

// Height of the scrolling body, written just before Home is drawn; inside a fitted column the
// window height would be the column's own.
float g_game_visible_h = 0;
// A request to bring the disc note into view, used up by draw_body once the view has been drawn.
bool g_disc_note_reveal = false;
// Screen coordinates of the note, since draw_body compares them with the body window's screen
// position.
float g_disc_note_top = 0, g_disc_note_bottom = 0;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Prefers the theme passed in, then the global one, then a default built once on the first call,
// so the code below can use a reference without null checks.
const LauncherTheme& theme_of(const LauncherTheme* theme) {
  static LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  return theme ? *theme : g_th ? *g_th : fallback;
}
// The factor scales the colour's own alpha instead of replacing it, so a theme colour that is
// already translucent stays so.
ImVec4 vec(const KvqColor& c, float alpha = 1) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
ImU32 packed(const KvqColor& c, float alpha = 1) { return ImGui::ColorConvertFloat4ToU32(vec(c, alpha)); }

bool is_ps2(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "ps2") == 0; }
bool netplay_enabled(const LauncherModel* m) { return m->host.netplay_offered && m->host.netplay; }
bool names_title(const LauncherModel* m) { return m->host.system_media_title && *m->host.system_media_title; }
// The key requirement counts only for a host that names a system media title.
bool title_needs_key(const LauncherModel* m) { return names_title(m) && m->host.system_key_required; }
const char* media_noun(const LauncherModel* m) {
  return m->host.media_noun && *m->host.media_noun ? m->host.media_noun : "ROM";
}
// The image is read and known for what it is (verified, or the host states
// nothing to check it against, or a revision it names).
bool rom_identified(const LauncherModel* m) {
  return m->image_adopted && m->image_path[0] &&
         (m->verdict == kLauncherVerdictVerified || m->verdict == kLauncherVerdictNotVerified ||
          m->verdict == kLauncherVerdictWrongDump);
}
// Only consoles that check discs have a disc id; "--" while there is none.
bool disc_id_missing(const LauncherModel* m) {
  return m->profile && m->profile->verifies_discs && !m->disc_info.serial[0];
}
bool offers_generate(const LauncherModel* m) { return m->host.prepare_generate || m->host.rebuild_game; }

// The tooltip is added after EndDisabled and only while the button is disabled. The result goes
// through a pointer and is false for a disabled button.
void nav_button_disabled_tip(const char* label, ImVec2 size, bool enabled, const char* tip, bool* pressed) {
  if (!enabled) ImGui::BeginDisabled();
  *pressed = ImGui::Button(tr(label), size) && enabled;
  if (!enabled) ImGui::EndDisabled();
  if (!enabled && tip) tooltip_while_hovered(tr(tip));
}

// The drawn mark of the "ps2" profile: three blocks with a top and a side.
void draw_ps2_mark(ImVec2 box) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float heights[3] = {20, 30, 24};
  // The middle block shows the geometry: 30 high on a bottom at 34, its front starts 4 below the
  // box's top and its slanted top face uses up those 4.
  const float bottom = box.y + 34;
  for (int i = 0; i < 3; ++i) {
    const float x = box.x + 12.0f * float(i) + 2, top = bottom - heights[i];
    dl->AddRectFilled(ImVec2(x, top), ImVec2(x + 8, bottom), IM_COL32(0x2A, 0x6F, 0xE6, 255));
    dl->AddQuadFilled(ImVec2(x, top), ImVec2(x + 4, top - 4), ImVec2(x + 12, top - 4), ImVec2(x + 8, top),
                      IM_COL32(0x66, 0xB1, 0xFF, 255));
    dl->AddQuadFilled(ImVec2(x + 8, top), ImVec2(x + 12, top - 4), ImVec2(x + 12, bottom - 4), ImVec2(x + 8, bottom),
                      IM_COL32(0x14, 0x3C, 0x8B, 255));
  }
  // Shapes on the draw list do not move the cursor, so the space they cover is reserved here for
  // the title to follow.
  ImGui::Dummy(ImVec2(44, 34));
}

// Draws the mark or picture left of the title. y0 is the header's top, L a text line, S the item
// spacing and H the estimated height of the title group the picture is centred on.
void draw_brand(const LauncherModel* m, float y0, float L, float S, float H) {
  const float left = ImGui::GetCursorPosX();
  if (is_ps2(m)) {
    ImGui::SetCursorPosY(y0 + (L + 1.55f * L + S - 34) / 2);
    draw_ps2_mark(ImGui::GetCursorScreenPos());
  } else if (g_brand.name && g_brand.width > 0) {
    const bool named = m->profile && m->profile->brand_image && *m->profile->brand_image;
    ImVec2 box(44, 33);
    // A picture named by the profile may be wider than the default box: at 32 high, 512 x 128
    // becomes 128 wide, while 640 x 128 would need 160 and is cut to 130. The common scale below
    // then keeps the proportions, so the latter is drawn 130 x 26.
    if (named && g_brand.height > 0) box = ImVec2(std::min(float(g_brand.width) * 32 / float(g_brand.height), 130.0f), 32);
    if (g_brand.height > 0) {
      const float scale = std::min(box.x / float(g_brand.width), box.y / float(g_brand.height));
      const ImVec2 fitted(float(g_brand.width) * scale, float(g_brand.height) * scale);
      ImGui::SetCursorPosY(y0 + (H - fitted.y) / 2);
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_brand.name)), fitted);
    } else {
      ImGui::SetCursorPosY(y0);
      ImGui::Dummy(box);
    }
  } else {
    // With no mark there is no SameLine either, and the title starts at the left edge.
    return;
  }
  ImGui::SameLine(0, 12);
  // The picture was moved down to be centred, so the title is put back to the header's top.
  ImGui::SetCursorPosY(y0);
  (void)left;
}

// The left group: name, wordmark or subtitle, version. Its bottom (local y).
float draw_title_group(const LauncherModel* m, const LauncherTheme& t) {
  ImGui::BeginGroup();
  // The scale belongs to the window and not to the text, so it must return to 1 before anything
  // else is drawn or measured.
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->host.game_name ? m->host.game_name : "(null)");
  ImGui::SetWindowFontScale(1.0f);
  if (g_wordmark.name && g_wordmark.width > 0) {
    ImGui::Dummy(ImVec2(0, 2));
    if (g_wordmark.height > 0) {
      // Fits the picture into 240 x 20 with its proportions kept: 480 x 80 takes the smaller of
      // 0.5 and 0.25 and becomes 120 x 20.
      const float scale = std::min(240.0f / float(g_wordmark.width), 20.0f / float(g_wordmark.height));
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(g_wordmark.name)),
                   ImVec2(float(g_wordmark.width) * scale, float(g_wordmark.height) * scale));
    } else {
      ImGui::Dummy(ImVec2(240, 20));
    }
  } else if (m->host.game_subtitle && *m->host.game_subtitle) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
    ImGui::TextUnformatted(m->host.game_subtitle);
    ImGui::PopStyleColor();
  }
  const char* version = ostrel_launcher_get_game_version();
  if (version && *version) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
    // Zero wraps at the window's right edge, which keeps a long version text inside the window.
    ImGui::PushTextWrapPos(0);
    ImGui::Text(tr("Version %s"), version);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  // The group's bottom edge is a screen position; taking off the window's position and adding the
  // scroll gives the cursor coordinate that draw_header needs.
  return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
}

// Places the optional buttons from left to right so that the row ends at R. The count below and
// the place calls further down must agree on which buttons exist and how wide they are.
void draw_nav_row(LauncherModel* m, float R, float y) {
  const bool mods = m->host.mod_provider != nullptr;
  const bool content = launcher_model_custom_content_available(m);
  const bool assist = m->host.assist_tools_offered != 0;
  const bool credits = m->host.credits_text && *m->host.credits_text;
  const int n = 1 + mods + content + assist + credits;
  // Every button counts 110 plus a gap of 6 between neighbours, and the Custom Content button 45
  // more for its 155. Settings, Mods and Credits take 3 * 110 + 2 * 6 = 342, so with R at 1200 the
  // row starts at 858.
  float x = R - (content ? 45.0f : 0.0f) - (float(n - 1) * 6 + float(n) * 110);
  // Puts the cursor at the next slot and moves x past it, so it must be called once before each
  // button with that button's width.
  auto place = [&](float width) {
    ImGui::SetCursorPos(ImVec2(x, y));
    x += width + 6;
  };
  const ImVec2 size(110, 34);
  place(110);
  if (ImGui::Button(tr("Settings"), size)) launcher_model_set_view(m, kLauncherViewSettings);
  if (mods) {
    place(110);
    bool pressed = false;
    nav_button_disabled_tip("Mods", size, launcher_model_can_open_mods(m), "Please select a valid game disc first.",
                            &pressed);
    if (pressed) launcher_model_set_view(m, kLauncherViewMods);
  }
  if (content) {
    place(155);
    if (ImGui::Button(tr("Custom Content"), ImVec2(155, 34))) launcher_model_set_view(m, kLauncherViewCustomContent);
  }
  if (assist) {
    place(110);
    if (ImGui::Button(tr("Assist Tools"), size)) launcher_model_set_view(m, kLauncherViewAssistTools);
  }
  if (credits) {
    place(110);
    if (ImGui::Button(tr("Credits"), size)) launcher_model_set_view(m, kLauncherViewCredits);
  }
}

void draw_header(LauncherModel* m, const LauncherTheme& t) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float y0 = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  const float L = ImGui::GetTextLineHeight(), S = st.ItemSpacing.y;
  const char* version = ostrel_launcher_get_game_version();
  // Estimates the title group's height before it is drawn, because the mark comes first and is
  // centred on it. With a line of 20 and a spacing of 8 that is 59, or 87 with a version line.
  const float H = L + (1.55f * L + S) + (version && *version ? S + L : 0);
  draw_brand(m, y0, L, S, H);
  const float group_bottom = draw_title_group(m, t);

  const float R = ImGui::GetWindowContentRegionMax().x;
  const float y = y0 + 6;
  // A copy, because a press in the navigation row changes the model's view. The tests below then
  // still see the old view, and no Back button appears over the row in the same frame.
  const int32_t v = m->view;
  if (v == kLauncherViewDashboard) draw_nav_row(m, R, y);
  // The lobby gets no Back button here. From the sign-in and netplay pages Back leads to the
  // netplay mode page, from the others to the dashboard.
  if (v != kLauncherViewDashboard && v != kLauncherViewLobby) {
    ImGui::SetCursorPos(ImVec2(R - 110, y));
    if (ImGui::Button(tr("< Back"), ImVec2(110, 34)))
      launcher_model_set_view(m, v == kLauncherViewSignIn || v == kLauncherViewNetplay ? kLauncherViewNetplayMode
                                                                                        : kLauncherViewDashboard);
  }
  if (netplay_enabled(m)) draw_netplay_header(m, &t, R, y);

  // The rule: a band fading out to the right, a soft glow under its left half.
  ImGui::SetCursorPos(ImVec2(left, group_bottom + S));
  ImGui::Dummy(ImVec2(0, 8));
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Three overlapping rounded bands, grown by 6, 4 and 2, each fainter the wider it is, add up to
  // a glow that strengthens towards the line.
  for (int k = 1; k <= 3; ++k) {
    const float grow = float(8 - 2 * k);
    dl->AddRectFilled(ImVec2(a.x - grow, a.y - grow), ImVec2(a.x + width / 2 + grow, a.y + 2 + grow),
                      packed(t.accent2, 0.05f * float(k) / 3), grow);
  }
  const ImU32 from = packed(t.accent2, 0.9f), to = packed(t.accent2, 0.15f);
  // The four colours go clockwise from the upper left corner, so the same colour at both ends of
  // the list makes the fade run purely sideways.
  dl->AddRectFilledMultiColor(a, ImVec2(a.x + width, a.y + 2), from, to, to, from);
  // Reserves the height of the band just painted and a margin under it, so the body starts below.
  ImGui::Dummy(ImVec2(width, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

void draw_assist_tools(LauncherModel* m, const LauncherTheme& t) {
  if (begin_fitted_child("assist_tools_page", 0)) {
    eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
    // ImGui edits a bool while the setting is an integer, so the value is copied out and written
    // back only on a change.
    bool on = m->settings.assist_tools_enabled != 0;
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &on)) m->settings.assist_tools_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text_muted));
    ImGui::PushTextWrapPos(0);
    // The host's own note wins over the general text, and whichever is chosen goes through the
    // translation.
    const char* note = m->host.assist_note && *m->host.assist_note
                           ? m->host.assist_note
                           : "This optional host mode enables game-specific convenience features. The game window "
                             "should disclose when it is active.";
    ImGui::TextUnformatted(tr(note));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    const int32_t lo = m->host.fast_forward_min, hi = m->host.fast_forward_max;
    // The slider needs a real range as well as a low enough preset. The strict comparison also
    // meets the precondition of std::clamp below, which needs ordered bounds.
    if (m->host.fast_forward_preset < 2 && lo < hi) {
      ImGui::Dummy(ImVec2(0, 8));
      ImGui::TextColored(vec(t.accent2), "%s", tr("FAST-FORWARD SPEED"));
      ImGui::TextColored(vec(t.text_muted), "%s", tr("Target emulation speed while Fast-forward is held or latched."));
      ImGui::SetNextItemWidth(360);
      // Only the displayed copy is clamped: a stored 12 in a range of 2 to 8 shows as 8, but the
      // setting keeps 12 until the slider is moved.
      int speed = std::clamp(m->settings.fast_forward_speed, lo, hi);
      if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, lo, hi, "%dx", ImGuiSliderFlags_AlwaysClamp))
        m->settings.fast_forward_speed = speed;
    }
    if (assist_actions_offered(m)) {
      ImGui::Dummy(ImVec2(0, 8));
      draw_assist_binding_editor(m, t, "assist_binds");
    }
  }
  end_fitted_child();
}

void draw_credits(const LauncherModel* m, const LauncherTheme& t) {
  if (begin_fitted_child("credits_page", 0)) {
    eyebrow_tracked(tr("CREDITS"));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(t.text));
    ImGui::PushTextWrapPos(0);
    // The host's credits are shown word for word; only the substitute sentence is translated.
    ImGui::TextUnformatted(m->host.credits_text && *m->host.credits_text
                               ? m->host.credits_text
                               : tr("Credits have not been supplied for this title."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  end_fitted_child();
}

// Passes on both the caller's theme, which may be null, and the resolved one, because the pages
// differ in which they take.
void draw_view(LauncherModel* m, const LauncherTheme* theme, const LauncherTheme& t, int32_t width) {
  switch (m->view) {
    case kLauncherViewDashboard:
      // Runs inside the body child, so this is the visible height of the scrolling area and not of
      // the whole window.
      g_game_visible_h = ImGui::GetWindowHeight();
      draw_home_view(m, theme, width);
      break;
    case kLauncherViewSettings: draw_settings_view(m, theme); break;
    case kLauncherViewController: draw_controller_view(m, theme); break;
    case kLauncherViewAssistTools: draw_assist_tools(m, t); break;
    case kLauncherViewCredits: draw_credits(m, t); break;
    case kLauncherViewMods: draw_mods_view(m, theme ? theme : &t); break;
    case kLauncherViewCustomContent: draw_custom_content(m, t); break;
    case kLauncherViewNetplay: draw_lobby_browser(m, theme); break;
    case kLauncherViewNetplayMode: draw_netplay_mode(m, theme); break;
    case kLauncherViewSignIn: draw_sign_in(m, theme); break;
    case kLauncherViewLobby: draw_lobby(m, &t); break;
    // Ids above 10 draw an empty body.
    default: break;
  }
}

void draw_body(LauncherModel* m, const LauncherTheme* theme, const LauncherTheme& t, int32_t width) {
  // Leaves 92 for the footer: with 700 available the body gets 608. The lower limit of 80 keeps it
  // usable in a very low window, at the cost of pushing the footer down.
  const float height = std::max(ImGui::GetContentRegionAvail().y - 92, 80.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool open = ImGui::BeginChild("body", ImVec2(0, height), false);
  ImGui::PopStyleColor();
  if (open) {
    draw_view(m, theme, t, width);
    // Checked after the view is drawn, so a request raised during that drawing works in the same
    // frame. It is cleared even when no scrolling turns out to be needed, which makes it act once
    // and leaves the user free to scroll away.
    if (g_disc_note_reveal) {
      g_disc_note_reveal = false;
      const ImGuiWindow* w = ImGui::GetCurrentWindow();
      // Gives the distance to scroll, with a margin of 10 around the note; zero leaves the
      // position alone.
      const float d = launcher_model_scroll_into_view(g_disc_note_top, g_disc_note_bottom, w->Pos.y, w->Size.y, 10);
      if (d != 0) ImGui::SetScrollY(ImGui::GetScrollY() + d);
    }
  }
  ImGui::EndChild();
}

void play_tooltip_wrapped(const char* headline, const char* detail) {
  ImGui::BeginTooltip();
  // The limit is a multiple of the font size, so a long detail text wraps at about the same number
  // of characters at every display scale.
  ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
  ImGui::TextUnformatted(headline);
  ImGui::TextUnformatted(detail);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Declared ahead for the footer's tooltip; the definition follows in the same unnamed namespace
// further down.
const char* play_blocker(const LauncherModel* m, bool* detail);

// Moves keyboard focus onto the control just drawn.
void focus_last_item() {
  ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  // ImGui hides the focus frame after mouse use; without this line the focus would move unseen.
  ImGui::GetCurrentContext()->NavDisableHighlight = false;
}

// Works in screen coordinates from the cursor's position, with F as the left edge, W as the width
// and Y as the top of the button row. The buttons are placed from the right edge inwards.
void draw_footer(LauncherModel* m, const LauncherTheme& t) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float F = origin.x, W = ImGui::GetContentRegionAvail().x, T = origin.y;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 from = packed(t.border, 0.2f), to = packed(t.accent2, 0.7f);
  dl->AddRectFilledMultiColor(ImVec2(F, T), ImVec2(F + W, T + 1.5f), from, to, to, from);
  const float Y = T + 1.5f + 22.25f;
  const int32_t v = m->view;

  if (v == kLauncherViewSettings && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorScreenPos(ImVec2(F, Y + 6));
    if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  }
  if (v == kLauncherViewDashboard && !is_ps2(m)) {
    const OstrelLauncherCHostControls* hc = launcher_host_controls();
    // A host without a controls record still gets the checkbox. Record replay sits in the same
    // block, so hiding the one hides the other.
    if (!(hc && hc->hide_skip_launcher)) {
      ImGui::SetCursorScreenPos(ImVec2(F, Y + (46 - ImGui::GetFrameHeight()) / 2));
      // The checkbox edits a local copy and a click only files a request, so the box goes back to
      // the stored setting in the next frame until the model has changed it.
      bool skip = m->settings.skip_launcher != 0;
      if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
      if (launcher_model_record_replay_available(m)) {
        ImGui::SameLine(0, 18);
        bool record = m->settings.record_replay != 0;
        if (ImGui::Checkbox(tr("Record replay"), &record)) launcher_model_toggle_record_replay(m);
        const char* tip = launcher_model_record_replay_tooltip(m);
        tooltip_after_delay(tr(tip ? tip : "Record this session's inputs to a replay file."));
      }
    }
  }
  // These two views draw their own footers and return, so neither the Play button nor the focus
  // shortcut below applies to them.
  if (v == kLauncherViewNetplay) return draw_lobby_browser_footer(m, &t, F, W, Y);
  if (v == kLauncherViewLobby) return draw_lobby_footer(m, &t, ImVec2(F, Y), W);

  const ImGuiIO& io = ImGui::GetIO();
  // Backspace, Start or B jumps to the footer's buttons, but not while text is being typed, a
  // control is being held or a popup is open, where those inputs belong to something else.
  bool focus_next = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                    !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                    (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false) ||
                     widgets_pad_pressed(SDL_CONTROLLER_BUTTON_START) || widgets_pad_pressed(SDL_CONTROLLER_BUTTON_B));

  const bool in_game = m->host.in_game != 0;
  // The range test relies on the dashboard, settings and controller views having consecutive
  // numbers. During a game the same place holds the quit button in every view that gets this far.
  if (in_game || (netplay_enabled(m) && v >= kLauncherViewDashboard && v <= kLauncherViewController)) {
    // Counts back from the right edge: 210 for Play, a gap of 12 and this button's 170. In a
    // footer 1200 wide it covers 808 to 978, and Play starts at 990.
    ImGui::SetCursorScreenPos(ImVec2(F + W - 210 - 170 - 12, Y));
    if (ImGui::Button(tr(in_game ? "QUIT GAME" : "NETPLAY"), ImVec2(170, 46))) {
      if (in_game)
        m->exit_action = kLauncherExitQuit;
      else
        launcher_model_set_view(m, kLauncherViewNetplayMode);
    }
    if (focus_next) focus_last_item();
    // The shortcut goes to the first button drawn, so Play receives the focus only when this one
    // is absent.
    focus_next = false;
  }
  // The mode page keeps the button above but has no Play button.
  if (v == kLauncherViewNetplayMode) return;
  ImGui::SetCursorScreenPos(ImVec2(F + W - 210, Y));
  // Taken once before the button, so the tooltip test below uses the same answer even if the press
  // starts a launch.
  const bool enabled = main_frame_play_enabled(m);
  if (neon_cta("##play", tr(main_frame_play_label(m)), ImVec2(210, 46), enabled, true)) press_play(m);
  ImGui::SetItemDefaultFocus();
  if (focus_next) focus_last_item();
  // A disabled item normally reports no hover, hence the flag. Once a launch is announced the
  // label already says so and no reason is given.
  if (!enabled && !launcher_model_launch_announced(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    bool detail = false;
    const char* why = play_blocker(m, &detail);
    if (detail)
      play_tooltip_wrapped(why, m->identification_note);
    else if (why)
      ImGui::SetTooltip("%s", tr(why));
    // The disabled button still leads somewhere: where the host can generate the game, a click on
    // it opens the setup wizard.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && offers_generate(m)) m->setup_open = 1;
  }
}

void draw_modals(LauncherModel* m, const LauncherTheme* theme) {
  // While the launch job runs no dialog is drawn at all, so none can be answered during it. Their
  // flags in the model are left untouched.
  if (s_launch_commit && s_launch_commit->is_running()) return;
  draw_custom_content_import_modal(m, theme);
  draw_setup_wizard_modal(m, theme);
  draw_bios_switch_modal(m, theme);
  draw_bios_play_modal(m, theme);
  draw_pgo_modal(m, theme);
  draw_fmv_timing_modal(m, theme);
  draw_builtin_picker_modal(m, theme);
  draw_skip_launcher_modal(m, theme);
  draw_netplay_dialogs(m, theme);
  draw_moderation_modal(m, theme);
  draw_report_message_dialog(m, theme);
  draw_restore_defaults_modal(m, theme);
  draw_save_import_modal(m, theme);
}

}  // namespace

// Returns untranslated text, which the footer translates. An announced launch outranks a running
// game, and that outranks the wording for a named system title.
const char* main_frame_play_label(const LauncherModel* m) {
  if (!m) return "PLAY";
  if (launcher_model_launch_announced(m)) return "Launching...";
  if (m->host.in_game) return "RESUME";
  if (names_title(m)) return title_needs_key(m) ? "PLAY" : "LAUNCH";
  return "PLAY";
}

// A launch held up by the BIOS still counts as enabled, so the button stays pressable and
// play_blocker gives no reason for it. Every other condition must hold together.
bool main_frame_play_enabled(const LauncherModel* m) {
  return m && (launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m)) &&
         launcher_model_rom_sources_ready(m) && launcher_model_system_files_ready(m) &&
         !launcher_model_launch_announced(m) && !launcher_model_custom_content_busy(m);
}

namespace {

// The first reason that matches; `detail` says the ROM status detail case,
// whose tooltip adds the detail text under the headline.
const char* play_blocker(const LauncherModel* m, bool* detail) {
  *detail = false;
  // Null means there is nothing to explain: no model, a Play button that works, or a launch
  // already announced.
  if (!m || main_frame_play_enabled(m) || launcher_model_launch_announced(m)) return nullptr;
  // Formatted reasons share this one buffer, so a returned pointer holds its text only until the
  // next call.
  static char text[512];
  const char* M = media_noun(m);
  // From here the order is the priority: the user sees only the first unmet condition, and the
  // next one after fixing it. A new condition in main_frame_play_enabled needs its own reason
  // here, or a more general text further down will answer for it.
  if (title_needs_key(m) && !m->system_key_present) return "Select the common key in Settings first.";
  if (!launcher_model_rom_sources_ready(m)) return "Select and verify every required game image on Home first.";
  if (!launcher_model_system_files_ready(m)) return "Select and verify the required system files in Settings first.";
  if (launcher_model_custom_content_busy(m))
    return m->content_status.state == 4 ? "Complete or cancel the content review first."
                                        : "Wait for the current import to finish.";
  // A host that names its BIOS gets that name in the text; the general BIOS wording below serves
  // the others.
  if (m->host.bios_label && *m->host.bios_label && launcher_model_bios_missing(m)) {
    std::snprintf(text, sizeof(text), tr("Select the %s first"), m->host.bios_label);
    return text;
  }
  if (m->host.bios_required && !m->bios_ready) {
    return launcher_model_bundled_bios_offered(m)
               ? "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."
               : "Select a valid BIOS first.";
  }
  // An image can be adopted and still lack a disc id on consoles that check discs; both cases ask
  // for a valid image.
  if (!rom_identified(m) || disc_id_missing(m)) {
    std::snprintf(text, sizeof(text), tr("Select a valid %s first"), M);
    return text;
  }
  if (m->profile && m->profile->verifies_discs && (m->verdict == 0 || m->verdict == 3)) {
    std::snprintf(text, sizeof(text), tr("Select a verified %s first"), M);
    return text;
  }
  const int32_t port = launcher_model_tpak_blocking_port(m);
  // Ports count from zero and a negative number means none is blocking, so port 0 is shown as
  // Player 1.
  if (port >= 0) {
    std::snprintf(text, sizeof(text), tr("Select a cartridge and battery save for Player %d's Transfer Pak"),
                  port + 1);
    return text;
  }
  const int32_t slot = launcher_model_host_card_blocking_slot(m);
  if (slot >= 0) {
    char name[96];
    const OstrelLauncherCHostCardSlots* slots = m->host.host_card_slots;
    // The slot number comes from the model and the table from the host, so it is checked against
    // the host's count before use. A slot without a label is named by its number from one, so slot
    // 0 becomes "Card 1".
    const char* label = slots && slots->slots && uint32_t(slot) < slots->slot_count ? slots->slots[slot].label : nullptr;
    if (label && *label)
      std::snprintf(name, sizeof(name), "%s", label);
    else
      std::snprintf(name, sizeof(name), "%s %d", tr("Card"), slot + 1);
    // Status messages are read for slots 0 and 1 only; a higher slot, or an empty message, gets
    // the general sentence.
    const char* status = slot < 2 ? m->host_card_status[slot].message : "";
    std::snprintf(text, sizeof(text), "%s: %s", name, status[0] ? status : tr("This memory card cannot be used."));
    return text;
  }
  if (m->job_running) return "Wait for the current setup job to finish";
  // The headline goes into the shared buffer, limited to 64 characters' room, and the caller adds
  // the identification note beneath it in a wrapped tooltip.
  if (m->identification_note[0]) {
    *detail = true;
    launcher_model_rom_headline(m, text, 64);
    return text;
  }
  // Reached when Play is disabled for a reason that none of the tests above names.
  std::snprintf(text, sizeof(text), tr("Select a valid %s first"), M);
  return text;
}

}  // namespace

// Gives other callers the same reason without the detail flag. The text may sit in the shared
// buffer, so it should be used or copied before the next call.
const char* main_frame_play_blocker(const LauncherModel* m) {
  bool detail = false;
  return play_blocker(m, &detail);
}

void draw_ui(LauncherModel* model, const LauncherTheme* theme, int32_t logical_width, int32_t logical_height) {
  (void)logical_height;
  if (!model) return;
  const LauncherTheme& t = theme_of(theme);
  // Polled before anything is drawn, so header, body, footer and dialogs see the same import state
  // in this frame.
  launcher_model_custom_content_poll(model);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Position and size are set every frame without a condition, so the window follows the viewport
  // when that is resized.
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  // The animated background (its own Part) draws behind this window once built.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // The window covers the viewport, so it must not come to the front on focus, or a click on it
  // would bury other windows.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoSavedSettings;
  const bool open = ImGui::Begin("##launcher", nullptr, flags);
  // Popped straight after Begin, which has already taken the values; otherwise the children and
  // popups inside would inherit the clear background and the missing border.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  if (open) {
    np_presence_check(model);
    draw_header(model, t);
    // Takes the height left by the header less the footer's share, so it must come between the
    // two.
    draw_body(model, theme, t, logical_width);
    draw_footer(model, t);
    // Comes last and still inside this window, because the popup IDs are formed from the window
    // they are opened in.
    draw_modals(model, theme);
  }
  // Needed whatever Begin returned, so it stands outside the condition.
  ImGui::End();
}
