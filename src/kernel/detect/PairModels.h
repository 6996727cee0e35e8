#pragma once
// Geometric models of one picture pair, estimated by random sampling over the
// pair's matches: each returns the indices of the matches the best model explains.
// The estimators only read points, distances and cameras; the dispatcher
// RansacPairModel reads the pictures' sizes and lens values.

#include "kernel/document/CMatch2D.h"
#include "ZMath/CMatrix.h"

#include <QtCore/QVector>

#include <atomic>
#include <vector>

class CCamera;
class ImageDef;

enum class RansacModel : qint32
{
    Similarity = 0,
    Homography = 1,
    CameraPair = 2,
    CameraLens = 3,
    TwoView = 4,
    KeepMatches = 5
};

struct RankedMatch
{
    qint32 index;
    double distance;
};

// Process-wide switches of the camera-and-lens model (set by the visual
// synchronisation of videos, read by every estimation).
struct RansacCameraLensOptions
{
    std::atomic<double> fixedFovDegrees{-1.0}; // >= 0: the only field of view tried for camera 1
    std::atomic<qint32> earlyReject{0};        // > 0: give up a clearly worse model after a tenth
    std::atomic<bool> collectInliers{false};   // build inlier lists even when not asked

    static RansacCameraLensOptions& Global();
};

// Where the fisheye remap centres a picture, and its scales (single precision).
struct FisheyeFrame
{
    float cx = 0.0f;
    float cy = 0.0f;
    float scale = 0.0f; // half the smaller picture side
    float k = 0.0f;     // pi / (2 x circle radius)

    static FisheyeFrame Of(int width, int height, double coffX, double coffY, double radius);
    static FisheyeFrame Of(const ImageDef& picture);
};

// Turns every point about its picture's circle centre by angle and rewrites it as
// longitude and latitude (equidistant fisheye, the circle spanning 180 degrees)
// scaled to pixels around the same centre.
void RemapFisheyeMatchPoints(CMatch2D& matches, const FisheyeFrame& a, const FisheyeFrame& b, float angle);
void RemapFisheyeMatchPoints(CMatch2D& matches, const ImageDef& a, const ImageDef& b, float angle);

class FindAlgorithms
{
public:
    // The model chosen by id (see RansacModel; any other id keeps the given
    // indices). lensModel 1 runs models 0, 1 and 4 on fisheye-remapped copies at
    // three angles.
    static QVector<qint32> RansacPairModel(int modelId, QVector<qint32> indices, int minInliers,
                                           const CMatch2D& matches, int matchCount, CMatrix& modelMatrix,
                                           int qualityLevel, int lensModel, const ImageDef& pictureA,
                                           const ImageDef& pictureB);

    // Planar similarity from samples of two matches; ascending indices.
    static QVector<qint32> RansacSimilarityModel(const CMatch2D& matches, int n, int qualityLevel);

    // Homography from samples of four matches; ascending indices. Picture sizes
    // weight the transfer errors towards the edges.
    static QVector<qint32> RansacHomographyModel(const CMatch2D& matches, int n, CMatrix& modelMatrix,
                                                 int qualityLevel, int lensModel, int widthA, int heightA,
                                                 int widthB, int heightB);

    // Two-view matrix from samples of 18 matches (fewer when fewer are given, at
    // least 8); ascending indices. rms is left as the caller set it.
    static QVector<qint32> RansacTwoViewModel(const CMatch2D& matches, int n, CMatrix& modelMatrix,
                                              int qualityLevel, int lensModel, double* rms);

    // Rotation between two cameras of one common field of view; ascending indices.
    static QVector<qint32> RansacCameraPairModel(const CMatch2D& matches, int n, CMatrix& rotation,
                                                 int qualityLevel, int lensFlag, const CCamera& camera1,
                                                 const CCamera& camera2);
    // Fields of view at which matches a and b span the same angle in both pictures;
    // sets both cameras to the best one and fills rotation and rayTolerance. Returns
    // the rotation fit's residual, or the largest float when there is no solution.
    static float SolveCommonFieldOfView(const CMatch2D& matches, int a, int b, CCamera& camera1,
                                        CCamera& camera2, CMatrix& rotation, int lensFlag,
                                        double& rayTolerance);
    // Matches whose rays (3 x n, length 100) agree under rotation within tolerance.
    static int CountRayInliers(const CMatrix& rays1, const CMatrix& rays2, int n, const CMatrix& rotation,
                               float tolerance, std::vector<qint32>& mask);

    // Rotation plus a field of view per camera; indices in ranked order (most
    // similar first). rotation maps rays of camera 1 onto rays of camera 2.
    static QVector<qint32> RansacCameraLensModel(const CMatch2D& matches, int n, CMatrix& rotation,
                                                 const CCamera& camera1, const CCamera& camera2,
                                                 qint32* score, bool collect);

    // Leaves only the listed matches in the record, in the listed order.
    static void KeepSelectedMatches(CMatch2D& matches, QVector<qint32> indices);
};
