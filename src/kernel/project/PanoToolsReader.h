#pragma once
// PanoTools scripts: the pictures ("i" lines, or "o" lines with "#-imgfile"
// comments), their lens and orientation values, and the control points ("c"
// lines) as one match record per ordered picture pair.
//
// A script's lens is converted exactly into the camera model (PanoToolsCamera)
// or the script is refused with a message naming the value it cannot take.

#include "DAzido/ZMessageConnector.h"
#include "kernel/project/PanoFileSections.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <utility>
#include <vector>

struct PanoToolsImageFile
{
    QString path;
    qint32 width = 0;
    qint32 height = 0;
};

struct PanoToolsImageParams
{
    float y = 0, p = 0, r = 0, a = 0, b = 0, c = 0, d = 0, e = 0, g = 0, t = 0, v = 0;
    qint32 f = 0;
    float cropRadius = 0, cropCentreX = 0, cropCentreY = 0;
    // Camera translation (TrX, TrY, TrZ); the camera model has none, so only 0 is taken.
    float trX = 0, trY = 0, trZ = 0;
};

struct PanoToolsControlPoint
{
    qint32 n = 0;
    qint32 N = 0;
    float x = 0, y = 0, X = 0, Y = 0;
};

// One picture's lens in the camera model's terms, for a picture of the given size.
// The optical centre is PanoTools' ((W - 1) / 2 + d, (H - 1) / 2 + e) expressed as
// the camera's offsets; F is in pixels for the standard model and the full angle
// of the circle of radius fisheyeRadius, in radians, for the fisheye.
struct PanoToolsCamera
{
    int model = 0; // CameraLensModel
    double F = 0.0;
    double K1 = 0.0;
    double offsetX = 0.0, offsetY = 0.0;
    double fisheyeRadius = 0.0;
    double focal35 = 0.0; // 35 mm equivalent of a rectilinear lens
};

class PanoToolsReader : public QObject, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    // Longest line read, in characters; a longer line refuses the script.
    static constexpr qint64 MaxLineLength = 1 << 20;
    // Largest |b| taken, and longest focal length, in picture widths.
    static constexpr double MaxDistortion = 0.5;
    static constexpr double MaxFocalWidths = 1000.0;

    PanoToolsReader();
    ~PanoToolsReader() override;

    void Clear();
    // False when the file cannot be opened, names no picture, has a line over
    // MaxLineLength or a lens the camera model cannot take (all but the first reported).
    bool Import(const QString& path);

    // The camera of one image line on a picture of width x height pixels. False,
    // with `error` naming the value, when the camera model cannot take the lens
    // exactly.
    static bool Camera(const PanoToolsImageParams& params, int width, int height, PanoToolsCamera& camera,
                       QString& error);

    std::vector<PanoToolsImageFile> imageFiles;
    std::vector<PanoToolsImageParams> imageParams;
    // The control points of each ordered picture pair (a, b) that has any, by a then b.
    // Kept sparse: a script may list thousands of pictures but links few pairs.
    std::map<std::pair<qint32, qint32>, std::vector<PanoToolsControlPoint>> pointTable;
    MatchRecordList matches;
    QString scriptPath;
    qint32 firstRecordDropped = 0;

private:
    void ReadILine(const QString& line);
    void ReadOLine(const QString& line);
    void ReadImgFileComment(const QString& line);
    void ReadCLine(const QString& line);
    void ReadImageLine(const QString& line, bool iLine);
    QString ScriptFolder() const;
    QString Resolve(const QString& name) const;
    void Refuse(const QString& text);

    int m_points = 0; // number of pictures the control points may name
    qint64 m_lineNumber = 0; // of the line being read, from 1
    std::vector<qint64> m_recordLines; // the line of each record of imageParams
};
