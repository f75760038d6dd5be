#include "diagnostics/framedump.h"

FrameDumpCallback g_framedump_callback = nullptr;
