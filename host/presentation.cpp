/*
 * Defines the presentation globals and returns the run's counters by value.
 */
#include "host/presentation.h"

int g_ws_extra = 0;
bool g_ws_active = false;
int g_ppu_render_flags = 0;

namespace {
HostFrameOutputs s_outputs;
}

HostFrameOutputs host_frame_outputs() { return s_outputs; }
