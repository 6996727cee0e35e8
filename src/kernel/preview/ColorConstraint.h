#pragma once
// One colour measurement where two warped pictures overlap in the preview.

struct ColorConstraint
{
    bool active = false;
    int imageA = 0; // the larger picture index of the pair
    int imageB = 0;
    float colorA[3] = {0.0f, 0.0f, 0.0f};
    float colorB[3] = {0.0f, 0.0f, 0.0f};
    float coverage = 0.0f;
    float weight = 0.0f;
};
