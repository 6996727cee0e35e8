/*
 * Turns a stitching project into XML and back, and keeps the default output rules that new
 * projects copy. Read parses the file, fills a copy of the record and assigns it at the end; Write
 * builds the document in memory and passes it to SaveFile in one piece. Relative shapes paths for
 * the file and Resolve turns them back, so the two must change together. The default rules also
 * stand in for attributes that a file lacks, so SetGlobal has to run before the first project is
 * constructed or read for them to count.
 */
#include "video/workflow/VideoProject.h"

#include "DAzido/SaveFile.h"
#include "DAzido/StoredName.h"
#include "DAzido/XmlDepth.h"
#include "DAzido/ZException.h"
#include "DAzido/ZSettingsManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QXmlStreamWriter>
#include <QtXml/QDomDocument>

namespace VideoProjectDetail
{
// The constructor of VideoProject and Read both dereference this pointer, so the object must live
// until SetGlobal replaces it or sets it to null.
VideoOutputRules* globalRules = nullptr;
}

// The reset comes before the null test, so without a store the object holds the built-in defaults
// and nothing from an earlier state.
void VideoOutputRules::Load(ZSettingsManager* store)
{
    *this = VideoOutputRules();
    if (!store)
        return;
    ZSRFromZSettingsManager reader(store);
    outputFrames = reader.ReadBool(QStringLiteral("video/rules/outputFrames"), outputFrames);
    outputMp4 = reader.ReadBool(QStringLiteral("video/rules/outputMp4"), outputMp4);
    VideoRules::Read(reader);
}

void VideoOutputRules::Save(ZSettingsManager* store) const
{
    if (!store)
        return;
    store->setValue(QStringLiteral("video/rules/outputFrames"), outputFrames);
    store->setValue(QStringLiteral("video/rules/outputMp4"), outputMp4);
    VideoRules::Write(store);
}

VideoOutputRules* VideoOutputRules::Global()
{
    return VideoProjectDetail::globalRules;
}

void VideoOutputRules::SetGlobal(VideoOutputRules* rules)
{
    VideoProjectDetail::globalRules = rules;
}

VideoProject::VideoProject()
{
    // This is a copy: later changes to the published rules do not reach a project that already
    // exists.
    if (const VideoOutputRules* global = VideoOutputRules::Global())
        rules = *global;
}

void VideoProject::SetVideos(const QStringList& videos)
{
    // The keys come sorted. With a.mp4 at 40 and b.mp4 at 0, the list (b.mp4, a.mp4) differs from
    // the keys, so the set is rebuilt and a.mp4 falls back to 0.
    if (videoOffsets.keys() == videos)
        return;
    videoOffsets.clear();
    // A path listed twice ends up as one entry, since the map holds one offset per path.
    for (const QString& v : videos)
        videoOffsets.insert(v, 0);
}

void VideoProject::AddPano(const QString& path)
{
    // Paths are compared as plain text, so two spellings of one file count as two panoramas here.
    if (!panos.contains(path))
        panos.append(path);
}

void VideoProject::RemovePano(const QString& path)
{
    panos.removeAll(path);
}

QString VideoProject::GetCurrentPano() const
{
    // The range is tested on use because SetCurrentPano stores -1 for an unknown path and Read
    // lets negative numbers through.
    return currentPano >= 0 && currentPano < panos.size() ? panos.at(currentPano) : QString();
}

QString VideoProject::GetPanoOutput(const QString& pano) const
{
    // A missing entry yields an empty string, so "none stored" and "stored empty" take the same
    // fallback: "a.pano" gives "a.pano.mp4".
    const QString stored = panoOutputs.value(pano);
    return stored.isEmpty() ? pano + QStringLiteral(".mp4") : stored;
}

void VideoProject::SetPanoOutput(const QString& pano, const QString& output)
{
    // "out" is stored as "out.mp4", while "out.MP4" becomes "out.MP4.mp4". An empty name would be
    // stored as ".mp4" and hide the fallback of GetPanoOutput.
    panoOutputs.insert(pano, output.endsWith(QStringLiteral(".mp4")) ? output : output + QStringLiteral(".mp4"));
}

namespace VideoProjectDetail
{
// Goes into the root element when writing; Read does not look at it.
const QString fileVersion = QStringLiteral("1.0.0.400");

// Deeper than any project the writer makes (three levels).
constexpr int kMaxDepth = 16;

// One spelling per file, so that "a.mp4", "./a.mp4" and "x/../a.mp4" are one video:
// the canonical path of an existing file, the cleaned absolute path otherwise. A
// name starting with ':' is a file of the folder, not one of Qt's resources.
QString Resolve(const QDir& folder, const QString& file)
{
    // An empty name must stay empty, otherwise it would resolve to the folder itself.
    if (file.isEmpty())
        return file;
    const QString absolute = QDir::cleanPath(file.startsWith(QLatin1Char(':'))
                                                 ? folder.absolutePath() + QLatin1Char('/') + file
                                                 : folder.absoluteFilePath(file));
    // canonicalFilePath is empty for a file that does not exist. It follows symbolic links, so a
    // link and its target also become one path.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return canonical.isEmpty() ? absolute : canonical;
}

// A file the project reads: the stored name as the system has it (see StoredName).
// Outputs are not: a name given for a file yet to be written is kept as written.
QString Input(const QDir& folder, const QString& stored)
{
    // The name is mapped first, because Resolve gives the canonical form only when it finds a file
    // under the name it receives.
    return Resolve(folder, StoredName::OnDisk(stored, folder.absolutePath()));
}

QString Relative(const QDir& folder, const QString& file)
{
    // Write passes an empty output for a panorama without a stored one; it stays empty and Read
    // takes it as none.
    if (file.isEmpty())
        return file;
    const QString relative = folder.relativeFilePath(file);
    // With "./" in front, the name ":a.mp4" reads back as an ordinary relative path instead of
    // looking like a Qt resource.
    return relative.startsWith(QLatin1Char(':')) ? QStringLiteral("./") + relative : relative;
}

// Presets 3 and 7 give "3;7;" and an empty list gives an empty text. Read skips the empty part
// after the last semicolon.
QString PresetsText(const QList<int>& presets)
{
    QString text;
    for (int p : presets)
        text += QString::number(p) + QLatin1Char(';');
    return text;
}
} // namespace VideoProjectDetail

bool VideoProject::Read(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        if (error)
            *error = ZTr("VideoProject", "Can't open file %1").arg(path);
        return false;
    }
    // The depth check and the parser share these bytes. The check stands first in the condition,
    // so text nested too deeply never reaches setContent.
    const QByteArray bytes = file.readAll();
    QDomDocument doc;
    // The depth is measured on the text the parser will read: a byte-order mark or an
    // encoding declaration (UTF-16, UTF-32) decodes the bytes for both alike.
    if (XmlTooDeepAt(bytes, VideoProjectDetail::kMaxDepth) >= 0 || !doc.setContent(bytes)
        || doc.documentElement().tagName() != QLatin1String("qvid"))
    {
        if (error)
            *error = ZTr("VideoProject", "Invalid video project file %1").arg(path);
        return false;
    }
    // Relative names are resolved against the project file's own folder, not the working
    // directory.
    const QDir folder(QFileInfo(path).absolutePath());
    const QDomElement root = doc.documentElement();

    // Filled on a copy so that nothing changes unless the whole file was read.
    VideoProject read = *this;
    // Videos and panoramas are emptied even when the file has no such element, whereas a missing
    // timeLine, output or encodingRules element leaves the record's values alone.
    read.videoOffsets.clear();
    const QDomElement videos = root.firstChildElement(QStringLiteral("videos"));
    for (QDomElement v = videos.firstChildElement(QStringLiteral("video")); !v.isNull();
         v = v.nextSiblingElement(QStringLiteral("video")))
    {
        const QString videoPath = VideoProjectDetail::Input(folder, v.attribute(QStringLiteral("file")));
        // Two entries that resolve to one file merge and the later offset wins. An offset that is
        // not a number reads as 0.
        read.videoOffsets.insert(videoPath, v.attribute(QStringLiteral("dt"), QStringLiteral("0")).toInt());
    }

    read.panos.clear();
    read.panoOutputs.clear();
    const QDomElement panoList = root.firstChildElement(QStringLiteral("panos"));
    if (!panoList.isNull())
    {
        for (QDomElement p = panoList.firstChildElement(QStringLiteral("pano")); !p.isNull();
             p = p.nextSiblingElement(QStringLiteral("pano")))
        {
            const QString panoPath = VideoProjectDetail::Input(folder, p.attribute(QStringLiteral("file")));
            // Appended without the duplicate test of AddPano, because "current" is a position in
            // the file's list. For A, A, B with current 2, dropping the second A would leave the
            // index past the end.
            read.panos.append(panoPath);
            const QString output = p.attribute(QStringLiteral("output"));
            // Passing an empty output on would store a bare ".mp4" name instead of leaving the
            // default to GetPanoOutput.
            if (!output.isEmpty())
                read.SetPanoOutput(panoPath, VideoProjectDetail::Resolve(folder, output));
        }
        read.currentPano = panoList.attribute(QStringLiteral("current"), QStringLiteral("-1")).toInt();
        // With two panoramas the valid positions are 0 and 1, so a stored 2 becomes -1, meaning
        // none.
        if (read.currentPano >= read.panos.size())
            read.currentPano = -1;
    }

    const QDomElement timeLine = root.firstChildElement(QStringLiteral("timeLine"));
    if (!timeLine.isNull())
    {
        // Once the element exists, a missing or unreadable time becomes 0 rather than keeping the
        // record's value.
        read.currentTime = timeLine.attribute(QStringLiteral("current"), QStringLiteral("0")).toLongLong();
        read.startTime = timeLine.attribute(QStringLiteral("start"), QStringLiteral("0")).toLongLong();
        read.endTime = timeLine.attribute(QStringLiteral("end"), QStringLiteral("0")).toLongLong();
    }

    // These fill in for single attributes missing from an element that is present, whatever rules
    // this record held before.
    const VideoOutputRules defaults = VideoOutputRules::Global() ? *VideoOutputRules::Global() : VideoOutputRules();
    const QDomElement output = root.firstChildElement(QStringLiteral("output"));
    if (!output.isNull())
    {
        // Flags are stored as numbers: any non-zero number is true, and a word such as "true"
        // fails to convert and counts as false.
        read.rules.outputMp4 =
            output.attribute(QStringLiteral("mp4"), QString::number(defaults.outputMp4 ? 1 : 0)).toInt() != 0;
        read.rules.outputFrames =
            output.attribute(QStringLiteral("frames"), QString::number(defaults.outputFrames ? 1 : 0)).toInt() != 0;
        read.audioSource = output.attribute(QStringLiteral("audio"), QStringLiteral("0")).toInt();
    }

    const QDomElement encoding = root.firstChildElement(QStringLiteral("encodingRules"));
    if (!encoding.isNull())
    {
        // The list is appended to below, so the copied presets must go first. An attribute that is
        // present but empty gives an empty list; the defaults apply only when it is missing.
        read.rules.presets.clear();
        const QString presets =
            encoding.attribute(QStringLiteral("presets"), VideoProjectDetail::PresetsText(defaults.presets));
        for (const QString& part : presets.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            read.rules.presets.append(part.toInt());
        read.rules.standard =
            encoding.attribute(QStringLiteral("standard"), QString::number(defaults.standard)).toInt();
        read.rules.framerate =
            encoding.attribute(QStringLiteral("framerate"), QString::number(defaults.framerate)).toInt();
        read.rules.aspectRatio =
            encoding.attribute(QStringLiteral("aspectRatio"), QString::number(defaults.aspectRatio)).toInt();
    }

    *this = read;
    return true;
}

bool VideoProject::Write(const QString& path, QString* error) const
{
    const QDir folder(QFileInfo(path).absolutePath());
    // The document is collected in memory, so the target file is not touched before the text is
    // complete.
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("qvid"));
    xml.writeAttribute(QStringLiteral("version"), VideoProjectDetail::fileVersion);

    xml.writeStartElement(QStringLiteral("videos"));
    // The map iterates in path order, so the order in which videos were given is not kept in the
    // file.
    for (auto it = videoOffsets.cbegin(); it != videoOffsets.cend(); ++it)
    {
        xml.writeStartElement(QStringLiteral("video"));
        xml.writeAttribute(QStringLiteral("file"), VideoProjectDetail::Relative(folder, it.key()));
        xml.writeAttribute(QStringLiteral("dt"), QString::number(it.value()));
        xml.writeEndElement();
    }
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("panos"));
    // Saved as a position, which holds only because the loop below writes the panoramas in list
    // order without skipping one.
    xml.writeAttribute(QStringLiteral("current"), QString::number(currentPano));
    for (const QString& pano : panos)
    {
        xml.writeStartElement(QStringLiteral("pano"));
        xml.writeAttribute(QStringLiteral("file"), VideoProjectDetail::Relative(folder, pano));
        // The stored value is written, not the fallback of GetPanoOutput, so a panorama without an
        // output of its own still has none after reading.
        xml.writeAttribute(QStringLiteral("output"), VideoProjectDetail::Relative(folder, panoOutputs.value(pano)));
        xml.writeEndElement();
    }
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("timeLine"));
    xml.writeAttribute(QStringLiteral("current"), QString::number(currentTime));
    xml.writeAttribute(QStringLiteral("start"), QString::number(startTime));
    xml.writeAttribute(QStringLiteral("end"), QString::number(endTime));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("output"));
    // Written as 1 or 0 because Read converts these attributes with toInt.
    xml.writeAttribute(QStringLiteral("mp4"), rules.outputMp4 ? QStringLiteral("1") : QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("frames"), rules.outputFrames ? QStringLiteral("1") : QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("audio"), QString::number(audioSource));
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("encodingRules"));
    xml.writeAttribute(QStringLiteral("presets"), VideoProjectDetail::PresetsText(rules.presets));
    xml.writeAttribute(QStringLiteral("standard"), QString::number(rules.standard));
    xml.writeAttribute(QStringLiteral("framerate"), QString::number(rules.framerate));
    xml.writeAttribute(QStringLiteral("aspectRatio"), QString::number(rules.aspectRatio));
    xml.writeEndElement();

    xml.writeEndElement();
    xml.writeEndDocument();

    QString why;
    // The reason SaveFile gives is added to the message after the path, so the caller sees both.
    if (!SaveFile::Write(path, text, &why))
    {
        if (error)
            *error = ZTr("VideoProject", "Can't write file %1").arg(path) + QStringLiteral(": ") + why;
        return false;
    }
    return true;
}
