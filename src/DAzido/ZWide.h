#pragma once
// The wide pixel paths: on x86-64 with GCC's target attributes the AVX2 code is compiled
// in beside the plain code, and ZSystemInfo::HasAvx2() chooses between them at run time.
// QUILLIS_WIDE is defined exactly where that code exists.

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUILLIS_WIDE 1
#endif
