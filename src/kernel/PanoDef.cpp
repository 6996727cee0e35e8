/*
 * Builds, resets, copies and describes a panorama document. Init is the common starting point: the
 * constructor and Reset both go through it, and CopyFrom resets before it takes over the source's
 * values. The pair tables NbPoints and matches are sized, freed and copied together.
 * projectionObject is built from the projection setting, so Init and CopyFrom replace it along
 * with the settings.
 */
#include "kernel/PanoDef.h"

#include "kernel/EngineGlobals.h"

#include <cmath>

PanoDef::PanoDef(qint32 groupId) : QObject(nullptr), PanoDatas()
{
    Init(groupId);
}

PanoDef::~PanoDef()
{
    FreePairTables();
    projectionObject.reset();
}

PanoDef& PanoDef::operator=(const PanoDef& other)
{
    if (&other != this)
        CopyFrom(other);
    return *this;
}

void PanoDef::ResetTimes()
{
    detectionTimes.fill(0);
    optimTimes.fill(0);
    previewTimes.fill(0);
    renderTimes.fill(0);
    // Set after the fills, which would otherwise overwrite the -1 in each last entry.
    detectionTimes.back() = -1;
    optimTimes.back() = -1;
    previewTimes.back() = -1;
    renderTimes.back() = -1;
}

// The PanoDatas part is overwritten as a whole first, from the defaults or from a plain PanoDatas.
// The resets follow it, so that none of the values they set can carry over from the defaults or
// from earlier use.
void PanoDef::Init(qint32 groupId)
{
    if (const PanoDatas* defaults = EngineGlobals::DefaultPreset())
        static_cast<PanoDatas&>(*this) = *defaults;
    else
        static_cast<PanoDatas&>(*this) = PanoDatas();

    PanoID = 0;
    GroupID = groupId;
    dirty = true;
    needsOptimization = true;
    totalRMS = 0.0;
    matches.clear();
    NbPoints.clear();
    FrameWidth = 0;
    FrameHeight = 0;
    XnMin = 0.0;
    XnMax = 1.0;
    YnMin = 0.0;
    YnMax = 1.0;
    geometryDirty = true;
    colorDirty = true;
    colorEqError = 0.0;
    hdriAvailable = false;
    filters = 0;
    projectPath.clear();
    project_filenameTpl = QString();
    project_folderTpl = QString();
    ResetTimes();
    MaxHeight = 0;
    MaxWidth = 0;
    NRows = 0;
    NCols = 0;
    render_overwrite = true;
    // Made once the settings are in place, as it is built from projection.
    projectionObject = ZProjection::Create(projection);
}

void PanoDef::Reset()
{
    FreePairTables();
    projectionObject.reset();
    // GroupID is passed by value, so the group survives the overwriting in Init.
    Init(GroupID);
}

void PanoDef::AllocatePairTables(int n)
{
    // The old tables go first, so a count of zero or less leaves both empty. Otherwise both become
    // n by n without any points: n = 5 gives 25 zero counts and 25 default match records.
    FreePairTables();
    if (n <= 0)
        return;
    NbPoints.assign(static_cast<size_t>(n), std::vector<qint32>(static_cast<size_t>(n), 0));
    matches.resize(static_cast<size_t>(n));
    for (auto& row : matches)
        row.resize(static_cast<size_t>(n));
}

void PanoDef::FreePairTables()
{
    matches.clear();
    // clear() alone keeps the capacity; shrink_to_fit() asks for the memory back.
    matches.shrink_to_fit();
    NbPoints.clear();
    NbPoints.shrink_to_fit();
}

ImageDef* PanoDef::Image(int i) const
{
    // Null has two causes: an index out of range, or a picture deleted since, which its QPointer
    // then reads as null.
    if (i < 0 || i >= ImageCount())
        return nullptr;
    return images[static_cast<size_t>(i)].data();
}

void PanoDef::CopyFrom(const PanoDef& source)
{
    // Reset below would wipe the source if both were the same object.
    if (&source == this)
        return;
    Reset();
    static_cast<PanoDatas&>(*this) = static_cast<const PanoDatas&>(source);

    PanoID = source.PanoID;
    GroupID = source.GroupID;
    dirty = source.dirty;
    // The list holds QPointers, so both documents refer to the same pictures and neither keeps
    // them alive.
    images = source.images;
    stacks = source.stacks;
    needsOptimization = source.needsOptimization;
    totalRMS = source.totalRMS;

    // Records are assigned one by one so that each copy owns its matrices.
    NbPoints = source.NbPoints;
    matches.resize(source.matches.size());
    for (size_t i = 0; i < source.matches.size(); ++i)
    {
        matches[i].resize(source.matches[i].size());
        for (size_t j = 0; j < source.matches[i].size(); ++j)
            matches[i][j] = source.matches[i][j];
    }

    Mask = source.Mask;
    cameras = source.cameras;
    FrameWidth = source.FrameWidth;
    FrameHeight = source.FrameHeight;
    XnMin = source.XnMin;
    XnMax = source.XnMax;
    YnMin = source.YnMin;
    YnMax = source.YnMax;

    // The copy gets its own object; for a source without one, it is created from the projection
    // setting.
    projectionObject = source.projectionObject ? source.projectionObject->Clone()
                                               : ZProjection::Create(source.projection);

    geometryDirty = source.geometryDirty;
    colorDirty = source.colorDirty;
    colorEqError = source.colorEqError;
    colorTrfs = source.colorTrfs;
    exifExposures = source.exifExposures;
    ExposureWeighting = source.ExposureWeighting;
    hdriAvailable = source.hdriAvailable;
    ColorHisto = source.ColorHisto;
    filters = source.filters;
    toneMap = source.toneMap;
    BlendedLayers = source.BlendedLayers;
    projectPath = source.projectPath;
    MaxHeight = source.MaxHeight;
    MaxWidth = source.MaxWidth;
    NRows = source.NRows;
    NCols = source.NCols;
    coverageHistogram = source.coverageHistogram;

    Thumbnail = source.Thumbnail.copy();

    detectionTimes = source.detectionTimes;
    optimTimes = source.optimTimes;
    previewTimes = source.previewTimes;
    renderTimes = source.renderTimes;
}

PanoDef* PanoDef::Clone() const
{
    // The new object has no QObject parent, so the caller must delete it.
    auto* copy = new PanoDef(GroupID);
    copy->CopyFrom(*this);
    return copy;
}

// ---------------------------------------------------------------------------
// Queries

namespace
{
QString Fixed2(double v)
{
    return QString::number(v, 'f', 2);
}
} // namespace

// Joins sections that each end in a bar. It needs projectionObject to be set, which Init and
// CopyFrom see to.
QString PanoDef::Description() const
{
    QString text = QStringLiteral("Zelvan stitching |");
    text += QStringLiteral(" %1 pictures |").arg(ImageCount());
    text += QStringLiteral(" Size: %1 x %2 |").arg(NCols).arg(NRows);

    // A document without pictures, or whose first picture is gone, reads as standard.
    const ImageDef* first = Image(0);
    switch (first ? first->lensModel : 0)
    {
    case 1:
        text += QStringLiteral(" Lens: Fisheye |");
        break;
    case 3:
        text += QStringLiteral(" Lens: Flat |");
        break;
    case 2:
        text += QStringLiteral(" Lens: Equirectangular |");
        break;
    default:
        text += QStringLiteral(" Lens: Standard |");
        break;
    }
    text += QStringLiteral(" RMS: %1 |").arg(Fixed2(totalRMS));

    if (projectionObject->SupportsAngularCrop())
    {
        double thetaMin, thetaMax, phiMin, phiMax;
        XYnCropToThetaPhiCrop(XnMin, XnMax, YnMin, YnMax, thetaMin, thetaMax, phiMin, phiMax);
        // Width, height and middle of the vertical range, in degrees. The middle is half the sum
        // of the limits, hence 90 instead of 180: limits of -30 and 60 degrees read as height
        // 90.00 and middle 15.00.
        text += QStringLiteral(" FOV: %1 x %2 ~ %3 |")
                    .arg(Fixed2((thetaMax - thetaMin) * 180.0 / M_PI),
                         Fixed2((phiMax - phiMin) * 180.0 / M_PI),
                         Fixed2((phiMax + phiMin) * 90.0 / M_PI));
    }
    else
        text += QStringLiteral(" FOV: NA |");

    // These are GetType() values; a type with no case here reads as Spherical.
    switch (projectionObject->GetType())
    {
    case 1: text += QStringLiteral(" Projection: Cylindrical |"); break;
    case 2: text += QStringLiteral(" Projection: Planar |"); break;
    case 3: text += QStringLiteral(" Projection: Mercator |"); break;
    case 4: text += QStringLiteral(" Projection: Panini |"); break;
    case 5: text += QStringLiteral(" Projection: Hammer |"); break;
    case 6: text += QStringLiteral(" Projection: Mirror ball |"); break;
    case 7: text += QStringLiteral(" Projection: Orthographic |"); break;
    case 8: text += QStringLiteral(" Projection: Stereographic |"); break;
    default: text += QStringLiteral(" Projection: Spherical |"); break;
    }

    switch (colorEqMode)
    {
    case 1: text += QStringLiteral(" Color: LDR |"); break;
    case 2: text += QStringLiteral(" Color: HDR |"); break;
    default: text += QStringLiteral(" Color: None |"); break;
    }
    return text;
}

qint32 PanoDef::MemorySize() const
{
    const quint32 n = static_cast<quint32>(ImageCount());
    // Four bytes for each entry of an n by n count table, added even when the tables are empty: 10
    // pictures give 400. Each pair with points then adds 16 per column of points1, so 50 columns
    // add 800.
    quint32 size = 4u * n * n;
    // Only the part of the tables that exists is visited.
    for (size_t i = 0; i < NbPoints.size() && i < matches.size(); ++i)
        for (size_t j = 0; j < NbPoints[i].size() && j < matches[i].size(); ++j)
            if (NbPoints[i][j] > 0)
                size += 16u * static_cast<quint32>(matches[i][j].points1.cols);
    for (quint32 i = 0; i < n; ++i)
    {
        size += static_cast<quint32>(CCamera::MemorySize());
        if (i < colorTrfs.size())
            size += static_cast<quint32>(colorTrfs[i].MemorySize());
    }
    size += static_cast<quint32>(ColorHisto.MemorySize());
    size += static_cast<quint32>(Thumbnail.sizeInBytes());
    return static_cast<qint32>(size);
}

// One picture that is gone or not 32 bits per component makes the answer false; an empty list
// never enters the loop and gives true.
bool PanoDef::IsHDR() const
{
    for (const QPointer<ImageDef>& picture : images)
    {
        // A picture that is gone cannot be shown to be HDR.
        if (!picture || picture->GetBitsPerComponent() != 32)
            return false;
    }
    return true;
}
