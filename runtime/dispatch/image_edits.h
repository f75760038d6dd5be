// Guarded image edits: change the loaded ROM image through a private copy and
// commit only the bytes that differ, refusing when the image changed
// underneath. A commit re-checks only the source spans the changes touch.
#pragma once
#include <cstdint>

struct SnesImageEdit {
  uint8_t* image;     // the live image
  uint8_t* baseline;  // copy taken at begin
  uint8_t* working;   // copy the caller changes
  uint64_t size;
  uint64_t current_size;  // never larger than `size`
  const char* label;
};

int snes_image_edit_begin(SnesImageEdit* edit, uint8_t* image, uint64_t size, const char* label);
void snes_image_edit_cancel(SnesImageEdit* edit);
int snes_image_edit_is_data_only(const SnesImageEdit* edit);
int snes_image_edit_commit(SnesImageEdit* edit);
