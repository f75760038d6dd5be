// Content preparation: the game's work runs on a worker thread while the main
// thread keeps a small progress window alive.
#pragma once

#include <cstdint>

constexpr int kPrepWindowWidth = 480, kPrepWindowHeight = 112;

using SnesHostContentCallback = void (*)(const char* argument);

// Runs callback(argument) on the worker "content-preparation". The window
// appears at once, or with `wait_for_start` only after the work calls
// SnesHostContentPreparationWorkStarted. Returns 0 when the player closed the
// window (the work still finished), else 1; 1 at once without a callback.
int SnesHostPrepareContent(const char* title, const char* argument, SnesHostContentCallback callback,
                           int wait_for_start);
// Called by the work on the worker thread when real work begins.
void SnesHostContentPreparationWorkStarted();
// The progress window's picture (0xAARRGGBB, packed rows, kPrepWindowWidth x
// kPrepWindowHeight): the title and the note that closing only hides it, in
// the overlay kit's 8 x 8 font (SDL2 draws no text).
void SnesHostPrepPicture(const char* title, uint32_t* pixels);
