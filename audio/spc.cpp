/*
 * Both counters always read zero, because nothing here counts instructions.
 */
#include "audio/spc.h"

uint64_t spc_interpreted_instructions() { return 0; }
uint64_t spc_interpreted_probe_instructions() { return 0; }
