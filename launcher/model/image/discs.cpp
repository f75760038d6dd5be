/*
 * Keeps the path and selection of each disc in a multi-disc game and records what the disc check
 * says about the adopted image. A disc's path is the player's entry or, failing that, the host's
 * suggestion, and readiness, autofill, merging and image lookup all ask for it through
 * launcher_model_disc_path. Choosing another disc, or changing the chosen disc's path, hands the
 * path to launcher_model_set_rom. The check stores its answer in disc_info, which the serial
 * questions and the refusal note read later, so they describe the last run_verify.
 */
#include "launcher/model/image/discs.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "rom/rom_select.h"

namespace {

// A longer candidate is passed over before the disk is asked about it.
constexpr size_t kSiblingPathMax = 511;
// Tried in this order, each word with both separators: for number 1 that is "disc 1", "disc1", "cd
// 1", then "cd1". The first spelling whose sibling opens wins.
constexpr const char* kWords[] = {"disc", "cd"};
constexpr const char* kSeparators[] = {" ", ""};
// The serial the built-in check records: this build's own disc.
constexpr char kBuildDiscSerial[] = "GORV-00001";

bool has_text(const char* text) { return text && *text; }

bool valid_disc(const LauncherModel* m, int32_t index) {
  return m && index >= 0 && index < m->host.disc_count;
}

// The path without the extension of its file name, lower-case, with "\"
// taken as "/". Whole: two long paths that share a beginning are not one.
std::string path_key(const char* path) {
  std::string key = path ? path : "";
  const size_t name = key.find_last_of("/\\");
  const size_t dot = key.rfind('.');
  // A dot counts only behind the last separator: "/a.b/Game" stays whole, while "/a.b/Game.cue"
  // becomes "/a.b/Game".
  if (dot != std::string::npos && (name == std::string::npos || dot > name)) key.resize(dot);
  // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be in
  // UTF-8 paths.
  for (char& c : key) c = c == '\\' ? '/' : char(tolower(static_cast<unsigned char>(c)));
  return key;
}

// Every place of `word` + `separator` + `number` (not followed by a digit)
// in `path` carries `other` instead; empty when there is no such place.
std::string renumbered(const std::string& path, const char* word, const char* separator, int32_t number,
                       int32_t other) {
  const std::string digits = std::to_string(number);
  const std::string prefix = std::string(word) + separator;
  std::string out;
  bool replaced = false;
  size_t i = 0;
  while (i < path.size()) {
    // The word is compared without letter case, the separator and digits exactly. The order of the
    // tests matters as well: std::string::compare throws when its start lies past the end, and
    // each match before it proves that the path reaches that far.
    const bool word_here = strncasecmp(path.c_str() + i, word, strlen(word)) == 0 &&
                           path.compare(i + strlen(word), strlen(separator), separator) == 0 &&
                           path.compare(i + prefix.size(), digits.size(), digits) == 0;
    const size_t end = i + prefix.size() + digits.size();
    // The digit after the match is looked at so that disc 1 does not match inside "disc 12", which
    // would turn it into "disc 22".
    if (word_here && (end >= path.size() || !isdigit(static_cast<unsigned char>(path[end])))) {
      // The prefix is copied from the path, not from the word, so its letter case stays: "DISC 1"
      // becomes "DISC 2". The scan goes on behind the number, so a folder and a file that both
      // carry it are both changed.
      out.append(path, i, prefix.size());
      out += std::to_string(other);
      i = end;
      replaced = true;
    } else {
      out += path[i++];
    }
  }
  // An unchanged path is not returned, because it would open and pass for the sibling while being
  // the source disc itself.
  return replaced ? out : std::string();
}

// A sibling of the template path for disc `other` that opens; empty when none.
std::string sibling_path(const char* template_path, int32_t number, int32_t other) {
  for (const char* word : kWords) {
    for (const char* separator : kSeparators) {
      const std::string candidate = renumbered(template_path, word, separator, number, other);
      // The file test comes last, so the disk is touched only for a candidate that was really
      // renumbered and fits.
      if (!candidate.empty() && candidate.size() <= kSiblingPathMax && varlune_rom_is_readable(candidate.c_str()))
        return candidate;
    }
  }
  return {};
}

// Run on each answer that is kept, because the fields are filled by outside code and are later
// read as C strings.
void end_texts(OstrelLauncherCDiscInfo& info) {
  fixed_text_end(info.serial);
  fixed_text_end(info.region);
  fixed_text_end(info.toc_id);
  fixed_text_end(info.netplay_note);
  fixed_text_end(info.expected_serial);
}

void take_disc_path(LauncherModel* m, int32_t index) {
  // The path can point into the model's own disc_path, so launcher_model_set_rom may receive text
  // that lives in the model it is changing.
  launcher_model_set_rom(m, launcher_model_disc_path(m, index));
}

}  // namespace

int32_t launcher_model_disc_count(const LauncherModel* model) { return model ? model->host.disc_count : 0; }

int32_t launcher_model_disc_selected(const LauncherModel* model) {
  if (!model || model->host.disc_count <= 0) return -1;
  // The stored choice is not corrected, only the answer: with disc_selected 5 and three discs this
  // gives 2.
  return std::clamp(model->disc_selected, 0, model->host.disc_count - 1);
}

int32_t launcher_model_disc_number(const LauncherModel* model, int32_t index) {
  if (!valid_disc(model, index)) return 0;
  const int32_t number = model->host.discs[index].number;
  return number > 0 ? number : index + 1;
}

const char* launcher_model_disc_label(LauncherModel* model, int32_t index) {
  if (!valid_disc(model, index)) return "";
  const char* label = model->host.discs[index].label;
  if (has_text(label)) return label;
  // Each disc has its own buffer in the model, so the labels of two discs can be held at once.
  // That write is why the model is not const here.
  snprintf(model->disc_label[index], sizeof(model->disc_label[index]), "Disc %d",
           launcher_model_disc_number(model, index));
  return model->disc_label[index];
}

const char* launcher_model_disc_path(const LauncherModel* model, int32_t index) {
  if (!valid_disc(model, index)) return "";
  // The result points into the model or the host's row and is not a copy, so a caller that keeps
  // it across a path change has to copy it first.
  if (model->disc_path[index][0]) return model->disc_path[index];
  const char* suggested = model->host.discs[index].suggested_path;
  return suggested ? suggested : "";
}

const char* launcher_model_disc_suggested_name(const LauncherModel* model, int32_t index) {
  if (!valid_disc(model, index)) return "";
  return lm_file_name_part(model->host.discs[index].suggested_path);
}

bool launcher_model_disc_ready(const LauncherModel* model, int32_t index) {
  const char* path = launcher_model_disc_path(model, index);
  // The file is tried again on each call, so the answer follows files that appear or vanish while
  // the launcher runs.
  return path[0] && varlune_rom_is_readable(path);
}

int32_t launcher_model_discs_ready_count(const LauncherModel* model) {
  int32_t ready = 0;
  for (int32_t i = 0; i < launcher_model_disc_count(model); ++i) ready += launcher_model_disc_ready(model, i);
  return ready;
}

void launcher_model_select_disc(LauncherModel* model, int32_t index) {
  // The index is compared with the stored choice, so picking the current disc again does not load
  // its image a second time.
  if (!valid_disc(model, index) || index == model->disc_selected) return;
  model->disc_selected = index;
  const int32_t number = launcher_model_disc_number(model, index);
  const int32_t s = model->start_selected;
  // Start entries name a disc by its number, not its index, and an entry whose disc is 0 is tied
  // to none and stays chosen. For example, an entry for disc 2 is let go when the disc numbered 1
  // is selected.
  if (s >= 0 && s < model->start_count && model->start_entries[s].disc > 0 && model->start_entries[s].disc != number)
    model->start_selected = -1;
  // Comes last, so the new selection is already stored when the image changes.
  take_disc_path(model, index);
}

void launcher_model_set_disc_path(LauncherModel* model, int32_t index, const char* path) {
  if (!valid_disc(model, index)) return;
  // Declared outside the block below because path may point into it until the end of the function.
  char merged[kLauncherPathSize] = "";
  if (lm_path_is_sbi(path)) {
    // The merge starts from the disc's current path. When it fails the function leaves here, so
    // the old path stays and the error text tells why.
    if (!lm_merge_sbi(model, launcher_model_disc_path(model, index), path, merged)) return;
    path = merged;
  }
  // A path cut to fit could name another file.
  if (path && strlen(path) >= sizeof(model->disc_path[index])) {
    fixed_text_copy(model->error_text, "The game image path is too long.");
    return;
  }
  fixed_text_copy(model->disc_path[index], path);
  // A new path for a disc that is not chosen is just stored; it becomes the image when that disc
  // is selected.
  if (index == model->disc_selected) take_disc_path(model, index);
}

int32_t launcher_model_autofill_sibling_discs(LauncherModel* model) {
  const int32_t count = launcher_model_disc_count(model);
  if (count < 2) return 0;
  int32_t source = -1;
  // The first disc in list order that opens serves as the pattern, whichever disc is selected.
  for (int32_t i = 0; i < count && source < 0; ++i)
    if (launcher_model_disc_ready(model, i)) source = i;
  if (source < 0) return 0;
  // A copy, so the path changes made in the loop cannot alter the text that the names are built
  // from.
  const std::string template_path = launcher_model_disc_path(model, source);
  const int32_t number = launcher_model_disc_number(model, source);
  int32_t filled = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t other = launcher_model_disc_number(model, i);
    // Discs that already open keep their path, and a row with the same number as the source is
    // skipped because renumbering could only yield the source's own file.
    if (i == source || other == number || launcher_model_disc_ready(model, i)) continue;
    // With source number 1 at "/g/Game (Disc 1).chd", the row numbered 2 gets "/g/Game (Disc
    // 2).chd", provided that file opens.
    const std::string path = sibling_path(template_path.c_str(), number, other);
    if (path.empty()) continue;
    // Going through the setter means that filling the selected disc also makes the found file the
    // game image.
    launcher_model_set_disc_path(model, i, path.c_str());
    ++filled;
  }
  return filled;
}

bool lm_path_is_sbi(const char* path) {
  const size_t n = path ? strlen(path) : 0;
  // The length test keeps path + n - 4 inside the string for texts shorter than the extension.
  return n >= 4 && strcasecmp(path + n - 4, ".sbi") == 0;
}

bool lm_merge_sbi(LauncherModel* model, const char* disc_path, const char* sbi_path, char merged[kLauncherPathSize]) {
  // Emptied first, so a refusal before the host call leaves no stray path in the caller's buffer.
  merged[0] = 0;
  if (!has_text(disc_path) || !model->host.merge_sbi) {
    fixed_text_copy(model->error_text, "Select a supported disc first, then select its matching SBI file.");
    return false;
  }
  const int32_t ok = model->host.merge_sbi(disc_path, sbi_path, merged, int32_t(kLauncherPathSize), model->error_text,
                                           int32_t(sizeof(model->error_text)));
  // The host wrote into both buffers, so both are closed here before they are read as text.
  merged[kLauncherPathSize - 1] = 0;
  fixed_text_end(model->error_text);
  // A result that is a subchannel file again would be merged again, and again.
  if (ok && lm_path_is_sbi(merged)) {
    fixed_text_copy(model->error_text, "The merged disc image could not be used.");
    return false;
  }
  // A host that reports success but leaves the path empty counts as a failure.
  return ok != 0 && merged[0];
}

int32_t lm_disc_for_image(const LauncherModel* model, const char* path) {
  const int32_t count = launcher_model_disc_count(model);
  if (!has_text(path) || count <= 0) return -1;
  const std::string key = path_key(path);
  // The whole path goes first and the first disc that matches wins, so an exact hit is not lost
  // when another folder holds a file of the same name.
  for (int32_t i = 0; i < count; ++i)
    if (path_key(launcher_model_disc_path(model, i)) == key) return i;
  // The second pass ignores folders: "/new/Game (Disc 2).cue" finds the disc stored as "/old/game
  // (disc 2).chd", unless a second disc shares that name.
  const std::string name = path_key(lm_file_name_part(path));
  int32_t found = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (path_key(lm_file_name_part(launcher_model_disc_path(model, i))) != name) continue;
    if (found >= 0) return -1;  // two discs of that name: neither is known to be it
    found = i;
  }
  return found;
}

void run_verify(LauncherModel* model) {
  if (!model || !model->profile || !model->profile->verifies_discs) return;
  OstrelLauncherCDiscInfo& info = model->disc_info;
  // Cleared before any check runs, so a return further down cannot leave the answer for an earlier
  // image behind.
  memset(&info, 0, sizeof(info));
  if (model->image_adopted && model->host.verify_disc) {
    // The host fills a local record, so whatever it wrote before declining does not reach the
    // model.
    OstrelLauncherCDiscInfo answer;
    memset(&answer, 0, sizeof(answer));
    if (model->host.verify_disc(model->image_path, &answer)) {
      // The request to quit is moved into the model's exit state, and the stored copy is cleared
      // below, so disc_info keeps the disc's facts and not the request.
      if (answer.quit_requested) {
        model->restart_pending = 1;
        model->exit_action = kLauncherExitQuit;
      }
      info = answer;
      info.quit_requested = 0;
      end_texts(info);
      return;
    }
  }
  // Asked when the host has no check or declines. It also runs without an adopted image, unlike
  // the host's check.
  if (model->profile->disc_verifier) {
    const bool answered = model->profile->disc_verifier(model, &info);
    end_texts(info);
    if (answered) return;
    // The verifier writes straight into disc_info, so what it left there is wiped when it gives no
    // answer.
    memset(&info, 0, sizeof(info));
  }
  if (!model->image_adopted) return;
  fixed_text_copy(info.serial, kBuildDiscSerial);
  fixed_text_copy(info.region, model->host.game_subtitle[0] ? model->host.game_subtitle : "NTSC-U");
  info.header_ok = 1;
  info.verdict = 1;
}

bool launcher_model_disc_serial_ok(const LauncherModel* model) {
  return model && model->disc_info.serial[0] && model->disc_info.setup_status != 2;
}

bool launcher_model_disc_serial_refused(const LauncherModel* model) {
  // Stricter than the note below, which goes by setup_status 2 and a serial text without looking
  // at the verdict.
  return model && model->image_adopted && model->disc_info.verdict == 3 && model->disc_info.setup_status == 2;
}

const char* launcher_model_disc_note(const LauncherModel* model, char* text, size_t capacity, int32_t* refused) {
  // Both outputs are reset before the early returns, so a caller never reads a value left from an
  // earlier call.
  if (refused) *refused = 0;
  if (!text || capacity == 0) return "";
  text[0] = 0;
  if (!model || !model->image_adopted) return text;
  const OstrelLauncherCDiscInfo& info = model->disc_info;
  const bool serial = info.serial[0] != 0;
  const bool expected = info.expected_serial[0] != 0;
  // Without either serial there is nothing to name, so no refusal is reported even at status 2 and
  // the netplay note gets its turn.
  if (info.setup_status == 2 && (serial || expected)) {
    if (refused) *refused = 1;
    if (serial && expected) {
      snprintf(text, capacity, "This disc is %s. This build needs %s.", info.serial, info.expected_serial);
    } else if (serial) {
      snprintf(text, capacity, "This disc is %s. This build is made for another disc.", info.serial);
    } else {
      snprintf(text, capacity, "No serial was found on this disc. This build needs %s.", info.expected_serial);
    }
    return text;
  }
  // This note is advice: it appears while the host offers netplay and the tracks are not in order,
  // and *refused stays 0.
  if (model->host.netplay_offered && info.netplay_note[0] && !info.tracks_ok)
    snprintf(text, capacity, "%s", info.netplay_note);
  return text;
}

bool launcher_model_disc_note_reveal(LauncherModel* model) {
  if (!model) return false;
  // As large as the stored copy, so a long note is cut at the same place in both and still
  // compares equal on the next call.
  char note[sizeof(model->disc_note_revealed)];
  int32_t refused = 0;
  launcher_model_disc_note(model, note, sizeof(note), &refused);
  if (!refused) {
    // Forgetting the note here makes the same refusal count as new if it returns after a disc that
    // was not refused.
    model->disc_note_revealed[0] = 0;
    model->disc_note_reveals = 0;
    return false;
  }
  if (strcmp(note, model->disc_note_revealed) != 0) {
    fixed_text_copy(model->disc_note_revealed, note);
    // A new note sets 2. That call returns true and leaves 1, the next returns true and leaves 0,
    // and further calls return false until the note changes.
    model->disc_note_reveals = 2;
  }
  if (model->disc_note_reveals <= 0) return false;
  --model->disc_note_reveals;
  return true;
}
