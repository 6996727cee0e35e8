/*
 * Resets a preview request to its defaults and lists its set flags for the log text. Reset repeats
 * by hand the initial values from the struct, so a field added there needs a line here too.
 */
#include "kernel/preview/PanoUpdate.h"

void PanoUpdate::Reset()
{
    SkipAll = false;
    AutoLevel = false;
    AutoTheta = false;
    Verticales = false;
    vertVertexes.clear();
    horiVertexes.clear();
    RenderPieces = false;
    Indexes = QVector<int>();
    ColorEq = false;
    // The one flag that resets to true, so a default request prints as " Blend".
    Blend = true;
    LevelAuto = false;
    LevelAutoType = 0;
    ClipW = 0.0f;
    ClipB = 0.0f;
    HistoDarkPoint = false;
    HistoWhitePoint = false;
    PointX = 0;
    PointY = 0;
    RTP = false;
}

QString PanoUpdate::ToString() const
{
    QString s;
    const std::pair<bool, const char*> flags[] = {
        {SkipAll, " SkipAll"},           {AutoLevel, " AutoLevel"},
        {AutoTheta, " AutoTheta"},       {Verticales, " Verticales"},
        {RenderPieces, " RenderPieces"}, {ColorEq, " ColorEq"},
        {Blend, " Blend"},               {HistoDarkPoint, " HistoDarkPoint"},
        {HistoWhitePoint, " HistoWhitePoint"}, {RTP, " RTP"},
    };
    for (const auto& f : flags)
        if (f.first)
            s += QLatin1String(f.second);
    return s;
}
