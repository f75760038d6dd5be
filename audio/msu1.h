// MSU-1 audio and data. Neutral until it lands.
#pragma once

// Resets the MSU-1 for a newly registered game; its result is the registration's.
int msu1_init();
