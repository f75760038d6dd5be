/*
 * Edits a loaded image through two private copies and writes back the runs that differ. Begin
 * fills the baseline and working copies, the caller changes the working one, and a query can tell
 * beforehand whether the change stays clear of translated code. Commit compares the live image
 * with the baseline, copies the runs and has program_sources.cpp re-check the spans they touch.
 * Commit and cancel both free the copies and zero the record, so another edit needs a new begin.
 */
#include "runtime/dispatch/image_edits.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/state/guest_call.h"
#include "runtime/dispatch/program_sources.h"

namespace {

void release(SnesImageEdit* edit) {
  free(edit->baseline);
  free(edit->working);
  memset(edit, 0, sizeof(*edit));
}

// Calls `fn(i, j)` for each maximal run [i, j) where working differs from
// baseline within the first `size` bytes; stops early when it returns false.
template <typename Fn>
bool for_each_run(const SnesImageEdit* edit, uint64_t size, Fn fn) {
  uint64_t i = 0;
  while (i < size) {
    if (edit->working[i] == edit->baseline[i]) {
      i++;
      continue;
    }
    uint64_t j = i + 1;
    while (j < size && edit->working[j] != edit->baseline[j]) j++;
    if (!fn(i, j)) return false;
    i = j;
  }
  return true;
}

// The run [i, j) is half-open: [10, 20) misses a range starting at 20 but hits one starting at 19.
// A zero-length range overlaps nothing.
inline bool overlaps(uint64_t i, uint64_t j, uint64_t start, uint64_t length) {
  return length && start < j && i < start + length;
}

bool native_frame_on_stack() {
  for (int level = 0; level < g_ostrel_stack_top; level++) {
    uint16_t entry_s;
    uint8_t hrv, tail;
    if (cpu_entry_frame(level, &entry_s, &hrv, &tail)) return true;
  }
  return false;
}

bool run_is_data_only(const SnesProgramSources& rec, uint64_t i, uint64_t j) {
  // Refuses a run touching 0x7FC0 to 0x7FFF, where the mapping and vector checks read. As j is
  // exclusive, [0x7FB0, 0x7FC0) passes and [0x7FB0, 0x7FC1) does not. The next line does the same
  // for 0xFFC0 to 0xFFFF.
  if (i <= 0x7FFF && j > 0x7FC0) return false;
  if (i <= 0xFFFF && j > 0xFFC0) return false;
  for (uint32_t b = 0; b < rec.body_count; b++) {
    const SnesProgramBody& body = rec.bodies[b];
    // Without a footprint there is no telling which bytes such a body occupies, so no run can be
    // called data.
    if ((body.flags & (kProgramBodyEntry | kProgramBodyUncovered)) && body.footprint_count == 0) return false;
    for (uint32_t k = 0; k < body.footprint_count; k++) {
      const SnesImageRange& range = rec.footprints[body.footprint_first + k];
      if (overlaps(i, j, range.start, range.length)) return false;
    }
    // A body already excluded skips the dependency tests below, but its footprint was still
    // checked above.
    if (snes_program_sources_body_excluded(b)) continue;
    if (body.flags & kProgramBodyWholeImage) return false;
    for (uint32_t k = 0; k < body.span_count; k++) {
      uint32_t span = rec.span_refs[body.span_first + k];
      if (span < rec.span_count && overlaps(i, j, rec.spans[span].offset, rec.spans[span].length)) return false;
    }
  }
  return true;
}

}  // namespace

int snes_image_edit_begin(SnesImageEdit* edit, uint8_t* image, uint64_t size, const char* label) {
  if (!edit) return 0;
  memset(edit, 0, sizeof(*edit));
  if (!image || !size) return 0;
  edit->baseline = static_cast<uint8_t*>(malloc(size));
  edit->working = static_cast<uint8_t*>(malloc(size));
  if (!edit->baseline || !edit->working) {
    release(edit);
    return 0;
  }
  memcpy(edit->baseline, image, size);
  memcpy(edit->working, image, size);
  edit->image = image;
  edit->size = size;
  edit->current_size = size;
  edit->label = label;
  return 1;
}

void snes_image_edit_cancel(SnesImageEdit* edit) {
  if (edit) release(edit);
}

int snes_image_edit_is_data_only(const SnesImageEdit* edit) {
  if (!edit || !edit->baseline || !edit->working || edit->current_size != edit->size) return 0;
  const SnesProgramSources* rec = snes_program_sources_active();
  // With the whole program in the interpreter an edit cannot change the
  // selection; it is only unsafe while native frames are live.
  if (!rec || snes_program_sources_forced()) {
    return snes_program_sources_forced() && !native_frame_on_stack() ? 1 : 0;
  }
  // An edit with no differing bytes yields no runs and counts as data only.
  return for_each_run(edit, edit->size, [&](uint64_t i, uint64_t j) { return run_is_data_only(*rec, i, j); }) ? 1 : 0;
}

int snes_image_edit_commit(SnesImageEdit* edit) {
  if (!edit) return 0;
  // Taken before anything changes, so the end of the commit can tell whether the selection moved.
  const uint32_t generation = snes_program_sources_generation();
  const SnesProgramSources* rec = snes_program_sources_active();
  uint64_t live_size = 0;
  const uint8_t* live = snes_program_sources_image(&live_size);

  if (edit->current_size > edit->size) {
    // A grown image has no baseline to check against.
    fprintf(stderr, "[program-sources] guarded image edit conflict\n");
    release(edit);
    return 0;
  }
  if (edit->current_size != edit->size || (rec && (live != edit->image || live_size != edit->current_size))) {
    // This forces the whole program into the interpreter, since the recorded selection no longer
    // describes this image.
    snes_program_sources_replace_image(edit->image, edit->current_size,
                                       "image edit pointer or size differs from selected image");
    edit->size = edit->current_size;
  }
  if (!edit->image || !edit->baseline || !edit->working || memcmp(edit->image, edit->baseline, edit->size) != 0) {
    fprintf(stderr, "[program-sources] guarded image edit conflict\n");
    release(edit);
    return 0;
  }

  uint8_t* mask = nullptr;
  // The replacement above may have changed the image and the forced flag, so both are read again.
  rec = snes_program_sources_active();
  live = snes_program_sources_image(&live_size);
  if (rec && !snes_program_sources_forced() && live == edit->image) {
    mask = static_cast<uint8_t*>(calloc(rec->span_count ? rec->span_count : 1, 1));
    // With no mask the forced branch below takes over and rehashes the image.
    if (!mask) snes_program_sources_interpreter_only("image overlap allocation failed");
  }

  bool changed = false;
  for_each_run(edit, edit->size, [&](uint64_t i, uint64_t j) {
    memcpy(edit->image + i, edit->working + i, j - i);
    changed = true;
    if (mask) {
      for (uint32_t s = 0; s < rec->span_count; s++) {
        if (overlaps(i, j, rec->spans[s].offset, rec->spans[s].length)) mask[s] = 1;
      }
    }
    return true;
  });

  if (mask && changed) {
    snes_program_sources_refresh_spans(mask);
  } else if (changed && snes_program_sources_forced()) {
    snes_program_sources_rehash_forced();
  } else {
    snes_program_sources_clear_span_checks();
  }
  if (snes_program_sources_generation() != generation && native_frame_on_stack()) {
    snes_program_sources_note_unsafe_commit();
  }
  free(mask);
  release(edit);
  return 1;
}
