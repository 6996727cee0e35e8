/*
 * Turns each point column into a camera ray and rescales it in place, directly in out's column
 * storage.
 */
#include "ZMath/GeometryUtils.h"

#include <cmath>

#include "ZMath/CCamera.h"

void ImagePointsToSphere(const CMatrix& points, CMatrix& out, const CCamera& camera)
{
    for (int i = 0; i < points.cols; ++i) {
        const float y = static_cast<float>(points.Get(0, i));
        const float x = static_cast<float>(points.Get(1, i));
        double* col = out.data + 3L * i;
        camera.PixelToDirection(x, y, col[0], col[1], col[2]);
        // (0, 3, 4) has scale 0.05 and becomes (0, 60, 80).
        const double scale = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]) / 100.0;
        col[0] /= scale;
        col[1] /= scale;
        col[2] /= scale;
    }
}
