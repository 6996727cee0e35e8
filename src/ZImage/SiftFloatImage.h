#pragma once
// The keypoint extractor's float picture: rows x cols single-precision values
// reached through one pointer per row. The extractor owns the storage; fillers
// such as ZImage::GetGrey only write the values.

struct SiftFloatImage
{
    int rows = 0;
    int cols = 0;
    float** pixels = nullptr; // rows pointers, each to cols floats
};
