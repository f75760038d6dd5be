// 65816 instruction bodies over the object's callbacks.
#include "runtime/cpu/interp816_exec.h"

void interp816_doOpcode(Interp816* p, uint8_t opcode) { i816::do_opcode<Interp816Callbacks>(p, opcode); }
