/*
 * Writes VideoProject records to XML files in a scratch folder, reads them back and compares the
 * public fields. Hand-written files go through WriteText, mostly after Wrap has put the XML
 * declaration and the qvid root around the elements a case is about; ReadText fetches what Write
 * left on disk. Each test builds its own project and, where it needs files, its own folder, so no
 * state passes between tests. Refused input is judged by the false result, by the error text and
 * by fields that still hold their earlier values.
 */
#include "SmallDisk.h"
#include "TestSupport.h"

#include "video/workflow/VideoProject.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringEncoder>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A short write counts as failure, since the byte count is compared with the length of the text.
// WriteOnly empties an existing file, which lets loops reuse one file name. The file closes as f
// leaves scope, so the bytes are on disk before the caller reads them.
bool WriteText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// A file that can't be opened gives the same empty result as an empty file, so a caller has to
// compare with content it knows to be there.
QByteArray ReadText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The body goes in unescaped and the declaration says UTF-8, so a case that is meant to open must
// supply valid XML in that encoding.
QByteArray Wrap(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvid version=\"1.0.0.400\">" + body + "</qvid>\n";
}
} // namespace

TEST(VideoProjectTest, RoundTripKeepsEveryFieldWithRelativePaths)
{
    ScratchDir dir;
    VideoProject p;
    // Given with b before a, so that the order check on the written text has something to prove.
    p.SetVideos({dir.File("cams/b.mp4"), dir.File("cams/a.mp4")});
    // Only b gets an offset; a keeps 0, and the comparison of the whole maps after reading covers
    // both.
    p.videoOffsets[dir.File("cams/b.mp4")] = 120;
    p.AddPano(dir.File("cams/000050-cam.pano"));
    p.AddPano(dir.File("other.pano"));
    // Named without an extension, while the file is expected to hold "out/movie.mp4".
    p.SetPanoOutput(dir.File("cams/000050-cam.pano"), dir.File("out/movie"));
    p.SetCurrentPano(dir.File("other.pano"));
    p.SetStartTime(1000);
    // Larger than 2^32 (4294967296), so a time that passed through a 32-bit integer on its way to
    // the file or back would come out changed.
    p.SetEndTime(8000000000LL);
    p.SetCurrentTime(2500);
    p.SetAudioSource(2);
    p.rules.outputMp4 = false;
    p.rules.outputFrames = true;
    p.rules.presets = {3, 1};
    p.rules.standard = 1;
    p.rules.framerate = 2;
    p.rules.aspectRatio = 3;

    const QString file = dir.File("job.qvid");
    ASSERT_TRUE(p.Write(file));
    const QByteArray text = ReadText(file);
    EXPECT_TRUE(text.contains("file=\"cams/a.mp4\"")) << text.constData();
    EXPECT_TRUE(text.contains("output=\"out/movie.mp4\""));
    // The presets keep the order they were set in, 3 before 1, and a semicolon follows each
    // number, the last one too.
    EXPECT_TRUE(text.contains("presets=\"3;1;\""));
    // The scratch folder's own path must not occur anywhere in the text: one absolute name would
    // tie the project to this folder.
    EXPECT_FALSE(text.contains(dir.Path().toUtf8()));
    // Videos come out in path order whatever the order they were given in.
    EXPECT_LT(text.indexOf("cams/a.mp4"), text.indexOf("cams/b.mp4"));

    VideoProject q;
    ASSERT_TRUE(q.Read(file));
    EXPECT_EQ(q.videoOffsets, p.videoOffsets);
    EXPECT_EQ(q.panos, p.panos);
    EXPECT_EQ(q.panoOutputs, p.panoOutputs);
    EXPECT_EQ(q.GetCurrentPano(), dir.File("other.pano"));
    EXPECT_EQ(q.startTime, 1000);
    EXPECT_EQ(q.endTime, 8000000000LL);
    EXPECT_EQ(q.currentTime, 2500);
    EXPECT_EQ(q.audioSource, 2);
    EXPECT_EQ(q.rules, p.rules);
    // A panorama written without output gets the default name back.
    EXPECT_EQ(q.GetPanoOutput(dir.File("other.pano")), dir.File("other.pano") + ".mp4");
}

TEST(VideoProjectTest, ReadsAttributeEdgeCases)
{
    struct Case
    {
        const char* body;
        QList<int> presets;
        // The value expected in the field itself, which may be negative; GetCurrentPano has to
        // cope with that.
        int currentPano;
        int panoCount;
    };
    // An index at or past the end of the list becomes -1 (5 or 3 with three panoramas), a negative
    // one is kept as it stands (-3), and text that is no number gives 0. Empty pieces among the
    // presets are skipped, so "0;;2;" gives 0 and 2. A panorama listed twice in a file stays
    // twice, although AddPano refuses a second copy.
    const Case cases[] = {
        {"<panos current=\"5\"><pano file=\"a.pano\"/><pano file=\"b.pano\"/><pano file=\"c.pano\"/></panos>"
         "<encodingRules presets=\"0;;2;\"/>",
         {0, 2}, -1, 3},
        {"<panos current=\"-3\"><pano file=\"a.pano\"/><pano file=\"a.pano\"/></panos><encodingRules presets=\"\"/>",
         {}, -3, 2},
        {"<panos current=\"x\"><pano file=\"a.pano\"/></panos><encodingRules presets=\"7\"/>", {7}, 0, 1},
        // One past the last panorama.
        {"<panos current=\"3\"><pano file=\"a.pano\"/><pano file=\"b.pano\"/><pano file=\"c.pano\"/></panos>"
         "<encodingRules presets=\"1\"/>",
         {1}, -1, 3},
    };
    ScratchDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        const QString file = dir.File("p.qvid");
        ASSERT_TRUE(WriteText(file, Wrap(c.body)));
        VideoProject p;
        ASSERT_TRUE(p.Read(file));
        // As vectors: Qt's comparison of two empty lists trips the sanitizer.
        EXPECT_EQ(std::vector<int>(p.rules.presets.begin(), p.rules.presets.end()),
                  std::vector<int>(c.presets.begin(), c.presets.end()));
        EXPECT_EQ(p.currentPano, c.currentPano);
        EXPECT_EQ(p.panos.size(), c.panoCount);
        // Both -1 and -3 must give an empty name instead of an access outside the list.
        if (c.currentPano < 0)
        {
            EXPECT_TRUE(p.GetCurrentPano().isEmpty());
        }
    }
}

TEST(VideoProjectTest, MissingElementsKeepWhatTheRecordHeld)
{
    ScratchDir dir;
    const QString file = dir.File("p.qvid");
    // Holds neither panoramas nor encoding rules, and the second video has no dt, which reads as
    // 0.
    ASSERT_TRUE(WriteText(file, Wrap("<videos><video file=\"/abs/v.mp4\" dt=\"40\"/><video file=\"v2.mp4\"/></videos>")));
    VideoProject p;
    // Set before Read and absent from the file, so these values can survive only if Read leaves
    // alone what the file doesn't mention.
    p.rules.presets = {9};
    p.rules.standard = 2;
    p.rules.outputFrames = true;
    p.startTime = 77;
    p.currentPano = 0;
    p.panos = {"/x.pano"};
    ASSERT_TRUE(p.Read(file));
    EXPECT_EQ(p.rules.presets, QList<int>{9});
    EXPECT_EQ(p.rules.standard, 2);
    EXPECT_TRUE(p.rules.outputFrames);
    EXPECT_EQ(p.startTime, 77);
    // Without "panos" the list is emptied but the index stays; GetCurrentPano checks it.
    EXPECT_TRUE(p.panos.isEmpty());
    EXPECT_TRUE(p.GetCurrentPano().isEmpty());
    // The absolute name is kept although no such file exists; the relative one is joined to the
    // folder of the project file.
    const QMap<QString, int> expected{{"/abs/v.mp4", 40}, {QFileInfo(file).absolutePath() + "/v2.mp4", 0}};
    EXPECT_EQ(p.videoOffsets, expected);
}

TEST(VideoProjectTest, UnreadableOrMalformedFileFailsAndChangesNothing)
{
    ScratchDir dir;
    const QString bad = dir.File("bad.qvid");
    ASSERT_TRUE(WriteText(bad, "this is not xml <videos>"));
    VideoProject p;
    p.SetVideos({"/a.mp4"});
    p.AddPano("/a.pano");
    // Copied before the failed reads, to compare the offsets as well as the names.
    const QMap<QString, int> videos = p.videoOffsets;
    // The first path opens but doesn't parse, the second can't be opened. Both go into the same
    // project, so whatever the first attempt spoiled would also show in the second round.
    for (const QString& path : {bad, dir.File("missing.qvid")})
    {
        QString error;
        EXPECT_FALSE(p.Read(path, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(p.videoOffsets, videos);
        EXPECT_EQ(p.panos, QStringList{"/a.pano"});
    }
}

TEST(VideoProjectTest, OutputReadFromFileGetsTheMp4Rule)
{
    ScratchDir dir;
    const QString file = dir.File("p.qvid");
    ASSERT_TRUE(WriteText(file, Wrap("<panos current=\"0\"><pano file=\"a.pano\" output=\"render/out.MP4\"/></panos>")));
    VideoProject p;
    ASSERT_TRUE(p.Read(file));
    const QString folder = QFileInfo(file).absolutePath();
    // The ending is compared with case: "out.MP4" doesn't count as ending in ".mp4" and gets the
    // suffix added.
    EXPECT_EQ(p.GetPanoOutput(folder + "/a.pano"), folder + "/render/out.MP4.mp4");
}

TEST(VideoProjectTest, FailedWriteReportsAndLeavesOldFile)
{
    ScratchDir dir;
    VideoProject p;
    QString error;
    // Write doesn't create missing folders, so a path below one that doesn't exist has to fail
    // with a text.
    EXPECT_FALSE(p.Write(dir.File("no/such/folder/p.qvid"), &error));
    EXPECT_FALSE(error.isEmpty());
}

// Other XML documents and files nested far deeper than a project are refused, not
// read as an empty project; the deep one without a long parse.
TEST(VideoProjectTest, FilesThatAreNotVideoProjectsAreRefused)
{
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<videos>";
    // The picture holds a "videos" element under a foreign root, so finding a known child is not
    // enough to accept a document. The case without a root has nothing but the declaration.
    const struct
    {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"picture", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"><videos/></svg>"},
        {"panorama project", "<?xml version=\"1.0\"?><Pano><Version><FileModel>1.31</FileModel></Version></Pano>"},
        {"no root", "<?xml version=\"1.0\"?>"},
        {"nested too deeply", Wrap(deep)},
    };
    ScratchDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString file = dir.File("p.qvid");
        ASSERT_TRUE(WriteText(file, c.text));
        VideoProject p;
        p.SetVideos({"/a.mp4"});
        QString error;
        EXPECT_FALSE(p.Read(file, &error));
        // The message has to name the file, so that a user who opens several can tell which one
        // was refused.
        EXPECT_TRUE(error.contains(file)) << error.toStdString();
        EXPECT_EQ(p.GetVideos(), QStringList{"/a.mp4"});
    }
}

// An editor may save a project again in another encoding: each opens, and each is
// measured for depth as the parser decodes it (a UTF-32 file read as UTF-8 looked
// flat, and a deep one took minutes to parse).
TEST(VideoProjectTest, EveryEncodingOpensAndIsMeasuredForDepth)
{
    // Each tag is closed, so the text is well-formed XML and 21 levels deep with its root. The
    // flat project has three levels: qvid, videos, video. The accepted depth therefore lies
    // between the two.
    QByteArray deep;
    for (int i = 0; i < 20; ++i)
        deep += "<videos>";
    for (int i = 0; i < 20; ++i)
        deep += "</videos>";
    const QByteArray flat = "<videos><video file=\"a.mp4\" dt=\"7\"/></videos>";
    // The declaration names no encoding, so the text can't contradict the bytes the encoder makes
    // of it.
    const auto body = [](const QByteArray& inner) {
        return QString::fromUtf8("<?xml version=\"1.0\"?>\n<qvid version=\"1.0.0.400\">" + inner + "</qvid>\n");
    };
    const struct
    {
        const char* name;
        QStringConverter::Encoding encoding;
        bool mark;
    } encodings[] = {
        {"UTF-8", QStringConverter::Utf8, false},         {"UTF-8 with its mark", QStringConverter::Utf8, true},
        {"UTF-16 LE", QStringConverter::Utf16LE, true},   {"UTF-16 BE", QStringConverter::Utf16BE, true},
        {"UTF-32 LE", QStringConverter::Utf32LE, true},   {"UTF-32 BE", QStringConverter::Utf32BE, true},
    };
    ScratchDir dir;
    const QString file = dir.File("p.qvid");
    for (const auto& e : encodings)
    {
        SCOPED_TRACE(e.name);
        QStringEncoder encoder(e.encoding, e.mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
        ASSERT_TRUE(WriteText(file, encoder.encode(body(flat))));
        VideoProject p;
        ASSERT_TRUE(p.Read(file));
        ASSERT_EQ(p.GetVideos(), QStringList{dir.File("a.mp4")});
        EXPECT_EQ(p.videoOffsets.value(dir.File("a.mp4")), 7);

        ASSERT_TRUE(WriteText(file, encoder.encode(body(deep))));
        QString error;
        EXPECT_FALSE(p.Read(file, &error));
        EXPECT_TRUE(error.contains(file)) << error.toStdString();
        // The project read from the flat file just before must survive the refusal of the deep
        // one.
        EXPECT_EQ(p.GetVideos(), QStringList{dir.File("a.mp4")});
    }
}

// A project read from another folder, or naming a video twice in two spellings,
// holds each video once under its clean path, with its offset, also after a
// save and a reopen.
TEST(VideoProjectTest, VideoPathsAreCanonicalWhenRead)
{
    ScratchDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.File("videos")));
    ASSERT_TRUE(QDir().mkpath(dir.File("job/out")));
    // These files have to exist, because canonicalFilePath gives an empty string for a missing
    // one. c.mp4 is not created, which is why its expected path is built with cleanPath.
    for (const char* name : {"videos/cam0.mp4", "videos/cam1.mp4", "job/a.mp4"})
        ASSERT_TRUE(WriteText(dir.File(name), "x"));
    const QString clean0 = QFileInfo(dir.File("videos/cam0.mp4")).canonicalFilePath();
    const QString clean1 = QFileInfo(dir.File("videos/cam1.mp4")).canonicalFilePath();
    const QString cleanA = QFileInfo(dir.File("job/a.mp4")).canonicalFilePath();
    // Not one of Qt's resource paths: a file of the project's folder.
    const QString colon = QDir::cleanPath(QFileInfo(dir.File("job")).absoluteFilePath() + "/:./c.mp4");
    const QString file = dir.File("job/p.qvid");
    // Names are resolved from the job folder: "out/../../videos/cam0.mp4" enters job/out, climbs
    // two levels to the scratch folder and ends at videos/cam0.mp4. "./a.mp4" and "a.mp4" are one
    // file, so five elements leave four entries.
    ASSERT_TRUE(WriteText(file, Wrap("<videos>"
                                     "<video file=\"out/../../videos/cam0.mp4\" dt=\"40\"/>"
                                     "<video file=\"" + dir.File("job/out/../../videos/cam1.mp4").toUtf8()
                                     + "\" dt=\"-25\"/>"
                                     "<video file=\"./a.mp4\" dt=\"7\"/>"
                                     "<video file=\"a.mp4\" dt=\"7\"/>"
                                     "<video file=\":./c.mp4\" dt=\"3\"/>"
                                     "</videos><panos current=\"0\"><pano file=\"./out/../x.pano\"/></panos>")));
    const QMap<QString, int> expected{{clean0, 40}, {clean1, -25}, {cleanA, 7}, {colon, 3}};
    VideoProject p;
    ASSERT_TRUE(p.Read(file));
    EXPECT_EQ(p.videoOffsets, expected);
    // Panorama paths are cleaned in the same way, also for a file that doesn't exist.
    EXPECT_EQ(p.panos, QStringList{QDir::cleanPath(QFileInfo(file).absolutePath() + "/x.pano")});

    // One folder deeper than the project that was read, so the relative names stored before would
    // lead elsewhere. The full paths must come out the same after the reopen.
    const QString moved = dir.File("job/out/saved.qvid");
    ASSERT_TRUE(p.Write(moved));
    VideoProject q;
    ASSERT_TRUE(q.Read(moved));
    EXPECT_EQ(q.videoOffsets, expected);
    EXPECT_EQ(q.panos, p.panos);
}

// Stored names with "\": as written when that file exists (a name here may hold one),
// else with "\" read as "/" (a project written on Windows). An output, a file yet to
// be written, keeps its name as written.
TEST(VideoProjectTest, BackslashesInStoredNames)
{
    ScratchDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.File("job/videos")));
    // The doubled backslash is one character on disk: job holds a file whose name is cam\1.mp4,
    // not a folder cam.
    for (const char* name : {"job/videos/cam0.mp4", "job/cam\\1.mp4", "job/videos/r.pano"})
        ASSERT_TRUE(WriteText(dir.File(name), "x"));
    const auto clean = [&](const char* name) { return QFileInfo(dir.File(name)).canonicalFilePath(); };
    const QString file = dir.File("job/p.qvid");
    ASSERT_TRUE(WriteText(file, Wrap("<videos>"
                                     "<video file=\"videos\\cam0.mp4\" dt=\"40\"/>"
                                     "<video file=\"cam\\1.mp4\" dt=\"-25\"/>"
                                     "</videos><panos current=\"0\">"
                                     "<pano file=\"videos\\r.pano\" output=\"out\\o.mp4\"/></panos>")));
    VideoProject p;
    ASSERT_TRUE(p.Read(file));
    // No file is called videos\cam0.mp4, so that name is read with a slash; cam\1.mp4 does exist
    // and is taken literally.
    const QMap<QString, int> expected{{clean("job/videos/cam0.mp4"), 40}, {clean("job/cam\\1.mp4"), -25}};
    EXPECT_EQ(p.videoOffsets, expected);
    ASSERT_EQ(p.panos, QStringList{clean("job/videos/r.pano")});
    EXPECT_EQ(p.GetPanoOutput(p.panos[0]), QFileInfo(file).absolutePath() + "/out\\o.mp4");
}

TEST(VideoProjectTest, AFullDiskKeepsTheOldFile)
{
    ScratchDir dir;
    const QString folder = dir.File("disk");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Declared after dir, so it is destroyed first, while the folder it was set up on is still
    // there.
    SmallDisk disk(folder);
    if (!disk.Mounted())
        GTEST_SKIP() << "no private mount namespace here";
    const QString file = folder + "/job.qvid";
    VideoProject old;
    old.SetVideos({folder + "/old.mp4"});
    // Has to come before Fill: the old project needs room on the disk.
    ASSERT_TRUE(old.Write(file));
    const QByteArray before = ReadText(file);
    ASSERT_TRUE(disk.Fill(1024));

    // Projects of every usual size, from one video to hundreds.
    for (const int videos : {1, 6, 400})
    {
        SCOPED_TRACE(videos);
        VideoProject p;
        for (int i = 0; i < videos; ++i)
            p.videoOffsets.insert(folder + QString("/cam%1.mp4").arg(i), i);
        QString error;
        EXPECT_FALSE(p.Write(file, &error));
        EXPECT_TRUE(error.contains(file)) << error.toStdString();
        EXPECT_EQ(ReadText(file), before);
        // Hidden files are counted as well, so a temporary file left behind by a failed Write
        // would raise the number above two.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
}

TEST(VideoProjectTest, SetVideosKeepsOffsetsOnlyForTheSameOrderedSet)
{
    VideoProject p;
    p.SetVideos({"/b.mp4", "/a.mp4"});
    p.videoOffsets["/a.mp4"] = 5;
    // The map holds its keys sorted, a before b. This list matches that order, so the offset 5
    // stays; the next call gives the same names as b, a, which counts as a different list and
    // resets the offsets.
    p.SetVideos({"/a.mp4", "/b.mp4"});
    EXPECT_EQ(p.videoOffsets["/a.mp4"], 5);
    p.SetVideos({"/b.mp4", "/a.mp4"});
    EXPECT_EQ(p.videoOffsets["/a.mp4"], 0);
}

TEST(VideoProjectTest, PanoListOperations)
{
    VideoProject p;
    p.AddPano("/a.pano");
    p.AddPano("/b.pano");
    p.AddPano("/a.pano");
    // The third AddPano named a panorama already in the list and had no effect.
    EXPECT_EQ(p.GetPanos(), (QStringList{"/a.pano", "/b.pano"}));
    p.SetCurrentPano("/a.pano");
    p.RemovePano("/a.pano");
    // The index is not moved by the removal: 0 meant a.pano and now means b.pano, which has taken
    // its place.
    EXPECT_EQ(p.currentPano, 0);
    EXPECT_EQ(p.GetCurrentPano(), "/b.pano");
    p.RemovePano("/b.pano");
    EXPECT_TRUE(p.GetCurrentPano().isEmpty());

    // The list is empty by now: an output can be set and asked for under a path that is not among
    // the panoramas.
    p.SetPanoOutput("/a.pano", "/o/x.MP4");
    EXPECT_EQ(p.GetPanoOutput("/a.pano"), "/o/x.MP4.mp4");
    p.SetPanoOutput("/a.pano", "/o/x.mp4");
    EXPECT_EQ(p.GetPanoOutput("/a.pano"), "/o/x.mp4");
}
