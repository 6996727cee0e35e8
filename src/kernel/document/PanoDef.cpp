/*
 * Creates, resets, copies and describes a panorama document. The state lies in three base blocks:
 * the preset, the content and the run state, each assigned as a whole. Init rebuilds the preset
 * and run state and leaves the content alone; Reset frees the pair tables and the projection and
 * then runs Init; CopyFrom runs Reset before it overwrites all three blocks. The queries at the
 * end read that state without changing it.
 */
#include "kernel/document/PanoDef.h"

#include "kernel/document/EngineGlobals.h"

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

// The order matters: the run state assignment sets GroupID to 0, so the id is stored after it, and
// the projection is created last because its type comes from the preset just assigned.
void PanoDef::Init(qint32 groupId)
{
    if (const PanoDatas* defaults = EngineGlobals::DefaultPreset())
        static_cast<PanoDatas&>(*this) = *defaults;
    else
        static_cast<PanoDatas&>(*this) = PanoDatas();
    // These three override whatever the default preset says, so each fresh document starts without
    // naming templates and with overwriting on.
    project_filenameTpl = QString();
    project_folderTpl = QString();
    render_overwrite = true;

    static_cast<PanoRunState&>(*this) = PanoRunState();
    GroupID = groupId;
    projectionObject = ZProjection::Create(projection);
}

void PanoDef::Reset()
{
    FreePairTables();
    projectionObject.reset();
    // GroupID is passed by value, so the id survives the run state assignment inside Init.
    Init(GroupID);
}

void PanoDef::AllocatePairTables(int n)
{
    // Dropping the old tables first leaves no earlier record behind, since a plain resize would
    // keep existing cells. With n of 0 or less the tables stay absent.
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
    // clear alone keeps the capacity; this asks the vector to give the memory back.
    matches.shrink_to_fit();
    NbPoints.clear();
    NbPoints.shrink_to_fit();
}

ImageDef* PanoDef::Image(int i) const
{
    if (i < 0 || i >= ImageCount())
        return nullptr;
    // A QPointer turns null when its object is destroyed, so a valid index can still give null.
    return images[static_cast<size_t>(i)].data();
}

void PanoDef::CopyFrom(const PanoDef& source)
{
    // Needed before Reset, which would otherwise wipe the preset and run state about to be copied.
    if (&source == this)
        return;
    Reset();
    static_cast<PanoDatas&>(*this) = static_cast<const PanoDatas&>(source);
    static_cast<PanoContent&>(*this) = static_cast<const PanoContent&>(source);
    // Brings the source's GroupID too, replacing the one Reset kept. The QObject part and the
    // mutex lie outside the three blocks and are not copied.
    static_cast<PanoRunState&>(*this) = static_cast<const PanoRunState&>(source);
    // Each copy owns its pixels and its projection.
    Thumbnail = source.Thumbnail.copy();
    projectionObject = source.projectionObject ? source.projectionObject->Clone()
                                               : ZProjection::Create(source.projection);
}

std::unique_ptr<PanoDef> PanoDef::Clone() const
{
    auto copy = std::make_unique<PanoDef>(GroupID);
    copy->CopyFrom(*this);
    return copy;
}

// ---------------------------------------------------------------------------
// Queries

namespace PanoDefDetail
{
QString Fixed2(double v)
{
    return QString::number(v, 'f', 2);
}
} // namespace PanoDefDetail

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
    text += QStringLiteral(" RMS: %1 |").arg(PanoDefDetail::Fixed2(totalRMS));

    if (projectionObject->SupportsAngularCrop())
    {
        // The angles are in radians. The third figure is the vertical centre, half the sum turned
        // into degrees: phi from -30 to 60 degrees gives a height of 90.00 and a centre of 15.00.
        double thetaMin, thetaMax, phiMin, phiMax;
        XYnCropToThetaPhiCrop(XnMin, XnMax, YnMin, YnMax, thetaMin, thetaMax, phiMin, phiMax);
        text += QStringLiteral(" FOV: %1 x %2 ~ %3 |")
                    .arg(PanoDefDetail::Fixed2((thetaMax - thetaMin) * 180.0 / M_PI),
                         PanoDefDetail::Fixed2((phiMax - phiMin) * 180.0 / M_PI),
                         PanoDefDetail::Fixed2((phiMax + phiMin) * 90.0 / M_PI));
    }
    else
        text += QStringLiteral(" FOV: NA |");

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
    // Four bytes for each cell of the n x n count table, 400 for 10 pictures, added whether or not
    // the tables exist.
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

bool PanoDef::IsHDR() const
{
    // One picture below 32 bits per component is enough for false; a document without pictures
    // gives true.
    for (const QPointer<ImageDef>& picture : images)
    {
        // A picture that is gone cannot be shown to be HDR.
        if (!picture || picture->GetBitsPerComponent() != 32)
            return false;
    }
    return true;
}
