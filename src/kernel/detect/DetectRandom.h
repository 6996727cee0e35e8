#pragma once
// The per-thread pseudo-random generator of the pair models and the point thinning.
// Every user reseeds it with 0 at its start, so the same matches give the same
// result whatever thread runs them and in whatever order.

#include <random>

namespace DetectRandom
{
inline std::minstd_rand& Generator()
{
    thread_local std::minstd_rand generator;
    return generator;
}

inline void Reseed() { Generator().seed(0); }

// A draw in [0, modulo); modulo > 0.
inline int Draw(int modulo) { return static_cast<int>(Generator()() % static_cast<unsigned>(modulo)); }

// A draw in [0, 100).
inline int Percent() { return Draw(100); }
} // namespace DetectRandom
