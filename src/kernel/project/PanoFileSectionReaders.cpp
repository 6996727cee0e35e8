// The section readers of ".pano" projects. Missing elements and values that do not
// convert read as 0 (texts: empty); only the Match reader refuses a section.

#include "kernel/project/PanoDefFactoryAppFile.h"
#include "kernel/project/PanoFileValues.h"

#include "DAzido/ZException.h"
#include "ZMath/ZProjection.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cmath>

namespace PanoFileSectionReaders
{
using namespace PanoFileValues;

QString TrimmedText(const QDomElement& s, const char* name)
{
    return Text(s, QLatin1String(name)).trimmed();
}

// Separates a missing element from an unreadable one: only absence gives the fallback, while text
// that does not convert still reads as 0. An empty NbPoints therefore counts as 0 and not as -1.
qint32 IntOr(const QDomElement& s, const char* name, qint32 missing)
{
    const QDomElement e = Child(s, QLatin1String(name));
    return e.isNull() ? missing : ToInt(e.text());
}

// Replaces NaN only; an infinite value passes through unchanged.
double NotNan(double v)
{
    return std::isnan(v) ? 0.0 : v;
}
} // namespace PanoFileSectionReaders

// Fills the members directly, unlike the static readers. A null section leaves the model text
// empty, and FileModel is then built from that empty text.
void FactoryFromAppFile::ReadVersionSection(const QDomElement& section)
{
    using namespace PanoFileSectionReaders;
    QString model = TrimmedText(section, "FileModel");
    APPVersion = TrimmedText(section, "APPVersion");
    PanoID = Int(section, QStringLiteral("PanoID"));
    // The null test keeps section.text() for sections that exist but have no usable FileModel
    // element.
    if (model.isEmpty() && !section.isNull())
    {
        // Older files keep the version text directly in the section.
        model = section.text().trimmed();
        // Strips ASCII letters so that only the numeric part reaches Version: "v1.5" becomes
        // "1.5". Being static, the pattern is compiled once.
        static const QRegularExpression letters(QStringLiteral("[a-zA-Z]"));
        model.remove(letters);
    }
    FileModel = Version(model);
}

void FactoryFromAppFile::ReadEditorOptionsSection(const QDomElement& s, EditorOptionsSection& out)
{
    using namespace PanoFileSectionReaders;
    out.ExtSavePictureFolderTpl = TrimmedText(s, "ExtSavePictureFolderTpl");
    out.ExtSaveAction = Int(s, QStringLiteral("ExtSaveAction"));
    out.EditorInitialAnchors = Int(s, QStringLiteral("EditorInitialAnchors"));
    out.EditorAutoCCUpdate = Int(s, QStringLiteral("EditorAutoCCUpdate"));
    out.EditorAutoCCAutoLevel = Int(s, QStringLiteral("EditorAutoCCAutoLevel"));
    out.EditorCrossStayActivated = Int(s, QStringLiteral("EditorCrossStayActivated"));
    out.ProjectUseRelativePath = Int(s, QStringLiteral("ProjectUseRelativePath"));
}

void FactoryFromAppFile::ReadFinalRenderSection(const QDomElement& s, FinalRenderSection& out)
{
    using namespace PanoFileSectionReaders;
    out.RenderBasenameTpl = TrimmedText(s, "RenderBasenameTpl");
    out.RenderPath = TrimmedText(s, "RenderPath");
    out.FileType = TrimmedText(s, "FileType");
    out.FileCompression = Int(s, QStringLiteral("FileCompression"));
    // -1 marks the element as absent, so that a stored 0 can still select 8 bits further down.
    const qint32 use16 = IntOr(s, "FileUse16bits", -1);
    out.FileDepth = Int(s, QStringLiteral("FileDepth"));
    out.NCols = Int(s, QStringLiteral("NCols"));
    out.NRows = Int(s, QStringLiteral("NRows"));
    out.InterpolationMode = Int(s, QStringLiteral("InterpolationMode"));
    out.BlendMode = Int(s, QStringLiteral("BlendMode"));
    out.OutputPercent = Single(s, QStringLiteral("OutputPercent"));
    out.DPI = Single(s, QStringLiteral("DPI"));
    out.Overwrite = Bool(s, QStringLiteral("Overwrite"));
    out.FileEmbedAll = Bool(s, QStringLiteral("FileEmbedAll"));
    out.RemoveAlpha = Bool(s, QStringLiteral("RemoveAlpha"));
    // The one flag here that is on when its element is missing; the plain Bool reading would turn
    // panorama output off for files without it.
    out.FileOutputPanorama =
        Has(s, QStringLiteral("FileOutputPanorama")) ? Bool(s, QStringLiteral("FileOutputPanorama")) : true;
    out.FileOutputLayers = Int(s, QStringLiteral("FileOutputLayers"));
    out.FileOutputPictures = Bool(s, QStringLiteral("FileOutputPictures"));
    out.MultibandLevel = Int(s, QStringLiteral("MultibandLevel"));
    out.AlphaDiamond = Bool(s, QStringLiteral("AlphaDiamond"));
    out.ExposureWeights = Bool(s, QStringLiteral("ExposureWeights"));
    out.Graphcut = Bool(s, QStringLiteral("Graphcut"));
    out.GraphcutGhostFocal = Int(s, QStringLiteral("GraphcutGhostFocal"));
    out.BracketedGhost = Bool(s, QStringLiteral("BracketedGhost"));
    // When FileUse16bits is present it overrides the FileDepth read above: 1 gives 16, 0 gives 8.
    // Absent or negative, it leaves FileDepth as read, so this must stay after that assignment.
    if (use16 >= 0)
        out.FileDepth = use16 != 0 ? 16 : 8;
    // A blank name counts as missing because the text was trimmed, and the default template takes
    // its place.
    if (out.RenderBasenameTpl.isEmpty())
        out.RenderBasenameTpl = QStringLiteral("Pano - %i - %s - %p%t%c - %l");
}

// Appends exactly one record per call, even for a section without elements, so a record's place in
// the list follows the order in which sections are read.
void FactoryFromAppFile::ReadImageSection(const QDomElement& s, ImageSectionList& images)
{
    using namespace PanoFileSectionReaders;
    auto r = std::make_unique<ImageSection>();
    r->FullFilename = TrimmedText(s, "FullFilename");
    r->Focal35mm = Real(s, QStringLiteral("Focal35mm"));
    // Read untrimmed, because the comparison below includes the blanks on both sides of the word.
    // The lens may be stored as a number or as a word: a number is taken as it is, " Fisheye "
    // gives 1 and other text gives 0.
    const QString lens = Text(s, QStringLiteral("LensModel"));
    bool ok = false;
    const qint32 model = ToInt(lens, &ok);
    if (ok)
        r->LensModel = model;
    else if (lens == QLatin1String(" Fisheye "))
        r->LensModel = 1;
    else
        r->LensModel = 0;
    r->FisheyeRadius = Real(s, QStringLiteral("FisheyeRadius"));
    r->FisheyeCoffX = Real(s, QStringLiteral("FisheyeCoffX"));
    r->FisheyeCoffY = Real(s, QStringLiteral("FisheyeCoffY"));
    r->Speed = Real(s, QStringLiteral("Speed"));
    r->Aperture = Real(s, QStringLiteral("Aperture"));
    images.push_back(std::move(r));
}

void FactoryFromAppFile::ReadCameraSection(const QDomElement& s, CameraSectionList& cameras)
{
    using namespace PanoFileSectionReaders;
    auto r = std::make_unique<CameraSection>();
    r->Model = Int(s, QStringLiteral("Model"));
    // The three angles are the only camera values filtered for NaN; F, the K values and the
    // offsets are stored as read.
    r->Yaw = NotNan(Real(s, QStringLiteral("Yaw")));
    r->Pitch = NotNan(Real(s, QStringLiteral("Pitch")));
    r->Roll = NotNan(Real(s, QStringLiteral("Roll")));
    r->F = Single(s, QStringLiteral("F"));
    r->K1 = Single(s, QStringLiteral("K1"));
    r->K2 = Single(s, QStringLiteral("K2"));
    r->K3 = Single(s, QStringLiteral("K3"));
    r->OFFSET_X = Single(s, QStringLiteral("OFFSET_X"));
    r->OFFSET_Y = Single(s, QStringLiteral("OFFSET_Y"));
    // H00 alone decides whether the matrix is read. Without it the record keeps the identity from
    // its initialiser; with it all nine cells are overwritten, and a missing one becomes 0 rather
    // than its identity value.
    if (Has(s, QStringLiteral("H00")))
    {
        // Element names carry the row first and then the column, so H12 lands in H[1][2].
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                r->H[row][col] = Single(s, QStringLiteral("H%1%2").arg(row).arg(col));
    }
    cameras.push_back(std::move(r));
}

void FactoryFromAppFile::ReadColorSection(const QDomElement& s, ColorSectionList& colors)
{
    using namespace PanoFileSectionReaders;
    auto r = std::make_unique<ColorSection>();
    r->Model = Int(s, QStringLiteral("Model"));
    r->Type = Int(s, QStringLiteral("Type"));
    // Splits on runs of white space, line breaks included, so the number of values is free. A word
    // that does not convert is kept as 0 and later values do not shift position.
    const QStringList words =
        Text(s, QStringLiteral("Values")).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (const QString& w : words)
        r->Values.append(ToSingle(w));
    colors.push_back(std::move(r));
}

// Validates and filters the points first, then sizes the matrices and fills them. The record joins
// the list only at the very end, so a refused section leaves matches unchanged.
void FactoryFromAppFile::ReadMatchSection(const QDomElement& s, MatchRecordList& matches,
                                          QStringList* warnings)
{
    using namespace PanoFileSectionReaders;
    // -1 stands for a missing element, since 0 is a usable picture index. A file that spells out
    // -1 is refused in the same way.
    const qint32 image1 = IntOr(s, "Image1", -1);
    const qint32 image2 = IntOr(s, "Image2", -1);
    const qint32 count = IntOr(s, "NbPoints", -1);
    // A negative size cannot size the point matrices: refused like a missing one.
    if (image1 == -1 || image2 == -1 || count < 0)
        throw ZException(QStringLiteral("Pano File Format Error : Image1=%1, Image2=%2, NbPoints=%3")
                             .arg(image1)
                             .arg(image2)
                             .arg(count),
                         QStringLiteral(ZLOCATION));

    // Never more columns than the section has points: a damaged count must not
    // size the matrices.
    std::vector<QDomElement> points;
    // Collects at most the announced number of points; further Point elements are ignored without
    // a warning. The size is cast to a signed type so that the comparison with count is not done
    // in unsigned arithmetic.
    for (QDomElement p = Child(s, QStringLiteral("Point")); !p.isNull();
         p = p.nextSiblingElement(QStringLiteral("Point")))
    {
        if (static_cast<qint64>(points.size()) >= count)
            break;
        points.push_back(p);
    }
    // From here n is the number of usable points and can only shrink. With 10 announced and 7
    // found it becomes 7; if 2 of those hold no finite numbers, it ends at 5.
    int n = count;
    if (static_cast<qint64>(points.size()) < count)
    {
        n = static_cast<int>(points.size());
        if (warnings)
            warnings->append(QStringLiteral("Match %1-%2: %3 points announced, %4 found")
                                 .arg(image1)
                                 .arg(image2)
                                 .arg(count)
                                 .arg(n));
    }

    // Points with a coordinate that is not a number are left out.
    std::vector<QList<float>> values;
    values.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
    {
        // Four numbers are requested because the fill loop below indexes v[0] to v[3] without
        // checking the length.
        QList<float> v = StreamSingles(points[size_t(i)].text(), 4);
        // isfinite also rejects infinities, not just NaN. One bad coordinate drops the whole
        // point, as half a pair is of no use.
        if (std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); }))
            values.push_back(std::move(v));
    }
    if (static_cast<int>(values.size()) < n)
    {
        if (warnings)
            warnings->append(QStringLiteral("Match %1-%2: %3 points are not numbers and are left out")
                                 .arg(image1)
                                 .arg(image2)
                                 .arg(n - static_cast<int>(values.size())));
        // Has to follow the warning, which needs the old n to tell how many points were dropped,
        // and precede the allocation, which must match values.size().
        n = static_cast<int>(values.size());
    }

    auto r = std::make_unique<MatchRecord>();
    r->Image1 = image1;
    r->Image2 = image2;
    // With no point left the record keeps its default-constructed CMatch2D, and the section is
    // still stored along with its pair and RMS.
    if (n > 0)
        r->points = CMatch2D(n);
    r->InitialNbPoints = Int(s, QStringLiteral("InitialNbPoints"));
    r->RMS = Real(s, QStringLiteral("RMS"));
    // The isfinite test is needed beside the sign test because NaN < 0.0 is false. The warning is
    // written before the reset so that it shows the value from the file.
    if (!std::isfinite(r->RMS) || r->RMS < 0.0)
    {
        if (warnings)
            warnings->append(QStringLiteral("Match %1-%2: RMS %3 is out of range; 0 is used")
                                 .arg(image1)
                                 .arg(image2)
                                 .arg(r->RMS));
        r->RMS = 0.0;
    }
    for (int i = 0; i < n; ++i)
    {
        const QList<float>& v = values[size_t(i)];
        // The first number of each pair goes to row 1 and the second to row 0. A point "10 20 30
        // 40" gives column i of points1 as (20, 10) and of points2 as (40, 30), listed from row 0
        // down.
        MatrixElementAt(r->points.points1, 1, i) = v[0];
        MatrixElementAt(r->points.points1, 0, i) = v[1];
        MatrixElementAt(r->points.points2, 1, i) = v[2];
        MatrixElementAt(r->points.points2, 0, i) = v[3];
    }
    // Mirrors both values into the point set so that the record and its CMatch2D agree; it must
    // come after the RMS has been mended. The initial count comes from its own element and may
    // differ from n.
    r->points.initialNbPoints = r->InitialNbPoints;
    r->points.rms = r->RMS;
    matches.push_back(std::move(r));
}

// Adds one inner list per Stack element in file order. Existing entries are kept, whereas the mask
// reader clears its output first.
void FactoryFromAppFile::ReadStacksSection(const QDomElement& s, StackList& stacks)
{
    using namespace PanoFileSectionReaders;
    for (QDomElement e = Child(s, QStringLiteral("Stack")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Stack")))
    {
        const QList<qint32> v = BlankSeparatedInts(e.text());
        stacks.emplace_back(v.begin(), v.end());
    }
}

void FactoryFromAppFile::ReadMaskSection(const QDomElement& s, std::vector<MaskData>& masks)
{
    using namespace PanoFileSectionReaders;
    masks.clear();
    for (QDomElement e = Child(s, QStringLiteral("Point")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Point")))
    {
        // Splits at every single blank and keeps empty parts, because the fields are found by
        // position. " 12.5 40 3 1" yields an empty first part and passes with five; without the
        // leading blank there are four parts, and the point is skipped without a warning.
        const QStringList parts = e.text().split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (parts.size() != 5)
            continue;
        // The fourth part is handed over first, ahead of the two coordinates from parts 1 and 2;
        // the first part is not used.
        masks.emplace_back(ToInt(parts[3]), double(ToSingle(parts[1])), double(ToSingle(parts[2])),
                           ToInt(parts[4]));
    }
}

void FactoryFromAppFile::ReadProjectionSection(const QDomElement& s, ProjectionSection& out)
{
    using namespace PanoFileSectionReaders;
    out.Type = Int(s, QStringLiteral("Type"));
    out.parameters.clear();
    // The presence of ThetaMin tells the two formats apart. Without it the window is stored
    // directly as XnMin to YnMax and can be copied.
    if (!Has(s, QStringLiteral("ThetaMin")))
    {
        out.XnMin = Single(s, QStringLiteral("XnMin"));
        out.XnMax = Single(s, QStringLiteral("XnMax"));
        out.YnMin = Single(s, QStringLiteral("YnMin"));
        out.YnMax = Single(s, QStringLiteral("YnMax"));
        // Parameters are numbered from 0 without gaps: the loop ends at the first missing number,
        // so Param0 and Param2 without Param1 give a single value.
        for (int k = 0;; ++k)
        {
            const QDomElement p = Child(s, QStringLiteral("Param%1").arg(k));
            if (p.isNull())
                break;
            out.parameters.append(double(ToSingle(p.text())));
        }
        return;
    }

    // Older files hold an angular window in radians.
    const float thetaMin = Single(s, QStringLiteral("ThetaMin"));
    const float thetaMax = Single(s, QStringLiteral("ThetaMax"));
    const float phiMin = Single(s, QStringLiteral("PhiMin"));
    const float phiMax = Single(s, QStringLiteral("PhiMax"));
    // Types other than 1, 2 and 3 are converted as equirectangular. Only this conversion is
    // affected; out.Type keeps the number from the file.
    int type = ProjectionType_Equirect;
    if (out.Type == 1 || out.Type == 2 || out.Type == 3)
        type = out.Type;
    const std::unique_ptr<ZProjection> proj = ZProjection::Create(type);
    double xMin, xMax, yMin, yMax, unused;
    // Each edge is projected along an axis, with the other angle at 0, and the coordinate not
    // wanted goes to unused. The vertical edges swap: the larger angle phiMax gives yMin and
    // phiMin gives yMax.
    proj->SphereToImage(thetaMin, 0.0, xMin, unused);
    proj->SphereToImage(thetaMax, 0.0, xMax, unused);
    proj->SphereToImage(0.0, phiMax, unused, yMin);
    proj->SphereToImage(0.0, phiMin, unused, yMax);
    // Snaps edges lying within a thousandth of the border onto it, so rounding in the projection
    // does not shave a full window: 0.0004 becomes 0 and 0.9996 becomes 1. The same tests pull a
    // minimum below 0 or a maximum above 1 back to the border.
    if (xMin < 0.001)
        xMin = 0.0;
    if (yMin < 0.001)
        yMin = 0.0;
    if (xMax > 0.999)
        xMax = 1.0;
    if (yMax > 0.999)
        yMax = 1.0;
    out.XnMin = float(xMin);
    out.XnMax = float(xMax);
    out.YnMin = float(yMin);
    out.YnMax = float(yMax);
}

void FactoryFromAppFile::ReadFilterSection(const QDomElement& s, FilterSection& out)
{
    using namespace PanoFileSectionReaders;
    // The position of a name is the index of its value in FilterSection, so reordering changes
    // meaning. Raising kValues without adding a name here would leave a null pointer for the loop
    // to read.
    static const char* const names[FilterSection::kValues] = {
        "RH02ScaleFactor", "RH02MaxValue", "RH02Key",    "RH02White",      "RH04MinLum",    "RH04MaxLum",
        "RH04WorldLum",    "RH04MinCol",   "RH04MaxCol", "RH04Saturation", "RH04Brightness"};
    out.Mode = Int(s, QStringLiteral("Mode"));
    for (int i = 0; i < FilterSection::kValues; ++i)
        out.values[i] = Single(s, QLatin1String(names[i]));
}

void FactoryFromAppFile::ReadColorCorrectionSection(const QDomElement& s, ColorCorrectionSection& out)
{
    using namespace PanoFileSectionReaders;
    // Written as integers, read as reals truncated toward zero.
    const auto truncated = [](float v) -> qint32 {
        // Converting a float outside the qint32 range is undefined in C++, so such values and NaN
        // become 0. The literal rounds to 2147483648 as a float, which >= has to exclude. Normal
        // values drop their fraction: 2.9 gives 2 and -1.7 gives -1.
        if (!std::isfinite(v) || std::fabs(v) >= 2147483647.0f)
            return 0;
        return static_cast<qint32>(v);
    };
    out.ColorEqMode = truncated(Single(s, QStringLiteral("ColorEqMode")));
    out.colorEqPerLayer = truncated(Single(s, QStringLiteral("colorEqPerLayer")));
}

void FactoryFromAppFile::ReadExposureWeightingSection(const QDomElement& s, WeightProfile& out)
{
    using namespace PanoFileSectionReaders;
    // A missing section only switches the weighting off and leaves the curve in the profile alone;
    // reading on would set the curve from three zeros.
    if (s.isNull())
    {
        out.SetEnabled(false);
        return;
    }
    out.SetGaussian(Single(s, QStringLiteral("tone")), Single(s, QStringLiteral("dark")),
                    Single(s, QStringLiteral("light")));
    out.SetEnabled(Int(s, QStringLiteral("enabled")) != 0);
}

// Missing elements read as 0 here too, gammas included; there is no neutral 1 to fall back on.
void FactoryFromAppFile::ReadColorHistoSection(const QDomElement& s, ColorHistoSection& out)
{
    using namespace PanoFileSectionReaders;
    out.HMin = Single(s, QStringLiteral("HMin"));
    out.HMax = Single(s, QStringLiteral("HMax"));
    out.HUserMin = Single(s, QStringLiteral("HUserMin"));
    out.HUserMax = Single(s, QStringLiteral("HUserMax"));
    out.HGamma = Single(s, QStringLiteral("HGamma"));
    out.RUserMin = Single(s, QStringLiteral("RUserMin"));
    out.RUserMax = Single(s, QStringLiteral("RUserMax"));
    out.RGamma = Single(s, QStringLiteral("RGamma"));
    out.GUserMin = Single(s, QStringLiteral("GUserMin"));
    out.GUserMax = Single(s, QStringLiteral("GUserMax"));
    out.GGamma = Single(s, QStringLiteral("GGamma"));
    out.BUserMin = Single(s, QStringLiteral("BUserMin"));
    out.BUserMax = Single(s, QStringLiteral("BUserMax"));
    out.BGamma = Single(s, QStringLiteral("BGamma"));
}

void FactoryFromAppFile::ReadSmartblendSection(const QDomElement& s, SmartblendSection& out)
{
    using namespace PanoFileSectionReaders;
    out.MinimalPyramidal = Int(s, QStringLiteral("MinimalPyramidal"));
}

void FactoryFromAppFile::ReadOptimSection(const QDomElement& s, OptimSection& out)
{
    using namespace PanoFileSectionReaders;
    // These fallbacks repeat the initialisers of OptimSection, so a missing element and an
    // untouched record mean the same; change both together.
    out.SiftQuality = IntOr(s, "SiftQuality", 1);
    out.SiftCpNumber = IntOr(s, "SiftCpNumber", 50);
    out.RansacModel = IntOr(s, "RansacModel", 0);
    // Set before the blob is applied, so a model type stored by FromByteArray takes precedence
    // over this one.
    out.options.modelType = 6;
    const QByteArray blob =
        QByteArray::fromBase64(Text(s, QStringLiteral("Options")).trimmed().toLatin1());
    out.options.FromByteArray(blob);
    out.totalRMS = Single(s, QStringLiteral("totalRMS"));
    // This list and the two below are appended to without clearing, so out should be a fresh
    // record.
    for (QDomElement e = Child(s, QStringLiteral("OptimPos")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("OptimPos")))
        out.OptimPos.append(ToSingle(e.text()));
    for (QDomElement e = Child(s, QStringLiteral("StackHardLink")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("StackHardLink")))
        out.StackHardLink.append(BlankSeparatedInts(e.text()));
    for (QDomElement e = Child(s, QStringLiteral("MatLGLink")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("MatLGLink")))
    {
        // The first number is the head and the rest are the indices: "3 0 1 2" gives first = 3 and
        // second = {0, 1, 2}. Empty text gives a head of 0 and no indices.
        QList<qint32> v = BlankSeparatedInts(e.text());
        LGLink link;
        link.first = v.isEmpty() ? 0 : v.takeFirst();
        link.second = v;
        out.lgLinks.append(link);
    }
}

// The section is a flat run of siblings in which a Name opens a layer and the elements after it
// belong to that layer. The order of the elements therefore matters, and current gathers one layer
// until the next Name or the end.
void FactoryFromAppFile::ReadBlendedLayersSection(const QDomElement& s,
                                                  std::vector<BlendedLayerDef>& layers)
{
    using namespace PanoFileSectionReaders;
    BlendedLayerDef current;
    // Files from before the active flag give two numbers per entry: every entry is
    // active. A file that carries the flag keeps it, even with no entry active, so
    // that what was saved reads back the same.
    bool noActiveFlag = true;
    bool firstName = true;
    // Remembers where this call's layers begin, so that the correction at the end leaves layers
    // already in the list alone.
    const size_t firstLayer = layers.size();
    for (QDomElement e = s.isNull() ? QDomElement() : s.firstChildElement(); !e.isNull();
         e = e.nextSiblingElement())
    {
        const QString tag = e.tagName();
        if (tag == QLatin1String("Name"))
        {
            // The first Name has no finished layer before it; pushing there would put an empty
            // layer in front.
            if (firstName)
                firstName = false;
            else
            {
                layers.push_back(current);
                current.name.clear();
                current.entries.clear();
            }
            current.name = e.text().trimmed();
        }
        else if (tag == QLatin1String("FileOutput"))
            current.fileOutput = ToInt(e.text());
        else if (tag == QLatin1String("LImage"))
        {
            const QString text = e.text();
            const QList<qint32> v = StreamInts(text, 3);
            ImageLayerRecord entry;
            entry.imageIndex = v[0];
            entry.visible = v[1];
            entry.active = v[2];
            current.entries.append(entry);
            // After simplified() two blanks mean three numbers: "0 1 1" carries the flag, "0 1"
            // does not. A single such entry marks the whole section as having it.
            if (text.simplified().count(QLatin1Char(' ')) >= 2)
                noActiveFlag = false;
        }
    }
    // The last layer has no Name after it to push it. A null or empty section also arrives here
    // and yields one default layer.
    layers.push_back(current);
    if (noActiveFlag)
        for (size_t i = firstLayer; i < layers.size(); ++i)
            for (ImageLayerRecord& entry : layers[i].entries)
                entry.active = 1;
}
