/*
 * Keeps no pictures: feeding and stepping have empty bodies, and a query reports no hold and a
 * null picture of size 0 x 0.
 */
#include "host/render/presentation_history.h"

void SnesPresentationHistoryClear() {}
void SnesPresentationHistoryRecord(const uint32_t*, int, int, int) {}
void SnesPresentationHistoryToggle() {}
void SnesPresentationHistoryBack() {}
void SnesPresentationHistoryForward() {}
int SnesPresentationHistoryHold() { return 0; }

const uint32_t* SnesPresentationHistoryPicture(int* width, int* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  return nullptr;
}
