#pragma once
// Image-circle detection of circular fisheye pictures: edge points on 360 rays from
// the picture centre, fitted by random-sample consensus.

#include <random>
#include <vector>

struct CircleEdgePoint
{
    double cos = 0.0;
    double sin = 0.0;
    double radius = 0.0;
    bool border = false; // within 6 pixels of the picture's extent
};

struct CircleFitState
{
    std::vector<CircleEdgePoint> points;
    double bestScore = 0.0;
    double bestOffsetX = 0.0;
    double bestOffsetY = 0.0;
    double bestRadius = 0.0;
    int iterations = 500;
    double offsetLimit = 0.0; // squared distance a candidate centre must stay below
    double halfWidth = 0.0;
    double halfHeight = 0.0;
    std::minstd_rand random{0};
};

struct CircleCandidate
{
    double offsetX = 0.0;
    double offsetY = 0.0;
    double radius = 0.0;
};

void FitCircleRansac(CircleFitState& state);
// (0, 0, 0) when fewer than three non-border points are held.
CircleCandidate CircleFromThreeEdgePoints(CircleFitState& state);
