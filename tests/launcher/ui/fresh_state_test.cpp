// The launcher window's tests share one process when the program runs whole;
// its image tests draw with OpenGL in it.
#include "support/gl_leak_rule.h"
