// What the machine needs of the desktop host: the fatal path, the audio lock
// and breadcrumbs. Free of SDL so that the machine links without a window.
#pragma once

#include "audio/audio_lock.h"
#include "base/die.h"
#include "host/host_report.h"
