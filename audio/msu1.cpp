#include "audio/msu1.h"

int msu1_init() { return 0; }
