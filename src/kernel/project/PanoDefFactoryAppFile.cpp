/*
 * Turns a saved project file into a PanoDef. The file's text is wrapped in a root element and
 * parsed, its sections go into records of a FactoryFromAppFile, and PanoDefFactory::Create copies
 * them into a new panorama, checking ranges and adapting values by file version. Pictures must be
 * loaded before the cameras, since cameras take their defaults from them, and version conversions
 * that rework cameras run after the stored cameras are in place. Picture definitions are shared
 * through the image store, so writes to them are made under its mutex. Two further readers look at
 * a project only for its picture paths or its stack links.
 */
#include "kernel/project/PanoDefFactoryAppFile.h"
#include "kernel/project/PanoFileValues.h"

#include "DAzido/StoredName.h"
#include "DAzido/XmlDepth.h"
#include "DAzido/ZException.h"
#include "DAzido/ZOmp.h"
#include "ZImage/ImageStore.h"
#include "ZMath/ZProjection.h"
#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>
#include <QtXml/QDomDocument>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace PanoDefFactoryAppFileDetail
{
// Deeper element nesting than any project has; a file past it is damaged and would
// only cost stack in the tree.
constexpr int kMaxDepth = 64;

// The file's text up to its first zero byte.
QString FileText(QFile& file)
{
    QByteArray bytes = file.readAll();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

// Parses the project text wrapped in a root element. Parser errors do not stop the
// read: what the parser delivered is used, and the error goes to the warnings.
QDomElement Parse(QDomDocument& doc, const QString& content, bool declaration, QStringList& warnings)
{
    // The project text has its sections side by side at the top level, which XML does not allow,
    // so the added Pano element becomes their common parent.
    const QString head = declaration ? QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Pano>\n")
                                     : QStringLiteral("<Pano>\n");
    const int headLines = declaration ? 2 : 1;
    QString text = head + content + QStringLiteral("\n</Pano>\n");
    const qint64 deep = XmlTooDeepAt(text, kMaxDepth);
    if (deep >= 0)
    {
        // Counts the line breaks before the position, so the number refers to the file and not to
        // the wrapped text.
        warnings.append(QStringLiteral("Project text nested too deeply at line %1; the rest is ignored")
                            .arg(text.left(deep).count(QLatin1Char('\n')) + 1 - headLines));
        // Cut before the element that went too deep.
        const qint64 open = text.lastIndexOf(QLatin1Char('<'), deep - 1);
        // The cut also removes the closing Pano tag, so the parser below reports an error as well
        // and the log gets two warnings for one such file.
        text.truncate(open > 0 ? open : 0);
    }
    QString message;
    int line = 0;
    int column = 0;
    // An error in the added head or tail lines could give a line below 1, hence the lower bound of
    // 1 in the message.
    if (!doc.setContent(text, &message, &line, &column))
        warnings.append(QStringLiteral("Project file is damaged: %1 at line %2, column %3")
                            .arg(message)
                            .arg(std::max(1, line - headLines))
                            .arg(column));
    return doc.documentElement();
}

// Visits the direct children called name in document order; elements nested deeper are not seen.
// The order matters to callers, because the position of an Image, Camera or Color element is its
// picture number.
template <class Reader>
void ForEach(const QDomElement& root, const QString& name, Reader read)
{
    if (root.isNull())
        return;
    for (QDomElement e = root.firstChildElement(name); !e.isNull(); e = e.nextSiblingElement(name))
        read(e);
}

// A missing section gives a null element, which Read passes on as it is, so the section readers
// have to cope with one.
QDomElement First(const QDomElement& root, const char* name)
{
    return root.isNull() ? QDomElement() : root.firstChildElement(QLatin1String(name));
}

// A project that cannot be opened is reported by exception, unlike one with too few pictures, for
// which Read returns false.
void ThrowNotFound(const QString& path)
{
    throw ZException(ZTr("FactoryFromAppFile", "Could not open the file %1. The file was not found.").arg(path),
                     QStringLiteral(ZLOCATION));
}

// The root of a project file read for its sections only (its parser warnings dropped);
// doc holds the tree.
QDomElement ParseQuietly(QDomDocument& doc, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ThrowNotFound(path);
    QStringList ignored;
    return Parse(doc, FileText(file), false, ignored);
}

// The number of halvings that bring m down to 1, negated; -4 for values below 1.
qint32 LevelFromPyramid(qint32 m)
{
    // 8 is halved to 4, 2 and 1 and gives -3; 5 is rounded down to 2, then 1, and gives -2; 1
    // gives 0.
    if (m < 1)
        return -4;
    qint32 h = 0;
    while (m > 1)
    {
        m /= 2;
        ++h;
    }
    return -h;
}

// Guards picture numbers taken from the file before they index a table of n entries: with n = 4,
// numbers 0 to 3 pass, -1 and 4 do not.
bool InRange(qint32 v, int n)
{
    return v >= 0 && v < n;
}

// Largest output side the picture formats can hold (the large-document format's limit).
constexpr qint32 kMaxOutputSide = 300000;
// Output sizes in percent of the 100 % size, and resolutions in dots per inch.
constexpr double kMaxOutputPercent = 1000.0;
constexpr double kMaxDpi = 100000.0;

bool Finite(double v)
{
    return std::isfinite(v);
}

// Rejects zero, NaN and infinity. Where a stored zero stands for "no value", the caller lets it
// through with a test of its own.
bool Positive(double v)
{
    return std::isfinite(v) && v > 0.0;
}
} // namespace PanoDefFactoryAppFileDetail

// ---------------------------------------------------------------------------
// Version tests

bool IsVersionAtLeast(const Version& fileModel, const QString& text)
{
    // The exact opposite of IsVersionBelow, so a file at the named version counts as new.
    return !(fileModel < Version(text));
}

// Includes the named version itself, unlike IsVersionBelow; exchanging the two moves files of
// exactly that version to the other branch.
bool IsVersionAtMost(const Version& fileModel, const QString& text)
{
    return fileModel <= Version(text);
}

bool IsVersionBelow(const Version& fileModel, const QString& text)
{
    return fileModel < Version(text);
}

// ---------------------------------------------------------------------------
// Source

FactoryFromAppFile::FactoryFromAppFile(QString p, QStringList list, bool moved, qint32 actions)
    : path(std::move(p)), pictures(std::move(list)), relocated(moved), autoActions(actions)
{
}

// Drops the record lists with one entry per element; the single sections stay. Create calls it
// when the values have been copied and on its failure exits after a successful Read, so the
// records do not outlive the assembly.
void FactoryFromAppFile::ReleaseSections()
{
    imageSections.clear();
    cameraSections.clear();
    colorSections.clear();
    matchSections.clear();
}

// The picture paths come from the constructor, not from the Image elements read here, so the
// caller must pass them in the order of those elements. Throws when the file cannot be opened, and
// returns false, with no section read, for fewer than two pictures.
bool FactoryFromAppFile::Read()
{
    using namespace PanoDefFactoryAppFileDetail;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        ThrowNotFound(path);
    if (pictures.size() < 2)
        return false;

    QDomDocument doc(QStringLiteral("pano"));
    // Here the parser warnings are kept, and Create writes them to the log, so a damaged project
    // still opens with whatever could be read.
    const QDomElement root = Parse(doc, FileText(file), true, warnings);
    file.close();

    ReadVersionSection(First(root, "Version"));
    ReadEditorOptionsSection(First(root, "EditorOptions"), editorOptions);
    ReadFinalRenderSection(First(root, "FinalRender"), finalRender);
    ReadBlendedLayersSection(First(root, "BlendedLayers"), layers);
    ReadColorHistoSection(First(root, "ColorHisto"), levels);
    ReadProjectionSection(First(root, "Projection"), projection);
    ReadFilterSection(First(root, "Filter"), filter);
    ReadColorCorrectionSection(First(root, "ColorCorrection"), colorCorrection);
    ReadExposureWeightingSection(First(root, "ExposureWeighting"), exposureWeighting);
    // Images, cameras and colours carry no picture number that Create uses: record k of each list
    // is applied to picture k, so the file order has to be kept.
    ForEach(root, QStringLiteral("Image"), [this](const QDomElement& e) { ReadImageSection(e, imageSections); });
    ForEach(root, QStringLiteral("Camera"), [this](const QDomElement& e) { ReadCameraSection(e, cameraSections); });
    ForEach(root, QStringLiteral("Color"), [this](const QDomElement& e) { ReadColorSection(e, colorSections); });
    // Match records name their two pictures themselves, so their place in the list does not tie
    // them to a picture.
    ForEach(root, QStringLiteral("Match"),
            [this](const QDomElement& e) { ReadMatchSection(e, matchSections, &warnings); });
    ReadOptimSection(First(root, "Optim"), optim);
    ReadSmartblendSection(First(root, "Smartblend"), smartblend);
    ReadStacksSection(First(root, "Stacks"), stacks);
    ReadMaskSection(First(root, "Mask"), masks);
    return true;
}

// Tells whether the pictures of a project are where it says. Returns 1 when each was found at its
// stored path, also for a project without Image elements, 2 when the missing ones all lie in the
// project's own folder, and 0 otherwise. Both output lists get one path per Image element in file
// order: found holds the stored location, relocatedList the one to use instead.
qint32 FactoryFromAppFile::CheckImages(QString projectPath, QStringList& found, QStringList& relocatedList)
{
    using namespace PanoDefFactoryAppFileDetail;
    found.clear();
    relocatedList.clear();
    QDomDocument doc(QStringLiteral("pano"));
    const QDomElement root = ParseQuietly(doc, projectPath);

    ImageSectionList images;
    ForEach(root, QStringLiteral("Image"), [&images](const QDomElement& e) { ReadImageSection(e, images); });

    const QFileInfo projectInfo(projectPath);
    const QDir folder = projectInfo.dir();
    // Empty when the folder does not exist. The test for that below matters, because an empty
    // folder plus a slash and the name would look in the root of the file system.
    const QString canonicalFolder = QFileInfo(projectInfo.path()).canonicalFilePath();
    bool allFound = true;
    bool allRelocatable = true;
    for (const auto& record : images)
    {
        // Stored by older versions on Windows: back-slashes and drive letters.
        const QString stored = StoredName::OnDisk(record->FullFilename, folder.absolutePath());
        // A path with a drive letter, such as C:/shots/a.jpg, is not made relative to the project
        // and not tested where it stands; just its file name is looked for beside the project.
        const bool foreign = stored.size() >= 2 && stored[1] == QLatin1Char(':') && stored[0].isLetter();
        // A relative path is resolved against the project folder: ../shots/a.jpg in a project in
        // /work/p becomes /work/shots/a.jpg. An absolute path stays absolute.
        const QString absolute = foreign ? stored : QDir::cleanPath(folder.absoluteFilePath(stored));
        found.append(absolute);
        const QFileInfo info(absolute);
        // A path that resolves to a folder counts as missing.
        if (!foreign && info.exists() && !info.isDir())
        {
            relocatedList.append(absolute);
            continue;
        }
        allFound = false;
        // Keeps what follows the last slash. The folders of the stored path play no part in the
        // search beside the project.
        const QString name = absolute.section(QLatin1Char('/'), -1);
        const QFileInfo candidate(canonicalFolder + QLatin1Char('/') + name);
        if (!canonicalFolder.isEmpty() && !name.isEmpty() && candidate.exists())
            relocatedList.append(candidate.absoluteFilePath());
        else
        {
            // The unresolved path is still appended, so that entry k of both lists goes on meaning
            // picture k.
            allRelocatable = false;
            relocatedList.append(absolute);
        }
    }
    if (allFound)
        return 1;
    return allRelocatable ? 2 : 0;
}

// Takes from a template project the links between its stacks: two stacks are linked when a Match
// element joins their first pictures. A file that cannot be opened throws, while an exception from
// the section readers yields an empty list.
std::vector<LGLink> FactoryFromAppFile::ReadTemplate(QString templatePath)
{
    using namespace PanoDefFactoryAppFileDetail;
    std::vector<LGLink> result;
    QDomDocument doc(QStringLiteral("pano"));
    const QDomElement root = ParseQuietly(doc, templatePath);

    MatchRecordList matches;
    StackList stackList;
    // The first picture of each non-empty stack, which stands for the whole stack in the links.
    std::set<qint32> firsts;
    try
    {
        ForEach(root, QStringLiteral("Match"), [&matches](const QDomElement& e) { ReadMatchSection(e, matches); });
        ReadStacksSection(First(root, "Stacks"), stackList);
        // A stack without pictures has no first picture.
        for (const auto& stack : stackList)
            if (!stack.empty())
                firsts.insert(stack.front());
    }
    catch (...)
    {
        return result;
    }
    // Demanding Image1 < Image2 keeps one direction of a pair stored both ways. With stacks
    // {0,1,2} and {3,4,5}, a match 0-3 gives a link with the list {3,0}, higher number first; a
    // match 1-4 gives none, since neither is the first of its stack.
    for (const auto& m : matches)
        if (m->Image1 < m->Image2 && firsts.count(m->Image1) && firsts.count(m->Image2))
            result.push_back(LGLink(0, QList<qint32>{m->Image2, m->Image1}));
    return result;
}

// ---------------------------------------------------------------------------
// Portrait conversion

void RotatePortraitPictures(PanoDef& pano)
{
    // Converts a panorama whose cameras and control points refer to the unturned portrait
    // pictures. A first pass marks the pictures to turn, then cameras and points are turned by
    // those marks; a mark of 0 leaves everything of that picture alone.
    const int n = pano.ImageCount();
    std::vector<int> marks(static_cast<size_t>(n), 0);
    bool any = false;
    for (int i = 0; i < n; ++i)
    {
        const ImageDef* picture = pano.Image(i);
        if (!picture || !picture->HasExif())
            continue;
        // In EXIF, 6 and 8 are the two quarter turns. Other orientations, the half turn 3
        // included, are not converted.
        const qint32 o = picture->exif.orientation;
        if (o == 6 || o == 8)
        {
            marks[size_t(i)] = o;
            any = true;
        }
    }
    if (!any)
        return;
    // Set only when something is really turned; the early return above leaves the flag as it was.
    pano.dirty = true;
    // The third angle is the roll, as in the camera assembly of Create. Multiplying from the left
    // applies this quarter turn on top of the stored rotation, with opposite signs for
    // orientations 6 and 8.
    const CMatrix q6 = CMatrix::RotationFromAngles(0.0, 0.0, -M_PI / 2.0);
    const CMatrix q8 = CMatrix::RotationFromAngles(0.0, 0.0, M_PI / 2.0);
    for (int i = 0; i < n && i < static_cast<int>(pano.cameras.size()); ++i)
    {
        CCamera& cam = pano.cameras[size_t(i)];
        if (marks[size_t(i)] == 6)
            cam.R = q6 * cam.R;
        else if (marks[size_t(i)] == 8)
            cam.R = q8 * cam.R;
    }
    // Turns one control point in place. Row 0 holds y and row 1 holds x. Both are references into
    // the matrix, so the old values are copied first; otherwise the second assignment would read
    // the result of the first. The picture pointer is used just for marks 6 and 8, which null
    // pictures never get.
    const auto turn = [&pano](CMatrix& points, int col, int picture, int mark) {
        const ImageDef* def = pano.Image(picture);
        double& y = MatrixElementAt(points, 0, col);
        double& x = MatrixElementAt(points, 1, col);
        const double ox = x;
        const double oy = y;
        if (mark == 6)
        {
            // With a width of 2000, the point x = 500, y = 300 becomes x = 1700, y = 500.
            x = def->GetWidth() - oy;
            y = ox;
        }
        else if (mark == 8)
        {
            // With a height of 3000, the point x = 500, y = 300 becomes x = 300, y = 2500.
            x = oy;
            y = def->GetHeight() - ox;
        }
    };
    // The tables may be smaller than the number of pictures, so both loops are bounded by the real
    // table sizes too.
    const int rows = std::min<int>(n, static_cast<int>(pano.NbPoints.size()));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < n && j < static_cast<int>(pano.NbPoints[size_t(i)].size()); ++j)
        {
            if (pano.NbPoints[size_t(i)][size_t(j)] <= 0)
                continue;
            CMatch2D& m = pano.matches[size_t(i)][size_t(j)];
            // Column k of points1 and column k of points2 are one control point, so only columns
            // present in both are turned.
            const int cols = std::min(m.points1.cols, m.points2.cols);
            for (int k = 0; k < cols; ++k)
            {
                // Each side follows the mark of its own picture: in a pair of a portrait and a
                // landscape picture, just the portrait's points move.
                turn(m.points1, k, i, marks[size_t(i)]);
                turn(m.points2, k, j, marks[size_t(j)]);
            }
        }
}

// ---------------------------------------------------------------------------
// Assembly

PanoDefFactory::PanoDefFactory(QObject* parent) : QObject(parent)
{
}

// Builds the panorama from the source. On success the new object is handed over through out and
// this function keeps no hold on it. On failure the result is false: the two early returns leave
// out untouched, later ones set it to null. An unopenable project file leaves as an exception from
// Read.
bool PanoDefFactory::Create(FactoryFromAppFile* source, PanoDef*& out)
{
    using namespace PanoDefFactoryAppFileDetail;
    FactoryFromAppFile& src = *source;
    if (!src.Read())
    {
        Connector()->Error(ZTr("PanoDefFactory", "The project %1 holds fewer than two pictures.").arg(src.path));
        return false;
    }
    if (src.pictures.size() > kMaxPictures)
    {
        Connector()->Error(ZTr("PanoDefFactory", "The project %1 holds %2 pictures; at most %3 can be opened.")
                               .arg(src.path)
                               .arg(src.pictures.size())
                               .arg(kMaxPictures));
        src.ReleaseSections();
        return false;
    }
    for (const QString& w : src.warnings)
        Connector()->Log(QStringLiteral("%1: %2").arg(src.path, w));
    const auto warn = [this, &src](const QString& text) {
        Connector()->Log(QStringLiteral("%1: %2").arg(src.path, text));
    };
    // A value outside its range keeps the default, with a warning.
    const auto checked = [&warn](auto value, bool valid, auto fallback, const QString& what) {
        if (valid)
            return value;
        warn(QStringLiteral("%1 %2 is out of range; %3 is used").arg(what).arg(double(value)).arg(double(fallback)));
        // The default is cast to the type of the value, so that both returns of the lambda have
        // one type and the result fits the field it came from.
        return static_cast<decltype(value)>(fallback);
    };

    const Version& model = src.FileModel;
    const int n = static_cast<int>(src.pictures.size());
    auto* pano = new PanoDef(-1);
    out = pano;
    // From here on, every failure has to leave through this helper; a plain return would leak the
    // half-built panorama and leave out pointing to it.
    const auto fail = [&]() {
        src.ReleaseSections();
        delete pano;
        out = nullptr;
        return false;
    };

    // Identity.
    pano->dirty = src.relocated;
    pano->colorDirty = false;
    pano->PanoID = src.PanoID;
    pano->projectPath = src.path;
    pano->layer_groupMode = 0;
    pano->images.assign(static_cast<size_t>(n), QPointer<ImageDef>());
    // The range of n matches the single progress step sent for each picture in the loading loop.
    Q_EMIT ProgressNextStage(0, n, src.path);

    // Layers, without entries that name no picture.
    pano->BlendedLayers = src.layers;
    for (BlendedLayerDef& layer : pano->BlendedLayers)
    {
        const auto bad = [n](const ImageLayerRecord& r) { return !InRange(r.imageIndex, n); };
        if (std::any_of(layer.entries.begin(), layer.entries.end(), bad))
        {
            warn(QStringLiteral("layer %1 names pictures the project does not hold").arg(layer.name));
            // The remaining entries keep their order, and a layer that loses all its entries stays
            // in the list as an empty one.
            layer.entries.erase(std::remove_if(layer.entries.begin(), layer.entries.end(), bad),
                                layer.entries.end());
        }
    }

    // Final render.
    FinalRenderSection fr = src.finalRender;
    // Files of these two releases number the blend modes one lower, so 0 becomes 1 below, and they
    // are left out of the conversion of older blend settings further down.
    const bool release25 = src.APPVersion == QLatin1String("2.5.0.201") || src.APPVersion == QLatin1String("2.5.0.202");
    // The file's template is used only where the new panorama starts with none; the same holds for
    // the folder below.
    if (pano->render_filenameTpl.isEmpty())
        pano->render_filenameTpl = fr.RenderBasenameTpl;
    if (pano->render_folderTpl.isEmpty())
        pano->render_folderTpl = fr.RenderPath;
    // Both formats are replaced by jpg before the value reaches the panorama. The comparison is
    // case-sensitive.
    if (fr.FileType == QLatin1String("bmp") || fr.FileType == QLatin1String("swf"))
        fr.FileType = QStringLiteral("jpg");
    if (release25)
        fr.BlendMode += 1;
    // The fallback is the value the new panorama was built with, so an invalid size in percent
    // behaves as if the file had none. Exactly 1000 is still accepted.
    fr.OutputPercent = checked(fr.OutputPercent, Positive(fr.OutputPercent) && fr.OutputPercent <= kMaxOutputPercent,
                               pano->render_percent, QStringLiteral("OutputPercent"));
    fr.DPI = checked(fr.DPI, Positive(fr.DPI) && fr.DPI <= kMaxDpi, pano->render_fileDPI, QStringLiteral("DPI"));
    // Zero is a valid value here and the fallback as well: 300000 is kept, -1 and 300001 become 0.
    fr.NCols = checked(fr.NCols, fr.NCols >= 0 && fr.NCols <= kMaxOutputSide, 0, QStringLiteral("NCols"));
    fr.NRows = checked(fr.NRows, fr.NRows >= 0 && fr.NRows <= kMaxOutputSide, 0, QStringLiteral("NRows"));
    pano->render_fileType = fr.FileType;
    pano->render_fileCompression = fr.FileCompression;
    pano->render_fileDepth = fr.FileDepth;
    pano->render_interpolation = fr.InterpolationMode;
    pano->render_blendAlgo = fr.BlendMode;
    pano->render_percent = fr.OutputPercent;
    pano->render_fileDPI = fr.DPI;
    pano->render_overwrite = fr.Overwrite;
    pano->NCols = fr.NCols;
    pano->NRows = fr.NRows;
    pano->render_embedAll = fr.FileEmbedAll;
    pano->render_removeAlpha = fr.RemoveAlpha;
    pano->render_outputPanorama = fr.FileOutputPanorama;
    pano->render_outputLayers = fr.FileOutputLayers;
    pano->render_outputPictures = fr.FileOutputPictures;
    pano->render_multiband_level = fr.MultibandLevel;
    pano->render_alpha_diamond = fr.AlphaDiamond;
    pano->render_exposure_weights = fr.ExposureWeights;
    pano->render_graphcut = fr.Graphcut;
    pano->render_graphcut_ghost_focal = fr.GraphcutGhostFocal;
    pano->render_bracketed_ghost = fr.BracketedGhost;

    // Blend settings of files older than the current blend preset.
    if (IsVersionBelow(model, QStringLiteral("1.12")) && !release25)
    {
        // Overrides several of the values just copied, so this block has to come after the plain
        // copies above.
        pano->render_exposure_weights = false;
        pano->render_bracketed_ghost = false;
        pano->render_removeAlpha = false;
        pano->render_outputPanorama = true;
        // In these files the one layer setting is a choice: 1 means embedding everything, 2 means
        // writing the pictures.
        pano->render_embedAll = fr.FileOutputLayers == 1;
        pano->render_outputPictures = fr.FileOutputLayers == 2;
        // Modes 0 and 1 keep the algorithm number copied above and differ in the diamond alpha;
        // neither uses the graph cut or further blend levels.
        if (fr.BlendMode == 0 || fr.BlendMode == 1)
        {
            pano->render_alpha_diamond = fr.BlendMode == 1;
            pano->render_multiband_level = 0;
            pano->render_graphcut = false;
        }
        else
        {
            // Any other old mode becomes algorithm 2 with the graph cut. The level comes from the
            // stored pyramid size only from version 1.10 on: a size of 4 gives level -2; older
            // files get -4.
            pano->render_blendAlgo = 2;
            pano->render_alpha_diamond = false;
            pano->render_multiband_level = IsVersionAtLeast(model, QStringLiteral("1.10"))
                                               ? LevelFromPyramid(src.smartblend.MinimalPyramidal)
                                               : -4;
            pano->render_graphcut = true;
        }
    }

    // Levels.
    const ColorHistoSection& lv = src.levels;
    // Files up to 1.3 keep the histogram range the panorama starts with.
    if (!IsVersionAtMost(model, QStringLiteral("1.3")))
        pano->ColorHisto.SetRange(lv.HMin, lv.HMax);
    // Older files leave these editor settings at the values of the new panorama.
    if (IsVersionAtLeast(model, QStringLiteral("1.8")))
    {
        const EditorOptionsSection& eo = src.editorOptions;
        pano->color_initialAnchors = eo.EditorInitialAnchors;
        pano->color_autoCCUpdate = eo.EditorAutoCCUpdate;
        pano->color_autoCCAutoLevel = eo.EditorAutoCCAutoLevel;
        pano->color_crossStayActivated = eo.EditorCrossStayActivated;
        pano->project_UseRelativePath = eo.ProjectUseRelativePath;
    }
    pano->ColorHisto.SetLevels(lv.HUserMin, lv.HUserMax, lv.HGamma);
    pano->ColorHisto.SetLevelsR(lv.RUserMin, lv.RUserMax, lv.RGamma);
    pano->ColorHisto.SetLevelsG(lv.GUserMin, lv.GUserMax, lv.GGamma);
    pano->ColorHisto.SetLevelsB(lv.BUserMin, lv.BUserMax, lv.BGamma);

    pano->colorEqMode = src.colorCorrection.ColorEqMode;
    pano->colorEqPerLayer = src.colorCorrection.colorEqPerLayer;
    pano->ExposureWeighting = src.exposureWeighting;

    // Projection.
    const ProjectionSection& pr = src.projection;
    // An unknown projection number falls back to the equirectangular one, so the object created
    // next is always of a valid type.
    const int type = ZProjection::IsValidType(pr.Type) ? pr.Type : int(ProjectionType_Equirect);
    pano->projection = type;
    pano->projectionObject = ZProjection::Create(type);
    // A skipped parameter does not shift the others: value j of the file still goes to parameter
    // j.
    for (int j = 0; j < pr.parameters.size(); ++j)
    {
        if (Finite(pr.parameters[j]))
            pano->projectionObject->SetParameter(j, pr.parameters[j]);
        else
            warn(QStringLiteral("projection parameter %1 is not a number; the default is kept").arg(j));
    }
    pano->geo_fitMode = 0;
    pano->XnMin = pr.XnMin;
    pano->XnMax = pr.XnMax;
    pano->YnMin = pr.YnMin;
    pano->YnMax = pr.YnMax;
    // A window that is not a number would turn every output pixel into one.
    if (!std::isfinite(pano->XnMin + pano->XnMax + pano->YnMin + pano->YnMax))
    {
        // One NaN or infinite edge spoils the sum, so a single test covers four values. All four
        // are then replaced together, as a mix of stored and default edges would be a different
        // window.
        warn(QStringLiteral("crop window is not a number; the whole panorama is used"));
        pano->XnMin = pano->YnMin = 0.0;
        pano->XnMax = pano->YnMax = 1.0;
    }

    // Tone mapping of older files.
    const FilterSection& fi = src.filter;
    pano->filters = fi.Mode;
    ToneMapParams& tm = pano->toneMap;
    // The targets stand in the order of the values in the filter section, so the two lists must
    // change together. If kValues grew without a new entry here, the last pointers would be null
    // and the loop below would write through them.
    float* const toneValues[FilterSection::kValues] = {&tm.scale,  &tm.measuredWhite, &tm.key,    &tm.white,
                                                      &tm.lumMin, &tm.lumMax,        &tm.lumLogAverage,
                                                      &tm.outMin, &tm.outMax,        &tm.adaptation, &tm.intensity};
    for (int i = 0; i < FilterSection::kValues; ++i)
        *toneValues[i] = checked(fi.values[i], Finite(fi.values[i]), *toneValues[i], QStringLiteral("Filter value"));

    // Pictures.
    bool fisheye = false;
    // May be smaller than the number of pictures; the loop below then leaves the remaining
    // pictures as they were loaded.
    const int imageRecords = static_cast<int>(src.imageSections.size());
    // Reading a picture decodes all of it for its thumbnail: the pictures are read side by
    // side, then taken in order, so the first unreadable one is still the one named. The
    // progress steps therefore come together after the reads, and an unreadable picture
    // does not stop the reads of the others (they stay in the shared store).
    // (at(): a non-const subscript may detach the shared list, from many threads at once)
    std::vector<ImageDef*> loaded(size_t(std::max(n, 0)), nullptr);
    // Each call writes only its own slot of loaded, so no lock is needed here. An abort request is
    // not looked at until these reads are over.
    ZParallelRows("FactoryFromAppFile::Create", n, [&](int k) {
        if (!ImageDef::GetOrLoad(src.pictures.at(k), loaded[size_t(k)], true))
            loaded[size_t(k)] = nullptr;
    });
    for (int k = 0; k < n; ++k)
    {
        // A requested abort ends the assembly without an error message, unlike an unreadable or
        // repeated picture.
        if (m_abort)
            return fail();
        Q_EMIT ProgressStep();
        ImageDef* def = loaded[size_t(k)];
        if (!def)
        {
            m_abort = true;
            Connector()->Error(ZTr("PanoDefFactory", "The project %1 could not be loaded: the picture %2 could not be read.")
                                   .arg(src.path, src.pictures[k]));
            return fail();
        }
        // Definitions are shared by path: a picture listed twice would have one lens and
        // circle for two entries, each entry's values overwriting the other's.
        if (std::find(loaded.begin(), loaded.begin() + k, def) != loaded.begin() + k)
        {
            // The comparison is between definitions, not path texts, so two spellings of a path
            // that lead to the same definition are caught too.
            Connector()->Error(ZTr("PanoDefFactory", "The project %1 lists the picture %2 more than once.")
                                   .arg(src.path, src.pictures[k]));
            return fail();
        }
        pano->images[size_t(k)] = def;
        if (k >= imageRecords)
            continue;
        // A copy, so that replaced values do not change the record that was read.
        ImageSection is = *src.imageSections[size_t(k)];
        // The definition is shared with every document of the process: nothing out of
        // range may reach it, or later projects of the picture would inherit it.
        const QString picture = QStringLiteral("picture %1: ").arg(k);
        is.FisheyeRadius = checked(is.FisheyeRadius, Finite(is.FisheyeRadius) && is.FisheyeRadius >= 0.0, 0.0,
                                   picture + QStringLiteral("FisheyeRadius"));
        is.FisheyeCoffX = checked(is.FisheyeCoffX, Finite(is.FisheyeCoffX), 0.0, picture + QStringLiteral("FisheyeCoffX"));
        is.FisheyeCoffY = checked(is.FisheyeCoffY, Finite(is.FisheyeCoffY), 0.0, picture + QStringLiteral("FisheyeCoffY"));
        is.Speed = checked(is.Speed, is.Speed == 0.0 || Positive(is.Speed), 0.0, picture + QStringLiteral("Speed"));
        is.Aperture =
            checked(is.Aperture, is.Aperture == 0.0 || Positive(is.Aperture), 0.0, picture + QStringLiteral("Aperture"));
        // The picture answers its focal length as a float: checked in that type, so a
        // value beyond it cannot become infinity there.
        is.Focal35mm = checked(is.Focal35mm, Finite(float(is.Focal35mm)) && is.Focal35mm >= 0.0, 0.0,
                               picture + QStringLiteral("Focal35mm"));
        // Held to the end of this pass, over all writes to the shared definition. The range checks
        // and their log messages come before it, outside the lock.
        QMutexLocker lock(&ImageStore::instance()->Mutex());
        def->fisheyeRadius = is.FisheyeRadius;
        def->fisheyeCoffX = is.FisheyeCoffX;
        def->fisheyeCoffY = is.FisheyeCoffY;
        def->fisheyeCircleState = 1.0;
        // Zero means the project stored no value, and the one from the picture's EXIF data stays;
        // the aperture is treated alike.
        if (is.Speed != 0.0)
            def->exif.exposureTime = is.Speed;
        if (is.Aperture != 0.0)
            def->exif.fNumber = is.Aperture;
        if (IsVersionAtLeast(model, QStringLiteral("1.6")))
        {
            // The copy is taken after exposure time and aperture were written, so handing back the
            // whole structure keeps them. Unlike those two, a focal length of 0 is written as
            // well.
            ImageExif exif = def->exif;
            exif.focal35 = is.Focal35mm;
            def->SetExif(exif);
        }
        if (IsVersionAtLeast(model, QStringLiteral("1.7")))
        {
            // Values other than 1 and 2 become 0. If the picture has a camera section, its Model
            // replaces this value later. The fisheye flag is raised only here, so it stays false
            // for files before 1.7.
            def->lensModel = (is.LensModel == 1 || is.LensModel == 2) ? is.LensModel : 0;
            if (is.LensModel == 1)
                fisheye = true;
        }
    }

    pano->totalRMS = checked(src.optim.totalRMS, Finite(src.optim.totalRMS) && src.optim.totalRMS >= 0.0f, 0.0f,
                             QStringLiteral("totalRMS"));

    // Optimiser settings; indices from the file are kept only when they name pictures.
    const OptimSection& op = src.optim;
    OptimOptions& oo = pano->optimOptions;
    if (IsVersionAtLeast(model, QStringLiteral("1.11")))
    {
        pano->optim_sift_quality = op.SiftQuality;
        pano->optim_sift_cpnumber = op.SiftCpNumber;
        pano->ransacModel = op.RansacModel;
        // Replaces the whole set of options, so the single settings that follow have to come after
        // it.
        oo = op.options;
        oo.resetCameras = false;
        oo.stageSO = true;
        const bool positionsFinite = std::all_of(op.OptimPos.begin(), op.OptimPos.end(), Finite);
        if (!positionsFinite)
            warn(QStringLiteral("OptimPos holds values that are not numbers; the positions are not used"));
        // Positions need three numbers per picture, so 12 for four pictures. A list of another
        // length is ignored and the stored options stay as they are.
        if (!op.OptimPos.isEmpty() && op.OptimPos.size() == 3 * n && positionsFinite)
        {
            oo.resetLocations = true;
            oo.optimPos = op.OptimPos;
        }
        // Works on its own copy of the list and returns it without the numbers that name no
        // picture, in the old order; the section itself is not changed.
        const auto keepValid = [n, &warn](QList<qint32> list, const char* what) {
            const auto bad = [n](qint32 v) { return !InRange(v, n); };
            if (std::any_of(list.begin(), list.end(), bad))
            {
                warn(QStringLiteral("%1 names pictures the project does not hold").arg(QLatin1String(what)));
                list.erase(std::remove_if(list.begin(), list.end(), bad), list.end());
            }
            return list;
        };
        if (!op.StackHardLink.isEmpty())
        {
            oo.stageHardlinks = true;
            // Cleared first, so that groups that came with the options are not joined by the
            // filtered ones. A group emptied by the filter is still appended.
            oo.stackHardLinks.clear();
            for (const QList<qint32>& group : op.StackHardLink)
                oo.stackHardLinks.append(keepValid(group, "StackHardLink"));
        }
        if (!op.lgLinks.isEmpty())
        {
            oo.matLGLinks.clear();
            // Only the list of pictures is filtered; the first member of the link passes through
            // unchecked by this step and keeps its value.
            for (const LGLink& link : op.lgLinks)
                oo.matLGLinks.append(LGLink(link.first, keepValid(link.second, "MatLGLink")));
        }
    }
    else
    {
        // Before 1.11 the optimiser section is not used for these options. The choice depends on
        // the fisheye flag, so this must stay after the loop that loads the pictures.
        oo.Reset(fisheye ? 3 : 1);
        oo.resetCameras = false;
        oo.stageSO = true;
    }

    // Pair tables.
    pano->AllocatePairTables(n);
    // A record fills the entry [Image1][Image2] alone; the opposite direction needs a record of
    // its own. If a pair occurs twice, the later record replaces the earlier one.
    for (const auto& m : src.matchSections)
    {
        if (!InRange(m->Image1, n) || !InRange(m->Image2, n))
        {
            warn(QStringLiteral("control points of pictures %1 and %2 skipped: the project holds %3 pictures")
                     .arg(m->Image1)
                     .arg(m->Image2)
                     .arg(n));
            continue;
        }
        // The count comes from the columns of the point matrix itself, so table and points agree.
        pano->NbPoints[size_t(m->Image1)][size_t(m->Image2)] = m->points.points1.cols;
        CMatch2D& pair = pano->matches[size_t(m->Image1)][size_t(m->Image2)];
        pair = m->points;
        // Set after the assignment of the whole match, which would otherwise overwrite both
        // values.
        pair.rms = m->RMS;
        pair.initialNbPoints = m->InitialNbPoints;
    }

    // Cameras from the pictures; the colour transforms are sized first so that the
    // exposure bookkeeping keeps the colour settings read above.
    pano->colorTrfs.assign(static_cast<size_t>(n), ColorTrf());
    // Needs the pictures in place. The loop below indexes one camera per picture without a test,
    // so there must be n cameras after the resize.
    pano->cameras.clear();
    pano->ResizeImageGeometry();
    pano->UpdateExifExposures();

    if (static_cast<int>(src.cameraSections.size()) < n || static_cast<int>(src.colorSections.size()) < n)
        warn(QStringLiteral("%1 pictures, %2 camera and %3 colour sections: the missing ones keep their defaults")
                 .arg(n)
                 .arg(src.cameraSections.size())
                 .arg(src.colorSections.size()));
    for (int l = 0; l < n; ++l)
    {
        if (m_abort)
            return fail();
        if (l < static_cast<int>(src.cameraSections.size()))
        {
            // A copy, because bad values are replaced in it before they are moved to the camera.
            // Until then the camera holds the defaults taken from its picture, which serve as the
            // fallbacks.
            CameraSection cs = *src.cameraSections[size_t(l)];
            CCamera& cam = pano->cameras[size_t(l)];
            // Values that are not numbers keep the picture's defaults.
            const auto finite = [&](float& v, double fallback, const char* what) {
                if (!std::isfinite(v))
                {
                    warn(QStringLiteral("camera %1: %2 is not a number").arg(l).arg(QLatin1String(what)));
                    v = float(fallback);
                }
            };
            finite(cs.F, cam.F, "F");
            finite(cs.K1, 0.0, "K1");
            finite(cs.K2, 0.0, "K2");
            finite(cs.K3, 0.0, "K3");
            finite(cs.OFFSET_X, cam.OFFSET_X, "OFFSET_X");
            finite(cs.OFFSET_Y, cam.OFFSET_Y, "OFFSET_Y");
            // Each bad element falls back to that of the identity matrix: 1 on the diagonal, 0
            // elsewhere.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    finite(cs.H[r][c], r == c ? 1.0 : 0.0, "H");
            if (!(cs.F > 0.0f))
            {
                // Zero and negative lengths are finite and pass the test above, so they are caught
                // here.
                warn(QStringLiteral("camera %1: F %2 is not a focal length").arg(l).arg(double(cs.F)));
                cs.F = float(cam.F);
            }
            // The angles go into the rotation together; a single NaN would spread into the matrix,
            // so each bad one becomes 0 first.
            for (double* angle : {&cs.Yaw, &cs.Pitch, &cs.Roll})
                *angle = checked(*angle, Finite(*angle), 0.0, QStringLiteral("camera %1: angle").arg(l));
            cam.R = CMatrix::RotationFromAngles(cs.Yaw, cs.Pitch, cs.Roll);
            // Only the lenses a camera maps; another value keeps the model the camera
            // took from its picture, which is shared with every project that uses it.
            if (cs.Model != LensModel_standard && cs.Model != LensModel_fisheye &&
                cs.Model != LensModel_equirectangular)
            {
                warn(QStringLiteral("camera %1: Model %2 is out of range; %3 is used")
                         .arg(l)
                         .arg(cs.Model)
                         .arg(cam.Model));
                // Written back to the copy, so the camera and the shared picture definition get
                // the same model below.
                cs.Model = cam.Model;
            }
            cam.Model = cs.Model;
            {
                // The extra block limits the lock to this one write. The pointer is valid, as the
                // loading loop fails on any picture it could not get.
                QMutexLocker lock(&ImageStore::instance()->Mutex());
                pano->images[size_t(l)]->lensModel = cs.Model;
            }
            cam.F = cs.F;
            cam.K1 = cs.K1;
            cam.K2 = cs.K2;
            cam.K3 = cs.K3;
            cam.OFFSET_X = cs.OFFSET_X;
            cam.OFFSET_Y = cs.OFFSET_Y;
            // Sized before the elements are written one by one.
            cam.H.Resize(3, 3);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    MatrixElementAt(cam.H, r, c) = cs.H[r][c];
            cam.useH = true;
        }
        if (l < static_cast<int>(src.colorSections.size()))
        {
            const ColorSection& co = *src.colorSections[size_t(l)];
            ColorTrf trf;
            if (co.Model == 2)
            {
                // Model 2 carries a list of values. The transform is reset to gamma when one is
                // not a number, with a warning, or when the list does not suit the type, without
                // one. For other models only the type counts: types 1 to 6 become 2, so 4 gives 2,
                // while 0 stays 0.
                if (!std::all_of(co.Values.begin(), co.Values.end(), Finite))
                {
                    warn(QStringLiteral("colour %1: values that are not numbers; the default is used").arg(l));
                    trf.ResetGamma();
                }
                else if (!trf.SetFromList(co.Type, co.Values))
                    trf.ResetGamma();
            }
            else
                trf.SetModelType((co.Type >= 1 && co.Type <= 6) ? 2 : co.Type);
            pano->colorTrfs[size_t(l)] = trf;
        }
    }
    // Called once the transforms of all pictures are in place, not inside the loop.
    pano->UpdateColorTransforms();

    if (IsVersionBelow(model, QStringLiteral("1.13")) && fisheye)
    {
        // The flag comes from the Image sections, so this concerns files from 1.7 up to, but not
        // including, 1.13. Their fisheye coefficient sits in K2: K1 = 0.1 and K2 = 0.02 become
        // 0.02 and 0. K2 must be copied before it is cleared. Every camera is changed, also one
        // without a section.
        for (CCamera& cam : pano->cameras)
        {
            cam.K1 = cam.K2;
            cam.K2 = 0.0;
        }
        // Takes back the value set with the optimiser options, so it has to follow them.
        oo.stageSO = false;
    }

    // Stacks and masks, without indices that name no picture.
    pano->stacks.clear();
    // A project without stacks gets one stack per picture: {0}, {1}, {2} for three pictures.
    if (!src.stacks.empty())
    {
        // Taken by value, so the filtering and the move into the panorama leave the source's list
        // intact. A stack emptied by the filter is kept as an empty one.
        for (std::vector<qint32> stack : src.stacks)
        {
            const auto bad = [n](qint32 v) { return !InRange(v, n); };
            if (std::any_of(stack.begin(), stack.end(), bad))
            {
                warn(QStringLiteral("a stack names pictures the project does not hold"));
                stack.erase(std::remove_if(stack.begin(), stack.end(), bad), stack.end());
            }
            pano->stacks.push_back(std::move(stack));
        }
    }
    else
        for (int i = 0; i < n; ++i)
            pano->stacks.push_back({i});
    pano->Mask.clear();
    for (const MaskData& m : src.masks)
    {
        // Coordinates are tested before the picture number, so a point that fails both gives one
        // warning, about its coordinates.
        if (!Finite(m.x) || !Finite(m.y))
            warn(QStringLiteral("mask point of picture %1 is not a number; skipped").arg(m.picture));
        else if (InRange(m.picture, n))
            pano->Mask.push_back(m);
        else
            warn(QStringLiteral("mask point of picture %1 skipped").arg(m.picture));
    }
    pano->autoFlags = src.autoActions;

    // Comes after cameras and control points are filled, since it turns both, and before the final
    // camera update.
    if (IsVersionAtMost(model, QStringLiteral("1.5")))
        RotatePortraitPictures(*pano);
    // The project counts as changed, even if no value was replaced.
    if (IsVersionBelow(model, QStringLiteral("1.7")))
        pano->dirty = true;
    // Comes after the last change to rotations and lens coefficients, so that Update works on
    // final values. Code that alters a camera belongs above this loop.
    for (CCamera& cam : pano->cameras)
        cam.Update(0);

    // The panorama holds its own copies by now, so the records are no longer needed.
    src.ReleaseSections();
    return true;
}
