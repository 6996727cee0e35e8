#pragma once
// Small records shared by the geometric optimiser's stages and kernels.

#include <vector>

// How the lens parameters are fitted in one pass. The driver fills the first three
// members; packing the parameter vector completes the layout members.
struct OptimUnknowns
{
    // Bits of `model`.
    enum : int
    {
        K1 = 0x1,
        K2 = 0x2,
        K3 = 0x4,
        Offsets = 0x8,
        Polynomial = 0x80,
        MatrixH = 0x100,
    };

    bool sharedFocal = false;
    bool sharedDistortion = false;
    int model = 0;
    int fixFirst = 0;
    int perCamera = 0;
    int sharedCount = 0;
};

// One directed link between two pictures and its number of control points.
struct MatchLink
{
    int first = 0;
    int second = 0;
    int count = 0;
};

// Picture lists and links of one difference-kernel run.
struct LinkSet
{
    std::vector<int> freeImages;
    std::vector<int> fixedImages;
    std::vector<MatchLink> links;
};
