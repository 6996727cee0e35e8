/*
 * Builds the file names and folders of projects and rendered output by replacing % tokens in
 * templates with picture names, sizes, settings and numbers. A path that is already set wins over
 * its template. Render names can draw on the project name and folder, which are expanded from
 * their own templates on demand. Tokens are replaced one after another in the same string, so
 * their order matters, and forbidden characters are blanked at the end, before the folder is
 * joined on. RenderFileExtension stores its choice in render_fileType, so a name expanded before
 * that call still carries the earlier type.
 */
#include "kernel/document/PanoDef.h"

#include "kernel/document/EngineGlobals.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <cmath>

namespace PanoDefNamingDetail
{
// Only the last extension goes: a.b.jpg becomes a.b. A missing picture gives an empty text, which
// simply empties its tokens.
QString BaseName(const ImageDef* picture)
{
    if (!picture)
        return QString();
    const QString name = picture->GetFileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString PathStem(const ImageDef* picture)
{
    if (!picture)
        return QString();
    const QString path = picture->GetFullPath();
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? path : path.left(dot);
}

QString Folder(const ImageDef* picture)
{
    return picture ? picture->GetFolder() : QString();
}

QString ReplaceChars(QString text, QLatin1StringView chars)
{
    for (QChar c : chars)
        text.replace(c, QLatin1Char(' '));
    return text;
}

// The two lists differ in the backslash alone, which stays in the paths put into project names.
const QLatin1StringView kRenderChars("/\\:?!*\"<>");
const QLatin1StringView kProjectChars("/:?!*\"<>");

QString CleanFileName(const QString& name)
{
    return ReplaceChars(name, QLatin1StringView("/:?*\"<>|"));
}

// "%i;12": each match is replaced by the last k characters of `name`, all its
// occurrences at once. The inserted texts are parked behind private-use marks
// until the end, so that neither the search nor a later replace-all reaches into
// them: a name that itself holds the pattern can neither loop nor grow the text.
void ReplaceTail(QString& text, const QRegularExpression& pattern, const QString& name)
{
    if (!pattern.match(text).hasMatch())
        return;
    // Looks for the first private-use character that neither the text nor the name holds, so that
    // ordinary text is not taken for a placeholder.
    char16_t markCode = 0xE000;
    while (markCode < 0xF8FF && (text.contains(QChar(markCode)) || name.contains(QChar(markCode))))
        ++markCode;
    const QChar mark(markCode);

    QStringList inserted;
    qsizetype from = 0;
    for (;;)
    {
        const QRegularExpressionMatch m = pattern.match(text, from);
        if (!m.hasMatch())
            break;
        bool ok = false;
        const qlonglong k = m.captured(2).toLongLong(&ok);
        // With the name IMG_1234, %i;3 inserts 234. A count beyond the length of the name, or too
        // large for the integer type, gives the whole name.
        const qsizetype count = (!ok || k > name.size()) ? name.size() : static_cast<qsizetype>(k);
        // The mark on both sides keeps index 1 apart from index 11 when the texts are put back.
        const QString placeholder = mark + QString::number(inserted.size()) + mark;
        inserted.append(name.right(count));
        const qsizetype start = m.capturedStart(0);
        text.replace(m.captured(0), placeholder);
        from = start + placeholder.size();
    }
    for (qsizetype i = 0; i < inserted.size(); ++i)
        text.replace(mark + QString::number(i) + mark, inserted[i]);
}

// The tokens of the first ("%i;k", "%i", "%I") and the last picture ("%j;k",
// "%j", "%J"), in that order; `pathChars` are blanked in the path stems.
void ReplacePictureTokens(QString& text, const ImageDef* first, const ImageDef* last,
                          QLatin1StringView pathChars)
{
    static const QRegularExpression iTail(QStringLiteral("(%i;)([\\d]+)"));
    static const QRegularExpression jTail(QStringLiteral("(%j;)([\\d]+)"));
    const QString firstBase = BaseName(first);
    const QString lastBase = BaseName(last);
    // The tail form has to go first, because the plain replacement would turn %i;3 into the full
    // name followed by ;3.
    ReplaceTail(text, iTail, firstBase);
    text.replace(QLatin1String("%i"), firstBase);
    text.replace(QLatin1String("%I"), ReplaceChars(PathStem(first), pathChars));
    ReplaceTail(text, jTail, lastBase);
    text.replace(QLatin1String("%j"), lastBase);
    text.replace(QLatin1String("%J"), ReplaceChars(PathStem(last), pathChars));
}

QString Fixed2(double v)
{
    return QString::number(v, 'f', 2);
}

// The output type written into names and handed to the writers: a known format
// name, else "jpg". A type read from a project file never reaches a path as is.
QString SafeFileType(const QString& type)
{
    static const QStringList known = {QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                      QStringLiteral("tif"), QStringLiteral("tiff"),
                                      QStringLiteral("png"), QStringLiteral("psd"),
                                      QStringLiteral("psb"), QStringLiteral("exr"),
                                      QStringLiteral("hdr"), QStringLiteral("zro")};
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9]+$"));
    if (!word.match(type).hasMatch())
        return QStringLiteral("jpg");
    const QString lower = type.toLower();
    // The spelling is kept, so TIF comes back as TIF, and longer names such as jpeg95 pass by
    // their prefix; ExpandRenderFilename reduces these to .jpg or .tif.
    if (known.contains(lower) || lower.startsWith(QLatin1String("jpeg")) ||
        lower.startsWith(QLatin1String("tiff")))
        return type;
    return QStringLiteral("jpg");
}
} // namespace PanoDefNamingDetail

QString PanoDef::RenderFilename(bool frameSuffix)
{
    if (!render_filename.isEmpty())
        return render_filename;
    // The two -1 values stand for the whole panorama rather than a layer or picture, so the %l
    // parts drop out of the name.
    return ExpandRenderFilename(-1, -1, render_overwrite, frameSuffix, true);
}

QString PanoDef::ExpandRenderFilename(int layer, int picture, bool overwrite, bool frameSuffix,
                                      bool fullPath)
{
    QString N = render_filenameTpl;
    // Separate layers and pictures need distinct names, so the placeholder is added if the
    // template has neither %l nor %L. For the whole panorama it is removed again further down.
    if ((render_outputLayers != 0 || render_outputPictures) && !render_embedAll &&
        !N.contains(QLatin1String("%l"), Qt::CaseInsensitive))
        N += QLatin1String("_%l");

    const ImageDef* first = Image(0);
    const ImageDef* last = Image(ImageCount() - 1);

    // Asked first because ProjectFileName expands the whole project template; Trip.pano
    // contributes Trip.
    if (N.contains(QLatin1String("%a")))
        N.replace(QLatin1String("%a"), ProjectFileName().remove(QLatin1String(".pano")));
    PanoDefNamingDetail::ReplacePictureTokens(N, first, last, PanoDefNamingDetail::kRenderChars);
    N.replace(QLatin1String("%n"), QString::number(ImageCount()));
    N.replace(QLatin1String("%s"), QStringLiteral("%1x%2").arg(NCols).arg(NRows));

    if (N.contains(QLatin1String("%f")) || N.contains(QLatin1String("%F")))
    {
        const double k = 180.0 / M_PI;
        QString f, F;
        if (projectionObject->SupportsAngularCrop())
        {
            double tMin, tMax, pMin, pMax;
            XYnCropToThetaPhiCrop(XnMin, XnMax, YnMin, YnMax, tMin, tMax, pMin, pMax);
            // Width by height, with the middle phi in brackets, all in degrees: theta from -pi to
            // pi and phi from -pi/2 to pi/2 give 360.00x180.00(0.00). The factor 90 / pi halves
            // the sum and converts it in one step.
            f = QStringLiteral("%1x%2(%3)")
                    .arg(PanoDefNamingDetail::Fixed2((tMax - tMin) * k), PanoDefNamingDetail::Fixed2((pMax - pMin) * k),
                         PanoDefNamingDetail::Fixed2((pMax + pMin) * 90.0 / M_PI));
            F = QStringLiteral("(%1,%2)x(%3,%4)")
                    .arg(PanoDefNamingDetail::Fixed2(tMin * k), PanoDefNamingDetail::Fixed2(tMax * k), PanoDefNamingDetail::Fixed2(pMin * k), PanoDefNamingDetail::Fixed2(pMax * k));
        }
        else
        {
            f = QStringLiteral("%1x%2(%3)")
                    .arg(PanoDefNamingDetail::Fixed2(XnMax - XnMin), PanoDefNamingDetail::Fixed2(YnMax - YnMin),
                         PanoDefNamingDetail::Fixed2((YnMax + YnMin) * 0.5));
            F = QStringLiteral("(%1,%2)x(%3,%4)")
                    .arg(PanoDefNamingDetail::Fixed2(XnMin * k), PanoDefNamingDetail::Fixed2(XnMax * k), PanoDefNamingDetail::Fixed2(YnMin * k),
                         PanoDefNamingDetail::Fixed2(YnMax * k));
        }
        N.replace(QLatin1String("%f"), f);
        N.replace(QLatin1String("%F"), F);
    }

    QString pCode, pName;
    // Here and in the switches below, the lower-case token inserts a fixed code and the upper-case
    // one a translated name, so names built with %P, %T, %C or %B can change with the language.
    // Values without a case take the default.
    switch (projectionObject->GetType())
    {
    case 1: pCode = QStringLiteral("C"); pName = tr("Cylindrical"); break;
    case 2: pCode = QStringLiteral("P"); pName = tr("Planar"); break;
    case 3: pCode = QStringLiteral("M"); pName = tr("Mercator"); break;
    case 4: pCode = QStringLiteral("PN"); pName = tr("Panini"); break;
    case 5: pCode = QStringLiteral("H"); pName = tr("Hammer"); break;
    case 6: pCode = QStringLiteral("MB"); pName = tr("Mirror ball"); break;
    case 7: pCode = QStringLiteral("O"); pName = tr("Ortho"); break;
    case 8: pCode = QStringLiteral("ST"); pName = tr("Stereo"); break;
    default: pCode = QStringLiteral("S"); pName = tr("Spherical"); break;
    }
    N.replace(QLatin1String("%p"), pCode);
    N.replace(QLatin1String("%P"), pName);

    QString tCode, tName;
    switch (render_interpolation)
    {
    case 1: tCode = QStringLiteral("LI"); tName = tr("Bilinear"); break;
    case 2: tCode = QStringLiteral("CU"); tName = tr("Bicubic"); break;
    case 3: tCode = QStringLiteral("CA"); tName = tr("Bicubic sharper"); break;
    case 4: tCode = QStringLiteral("CO"); tName = tr("Bicubic smoother"); break;
    case 5: tCode = QStringLiteral("S3"); tName = tr("Spline 36"); break;
    case 6: tCode = QStringLiteral("S6"); tName = tr("Spline 64"); break;
    default: tCode = QStringLiteral("NN"); tName = tr("Nearest neighbour"); break;
    }
    N.replace(QLatin1String("%t"), tCode);
    N.replace(QLatin1String("%T"), tName);

    QString cCode, cName;
    switch (colorEqMode)
    {
    case 1: cCode = QStringLiteral("L"); cName = tr("LDR"); break;
    case 2: cCode = QStringLiteral("H"); cName = tr("HDR"); break;
    default: cCode = QStringLiteral("N"); cName = tr("None"); break;
    }
    N.replace(QLatin1String("%c"), cCode);
    N.replace(QLatin1String("%C"), cName);

    QString bCode, bName;
    switch (render_blendAlgo)
    {
    case 1: bCode = QStringLiteral("L"); bName = tr("Linear"); break;
    case 2:
        bCode = QStringLiteral("M(%1)").arg(render_multiband_level);
        bName = tr("Multiband") + QStringLiteral("(%1)").arg(render_multiband_level);
        break;
    case 3: bCode = QStringLiteral("P"); bName = tr("Poisson"); break;
    default: bCode = QStringLiteral("N"); bName = tr("None"); break;
    }
    N.replace(QLatin1String("%b"), bCode);
    N.replace(QLatin1String("%B"), bName);
    N.replace(QLatin1String("%g"), QString::number(PanoID));
    N.replace(QLatin1String("%v"), EngineGlobals::ApplicationName());

    // Name of the picture or layer.
    if (picture >= 0 || layer >= 0)
    {
        QString name;
        if (picture >= 0)
            name = PanoDefNamingDetail::BaseName(Image(picture));
        else if (layer < static_cast<int>(BlendedLayers.size()))
            name = PanoDefNamingDetail::ReplaceChars(BlendedLayers[static_cast<size_t>(layer)].name, PanoDefNamingDetail::kRenderChars);
        if (render_embedAll)
            N = name;
        else
        {
            N.replace(QLatin1String("%l"), name);
            N.replace(QLatin1String("%L"), name);
        }
    }
    // The forms with an underscore go first; in the other order Trip_%l would end up as Trip_
    // instead of Trip.
    N.remove(QLatin1String("_%l"));
    N.remove(QLatin1String("_%L"));
    N.remove(QLatin1String("%l"));
    N.remove(QLatin1String("%L"));
    // Cleaning follows the last token so that characters brought in by inserted names are blanked
    // too. The folder is joined later because its separators have to survive.
    N = PanoDefNamingDetail::CleanFileName(N);

    QString F = render_folderTpl;
    if (F.contains(QLatin1String("%p")))
        F.replace(QLatin1String("%p"), ProjectFolder());
    F.replace(QLatin1String("%l"), QString());
    F.replace(QLatin1String("%i"), PanoDefNamingDetail::Folder(first));

    const QString type = PanoDefNamingDetail::SafeFileType(render_fileType);
    QString E = QLatin1Char('.') + type;
    if (type.startsWith(QLatin1String("jpeg"), Qt::CaseInsensitive))
        E = QStringLiteral(".jpg");
    else if (type.startsWith(QLatin1String("tiff"), Qt::CaseInsensitive))
        E = QStringLiteral(".tif");

    // An embedded layer or picture gets its bare name, without folder, extension or number, unless
    // fullPath asks for them.
    if (render_embedAll && (picture >= 0 || layer >= 0) && !fullPath)
        return N;
    const QString stem = F + QDir::separator() + N;
    // Overwriting takes precedence over the frame suffix: with both set, no #### is added.
    if (overwrite)
        return stem + E;
    if (frameSuffix)
        return stem + QLatin1String("_####") + E;
    // Counts up to the first name that no existing file has: Trip_0000.jpg, then Trip_0001.jpg.
    // Four digits are the least width, not a limit.
    for (qint64 k = 0;; ++k)
    {
        const QString path = stem + QStringLiteral("_%1").arg(k, 4, 10, QLatin1Char('0')) + E;
        if (!QFileInfo::exists(path))
            return path;
    }
}

QString PanoDef::ExpandProjectFilename() const
{
    if (!projectPath.isEmpty())
        return projectPath;
    const ImageDef* first = Image(0);
    // A first picture that is gone names nothing: the document falls back to its number.
    if (project_filenameTpl.isEmpty() || !first)
        return tr("Panorama %0.pano").replace(QLatin1String("%0"), QString::number(PanoID));

    const ImageDef* last = Image(ImageCount() - 1);

    QString N = project_filenameTpl;
    PanoDefNamingDetail::ReplacePictureTokens(N, first, last, PanoDefNamingDetail::kProjectChars);
    N.replace(QLatin1String("%n"), QString::number(ImageCount()));
    N.replace(QLatin1String("%g"), QString::number(PanoID));
    N.replace(QLatin1String("%b"), QString::number(GroupID));

    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList parts = first->GetFullPath().split(separators);
    // %R0 is the folder that holds the first picture and %R1 the one above it: /photos/rome/a.jpg
    // splits into four parts, the first empty, and gives rome and photos. For rome/a.jpg only %R0
    // has a value, and %R1 is removed below.
    if (parts.size() > 2)
    {
        N.replace(QLatin1String("%R0"), parts[parts.size() - 2]);
        N.replace(QLatin1String("%R1"), parts[parts.size() - 3]);
    }
    else if (parts.size() == 2)
        N.replace(QLatin1String("%R0"), parts[0]);
    N.remove(QLatin1String("%R0"));
    N.remove(QLatin1String("%R1"));
    N = PanoDefNamingDetail::CleanFileName(N);

    QString F = project_folderTpl;
    F.replace(QLatin1String("%p"), first->GetFullPath());
    const PanoDatas* defaults = EngineGlobals::DefaultPreset();
    F.replace(QLatin1String("%l"), defaults ? defaults->project_lastFolder : QString());
    F.replace(QLatin1String("%i"), first->GetFolder());
    return F + QDir::separator() + N;
}

QString PanoDef::ProjectFileName() const
{
    return QFileInfo(ExpandProjectFilename()).fileName();
}

QString PanoDef::ProjectFolder() const
{
    // The fallback name carries no folder, so absolutePath then resolves it against the current
    // working directory.
    return QFileInfo(ExpandProjectFilename()).absolutePath();
}

QString PanoDef::RenderFileExtension()
{
    if (render_fileType == QLatin1String("psd") || render_fileType == QLatin1String("psb"))
    {
        // Starting again from psd lets a document that has become small enough leave psb; the size
        // tests below then decide afresh.
        render_fileType = QStringLiteral("psd");
        if (NRows >= 30000 || NCols >= 30000)
            render_fileType = QStringLiteral("psb");
        // Estimated bytes of one image with four channels, plus 1024: 20000 by 10000 at 16 bits is
        // 10000 * 4 * 2 * 20000, or 1.6 billion. One such image stays psd; two pass 2 GiB and
        // become psb. Casting NRows first keeps the product in 64 bits throughout.
        const qint64 g = static_cast<qint64>(NRows) * 4 * (render_fileDepth / 8) *
                             static_cast<qint64>(NCols) +
                         1024;
        qint64 estimate = 0;
        if (render_outputPanorama)
            estimate += g;
        if (render_outputLayers != 0)
            estimate += g * static_cast<qint64>(BlendedLayers.size());
        if (render_outputPictures)
        {
            qint64 active = 0;
            for (const BlendedLayerDef& l : BlendedLayers)
                active += l.CountActiveImages();
            estimate += g * active;
        }
        if (estimate > 2147483648LL)
            render_fileType = QStringLiteral("psb");
    }
    render_fileType = PanoDefNamingDetail::SafeFileType(render_fileType);
    return render_fileType;
}
