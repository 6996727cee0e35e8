#pragma once
// What the next preview pass must redo. Each controller edit builds one and hands
// it to the renderer, which keeps only the newest (nothing is merged).

#include <QtCore/QString>
#include <QtCore/QVector>

#include <vector>

struct PanoUpdate
{
    PanoUpdate() = default;
    PanoUpdate(const PanoUpdate&) = default;
    PanoUpdate& operator=(const PanoUpdate&) = default;
    ~PanoUpdate() = default;

    // Every field back to its default (the vectors keep their storage).
    void Reset();
    // The flags that are set, each as " Name"; LevelAuto, the lists and the numbers
    // do not show.
    QString ToString() const;

    bool SkipAll = false;
    bool AutoLevel = false;
    bool AutoTheta = false;
    bool Verticales = false;
    // x1, y1, x2, y2 per line, in panorama pixels.
    std::vector<float> vertVertexes;
    std::vector<float> horiVertexes;
    bool RenderPieces = false;
    // Pictures to warp again.
    QVector<int> Indexes;
    bool ColorEq = false;
    bool Blend = true;
    bool LevelAuto = false;
    int LevelAutoType = 0;
    float ClipW = 0.0f;
    float ClipB = 0.0f;
    bool HistoDarkPoint = false;
    bool HistoWhitePoint = false;
    int PointX = 0;
    int PointY = 0;
    bool RTP = false;
};
