#pragma once
// A 3 x 3 linear solve in single precision, for the small fits of keypoint
// refinement and image-circle detection.

#include <cmath>
#include <utility>

// H x = b by Gaussian elimination with partial pivoting (largest absolute pivot of
// the column). H and b are overwritten. False when a pivot is zero or the solution
// is not finite.
inline bool SolvePivoted3(float H[3][3], float b[3], float x[3])
{
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(H[r][col]) > std::fabs(H[pivot][col]))
                pivot = r;
        if (H[pivot][col] == 0.0f)
            return false;
        if (pivot != col) {
            std::swap(H[pivot], H[col]);
            std::swap(b[pivot], b[col]);
        }
        for (int r = col + 1; r < 3; ++r) {
            const float f = H[r][col] / H[col][col];
            for (int c = col; c < 3; ++c)
                H[r][c] -= f * H[col][c];
            b[r] -= f * b[col];
        }
    }
    for (int r = 2; r >= 0; --r) {
        float s = b[r];
        for (int c = r + 1; c < 3; ++c)
            s -= H[r][c] * x[c];
        x[r] = s / H[r][r];
    }
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}
