// The presentation history: a debugging aid that would keep recent pictures
// to step through. This build keeps none; the host calls it where a history
// would be fed, cleared and shown, and every call does nothing.
#pragma once
#include <cstdint>

void SnesPresentationHistoryClear();
void SnesPresentationHistoryRecord(const uint32_t* pixels, int pitch, int width, int height);
void SnesPresentationHistoryToggle();
void SnesPresentationHistoryBack();
void SnesPresentationHistoryForward();
// Non-zero while a held picture replaces the live one; always 0 here.
int SnesPresentationHistoryHold();
// The held picture (0x00RRGGBB, packed rows) with its size; none here (0 x 0).
const uint32_t* SnesPresentationHistoryPicture(int* width, int* height);
