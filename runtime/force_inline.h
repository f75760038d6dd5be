// Forced inlining on the hottest paths (the processors' steps, the bus fast
// paths). Sanitizer builds leave the choice to the compiler: there, forcing
// a whole opcode set into one function takes minutes and gigabytes to
// compile, and inlining changes nothing the tests check.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define GORVASH_FORCE_INLINE inline
#else
#define GORVASH_FORCE_INLINE inline __attribute__((always_inline))
#endif
