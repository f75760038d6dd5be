/*
 * Holds one hook pointer; each call replaces the one before.
 */
#include "runtime/snapshot.h"

static RtlStateExtraBoundHook s_extra_bound = nullptr;

void RtlSetStateExtraBound(RtlStateExtraBoundHook hook) { s_extra_bound = hook; }
