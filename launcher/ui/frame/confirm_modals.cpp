/*
 * Turns model flags into modal popups, one frame at a time. begin_modal opens the popup of a
 * raised flag and starts drawing it, the body draws texts and buttons, a press calls a model
 * operation at once, and end_modal reads the flag again, so a press that clears it closes the
 * popup in the same frame. Two shared bodies, filled from small structs of texts, serve the BIOS
 * and the rebuild questions; the other dialogs write out their own.
 */
#include "launcher/ui/frame/confirm_modals.h"

#include <imgui.h>

#include <cstdio>

#include "base/fixed_text.h"
#include "launcher/model/content/save_import.h"
#include "launcher/model/capture.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// The token is a pointer to member, so one helper serves every colour of the theme. A null theme
// falls back to g_th, and with neither the current ImGui text colour is used, so callers need no
// null check.
ImVec4 colour(const LauncherTheme* theme, KvqColor LauncherTheme::*token) {
  const LauncherTheme* t = theme ? theme : g_th;
  if (!t) return ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const KvqColor& c = t->*token;
  return ImVec4(c.r, c.g, c.b, c.a);
}

// ImGui takes the wrap position in window coordinates, not as a width, so the cursor's x is added:
// at x 16 a width of 420 wraps at 436. The text is drawn as given; the caller translates it.
void wrapped(const char* text, float width) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}
void coloured(const LauncherTheme* theme, KvqColor LauncherTheme::*token, const char* text, float width) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour(theme, token));
  wrapped(text, width);
  ImGui::PopStyleColor();
}
void spacer(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Opens the popup while the flag is set, centred on its first frame; true
// while it is drawn (then end_modal follows).
bool begin_modal(const char* title, bool flag, float first_width = 0) {
  // The title doubles as the popup's ID, so the same string has to reach all three calls.
  // OpenPopup is skipped while the popup is open, as it is a one-time event and not a state to
  // repeat each frame.
  if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of one half puts the window's middle, not its corner, on the viewport's centre: a
  // 1280 x 720 viewport at the origin gives (640, 360). The Appearing condition leaves the popup
  // where the user drags it afterwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  // The zero height leaves that axis to the automatic fit. A first width matters to text that
  // wraps at the window's edge, which has no width of its own to offer.
  if (first_width > 0) ImGui::SetNextWindowSize(ImVec2(first_width, 0), ImGuiCond_Appearing);
  // The null p_open leaves the title bar without a close button, so the dialog's own buttons have
  // to offer the way out. On false nothing was begun and end_modal must not be called.
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}
// A dialog lives exactly as long as its flag: one cleared elsewhere (a job
// that starts, say) closes it too.
void end_modal(bool flag) {
  // CloseCurrentPopup acts on the popup being drawn, so it has to come before EndPopup.
  if (!flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// Translates the label itself, so callers pass the untranslated text. After it returns the button
// is still ImGui's last item, which lets a caller hang a tooltip on it.
bool button(const char* label, ImVec2 size, bool enabled = true) {
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::Button(tr(label), size);
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

bool has_generate(const LauncherModel* m) { return m->host.prepare_generate || m->host.rebuild_game; }

// Tests the generator before the disc, because choosing a disc would not help where nothing can
// build. The dialog asks only when one of these conditions fails, so the last text is a mere
// fallback.
const char* generate_blocker(const LauncherModel* m) {
  if (!has_generate(m))
    return "Generate is unavailable (project/SDK not found).\nLaunch from Pellow Launcher, or run the game from its "
           "source tree (src/current).";
  if (!launcher_model_rom_verified(m) || !m->image_path[0]) return "Select a disc image first";
  return "Generate is unavailable.";
}

// What differs between the two BIOS questions. The texts are kept untranslated and go through tr
// when drawn.
struct BiosDialog {
  const char* title;
  float wrap;
  // Chosen when the bundled BIOS is on offer, in step with the extra button that draw_bios_dialog
  // then shows; the plain text serves when that button is absent.
  const char* text_openbios;
  const char* text;
  bool play;  // the prompt before Play, else the switch
};

// Shared body of the switch question and the prompt before Play. Where the model can prepare the
// BIOS itself, its note replaces the explanation, its label replaces the one on the main button,
// and the disc and generator conditions no longer count.
void draw_bios_dialog(LauncherModel* m, const LauncherTheme* theme, const BiosDialog& d) {
  const bool flag = d.play ? m->bios_play_prompt : m->bios_confirm_pending;
  if (!begin_modal(d.title, flag)) return;
  const bool a = launcher_model_bios_prepare_available(m);
  const bool openbios = launcher_model_bundled_bios_offered(m);
  if (a) {
    const char* note = launcher_model_bios_prepare_note(m);
    wrapped(note ? note : "", d.wrap);
  } else {
    wrapped(tr(openbios ? d.text_openbios : d.text), d.wrap);
  }
  spacer(8);
  // An empty path stands for OpenBIOS in both cases. The Play prompt shows the stored path in
  // full, while the switch question shows only the file name of the path just chosen.
  const char* name = d.play ? m->settings.bios_path : m->bios_chosen_path;
  if (name[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour(theme, &LauncherTheme::text_muted));
    ImGui::TextUnformatted(tr(d.play ? "Current selection:" : "Selected:"));
    ImGui::PopStyleColor();
    wrapped(d.play ? name : lm_file_name_part(name), d.wrap);
  } else {
    coloured(theme, &LauncherTheme::text_muted, tr(d.play ? "Current selection: OpenBIOS" : "Selected: OpenBIOS"),
             d.wrap);
  }
  if (m->bios_message[0]) {
    spacer(6);
    coloured(theme, &LauncherTheme::warn, m->bios_message, d.wrap);
  }
  spacer(12);
  // Generating needs three things at once: a verified disc, its path, and a host callback that can
  // build. If one is absent the button stays visible but disabled, and generate_blocker names the
  // first reason in its tooltip.
  const bool enabled = a || (launcher_model_rom_verified(m) && m->image_path[0] && has_generate(m));
  const char* primary = a ? launcher_model_bios_prepare_button(m) : "Generate & rebuild…";
  if (button(primary ? primary : "", ImVec2(200, 32), enabled)) {
    if (d.play)
      launcher_model_bios_play_generate(m);
    else
      launcher_model_bios_confirm_accept(m);
  }
  if (!enabled) tooltip_while_hovered(tr(generate_blocker(m)));
  if (openbios) {
    ImGui::SameLine();
    if (button("Use OpenBIOS", ImVec2(130, 32))) {
      if (d.play) {
        launcher_model_bios_play_use_openbios(m);
      } else {
        // The pending switch is dropped before the new request is made; the other way round, the
        // cancel would act on the state the request had just left.
        launcher_model_bios_confirm_cancel(m);
        launcher_model_request_bios_path(m, "");
      }
    }
  }
  ImGui::SameLine();
  if (button("Cancel", ImVec2(100, 32))) {
    if (d.play)
      launcher_model_bios_play_cancel(m);
    else
      launcher_model_bios_confirm_cancel(m);
  }
  // Reads the model again instead of the copy taken at the top, since a button above may have
  // changed the flag during this frame.
  end_modal(d.play ? m->bios_play_prompt : m->bios_confirm_pending);
}

// Texts and accept-button width of one rebuild question, untranslated; draw_rebuild_dialog
// translates them as it draws.
struct RebuildDialog {
  const char* title;
  const char* text;
  const char* warn;
  const char* muted;
  const char* accept;
  float accept_width;
};

// The flag comes as a pointer into the model because it is needed twice, before the buttons to
// open the popup and after them to see whether accept or cancel cleared it. Both operations
// receive the same model the flag lives in.
void draw_rebuild_dialog(LauncherModel* m, const LauncherTheme* theme, const RebuildDialog& d, uint8_t* flag,
                         void (*accept)(LauncherModel*), void (*cancel)(LauncherModel*)) {
  if (!begin_modal(d.title, *flag)) return;
  wrapped(tr(d.text), 460);
  spacer(8);
  coloured(theme, &LauncherTheme::warn, tr(d.warn), 460);
  spacer(6);
  coloured(theme, &LauncherTheme::text_muted, tr(d.muted), 460);
  spacer(12);
  if (button(d.accept, ImVec2(d.accept_width, 32))) accept(m);
  ImGui::SameLine();
  if (button("Cancel", ImVec2(100, 32))) cancel(m);
  end_modal(*flag);
}

}  // namespace

// The struct is a temporary that lives until the call returns, which is enough because the body
// stores none of it.
void draw_bios_switch_modal(LauncherModel* model, const LauncherTheme* theme) {
  if (!model) return;
  draw_bios_dialog(model, theme,
                   {"Switch BIOS?", 420,
                    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                    "BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS switches "
                    "never need this — use Use OpenBIOS instead.",
                    "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                    "BIOS C and rebuild the game binary with your current disc and toolchain.",
                    false});
}

void draw_bios_play_modal(LauncherModel* model, const LauncherTheme* theme) {
  if (!model) return;
  draw_bios_dialog(model, theme,
                   {"BIOS not ready to Play", 440,
                    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc "
                    "and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current "
                    "selection.",
                    "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc "
                    "and toolchain), or cancel and keep the current selection.",
                    true});
}

// Supplies only texts, the flag and the two operations; accepting runs the model operation
// directly from inside the frame.
void draw_pgo_modal(LauncherModel* model, const LauncherTheme* theme) {
  if (!model) return;
  draw_rebuild_dialog(model, theme,
                      {"Optimize FMV Playback?",
                       "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video "
                       "window open — do not close or interact with it), then rebuild the game with those profiles. "
                       "Existing generated C is reused; the setup wizard is not run.",
                       "Expect several minutes. Keep this launcher open until training finishes, then the optimized "
                       "binary relaunches.",
                       "Each peer may run this independently for rollback netplay. Digests must still match.",
                       "Start training", 160},
                      &model->pgo_confirm, launcher_model_pgo_confirm_accept, launcher_model_pgo_confirm_cancel);
}

void draw_fmv_timing_modal(LauncherModel* model, const LauncherTheme* theme) {
  if (!model) return;
  draw_rebuild_dialog(model, theme,
                      {"Apply FMV Timing Opt?",
                       "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then "
                       "rebuilds. It does not disable load-delay and does not run PGO training.",
                       "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when "
                       "done.",
                       "Both peers need the same load_charge_batch setting for matching rollback digests.",
                       "Generate & rebuild", 180},
                      &model->fmv_timing_confirm, launcher_model_fmv_timing_confirm_accept,
                      launcher_model_fmv_timing_confirm_cancel);
}

void draw_skip_launcher_modal(LauncherModel* model, const LauncherTheme*) {
  // The null test has to come first, since the second operand already reads a flag through the
  // model. When begin_modal returns false there is no popup to end, so returning here is right.
  if (!model || !begin_modal("Skip the launcher on boot?", model->skip_confirm_open)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
  ImGui::TextUnformatted(tr("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" "
                            "to bring it back."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (button("Cancel", ImVec2(120, 0))) launcher_model_skip_cancel(model);
  ImGui::SameLine();
  if (button("Skip on Boot", ImVec2(140, 0))) launcher_model_skip_confirm(model);
  end_modal(model->skip_confirm_open);
}

void draw_restore_defaults_modal(LauncherModel* model, const LauncherTheme*) {
  // Same order as the skip dialog: model first, then the popup, and a plain return when nothing
  // was begun.
  if (!model || !begin_modal("Restore default settings?", model->restore_requested)) return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
  ImGui::TextUnformatted(tr("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, "
                            "and save states are not changed."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  if (button("Cancel", ImVec2(120, 0))) launcher_model_cancel_restore_defaults(model);
  ImGui::SameLine();
  if (button("Restore Defaults", ImVec2(150, 0))) launcher_model_restore_defaults(model);
  end_modal(model->restore_requested);
}

// Asks which save to import and for which game. The source and its offer are fetched again every
// frame, so the dialog follows the model if either changes while it is open.
void draw_save_import_modal(LauncherModel* model, const LauncherTheme*) {
  if (!model) return;
  const char* title = "Import save?";
  if (!begin_modal(title, model->save_confirm_requested, 430)) return;
  const int32_t s = model->save_pending_source;
  OstrelLauncherCRomSource source{};
  OstrelLauncherCSaveImport offer{};
  // Both lookups run before save_candidate is indexed with the source number, so a number they
  // refuse never reaches the array. The popup has already begun by now, so this path must still
  // end it; passing false closes it whatever the flag says.
  if (!model->save_confirm_requested || !launcher_model_rom_source_get(model, s, &source) ||
      !launcher_model_save_import_get(model, s, &offer)) {
    launcher_model_save_import_cancel(model);
    end_modal(false);
    return;
  }
  // The list appears only when there is something to choose between. With a single candidate, the
  // import button depends on the model already holding its id in save_candidate.
  if (offer.candidate_count >= 2) {
    for (int32_t i = 0; i < offer.candidate_count; ++i) {
      const OstrelLauncherCSaveCandidate& c = offer.candidates[i];
      // Every row uses the same hidden radio label, so the row index on the ID stack is what keeps
      // the buttons apart.
      ImGui::PushID(i);
      char label[160];
      // A candidate without a name is labelled by its id, so id 3 reads "Save 3".
      if (c.name[0])
        fixed_text_copy(label, c.name);
      else
        std::snprintf(label, sizeof(label), tr("Save %d"), c.id);
      if (!c.selectable) ImGui::BeginDisabled();
      // Outside text: shown whole beside a button of a fixed id, so "##" in
      // it neither hides text nor changes the id.
      if (ImGui::RadioButton("##save_file", model->save_candidate[s] == c.id))
        launcher_model_save_import_select_file(model, s, c.id);
      ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
      ImGui::TextUnformatted(label);
      if (!c.selectable) ImGui::EndDisabled();
      if (c.detail[0]) ImGui::TextWrapped("%s", c.detail);
      ImGui::PopID();
    }
    ImGui::Spacing();
  }
  // Zero means that nothing is chosen yet; it changes the question's wording and disables the
  // import button.
  const bool chosen = model->save_candidate[s] != 0;
  const char* name = source.label[0] ? source.label : tr("this game");
  ImGui::TextWrapped(tr(chosen ? "Use this save for %s?" : "Choose a saved file for %s."), name);
  // The host's record carries no replaces-destination flag: the texts of
  // an import that keeps the other progress.
  ImGui::TextWrapped("%s", tr("Other saved progress is preserved."));
  ImGui::Spacing();
  // Remembers a press, so the popup closes this frame whatever the flag then holds.
  bool close = false;
  if (button("Cancel", ImVec2(120, 0))) {
    launcher_model_save_import_cancel(model);
    close = true;
  }
  ImGui::SameLine();
  if (button("Import Save", ImVec2(150, 0), chosen)) {
    // Confirming can be refused, and the status text then tells the user to choose again. The
    // model's cancel follows in both cases: closing the popup alone would not do, as begin_modal
    // reopens it next frame while the flag is set.
    if (!launcher_model_save_import_confirm(model, s))
      fixed_text_copy(model->status_text, "The save preview changed. Choose the source file again.");
    launcher_model_save_import_cancel(model);
    close = true;
  }
  end_modal(!close && model->save_confirm_requested);
}
