/*
 * Holds the settings of one optimiser run and converts them between presets, a readable text and a
 * binary blob. Init gives the base values, and Reset builds a numbered preset on top of them.
 * ToByteArray writes part of the fields in a fixed order, and FromByteArray must read them back in
 * that same order. Blobs of versions 0 to 15 contribute only their model type, which Reset turns
 * into a full preset. Fields that the blob does not carry keep whatever the object held before.
 */
#include "kernel/document/OptimOptions.h"

#include <QtCore/QDataStream>
#include <QtCore/QIODevice>

#include <cmath>

namespace OptimOptionsDetail
{
// Project files and settings written by earlier releases hold this layout:
// big-endian, floats as 8-byte doubles.
void PrepareStream(QDataStream& s)
{
    // Used for writing and reading alike, so both directions agree. The precision set below only
    // affects floats from stream version Qt 4.6 on, so lowering this version would also change the
    // width of the floats.
    s.setVersion(QDataStream::Qt_4_8);
    s.setByteOrder(QDataStream::BigEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
}

// Reading past the end yields 0 or false, not an error. As 0 also passes each range check below,
// the fields beyond the end of a short blob come out as 0 or false.
template <typename T>
T ReadValue(QDataStream& s)
{
    T v{};
    s >> v;
    return v;
}

// Reads the next value; the field takes it only when it lies in its range (a
// blob from a damaged or hostile file keeps the record's values for the others).
template <typename T, typename InRange>
void ReadChecked(QDataStream& s, T& field, InRange inRange)
{
    // The value is taken from the stream before it is judged, so a rejected one does not shift the
    // fields after it.
    const T v = ReadValue<T>(s);
    if (inRange(v))
        field = v;
}

// Reset treats 10 as a special case; 7 to 9 are refused.
bool KnownModelType(qint32 t) { return (t >= 0 && t <= 6) || t == 10; }
bool Count(qint32 v) { return v >= 0; }
// -1 must pass because it is Init's value for the focal, distortion and model handling.
bool Handling(qint32 v) { return v >= -1; }
// Infinity would pass the comparison alone, hence the isfinite test.
bool Threshold(float v) { return std::isfinite(v) && v >= 0.0f; }

QString Flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
// Six significant digits hide the noise of widening a float: 0.1f gives "0.1".
QString Num(float f) { return QString::number(double(f), 'g', 6); }
} // namespace OptimOptionsDetail

OptimOptions::OptimOptions()
{
    Init();
}

// The copy constructor is defaulted but this assignment lists the fields by hand, so a new field
// needs a line here or assignment silently drops it.
OptimOptions& OptimOptions::operator=(const OptimOptions& o)
{
    if (this == &o)
        return *this;
    pictureIndexes = o.pictureIndexes;
    neighbourhood = o.neighbourhood;
    fixFocal = o.fixFocal;
    focal = o.focal;
    fixDistortion = o.fixDistortion;
    distortion1 = o.distortion1;
    distortion2 = o.distortion2;
    resetLocations = o.resetLocations;
    optimPos = o.optimPos;
    modelType = o.modelType;
    optimiseFocal = o.optimiseFocal;
    optimisePositions = o.optimisePositions;
    stageSO = o.stageSO;
    stageSOH = o.stageSOH;
    focalHandling = o.focalHandling;
    distortionHandling = o.distortionHandling;
    modelHandling = o.modelHandling;
    multipleVPHandling = o.multipleVPHandling;
    resetCameras = o.resetCameras;
    stageLG = o.stageLG;
    lgOption = o.lgOption;
    stageMLG = o.stageMLG;
    mlgParam = o.mlgParam;
    mlgRows = o.mlgRows;
    mlgBrackets = o.mlgBrackets;
    mlgWrap360 = o.mlgWrap360;
    matLGLinks = o.matLGLinks;
    reservedFloat = o.reservedFloat;
    stageGrid = o.stageGrid;
    stageF1 = o.stageF1;
    stageL1 = o.stageL1;
    stageGA = o.stageGA;
    gaParam = o.gaParam;
    stageDP = o.stageDP;
    pictA = o.pictA;
    pictB = o.pictB;
    rectA = o.rectA;
    rectB = o.rectB;
    stageCBP = o.stageCBP;
    cbpMode = o.cbpMode;
    cbpThreshold = o.cbpThreshold;
    cbpLimit = o.cbpLimit;
    cbpLinkThreshold = o.cbpLinkThreshold;
    stageF2 = o.stageF2;
    stageL2 = o.stageL2;
    stageHardlinks = o.stageHardlinks;
    stackHardLinks = o.stackHardLinks;
    return *this;
}

// Leaves optimPos, matLGLinks, rectA, rectB and stackHardLinks alone, so on an object already in
// use they survive Init and also Reset.
void OptimOptions::Init()
{
    pictureIndexes.clear();
    neighbourhood = 2;
    fixFocal = false;
    focal = 0.0f;
    fixDistortion = false;
    distortion1 = 0.0f;
    distortion2 = 0.0f;
    resetLocations = false;
    modelType = 0;
    optimiseFocal = false;
    optimisePositions = false;
    stageSO = false;
    stageSOH = false;
    focalHandling = -1;
    distortionHandling = -1;
    modelHandling = -1;
    multipleVPHandling = 0;
    resetCameras = true;
    stageLG = false;
    lgOption = false;
    stageMLG = false;
    mlgParam = 1;
    mlgRows = 1;
    mlgBrackets = 1;
    mlgWrap360 = false;
    reservedFloat = 25.0f;
    stageGrid = false;
    stageF1 = false;
    stageL1 = false;
    stageGA = false;
    gaParam = 0;
    stageDP = false;
    pictA = -1;
    pictB = -1;
    stageCBP = false;
    cbpMode = 2;
    cbpThreshold = 5.0f;
    cbpLimit = 50;
    cbpLinkThreshold = 40.0f;
    stageF2 = false;
    stageL2 = false;
    stageHardlinks = false;
}

// Type 10 changes nothing but modelType. An unlisted number is stored as it is and gets the
// default stages, so callers with outside data must check it first, as FromByteArray does.
void OptimOptions::Reset(qint32 t)
{
    if (t == 10)
    {
        modelType = 10;
        return;
    }
    // The common values are Init's, except that both optimisations are on and the
    // lens model handling is kept.
    const qint32 keptModelHandling = modelHandling;
    Init();
    modelHandling = keptModelHandling;
    modelType = t;
    optimiseFocal = true;
    optimisePositions = true;

    switch (t)
    {
    case 1:
        stageLG = true;
        lgOption = true;
        stageF1 = true;
        stageL1 = true;
        stageL2 = true;
        break;
    case 2:
        stageLG = true;
        stageCBP = true;
        stageF2 = true;
        break;
    case 3:
        stageLG = true;
        stageF1 = true;
        stageL1 = true;
        stageCBP = true;
        cbpMode = 0;
        cbpThreshold = 8.0f;
        stageL2 = true;
        break;
    case 4:
        // Overwrites the 4 stored above. Afterwards modelType no longer tells which preset was
        // chosen, and Reset(modelType) would give preset 2 with other stages.
        modelType = 2;
        focalHandling = 0;
        distortionHandling = 1;
        stageMLG = true;
        cbpLinkThreshold = 50.0f;
        stageF2 = true;
        stageL2 = true;
        break;
    case 5:
        modelType = 2;
        focalHandling = 0;
        distortionHandling = 1;
        stageGrid = true;
        stageF1 = true;
        stageL1 = true;
        stageCBP = true;
        cbpThreshold = 8.0f;
        cbpLinkThreshold = 50.0f;
        stageL2 = true;
        break;
    // Turns on no stage at all, so CountEnabled returns 0 and IsConsistent returns false after
    // this preset.
    case 6:
        resetCameras = false;
        break;
    default:
        stageF1 = true;
        stageL1 = true;
        break;
    }
}

// stageSOH and stageHardlinks are not counted. Reset(1) enables LG, F1, L1 and L2, which gives 4.
qint32 OptimOptions::CountEnabled() const
{
    const bool flags[] = {stageSO, stageLG, stageMLG, stageGrid, stageF1, stageL1,
                          stageGA, stageDP, stageCBP, stageF2, stageL2};
    qint32 n = 0;
    for (bool f : flags)
        n += f ? 1 : 0;
    return n;
}

// SO, GA, DP or CBP do not suffice by themselves: with only stageCBP set, CountEnabled gives 1 but
// this returns false.
bool OptimOptions::IsConsistent() const
{
    return stageLG || stageMLG || stageGrid || stageF1 || stageL1 || stageF2 || stageL2;
}

// Each part brings its own leading space, so the text starts with one. A new object after Reset(1)
// gives " Focal Pos Cam FocalHandling(-1) DistortionHandling(-1) ModelHandling(-1)
// MultipleVPHandling(0) LG(1) F1 L1 L2".
QString OptimOptions::ToString() const
{
    QString s;
    if (optimiseFocal)
        s += QStringLiteral(" Focal");
    if (optimisePositions)
        s += QStringLiteral(" Pos");
    if (resetCameras)
        s += QStringLiteral(" Cam");
    if (fixFocal)
        s += QStringLiteral(" Focale(%1)").arg(OptimOptionsDetail::Num(focal));
    if (fixDistortion)
        s += QStringLiteral(" Distor(%1,%2)").arg(OptimOptionsDetail::Num(distortion1), OptimOptionsDetail::Num(distortion2));
    if (resetLocations)
        s += QStringLiteral(" Locations");
    s += QStringLiteral(" FocalHandling(%1)").arg(focalHandling);
    s += QStringLiteral(" DistortionHandling(%1)").arg(distortionHandling);
    s += QStringLiteral(" ModelHandling(%1)").arg(modelHandling);
    s += QStringLiteral(" MultipleVPHandling(%1)").arg(multipleVPHandling);
    if (stageSO)
        s += QStringLiteral(" SO");
    if (stageSOH)
        s += QStringLiteral(" SOH");
    if (stageLG)
        s += QStringLiteral(" LG(%1)").arg(OptimOptionsDetail::Flag(lgOption));
    if (stageMLG)
        s += QStringLiteral(" MLG(%1,%2,%3,%4)")
                 .arg(QString::number(mlgParam), QString::number(mlgRows), QString::number(mlgBrackets),
                      OptimOptionsDetail::Flag(mlgWrap360));
    if (stageGrid)
        s += QStringLiteral(" Grid");
    if (stageF1)
        s += QStringLiteral(" F1");
    if (stageL1)
        s += QStringLiteral(" L1");
    if (stageGA)
        s += QStringLiteral(" GA(%1)").arg(gaParam);
    if (stageDP)
        s += QStringLiteral(" DP(%1,%2)").arg(QString::number(pictA), QString::number(pictB));
    if (stageCBP)
        s += QStringLiteral(" CBP(%1,%2,%3)")
                 .arg(QString::number(cbpMode), OptimOptionsDetail::Num(cbpThreshold), QString::number(cbpLimit));
    if (stageF2)
        s += QStringLiteral(" F2");
    if (stageL2)
        s += QStringLiteral(" L2");
    if (stageHardlinks)
        s += QStringLiteral(" Hardlinks");
    return s;
}

QByteArray OptimOptions::ToByteArray() const
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    OptimOptionsDetail::PrepareStream(s);
    // The order and widths here are the format: 11 integers of 4 bytes, 12 flags of 1 byte and 3
    // floats of 8 bytes make 80 bytes. Any change needs a new version number and a matching branch
    // in FromByteArray. resetCameras and the SO, SOH, GA, DP and hardlink settings are among those
    // not written.
    s << qint32(kBlobVersion) << qint32(modelType) << optimiseFocal << optimisePositions
      << qint32(focalHandling) << qint32(distortionHandling) << qint32(modelHandling)
      << qint32(multipleVPHandling) << stageLG << lgOption << stageMLG << qint32(mlgParam)
      << qint32(mlgRows) << qint32(mlgBrackets) << mlgWrap360 << reservedFloat << stageGrid
      << stageF1 << stageL1 << stageCBP << qint32(cbpMode) << cbpThreshold << qint32(cbpLimit)
      << cbpLinkThreshold << stageF2 << stageL2;
    return bytes;
}

void OptimOptions::FromByteArray(const QByteArray& bytes)
{
    using namespace OptimOptionsDetail;
    const QByteArray copy = bytes;
    QDataStream s(copy);
    PrepareStream(s);
    // An empty array reads as version 0 and then as type 0, so it ends in Reset(0).
    const qint32 version = ReadValue<qint32>(s);
    if (version == 17 || version == 16)
    {
        // The two layouts differ only in the place of stageGrid: version 16 has it right after
        // optimisePositions, version 17 after reservedFloat. Reading it at the wrong place would
        // shift the values in between.
        const bool v16 = version == 16;
        ReadChecked(s, modelType, KnownModelType);
        optimiseFocal = ReadValue<bool>(s);
        optimisePositions = ReadValue<bool>(s);
        if (v16)
            stageGrid = ReadValue<bool>(s);
        ReadChecked(s, focalHandling, Handling);
        ReadChecked(s, distortionHandling, Handling);
        ReadChecked(s, modelHandling, Handling);
        ReadChecked(s, multipleVPHandling, Handling);
        stageLG = ReadValue<bool>(s);
        lgOption = ReadValue<bool>(s);
        stageMLG = ReadValue<bool>(s);
        ReadChecked(s, mlgParam, Count);
        ReadChecked(s, mlgRows, Count);
        ReadChecked(s, mlgBrackets, Count);
        mlgWrap360 = ReadValue<bool>(s);
        ReadChecked(s, reservedFloat, Threshold);
        if (!v16)
            stageGrid = ReadValue<bool>(s);
        stageF1 = ReadValue<bool>(s);
        stageL1 = ReadValue<bool>(s);
        stageCBP = ReadValue<bool>(s);
        ReadChecked(s, cbpMode, Count);
        ReadChecked(s, cbpThreshold, Threshold);
        ReadChecked(s, cbpLimit, Count);
        ReadChecked(s, cbpLinkThreshold, Threshold);
        stageF2 = ReadValue<bool>(s);
        stageL2 = ReadValue<bool>(s);
    }
    else if (version >= 0 && version <= 15)
    {
        // The rest of such a blob is ignored. Type 5, for example, becomes that preset with
        // modelType 2, while an unknown type leaves the object unchanged.
        const qint32 type = ReadValue<qint32>(s);
        if (KnownModelType(type))
            Reset(type);
    }
    // Newer versions are not understood, and negative ones are no versions: keep
    // the current values.
}
