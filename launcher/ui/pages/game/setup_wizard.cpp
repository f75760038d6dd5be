/*
 * Draws the first-run setup dialog anew each frame from the state in LauncherModel. A frame first
 * polls the prepare job, then shows one of three things: the progress modal while a job runs, the
 * embedded file browser while a pick is open, or the numbered steps with messages and footer. The
 * steps keep no state of their own: they read the model, call its actions or queue a pick whose
 * callback writes to the model, and a later draw shows the result. Starting a job from a step
 * closes the steps' popup before the progress popup opens.
 */
#include "launcher/ui/pages/game/setup_wizard.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/backend_loop.h"
#include "launcher/ui/pages/game/game_page.h"
#include "launcher/ui/pages/settings/system_settings.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"
#include "launcher/ui/widgets/text_link.h"

namespace {

// An array rather than a pointer, so sizeof counts the three UTF-8 bytes and the terminator, 4 in
// all. setup_status_cut relies on that both for its byte budget and for ending the string with one
// memcpy.
constexpr const char kEllipsis[] = "\xE2\x80\xA6";
// Both the visible title and the ImGui id of the popup. IsPopupOpen, OpenPopup and BeginPopupModal
// must get this same string, so it is not passed through tr.
constexpr const char kWizard[] = "First-run setup";
// ImGui takes the id from "###" onward, so this matches the popup under either of the two titles
// draw_setup_progress_modal may give it.
constexpr const char kProgressId[] = "###Setup progress";
// The disc-dumping tool the PlayStation texts point to.
constexpr const char kDumpTool[] = "redumper";
constexpr const char kDumpToolUrl[] = "https://github.com/superg/redumper";

// Selects wording, file patterns and a few PlayStation-only parts of the dialog. kOther is the
// fallback for a missing or unmatched system name and gets the generic texts.
enum Family { kOther, kPlayStation, kGba, kSnes };

const char* tr(const char* text) { return launcher_i18n_text(text); }
bool has_text(const char* text) { return text && *text; }
ImVec4 vec(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Plain substring search that ignores ASCII case. `text` must not be null; an empty `text` gives
// false, as the loop never runs. Near the end of `text` strncasecmp stops at the terminator, so a
// `part` longer than what is left is not read past it.
bool contains_ci(const char* text, const char* part) {
  const size_t n = std::strlen(part);
  for (const char* at = text; *at; ++at)
    if (strncasecmp(at, part, n) == 0) return true;
  return false;
}

// Matches by substring in a fixed order, first hit wins: "Super Nintendo (SNES)" gives kSnes,
// while a bare "NES" matches nothing and gives kOther. Nothing is cached; each call reads the
// host's name again.
Family family(const LauncherModel* m) {
  const char* name = m->host.system_name;
  if (!has_text(name)) return kOther;
  for (const char* p : {"PLAYSTATION", "PSX", "PS1"})
    if (contains_ci(name, p)) return kPlayStation;
  for (const char* p : {"GAME BOY ADVANCE", "GBA"})
    if (contains_ci(name, p)) return kGba;
  for (const char* p : {"SUPER NINTENDO", "SNES"})
    if (contains_ci(name, p)) return kSnes;
  return kOther;
}

// The fallbacks here and in noun() keep the sentences built with %s readable when the host leaves
// a name null or empty.
const char* game(const LauncherModel* m) { return has_text(m->host.game_name) ? m->host.game_name : "this game"; }
const char* noun(const LauncherModel* m) { return has_text(m->host.media_noun) ? m->host.media_noun : "ROM"; }
bool disc_based(const LauncherModel* m) { return m->profile && m->profile->verifies_discs; }
// Adoption alone is not enough: while the size text is still "--" the image does not count as
// identified, so the image step shows "Needed" and the generate button stays disabled.
bool identified(const LauncherModel* m) { return m->image_adopted && std::strcmp(m->image_size_text, "--") != 0; }
// Verdicts 0 and 3 are the refusing ones; a disc with another verdict may still show "OK" in the
// image step.
bool disc_refused(const LauncherModel* m) { return m->disc_info.verdict == 0 || m->disc_info.verdict == 3; }
bool bios_required(const LauncherModel* m) { return m->host.bios_required != 0; }
// The built-in BIOS counts as offered only for the PlayStation family.
bool builtin_bios(const LauncherModel* m) {
  return family(m) == kPlayStation && launcher_model_bundled_bios_offered(m);
}
// Either form of the host's prepare hook is enough for the generate step.
bool prepare_hook(const LauncherModel* m) { return m->host.prepare_image || m->host.prepare_image_report; }
// Decides two things that must agree: whether the wizard draws the generate step, and whether the
// footer leaves a BIOS rebuild to that step instead of drawing its own button for it.
bool generate_step_shown(const LauncherModel* m) {
  return !launcher_model_setup_media_confirm_only(m) && (prepare_hook(m) || m->host.prepare_generate);
}

// The dummy is an item of its own, so ImGui adds its usual item spacing to `height`.
void gap(float height) { ImGui::Dummy(ImVec2(0, height)); }

// A button whose label is the host's text, shown whole ("##" included).
bool host_button(const char* label, const char* id, ImVec2 size, bool enabled) {
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = text_button(label, id, size);
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

// Refers to the item submitted last, so call it directly after the button it explains. The hover
// flag is needed because ImGui otherwise reports a disabled item as not hovered. A null `tip`
// shows nothing, which lets callers pass on a blocker that may be absent.
void disabled_tip(bool enabled, const char* tip) {
  if (!enabled && tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(tip));
}

// Moves `n` back to the start of a UTF-8 character by skipping continuation bytes (10xxxxxx). For
// "aé", bytes 61 C3 A9, n = 2 lands on A9 and becomes 1, keeping just "a"; n = 3 is the terminator
// and stays. It reads s[n], so `n` must not exceed the string's length.
size_t boundary(const char* s, size_t n) {
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

void draw_heading(LauncherModel* m, const LauncherTheme& t) {
  char title[160], text[640];
  const char* g = game(m);
  const char* n = noun(m);
  const bool bios = bios_required(m);
  // A BIOS that calls for a rebuild is checked first and wins over the confirm-only text, since
  // the player has to settle that before anything else.
  if (launcher_model_setup_needs_bios_regen(m)) {
    if (launcher_model_bios_prepare_available(m)) {
      fixed_text_copy(title, launcher_model_bios_prepare_title(m));
      fixed_text_copy(text, launcher_model_bios_prepare_note(m));
    } else {
      fixed_text_copy(title, "Rebuild required for this BIOS");
      std::snprintf(text, sizeof(text),
                    builtin_bios(m) ? "%s was built against a different BIOS. Keep your selection below and choose "
                                      "Generate & rebuild to compile this one in (you need a disc image for that), or "
                                      "switch back to OpenBIOS to play now."
                                    : "%s was built against a different BIOS. Keep your selection below and choose "
                                      "Generate & rebuild to compile this one in (you need a disc image for that).",
                    g);
    }
  } else if (launcher_model_setup_media_confirm_only(m)) {
    if (bios)
      std::snprintf(title, sizeof(title), "Confirm BIOS and %s", n);
    else
      std::snprintf(title, sizeof(title), "Confirm %s", n);
    // The two PlayStation texts name the game, the generic ones below name the medium, hence the
    // different argument to each snprintf.
    if (family(m) == kPlayStation && bios)
      std::snprintf(text, sizeof(text),
                    builtin_bios(m) ? "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) "
                                      "and a Redump-style .cue with sibling .bin tracks so %s can launch. Your "
                                      "previous disc/BIOS picks were cleared from settings."
                                    : "This build is already generated. Select a PlayStation BIOS and a Redump-style "
                                      ".cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                                      "were cleared from settings.",
                    g);
    else
      std::snprintf(text, sizeof(text),
                    bios ? "This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                           "previous picks were cleared from settings."
                         : "This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick "
                           "was cleared from settings.",
                    n);
  } else {
    fixed_text_copy(title, "Setup required");
    const Family f = family(m);
    // All five formats take exactly two strings, game first and medium second, because one
    // snprintf below serves them all; a new text must keep that. With no host names and no BIOS
    // needed, the last one reads "this game needs a playable ROM before you can launch…".
    const char* format =
        f == kPlayStation && bios ? "%s needs a %s to launch. You must legally own the dumps."
        : f == kGba && bios ? "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick "
                              "both below (you must legally own these dumps)."
        : f == kSnes ? "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                       "legally own this dump)."
        : bios ? "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                 "own these dumps)."
               : "%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump).";
    std::snprintf(text, sizeof(text), format, g, n);
  }
  ImGui::TextColored(vec(t.accent), "%s", tr(title));
  text_wrapped_colour(t.text_muted, text);
  gap(10);
}

// Drawn just when the host requires a BIOS, which is why its number is fixed at 1 and the later
// steps shift. The built-in choice can appear for the PlayStation family alone, so the other
// families get no "optional" wording.
void draw_bios_step(LauncherModel* m, const LauncherTheme& t) {
  const Family f = family(m);
  const bool builtin = builtin_bios(m);
  ImGui::TextColored(vec(t.accent), "%s",
                     tr(f == kGba ? "1. GBA BIOS (required)"
                        : f == kPlayStation ? (builtin ? "1. PlayStation BIOS (optional)" : "1. PlayStation BIOS")
                                            : "1. BIOS"));
  text_wrapped_colour(t.text_muted,
          tr(f == kGba ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from "
                         "a Game Boy Advance). Setup packages do not ship a redistributable GBA BIOS."
             : f == kPlayStation
                 ? (builtin ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 "
                              "KB)."
                            : "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.")
                 : "Browse for a BIOS image required by this console."));
  // The mark follows the model's readiness flag, not the presence of a path, so a chosen file can
  // stand beside "Needed".
  const bool ok = m->bios_ready != 0;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(ok ? t.good : t.warn), "%s", tr(ok ? "OK" : "Needed"));
  ImGui::SameLine();
  const char* path = m->settings.bios_path;
  if (path[0]) {
    char shown[220];
    elide_left(path, 300, shown, sizeof(shown));
    ImGui::TextUnformatted(shown);
  } else {
    ImGui::TextColored(vec(t.text_muted), "%s", tr(builtin ? "OpenBIOS" : "(none selected)"));
  }
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  if (ImGui::Button(tr("Browse BIOS##setup"), ImVec2(120, 32)))
    request_bios_picker(m, f == kGba ? "Select GBA BIOS (gba_bios.bin)" : f == kPlayStation ? "Select PlayStation BIOS"
                                                                                          : "Select BIOS file",
                        true);
  if (builtin) {
    ImGui::SameLine();
    // Without a path this step already shows OpenBIOS as the selection, so the button is live just
    // while a path is set. The tooltip allows disabled items so that it can explain both states.
    const bool chosen = path[0] != 0;
    if (button_enabled(tr("Use OpenBIOS##setup"), ImVec2(128, 32), chosen)) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."));
  }
  ImGui::PopStyleVar();
  // The message turns to the warning colour when the choice was rejected or still has to be
  // prepared; otherwise it is plain information.
  if (m->bios_message[0]) text_wrapped_colour(m->bios_choice_rejected || m->bios_needs_prepare ? t.warn : t.text_muted, m->bios_message);
  gap(12);
}

// The list for games with two or more discs; draw_image_step handles a single image itself. With
// three discs, 0 ready leaves the search button disabled with a tip, 1 or 2 enable it, and 3 turn
// the count to the good colour and disable the search again.
void draw_disc_set(LauncherModel* m, const LauncherTheme& t) {
  const int32_t count = launcher_model_disc_count(m);
  const int32_t ready = launcher_model_discs_ready_count(m);
  // The translated text is itself the format here, so a translation must keep both %d, ready count
  // first.
  ImGui::TextColored(vec(ready == count ? t.good : t.warn), tr("%d of %d located"), ready, count);
  ImGui::SameLine();
  ImGui::TextColored(vec(t.text_muted), "%s", tr("- all discs are required."));
  ImGui::SameLine();
  ImGui::TextColored(vec(t.text_muted), "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(32 * ImGui::GetFontSize());
    ImGui::Text(
        "brellix games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official re-release "
        "image (.car, e.g. from the Steam Special Edition).\n\nA single-track .bin or .iso cannot be converted to "
        "multitrack. Redump-style dumps are the usual source; you can make your own from the original disc with "
        "%s (%s).\n\nAlways point Generate at the .cue when one exists.",
        kDumpTool, kDumpToolUrl);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // The child has no scrollbar, so it must be tall enough for each row plus the padding above and
  // below. With ImGui's default style, 23 per row and 8 of padding, three discs need 3 * 23 + 16 =
  // 85.
  const float height = float(count) * ImGui::GetFrameHeightWithSpacing() + 2 * st.WindowPadding.y;
  if (ImGui::BeginChild("##setup_discs", ImVec2(0, height), true, ImGuiWindowFlags_NoScrollbar)) {
    for (int32_t i = 0; i < count; ++i) {
      // The rows share the label "Browse"; the pushed index keeps their button ids apart.
      ImGui::PushID(i);
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(launcher_model_disc_label(m, i));
      ImGui::SameLine(72);
      // What remains of the row after setting aside the 88 wide button and a gap of 12: with 500
      // left, the name gets 400.
      const float room = ImGui::GetContentRegionAvail().x - 88 - 12;
      char shown[260];
      if (launcher_model_disc_ready(m, i)) {
        const char* path = launcher_model_disc_path(m, i);
        elide_left(path, room, shown, sizeof(shown));
        ImGui::TextUnformatted(shown);
        // The line may be shortened, so the tooltip carries the whole path.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
      } else if (const char* suggested = launcher_model_disc_suggested_name(m, i); has_text(suggested)) {
        elide_left(suggested, room, shown, sizeof(shown));
        ImGui::TextColored(vec(t.text_muted), "%s", shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Look for a file named:\n%s"), suggested);
      } else {
        ImGui::TextColored(vec(t.text_muted), "%s", tr("(not selected)"));
      }
      ImGui::SameLine();
      // Lines the buttons up at the right edge. The cursor is moved forward but not back, so in a
      // narrow window the button follows the text instead of covering it.
      const float right = ImGui::GetWindowContentRegionMax().x - 88;
      if (right > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right);
      if (ImGui::Button(tr("Browse"), ImVec2(88, 0))) {
        char title[96];
        std::snprintf(title, sizeof(title), "Select %s (.cue/.bin/.car/.chd)", launcher_model_disc_label(m, i));
        // Static, so the pattern pointers stay valid after this frame. The count of 6 in the next
        // call must follow the array.
        static const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
        PickRequest r = rom_pick_request(m, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
        // `i` is captured by value because the pick may complete after the loop has moved on or
        // ended. The model is held as a bare pointer and must outlive the pick. A null path leaves
        // the disc as it was.
        r.on_pick = [m, i](const char* path) {
          if (path) launcher_model_set_disc_path(m, i, path);
        };
        ui_pick(m, std::move(r));
      }
      ImGui::PopID();
    }
  }
  ImGui::EndChild();
  // The search works from a disc already located, so it needs at least one, and it is pointless
  // once none is missing.
  const bool can_find = ready >= 1 && ready < count;
  if (button_enabled(tr("Find other discs"), ImVec2(150, 28), can_find)) {
    // The outcome goes into status_text, which draw_messages shows further down in this same
    // frame.
    const int32_t found = launcher_model_autofill_sibling_discs(m);
    if (found >= 1)
      std::snprintf(m->status_text, sizeof(m->status_text), "Located %d more disc image(s).", found);
    else
      fixed_text_copy(m->status_text, "No sibling disc images found next to the one you picked -- browse for them.");
  }
  // Sits outside the click branch but still refers to the search button, the last item drawn. The
  // tip covers the case of no disc yet; a complete set needs no explanation.
  if (ready == 0) disabled_tip(false, "Pick one disc first, then this looks for the rest.");
}

// `step` is the number already chosen by the caller, "2" after a BIOS step and "1" without one. A
// set of two or more discs goes to draw_disc_set and returns, so the rest deals with one image.
void draw_image_step(LauncherModel* m, const LauncherTheme& t, const char* step) {
  const int32_t discs = launcher_model_disc_count(m);
  const Family f = family(m);
  char heading[96];
  if (discs < 2)
    std::snprintf(heading, sizeof(heading), "%s. %s image", step, noun(m));
  else
    std::snprintf(heading, sizeof(heading), "%s. Disc images (%d)", step, discs);
  ImGui::TextColored(vec(t.accent), "%s", tr(heading));
  if (discs >= 2) {
    draw_disc_set(m, t);
    gap(12);
    return;
  }
  if (f == kPlayStation) {
    char note[900];
    std::snprintf(note, sizeof(note),
                  "NOTE: brellix games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
                  "re-release image (.car, e.g. from the Steam Special Edition). Note the number of tracks required "
                  "by this project; multitrack discs are often Redump-formatted dumps. You can generate your own from "
                  "the original disc with %s (%s). You cannot convert a single-track .bin or .iso to multitrack.",
                  kDumpTool, kDumpToolUrl);
    text_wrapped_colour(t.text_muted, note);
    setup_url_link();
  } else {
    text_wrapped_colour(t.text_muted, tr(f == kSnes  ? "Select your Super Nintendo ROM (.sfc / .smc)."
                             : f == kGba ? "Select your verified Game Boy Advance ROM (.gba)."
                                         : "Select your game ROM file."));
  }
  // A disc game must be identified and also not refused. An adopted disc with verdict 3 therefore
  // shows its path next to "Needed".
  const bool ready = identified(m) && (!disc_based(m) || !disc_refused(m));
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(vec(ready ? t.good : t.warn), "%s", tr(ready ? "OK" : "Needed"));
  ImGui::SameLine();
  if (m->image_adopted) {
    char shown[220];
    elide_left(m->image_path, 360, shown, sizeof(shown));
    ImGui::TextColored(vec(t.text), "%s", shown);
  } else {
    ImGui::TextColored(vec(t.text), "%s", tr("(none selected)"));
  }
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  char label[96];
  std::snprintf(label, sizeof(label), "Browse %s##setup", noun(m));
  if (ImGui::Button(label, ImVec2(128, 32))) {
    char title[96];
    if (f == kPlayStation)
      std::snprintf(title, sizeof(title), "Select %s (.cue/.bin/.car/.chd)", noun(m));
    else
      std::snprintf(title, sizeof(title), "Select %s", noun(m));
    const GamePagePatterns p = game_page_patterns(m);
    request_rom_picker(m, title, p.patterns, p.count, p.description, true);
  }
  ImGui::PopStyleVar();
  if (disc_based(m)) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x, true, false);
  if (f == kPlayStation && m->image_adopted) {
    // Takes the part from the last dot and compares without case, so "Game (Track 1).BIN" warns
    // and quotes ".BIN" as written. Without a dot there is no warning. This is advice and does not
    // block the step.
    const char* dot = std::strrchr(m->image_path, '.');
    if (dot && (lps_streq_ci(dot, ".bin") || lps_streq_ci(dot, ".img"))) {
      char warning[256];
      std::snprintf(warning, sizeof(warning),
                    "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                    "are handled correctly.",
                    dot);
      text_wrapped_colour(t.warn, warning);
    }
  }
  gap(12);
}

// False when a job started here: the popup is closed and the progress modal
// drawn instead.
bool draw_generate_step(LauncherModel* m, const LauncherTheme& t, const char* step) {
  // The step has two modes. When the host offers it as a step, the button works on the image
  // adopted above; otherwise it opens a picker of its own and converts whatever file is chosen.
  const OstrelLauncherCHost& h = m->host;
  const bool ps = family(m) == kPlayStation;
  gap(12);
  char title[128];
  if (has_text(h.codegen_step_title))
    std::snprintf(title, sizeof(title), "%s. %s", step, h.codegen_step_title);
  else
    std::snprintf(title, sizeof(title), "%s. %s", step, ps ? "Generate from disc" : "Convert raw dump (optional)");
  ImGui::TextColored(vec(t.accent), "%s", title);
  text_wrapped_colour(t.text_muted,
          has_text(h.codegen_action_help)
              ? h.codegen_action_help
              : tr(ps ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the "
                        "local SDK, then verifies digests against the game identity. Always point Generate at the "
                        ".cue when one exists."
                      : "If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                        "Output is written next to the game."));
  // The host's own label wins, then the rebuild wording if the host can rebuild and does so after
  // generating, then the family default. Without a host label or rebuild, a PlayStation game reads
  // "Prepare disc…" and others "Convert raw dump…".
  const char* label = has_text(h.codegen_action_label)           ? h.codegen_action_label
                      : h.rebuild_game && h.rebuild_after_generate ? "Generate & rebuild\xE2\x80\xA6"
                      : ps                                         ? "Prepare disc\xE2\x80\xA6"
                                                                   : "Convert raw dump\xE2\x80\xA6";
  if (h.codegen_step_offered) {
    // The job needs an adopted, identified image and a BIOS state that does not block generating.
    // A refused disc verdict is not part of this test.
    const bool enabled = m->image_adopted && m->image_path[0] && identified(m) &&
                         !launcher_model_setup_bios_blocks_generate(m);
    if (host_button(tr(label), "setup_generate", ImVec2(240, 32), enabled)) {
      // A local copy, so that the argument stays the same even if the model's image_path changes
      // while the job is being started.
      char image[kLauncherPathSize];
      fixed_text_copy(image, m->image_path);
      launcher_model_start_prepare_disc(m, image);
    }
    if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      // Both reasons may hold at once; the BIOS is named first, in the order of the steps.
      if (launcher_model_setup_bios_blocks_generate(m)) {
        ImGui::SetTooltip("%s", tr("Select a PlayStation BIOS first"));
      } else {
        ImGui::SetTooltip(tr("Select a verified %s first"), noun(m));
      }
    }
  } else if (host_button(tr(label), "setup_generate", ImVec2(240, 32), true)) {
    PickRequest r;
    // An embedded pick is drawn inside the wizard's own popup: draw_setup_wizard_modal looks for
    // this flag and shows the browser in place of the steps.
    r.embedded = true;
    if (ps) {
      r.title = "Select disc (.cue/.bin/.car)";
      r.patterns = {"*.cue", "*.bin", "*.car"};
      r.filter_description = "PlayStation disc (.cue/.bin/.car)";
    } else {
      r.title = "Select raw disc dump to convert";
      r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      r.filter_description = "Disc dump";
    }
    r.on_pick = [m](const char* path) {
      if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(r));
  }
  // Read after the button, so a job started by the click shows up in this very frame. While a pick
  // is merely waiting for a file, no job runs and the steps go on.
  return !m->job_running;
}

void draw_messages(LauncherModel* m, const LauncherTheme& t) {
  if (m->status_text[0]) {
    gap(8);
    text_wrapped_colour(t.good, m->status_text);
  }
  if (m->error_text[0]) {
    gap(6);
    text_wrapped_colour(t.warn, m->error_text);
  }
  gap(14);
}

void quit_button(LauncherModel* m) {
  // Just records the wish to quit; the popup is not closed here and the rest of the frame is drawn
  // as usual.
  if (ImGui::Button(tr("Quit"), ImVec2(100, 34))) m->exit_action = kLauncherExitQuit;
}

// Gives the first reason that applies, in the order the player would fix them: image, running job,
// BIOS, then the disc layout for netplay. The result is either a literal or `text`, so the
// caller's buffer must live as long as the pointer is used. Null means none of these applies, and
// the tooltip is then left out.
const char* finish_blocker(const LauncherModel* m, char* text, size_t size) {
  if (!m->image_adopted || !m->image_path[0]) {
    std::snprintf(text, size, tr("Select a %s first"), noun(m));
    return text;
  }
  if (m->job_running) return "Wait for the current job to finish";
  const bool bios = bios_required(m);
  if (bios && m->bios_needs_prepare) {
    const bool prepare = launcher_model_bios_prepare_available(m);
    if (builtin_bios(m))
      return prepare ? "Prepare this BIOS first, or switch to OpenBIOS"
                     : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    return prepare ? "Prepare this BIOS first" : "Generate & rebuild with this BIOS first";
  }
  if (bios && !m->bios_ready) return "BIOS check required";
  if (m->host.netplay_offered && m->host.netplay && disc_based(m) && !m->disc_info.tracks_ok)
    return "Disc mount / track layout not accepted";
  return nullptr;
}

void draw_footer(LauncherModel* m, const LauncherTheme&) {
  const OstrelLauncherCHost& h = m->host;
  const char* id = m->profile ? m->profile->id : nullptr;
  // First of three footers: a BIOS rebuild is needed and no generate step was drawn above to offer
  // it, so the button has to be here. With that step shown, control falls through to the other
  // footers.
  if (launcher_model_setup_needs_bios_regen(m) && !generate_step_shown(m)) {
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    const char* label =
        launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
    // One pointer serves as both condition and explanation: null enables the button, anything else
    // disables it and becomes its tooltip.
    if (button_enabled(tr(label), ImVec2(220, 34), !blocker)) launcher_model_setup_start_bios_regen(m);
    disabled_tip(!blocker, blocker);
    if (builtin_bios(m)) {
      ImGui::SameLine();
      // Carries no "##setup", unlike the button in the BIOS step. Both can be in the window at
      // once, and the suffix gives them separate ids.
      if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Play now with the bundled OpenBIOS (no rebuild)."));
      ImGui::SameLine();
    }
    quit_button(m);
    return;
  }
  // Here the player ends setup with a button: when the host sets no setup gate, or for GameCube
  // and Wii once the media is prepared. In the remaining cases setup closes by itself as soon as
  // the model allows it.
  if (!h.setup_gate || (m->media_prepared && (launcher_console_is_gamecube(id) || launcher_console_is_wii(id)))) {
    char label[64];
    if (!launcher_model_setup_media_confirm_only(m))
      fixed_text_copy(label, "Continue to launcher");
    else if (bios_required(m))
      std::snprintf(label, sizeof(label), "Confirm BIOS and %s", noun(m));
    else
      std::snprintf(label, sizeof(label), "Confirm %s", noun(m));
    const bool can = launcher_model_can_finish_setup(m);
    if (button_enabled(tr(label), ImVec2(220, 34), can)) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
    char text[96];
    if (!can) disabled_tip(false, finish_blocker(m, text, sizeof(text)));
    ImGui::SameLine();
    quit_button(m);
    return;
  }
  // A pending relaunch must not be turned into a normal finish, so setup then stays open. Closing
  // the popup works because the footer is drawn between the wizard's begin and end calls.
  if (launcher_model_can_finish_setup(m) && m->exit_action != kLauncherExitRelaunch) {
    launcher_model_finish_setup(m);
    ImGui::CloseCurrentPopup();
  }
  quit_button(m);
}

}  // namespace

// Case matters: "WARNING" counts at the start of the text, the other two phrases anywhere in it.
// "Saving. Do not close" is a warning, "do not close" is not. Null gives false.
bool setup_status_is_warning(const char* status) {
  return status && (std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                    std::strstr(status, "DO NOT"));
}

// Fits `status` into two wrapped lines of `width`, cutting on a character boundary and adding an
// ellipsis where needed. A null status counts as empty. A cut text needs at least 4 bytes in
// `out`, for the ellipsis and terminator. If no text fits beside it, the ellipsis stands alone.
void setup_status_cut(const char* status, float width, char* out, size_t size) {
  if (!out || size == 0) return;
  const char* s = status ? status : "";
  // The extra 1 absorbs rounding without letting in a third line: at a line height of 13 the limit
  // is 27, so two lines (26) pass and three (39) do not.
  const float limit = 2 * ImGui::GetTextLineHeight() + 1;
  // The false argument makes ImGui measure text after "##" too, instead of treating it as a hidden
  // id.
  const auto height = [&](const char* text) { return ImGui::CalcTextSize(text, nullptr, false, width).y; };
  if (height(s) <= limit) {
    fixed_text_copy_utf8(out, size, s);
    return;
  }
  // Bounded by the text, by a cap of 259 bytes and by what `out` holds beside the ellipsis. The
  // progress modal passes 272 bytes, where the cap decides: 259 + 4 = 263.
  const size_t considered = std::min<size_t>({std::strlen(s), 259, size - sizeof(kEllipsis)});
  std::string candidate;
  // Measures with the ellipsis attached, since the ellipsis itself can push the last word onto a
  // third line.
  const auto fits = [&](size_t n) {
    candidate.assign(s, n);
    candidate += kEllipsis;
    return height(candidate.c_str()) <= limit;
  };
  size_t lo = 0, hi = considered;
  while (lo < hi) {
    // Rounds up so that each pass makes progress: with lo = 4 and hi = 5, rounding down would give
    // 4 and, when that fits, repeat forever.
    const size_t mid = (lo + hi + 1) / 2;
    if (fits(boundary(s, mid)))
      lo = mid;
    else
      hi = mid - 1;
  }
  // The search stores the raw `mid`, while the test measured the length moved back to a boundary.
  // The same step is needed here, or the copy could end inside a character.
  const size_t keep = boundary(s, lo);
  std::memcpy(out, s, keep);
  std::memcpy(out + keep, kEllipsis, sizeof(kEllipsis));
}

void setup_url_link() {
  char label[64];
  std::snprintf(label, sizeof(label), "Open %s", kDumpTool);
  text_link(label, kDumpToolUrl);
}

// Called each frame while a job runs, and opens its popup itself if needed. It must be called
// outside the wizard's popup, because ImGui derives popup ids from the current window and would
// otherwise look for a different one.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  const char* title = m->host.prepares_images ? "Preparing game image###Setup progress" : "Setup progress###Setup progress";
  if (!ImGui::IsPopupOpen(kProgressId)) ImGui::OpenPopup(kProgressId);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Centred again each frame with a pivot of one half, so the box stays in the middle when the
  // main window or its own automatic height changes.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupModal(title, nullptr, flags)) return;
  const char* heading = m->job_title[0]                        ? m->job_title
                        : has_text(m->host.codegen_action_label) ? m->host.codegen_action_label
                                                                 : "Setup";
  ImGui::TextColored(vec(t.accent), "%s", tr(heading));
  // Decides both the wording and whether a Cancel button appears: a job that cannot be cancelled
  // asks the player to wait and leave the window open.
  const bool cancellable = launcher_model_prepare_can_cancel(m);
  if (cancellable) {
    text_wrapped_colour(t.text_muted, tr("Preparing your original game image."));
  } else {
    char text[256];
    std::snprintf(text, sizeof(text), tr("Please wait \xE2\x80\x94 %s is working. Do not close this window."), game(m));
    text_wrapped_colour(t.text_muted, text);
  }
  gap(14);
  const char* status = m->status_text[0] ? m->status_text : "Working\xE2\x80\xA6";
  const float width = ImGui::GetContentRegionAvail().x;
  char shown[272];
  setup_status_cut(status, width, shown, sizeof(shown));
  const float top = ImGui::GetCursorPosY();
  // The warning test reads the full status, as the phrase that makes it a warning may lie in the
  // part cut from `shown`.
  text_wrapped_colour(setup_status_is_warning(status) ? t.warn : t.accent, shown);
  // The block keeps two lines' height so the bar does not move.
  const float block = 2 * ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  // With a line height of 13 and spacing of 4 the block is 30. One line advances 17, so the cursor
  // is moved down by 13; two lines reach 30 on their own.
  if (ImGui::GetCursorPosY() < top + block) ImGui::SetCursorPosY(top + block);
  gap(8);
  progress_bar(m->progress >= 0 ? m->progress : -1.0f, width, 14);
  if (cancellable) {
    // Once a cancel is requested, a text replaces the button, so it cannot be pressed again while
    // the job winds down.
    if (launcher_model_prepare_cancel_requested(m)) {
      ImGui::TextUnformatted(tr("Canceling preparation..."));
    } else if (ImGui::Button(tr("Cancel"))) {
      launcher_model_cancel_prepare(m);
    }
  }
  if (m->error_text[0]) {
    gap(8);
    text_wrapped_colour(t.warn, m->error_text);
  }
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& t) {
  if (!m || !(m->host.codegen_host_present || m->job_running)) return;
  if (!m->setup_open && !m->job_running) return;
  // Polling can end the job or close setup, so the same condition is tested again right after it.
  // Without the second test a finished setup could be drawn for one more frame.
  launcher_model_poll_prepare_disc(m);
  if (!m->setup_open && !m->job_running) return;
  if (m->job_running) {
    draw_setup_progress_modal(m, t);
    return;
  }
  if (!ImGui::IsPopupOpen(kWizard)) ImGui::OpenPopup(kWizard);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const bool browsing = g_picker.open && g_picker.embedded;
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // The height follows the content up to 92% of the viewport, about 993 of 1080, after which the
  // window scrolls.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * vp->Size.y));
  ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0), ImGuiCond_Always);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupModal(kWizard, nullptr, flags)) return;
  // The browser takes over the wizard's popup instead of opening another, so the steps return in
  // the same window when the pick ends.
  if (browsing) {
    draw_builtin_rom_picker_contents(m, &t, false);
    ImGui::EndPopup();
    return;
  }
  draw_heading(m, t);
  const bool bios = bios_required(m);
  if (bios) draw_bios_step(m, t);
  draw_image_step(m, t, bios ? "2" : "1");
  // A job has just started. The close call must come while the wizard's popup is current, and the
  // progress modal after EndPopup, so that it opens outside that popup and under the id later
  // frames will use.
  if (generate_step_shown(m) && !draw_generate_step(m, t, bios ? "3" : "2")) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    draw_setup_progress_modal(m, t);
    return;
  }
  draw_messages(m, t);
  draw_footer(m, t);
  // Aligns the last drawn footer item with the bottom of the view, which brings the messages just
  // above it into sight. It acts on the current window and so must precede EndPopup.
  if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme) {
  // Built once, on the first call, for callers with no theme. The order of choice is the argument,
  // then the global theme if set, then this one.
  static const LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  draw_setup_wizard_modal(model, theme ? *theme : g_th ? *g_th : fallback);
}
