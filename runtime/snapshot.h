// Snapshots and rollback images. Neutral until they land.
#pragma once
#include <cstddef>

// Extra room that rollback images must allow; null clears it.
using RtlStateExtraBoundHook = size_t (*)();
void RtlSetStateExtraBound(RtlStateExtraBoundHook hook);
