#pragma once
// Precondition checks of the root finder. They stay on in release builds: a broken
// precondition would otherwise read outside the coefficient or root arrays.

#include <cstdio>
#include <cstdlib>

#define WM4_ASSERT(expr)                                                                            \
    do {                                                                                            \
        if (!(expr)) {                                                                              \
            std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", #expr, __FILE__, __LINE__); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (0)
