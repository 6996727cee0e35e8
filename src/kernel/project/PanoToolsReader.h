#pragma once
// PanoTools scripts: the pictures ("i" lines, or "o" lines with "#-imgfile"
// comments), their lens and orientation values, and the control points ("c"
// lines) as one match record per ordered picture pair.

#include "DAzido/ZMessageConnector.h"
#include "kernel/project/PanoFileSections.h"

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>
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
};

struct PanoToolsControlPoint
{
    qint32 n = 0;
    qint32 N = 0;
    float x = 0, y = 0, X = 0, Y = 0;
};

class PanoToolsReader : public QObject, public ZMessageProvider
{
    Q_OBJECT
    Q_INTERFACES(ZMessageProvider)
public:
    PanoToolsReader();
    ~PanoToolsReader() override;

    void Clear();
    // False when the file cannot be opened or names no picture (then reported).
    bool Import(const QString& path);

    std::vector<PanoToolsImageFile> imageFiles;
    std::vector<PanoToolsImageParams> imageParams;
    // P x P cells, first picture a and second b at a * P + b.
    std::unique_ptr<std::vector<PanoToolsControlPoint>[]> pointTable;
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

    int m_points = 0; // P of the point table
};
