/*
 * Runs the launcher's main loop on SDL, ImGui and OpenGL, from creating the ImGui context to
 * tearing it down, and answers the exit action. A frame settles finished jobs, takes events, polls
 * the pads, draws one screen and then starts work that was queued meanwhile. While the commit job
 * or the save job runs, input goes to ImGui alone and most model updates are held back. A close
 * asked for in that time waits for the job. Pointers to both jobs are published for the length of
 * the run, so press_play can refuse a launch while one is busy.
 */
#include "launcher/ui/backend_loop.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <glad/gl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/commit_job.h"
#include "launcher/model/game_image.h"
#include "launcher/model/content/save_import.h"
#include "launcher/model/devices/ports_sources.h"
#include "launcher/model/input/pad_profiles.h"
#include "launcher/model/image/host_sources.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/mod_preparation.h"
#include "launcher/model/netplay/moderation.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "launcher/ui/media/backgrounds.h"
#include "launcher/ui/media/assets_fonts.h"
#include "launcher/ui/media/emoji.h"
#include "launcher/ui/pages/cards/memcard_manager.h"
#include "launcher/ui/pages/cards/memcard_window.h"
#include "launcher/ui/pages/game/artwork.h"
#include "launcher/ui/pages/game/setup_wizard.h"
#include "launcher/ui/shell/binding_capture.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/shell/test_driver.h"
#include "mods/mod_provider.h"

LauncherTexture g_boxart, g_fixed_controller, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5],
    g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard, g_source_boxart;
char g_source_boxart_path[1024];
LauncherGamepadInfo g_pads[kLauncherGamepadMax];
int32_t g_pad_count = 0;
// Points at an object owned by launcher_backend_run while that runs and is null otherwise, so
// press_play tests it before use.
SaveImportState* s_save_import = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";

// Outlives a run, so launcher_backend_run clears it at both ends; otherwise one run's close would
// end the next run at its first frame.
bool s_close_requested = false;
// Turns true at the first pad button handled outside a job and a capture and stays so for the run;
// until then frame keeps ImGui's gamepad navigation off.
bool s_pad_nav_armed = false;

// Loop-local state of the run.
struct Run {
  LauncherPlatform* platform;
  LauncherModel* model;
  const LauncherTheme* theme;
  LauncherModPreparation* commit;
  SaveImportState* import;
  bool close_after_commit = false;
  bool close_after_import = false;
  bool import_is_import = false;  // the running save job imports, else previews
  int64_t frames = 0;
  bool smoke_closed = false;  // the smoke-frame close is asked once
  float fonts_scale = 0;  // the scale the fonts were built for; 0 before the first build
  bool first_swap = false;
  // Kept for the whole run because the fonts are rebuilt from these paths whenever the display
  // scale or the emoji atlas changes.
  std::string fonts[4];
};

// Number of frames after which the loop closes itself. Unset, empty or non-numeric text gives 0,
// and frame reads 0 or a negative number as no limit.
int64_t smoke_frames() {
  const char* v = std::getenv("KVQ_SMOKE_FRAMES");
  if (!v || !*v) return 0;
  return std::strtoll(v, nullptr, 10);
}

bool commit_busy(const Run& r) { return r.commit->is_running(); }
bool import_busy(const Run& r) { return r.import->is_running(); }
bool job_busy(const Run& r) { return commit_busy(r) || import_busy(r); }
bool prepare_runs(const Run& r) { return r.model->job_running != 0; }
bool capture_runs(const LauncherModel* m) {
  return m->capture_active || m->hk_capture_active || m->camera_capture_active;
}

// A close asked for while a job runs waits for that job.
void request_close(Run& r) {
  // finish_save_import turns close_after_import into s_close_requested; close_after_commit is
  // handed to the commit's finish call in each frame.
  if (commit_busy(r))
    r.close_after_commit = true;
  else if (import_busy(r))
    r.close_after_import = true;
  else
    s_close_requested = true;
}

CaptureInputs capture_inputs(LauncherModel* m) {
  CaptureInputs in;
  in.pads = g_pads;
  in.pad_count = g_pad_count > 0 ? g_pad_count : 0;
  in.wait_for_release = &m->capture_wait_release;
  in.host_mouse_keys = m->host.mouse_keys_offered != 0;
  return in;
}


}  // namespace

// 1.86 clamps a negative fraction: the endless bar is drawn by hand, a
// third of the width sliding across.
void progress_bar(float fraction, float width, float height) {
  if (fraction >= 0) {
    ImGui::ProgressBar(fraction > 1 ? 1 : fraction, ImVec2(width, height), "");
    return;
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 b(a.x + width, a.y + height);
  const ImGuiStyle& st = ImGui::GetStyle();
  dl->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_FrameBg), st.FrameRounding);
  // Runs from 0 to 1 in 1 / 0.8 = 1.25 seconds, then starts over.
  const float t = float(std::fmod(ImGui::GetTime() * 0.8, 1.0));
  const float seg = width / 3;
  // The segment starts wholly left of the bar and leaves wholly on the right. With a width of 300
  // it is 100 wide; at t = 0.1 its left edge is at a.x - 60, so after the clipping below 40 pixels
  // show.
  const float x0 = a.x + (width + seg) * t - seg;
  const float l = x0 < a.x ? a.x : x0, r = x0 + seg > b.x ? b.x : x0 + seg;
  if (r > l) dl->AddRectFilled(ImVec2(l, a.y), ImVec2(r, b.y), ImGui::GetColorU32(ImGuiCol_PlotHistogram), st.FrameRounding);
  // Drawing through the draw list does not move the layout cursor, so an empty item takes up the
  // bar's room, as ProgressBar does in the other branch.
  ImGui::Dummy(ImVec2(width, height));
}

namespace {

// True when the loop is to end: the import finished while a close waited.
bool finish_save_import(Run& r) {
  LauncherModel* m = r.model;
  // The job's outcome, offer and result text are read only after the join.
  if (!r.import->join_if_done()) return false;
  const bool ok = r.import->succeeded();
  launcher_model_save_import_finished(m, r.import->offer, ok);
  fixed_text_copy(m->status_text, ok ? "" : r.import->result());
  if (launcher_debug_active())
    std::fprintf(stderr, "[dbg] Save %s %s%s%s\n", r.import_is_import ? "import" : "preview",
                 ok ? "completed" : "failed", ok ? "" : ": ", ok ? "" : r.import->result());
  if (!r.close_after_import && !s_close_requested) return false;
  s_close_requested = true;
  return true;
}

// Turns the request left in the model into a running job. The request is taken off the model
// before anything can be refused, so a failure is reported once and not tried again on every
// frame.
void start_save_import(Run& r) {
  LauncherModel* m = r.model;
  if (m->save_operation == kLauncherSaveIdle || r.import->is_running()) return;
  const int32_t op = m->save_operation;
  const OstrelLauncherCSaveImports* table = m->host.save_imports;
  r.import->table = table;
  r.import->offer = m->save_pending_source;
  r.import->candidate = m->save_pending_candidate;
  r.import->import = op == kLauncherSaveImport;
  r.import_is_import = r.import->import;
  const std::string path = m->save_pending_path;
  m->save_operation = kLauncherSaveIdle;
  // The operation decides which function the host's table must offer: import_candidate for an
  // import, preview_file for a preview.
  const bool usable = table && (r.import->import ? table->import_candidate != nullptr : table->preview_file != nullptr);
  if (!usable || !r.import->queue(&SaveImportState::run, &SaveImportState::error, r.import, path.c_str(), nullptr)) {
    fixed_text_copy(m->status_text, r.import->result()[0] ? r.import->result() : "The save operation could not start.");
    return;
  }
  // A close or quit that is already pending when the job starts has to wait for it;
  // finish_save_import looks at this flag, not at exit_action.
  if (s_close_requested || m->exit_action == kLauncherExitQuit) r.close_after_import = true;
  r.import->start();
}

// Routes one event. ImGui alone gets it while a job runs; otherwise an open binding capture comes
// first, and ImGui gets what no capture claims.
void handle_event(Run& r, SDL_Event* e) {
  LauncherPlatform* p = r.platform;
  LauncherModel* m = r.model;
  const float k = p->window_per_logical;
  // The mouse arrives in window units while the UI is laid out in logical ones: with a factor of
  // 2, a click at x = 300 becomes 150. The event is changed in place before it is routed, so ImGui
  // and the captures see the same position.
  if (k != 1.0f && k > 0) {
    if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
      e->button.x = int(float(e->button.x) / k);
      e->button.y = int(float(e->button.y) / k);
    } else if (e->type == SDL_MOUSEWHEEL) {
      e->wheel.mouseX = int(float(e->wheel.mouseX) / k);
      e->wheel.mouseY = int(float(e->wheel.mouseY) / k);
    } else if (e->type == SDL_MOUSEMOTION) {
      e->motion.x = int(float(e->motion.x) / k);
      e->motion.y = int(float(e->motion.y) / k);
      e->motion.xrel = int(float(e->motion.xrel) / k);
      e->motion.yrel = int(float(e->motion.yrel) / k);
    }
  }
  // SDL hands the dropped path over; it is freed with the event.
  std::unique_ptr<char, void (*)(void*)> dropped(e->type == SDL_DROPFILE ? e->drop.file : nullptr, SDL_free);
  // Tested before the early returns below, so a close is heard during a job or a capture too. The
  // event still goes on to the routing.
  if (e->type == SDL_QUIT ||
      (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE &&
       e->window.windowID == SDL_GetWindowID(p->window)))
    request_close(r);
  if (job_busy(r)) {
    ImGui_ImplSDL2_ProcessEvent(e);
    return;
  }
  if (s_mod_binding_capture.id != 0 && raw_capture_event(*e)) return;
  if (!capture_runs(m)) {
    if (e->type == SDL_CONTROLLERBUTTONDOWN || e->type == SDL_JOYBUTTONDOWN) s_pad_nav_armed = true;
    ImGui_ImplSDL2_ProcessEvent(e);
  } else {
    try_capture(m, *e, capture_inputs(m));
  }
}

// A close meets an unsaved memory-card draft: the manager asks first.
void hold_close_for_cards(Run& r) {
  // The card window is asked last, so it hears only of a close that would otherwise end the loop.
  if (s_close_requested && !job_busy(r) && !prepare_runs(r) && memcard_window_hold_close()) s_close_requested = false;
}

// Picks one screen by what is running: the save job first, then the commit, then the disc
// preparation. The ordinary UI is drawn only when none of them runs, so its controls cannot start
// other work under a busy job.
void draw_job(Run& r) {
  LauncherModel* m = r.model;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  draw_crt_background(vp->Pos, vp->Size);
  if (import_busy(r)) {
    draw_provider_job_progress(r.theme, "Native save##save_import",
                               r.import_is_import ? "Importing your save..." : "Checking your save...", r.import,
                               r.close_after_import || s_close_requested);
  } else if (commit_busy(r)) {
    draw_provider_job_progress(r.theme, "Preparing game##launch_commit", "Preparing your game...", r.commit,
                               r.close_after_commit || s_close_requested);
  } else if (prepare_runs(r)) {
    draw_setup_wizard_modal(m, r.theme);
  } else {
    draw_ui(m, r.theme, r.platform->logical_width, r.platform->logical_height);
  }
}

// Lets the commit job prepare the game again while the launcher is idle. Any running job, queued
// save, pending exit or unverified ROM puts this off to a later frame. Answer 1 clears the mod
// status; answer 3 shows the error, or the job's result when the error text is empty, and opens
// the mods view.
void auto_prepare(Run& r) {
  LauncherModel* m = r.model;
  if (job_busy(r) || m->save_operation != kLauncherSaveIdle || m->exit_action || s_close_requested ||
      !launcher_model_rom_verified(m) || prepare_runs(r))
    return;
  const int32_t v = m->view;
  if (v == kLauncherViewNetplay || v == 7 || v == 8 || v == 9) return;
  // A running commit replaces the whole UI in draw_job, which would pull an open popup or a field
  // in use from under the user, so both are waited out.
  if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    return;
  const int answer =
      r.commit->prepare_if_changed(m->host.mod_provider, m->host.in_game != 0, launcher_model_effective_rom_path(m));
  if (answer == 1) m->mod_status[0] = 0;
  if (answer == 3) {
    fixed_text_copy(m->mod_status, r.commit->error_text()[0] ? r.commit->error_text() : r.commit->result());
    launcher_model_set_view(m, kLauncherViewMods);
  }
}

// Runs a debug script step only when no job and no preparation is active. When a step is pending
// during one of them, a close is asked for instead: after the save or the commit, or at once for a
// disc preparation, which frame then cancels.
void script_step(Run& r) {
  if (!launcher_debug_active()) return;
  LauncherModel* m = r.model;
  // A save that is requested but not yet started counts as well, because frame calls
  // start_save_import after this step.
  if (import_busy(r) || m->save_operation != kLauncherSaveIdle) {
    if (launcher_debug_step_pending(r.platform)) r.close_after_import = true;
  } else if (commit_busy(r)) {
    if (launcher_debug_step_pending(r.platform)) r.close_after_commit = true;
  } else if (!prepare_runs(r)) {
    launcher_debug_step(r.platform, m);
  } else if (launcher_debug_step_pending(r.platform)) {
    s_close_requested = true;
  }
}

void rebuild_fonts(Run& r) {
  apply_scale(r.theme, r.platform->display_scale, r.fonts[0].c_str(), r.fonts[1].c_str(), r.fonts[2].c_str(),
              r.fonts[3].c_str());
  if (r.fonts_scale == 0) launcher_boot_timing_mark("ovu:fonts_built");
  // Stores the same fallback of 1 that frame compares with. Keeping a scale of 0 here would make
  // the two differ on every frame and rebuild the fonts each time.
  r.fonts_scale = r.platform->display_scale > 0 ? r.platform->display_scale : 1.0f;
}

void load(LauncherTexture* t, const std::string& path) { launcher_texture_load(t, asset(path.c_str()).c_str()); }
std::string img(const char* name) { return std::string("assets/img/") + name; }

// A PNG, or a TGA of 32-bit pixels, carries its own alpha; other pad
// pictures are keyed on their top-left colour.
void load_pad(LauncherTexture* t, const char* name) {
  if (!name || !*name) return;
  const std::string path = asset(img(name).c_str());
  // Long enough for the eight-byte PNG signature and for byte 16 of a TGA header, which holds the
  // bits per pixel. A file that cannot be opened leaves `got` at 0 and goes to the colour-key
  // loader.
  unsigned char head[17] = {};
  size_t got = 0;
  if (FILE* f = std::fopen(path.c_str(), "rbe")) {
    got = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
  }
  const bool png = got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
  if (png || (got > 16 && head[16] == 32))
    launcher_texture_load(t, path.c_str());
  else
    launcher_texture_load_colorkey(t, path.c_str(), 24);
}

void load_textures(const LauncherModel* m) {
  g_source_boxart = {};
  g_source_boxart_path[0] = 0;
  load(&g_boxart, m->host.boxart_path && *m->host.boxart_path ? m->host.boxart_path : img("boxart.tga"));
  const LauncherSystemProfile* prof = m->profile;
  load_pad(&g_pad, prof && prof->pad_image ? prof->pad_image : "pad.tga");
  if (prof && prof->analog_pad_image && *prof->analog_pad_image) load(&g_pad_analog, img(prof->analog_pad_image));
  if (prof && prof->digital_pad_image && *prof->digital_pad_image) load(&g_pad_digital, img(prof->digital_pad_image));
  load(&g_brand, img("brand_game.tga"));
  // A texture without a name after the load means the game's own brand picture did not load; the
  // profile's picture, or the general mark, takes its place.
  if (!g_brand.name) load(&g_brand, img(prof && prof->brand_image && *prof->brand_image ? prof->brand_image : "brand_mark.tga"));
  if (prof && prof->wordmark_image && *prof->wordmark_image) load(&g_wordmark, img(prof->wordmark_image));
  if (launcher_model_pak_ports(m) > 0) {
    const char* carts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga", "cart_green.tga"};
    for (int i = 0; i < 5; ++i) load(&g_cart[i], img(carts[i]));
  }
  load(&g_verdict_ok, img("verdict_ok.tga"));
  load(&g_verdict_warn, img("verdict_warn.tga"));
  load(&g_verdict_bad, img("verdict_bad.tga"));
  load(&g_verdict_none, img("verdict_none.tga"));
  load(&g_memcard, img("memcard.tga"));
}

// Empties each slot after the release. load_textures fills some of them only for certain profiles,
// so a later run would otherwise find stale names in the slots it does not load.
void free_textures() {
  static LauncherTexture* const each[] = {&g_boxart,  &g_fixed_controller, &g_pad,        &g_pad_analog,
                                          &g_pad_digital, &g_brand,        &g_wordmark,   &g_cart[0],
                                          &g_cart[1], &g_cart[2],          &g_cart[3],    &g_cart[4],
                                          &g_verdict_ok, &g_verdict_warn,  &g_verdict_bad, &g_verdict_none,
                                          &g_memcard, &g_source_boxart};
  for (LauncherTexture* t : each) {
    launcher_texture_free(t);
    *t = {};
  }
  g_source_boxart_path[0] = 0;
}

void poll_pads(LauncherModel* m) {
  // The gyro runs only while the controller view can show it.
  const int32_t gyro = m->view == kLauncherViewController && m->host.gyro_offered && m->configured_player == 0;
  g_pad_count = launcher_input_poll(g_pads, kLauncherGamepadMax, gyro);
  // A negative count from the poll is taken as no pads, here as in capture_inputs and at the
  // launch.
  const int32_t n = g_pad_count > 0 ? g_pad_count : 0;
  if (m->profile && m->profile->id && std::strcmp(m->profile->id, "wii") == 0)
    launcher_model_sync_physical_sources(m, g_pads, n);
  launcher_binds_sync_psx_pad_sources(m, g_pads, n);
  launcher_binds_hydrate_snes_pad_names(m, g_pads, n);
}

// One frame; false when the loop ends.
bool frame(Run& r) {
  LauncherPlatform* p = r.platform;
  LauncherModel* m = r.model;
  launcher_model_poll_prepare_disc(m);
  // Ends the loop only when nothing runs. With a job or a disc preparation under way the frames go
  // on, so that it can finish or be cancelled.
  if ((m->exit_action || s_close_requested) && !job_busy(r) && !prepare_runs(r)) return false;
  if (!s_close_requested && !job_busy(r)) launcher_model_start_pending_prepare(m);
  if (finish_save_import(r)) return false;
  // Asked on every frame, told whether a close is waiting. Answer 1 clears the mod status, 2
  // leaves for play, 3 reports the failure and ends the launch as failed, and 4 becomes a close.
  const int answer = r.commit->finish(r.close_after_commit || s_close_requested);
  if (answer == 1) m->mod_status[0] = 0;
  if (answer == 2) {
    m->mod_status[0] = 0;
    m->exit_action = kLauncherExitPlay;
  }
  if (answer == 3) {
    fixed_text_copy(m->mod_status, r.commit->error_text()[0] ? r.commit->error_text() : r.commit->result());
    launcher_model_launch_finish(m, false);
    launcher_model_set_view(m, kLauncherViewMods);
  }
  if (answer == 4) s_close_requested = true;
  if (answer && (s_close_requested || m->exit_action)) return false;
  const int64_t limit = smoke_frames();
  // `frames` counts completed frames: with a limit of 3, three frames are drawn and the fourth
  // call asks for the close. smoke_closed keeps it from asking again when the card window holds
  // that close back.
  if (limit > 0 && r.frames >= limit && !r.smoke_closed && !s_close_requested && !r.close_after_commit &&
      !r.close_after_import) {
    r.smoke_closed = true;
    request_close(r);
    hold_close_for_cards(r);
    if (s_close_requested && !prepare_runs(r)) return false;
  }
  SDL_Event e;
  // Waits up to 16 ms for a first event, which keeps an idle loop from spinning, then empties the
  // queue so that this frame works with all input that has arrived.
  if (SDL_WaitEventTimeout(&e, 16)) {
    do handle_event(r, &e);
    while (SDL_PollEvent(&e));
  }
  // A disc preparation is cancelled rather than waited out; the loop ends on a later frame, once
  // it no longer runs.
  if (s_close_requested && prepare_runs(r)) launcher_model_cancel_prepare(m);
  hold_close_for_cards(r);
  launcher_platform_refresh_metrics(p);
  const float scale = p->display_scale > 0 ? p->display_scale : 1.0f;
  // Has to come before ImGui::NewFrame, because ImGui locks the font atlas from there until the
  // frame ends.
  if (scale != r.fonts_scale || emoji_atlas_dirty()) rebuild_fonts(r);
  if (!job_busy(r)) {
    poll_pads(m);
    // Follows the poll because capture_inputs hands over g_pads and its count as the poll left
    // them.
    capture_after_pad_poll(m, capture_inputs(m));
  }
  if (!job_busy(r) && !prepare_runs(r)) launcher_host_frame(m, p, kLauncherFrameBefore);
  ImGui_ImplOpenGL3_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  // Worked out anew on each frame: during a capture a pad button is there to be bound and must not
  // move the focus as well.
  const bool nav_pad = !job_busy(r) && !capture_runs(m) && !m->map_all_active && s_pad_nav_armed;
  if (nav_pad)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  if (!import_busy(r) && launcher_model_launch_due(m)) launcher_model_launch_finish(m, launch_play_now(m));
  ImGui_ImplSDL2_NewFrame();
  // The SDL backend has just written the window's size into ImGui's io, and ImGui::NewFrame reads
  // it, so the logical size has to be applied between the two.
  apply_logical_display(p);
  ImGui::NewFrame();
  // Set again after each NewFrame, since ImGui hides the navigation highlight when the mouse is
  // used. Only a value that starts with '1' counts.
  if (const char* nav = std::getenv("KVQ_NAV_ALWAYS"); nav && nav[0] == '1') GImGui->NavDisableHighlight = false;
  // Repeated on each frame until the commit ends, and only when it has work that can be cancelled.
  if (commit_busy(r) && (r.close_after_commit || s_close_requested) && r.commit->has_work()) r.commit->request_cancel();
  draw_job(r);
  if (!job_busy(r)) draw_memcard_window(m, r.theme);
  ImGui::Render();
  // Comes after the drawing, so the test for active items and popups sees this frame's state, and
  // before the start below, so a preparation queued here begins in the same frame.
  auto_prepare(r);
  if (r.commit->start_is_pending()) {
    // A close that is already pending is carried over to the job that starts now.
    if (s_close_requested) r.close_after_commit = true;
    r.commit->start();
  }
  glViewport(0, 0, p->pixel_width, p->pixel_height);
  const KvqColor bg = r.theme ? r.theme->background : KvqColor{0, 0, 0, 1};
  glClearColor(bg.r, bg.g, bg.b, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (!import_busy(r)) launcher_host_frame(m, p, kLauncherFrameDrawn);
  script_step(r);
  if (!job_busy(r) && !prepare_runs(r)) start_save_import(r);
  if (!job_busy(r)) launcher_model_start_pending_mod_import(m);
  launcher_platform_present(p);
  if (!job_busy(r)) card_manager_ui::run_pending_pick(m);
  // The way back for a close held by hold_close_for_cards: once the card window reports ready, the
  // test at the top of the next frame ends the loop if nothing runs.
  if (memcard_window_take_exit_ready()) s_close_requested = true;
  ++r.frames;
  if (!r.first_swap) {
    r.first_swap = true;
    launcher_boot_timing_mark("ovu:first_swap");
  }
  return true;
}

}  // namespace

// Sets the flag even during a job, unlike request_close. The loop still does not end before the
// job does, but a running commit with work is cancelled on the next frame.
void launcher_backend_request_close() { s_close_requested = true; }

const char* provider_job_wait_line(bool closing) {
  return closing ? "Closing when preparation finishes." : "Please wait for this operation to finish.";
}

// Draws a centred window whose height follows its contents. A null job gives the endless bar, no
// message and no Cancel button. After a cancel the button gives way to a text, so it cannot be
// pressed twice.
void draw_provider_job_progress(const LauncherTheme* theme, const char* title, const char* text,
                                LauncherModCommitJob* job, bool closing) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  if (theme)
    ImGui::PushStyleColor(ImGuiCol_WindowBg,
                          ImVec4(theme->background.r, theme->background.g, theme->background.b, theme->background.a));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin(title, nullptr, flags)) {
    ImGui::TextUnformatted(launcher_i18n_text(text));
    char message[1024] = {};
    const float fraction = job ? job->read_progress(message, sizeof(message)) : -1.0f;
    progress_bar(fraction, ImGui::GetContentRegionAvail().x, 12);
    if (message[0]) ImGui::TextWrapped("%s", message);
    ImGui::TextUnformatted(launcher_i18n_text(provider_job_wait_line(closing)));
    if (job && job->has_work()) {
      if (!job->canceled()) {
        if (ImGui::Button(launcher_i18n_text("Cancel"))) job->request_cancel();
      } else {
        ImGui::TextUnformatted(launcher_i18n_text("Canceling preparation..."));
      }
    }
  }
  // ImGui wants End after every Begin, whatever Begin answered. The colour is popped under the
  // same test that pushed it, which keeps the style stack even.
  ImGui::End();
  if (theme) ImGui::PopStyleColor();
}

// Answers 1 when the launch is accepted. In a game it is carried out at once; otherwise it is only
// requested, and frame carries it out when it falls due. The BIOS prompt comes after the source
// and system file tests, so it appears only when those have passed.
int press_play(LauncherModel* model) {
  if (!model || launcher_model_launch_announced(model)) return 0;
  if (s_launch_commit && s_launch_commit->is_running()) return 0;
  if (s_save_import && s_save_import->is_running()) return 0;
  if (model->save_operation != kLauncherSaveIdle || model->save_confirm_requested) return 0;
  if (!launcher_model_rom_sources_ready(model) || !launcher_model_system_files_ready(model)) return 0;
  if (launcher_model_bios_blocks_play(model)) {
    launcher_model_bios_play_prompt(model);
    return 0;
  }
  if (!launcher_model_can_launch(model)) return 0;
  if (model->host.in_game) return launch_play_now(model) ? 1 : 0;
  launcher_model_launch_request(model);
  return 1;
}

// True lets the game go on; false leaves the reason in mod_status. A missing provider or commit
// function counts as success. When the provider gives no error text, the general message stands
// in. The BIOS status is refreshed only after the commit has passed, and only where the host
// offers its check.
bool mod_commit_launch(LauncherModel* model) {
  if (!model) return true;
  const OstrelLauncherCModProvider* p = model->host.mod_provider;
  if (p && p->commit && !p->commit(p->user_data, launcher_model_effective_rom_path(model))) {
    const char* e = p->last_error ? p->last_error(p->user_data) : nullptr;
    fixed_text_copy(model->mod_status, e && *e ? e : kFailed);
    return false;
  }
  if (launcher_model_bios_applies(model) && model->host.check_bios_ex) {
    launcher_model_refresh_bios_status(model);
    if (!model->bios_ready) {
      fixed_text_copy(model->mod_status, model->bios_message);
      return false;
    }
  }
  return true;
}

int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
  launcher_boot_timing_mark("ovu:backend_run:begin");
  // Needs the platform's GL context to be current, and comes before the ImGui renderer and the
  // textures, which call the functions loaded here.
  gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress));
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  s_pad_nav_armed = false;
  s_close_requested = false;
  // A capture left open by an earlier run would otherwise swallow this run's first events.
  s_mod_binding_capture = ModBindingCapture{};
  model->capture_wait_release = 0;
  g_th = theme;
  ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl_context);
  ImGui_ImplOpenGL3_Init("#version 330");
  launcher_boot_timing_mark("ovu:imgui_gl_ready");

  auto commit = std::make_unique<LauncherModPreparation>();
  auto import = std::make_unique<SaveImportState>();
  // The objects belong to this function; the published pointers are borrowed and are set back to
  // null before the return destroys the jobs.
  s_launch_commit = commit.get();
  s_save_import = import.get();
  Run r{platform, model, theme, commit.get(), import.get()};

  load_textures(model);
  if (model->profile && model->profile->id && std::strcmp(model->profile->id, "psx") == 0) cover_show(model);
  const bool flags = ostrel_emoji_flags_load(asset("assets/img/flags.png").c_str()) != 0;
  if (!flags) std::fprintf(stderr, "[ovu] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  launcher_boot_timing_mark("ovu:textures_loaded");
  const char* font_files[4] = {"assets/fonts/LatoLatin-Regular.ttf", "assets/fonts/NotoSansJP-Subset.ttf",
                               "assets/fonts/NotoSansSymbols2-Regular.ttf", "assets/fonts/OpenMoji-black-glyf.ttf"};
  // Only the paths are set here. The first frame builds the fonts, because fonts_scale starts at 0
  // and the scale it is compared with is above 0.
  for (int i = 0; i < 4; ++i) r.fonts[i] = asset(font_files[i]);
  launcher_debug_init();
  launcher_debug_set_netplay_handler(np_debug_lan_command);
  launcher_debug_set_play_handler(press_play);
  ostrel_moderation_load(asset("").c_str());

  while (frame(r)) {
  }

  launcher_boot_timing_mark("ovu:action_requested");
  card_manager_ui::shutdown();
  launcher_input_shutdown();
  launcher_boot_timing_mark("ovu:input_closed");
  g_artwork.clear();
  free_textures();
  // Both backends keep their state in the ImGui context, so they are shut down before it is
  // destroyed.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  launcher_boot_timing_mark("ovu:backend_closed");

  int32_t action = model->exit_action;
  // The action is still "stay" when a close ended the loop without a choice. In a game that means
  // going back to play; outside one, the next branch makes it quit.
  if (model->host.in_game && action == kLauncherExitStay && s_close_requested) {
    // The game goes on whatever the commit answers; its refusal is told.
    if (!mod_commit_launch(model)) std::fprintf(stderr, "[launcher] mod commit failed: %s\n", model->mod_status);
    action = kLauncherExitPlay;
  } else if (action == kLauncherExitStay && !prepare_runs(r)) {
    action = kLauncherExitQuit;
  }
  // Overrides whatever was chosen above: while a disc preparation still runs, the answer is to
  // stay.
  if (prepare_runs(r)) action = kLauncherExitStay;
  if (action == kLauncherExitPlay) launcher_debug_note_launch();
  // The pads handed over come from the last poll, since nothing polls after the loop.
  if (action == kLauncherExitPlay || action == kLauncherExitRelaunch)
    launcher_binds_prepare_psx_launch(model, g_pads, g_pad_count > 0 ? g_pad_count : 0);
  s_launch_commit = nullptr;
  s_save_import = nullptr;
  s_close_requested = false;
  g_th = nullptr;
  return action;
}
