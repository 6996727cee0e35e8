// The import command and runner: projects, PanoTools scripts, plug-in jobs, folder
// walk with grouping by capture time, and manual stacks.
#include "kernel/project/Cmd.h"

#include "support/ProjectFileSupport.h"

#include "DAzido/ZException.h"
#include "kernel/document/StackDef.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtTest/QSignalSpy>

#include <memory>

namespace
{
// Stamps an existing picture file with the Exif fields the folder import reads its date from. The
// text must have the Exif form "YYYY:MM:DD HH:MM:SS". An Exiv2 error becomes a false return, so a
// caller can stop with ASSERT_TRUE and no exception escapes the test body.
bool SetCaptureTime(const QString& path, const char* dateTime)
{
    try
    {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData& e = image->exifData();
        e["Exif.Image.Make"] = "Vantor";
        e["Exif.Photo.DateTimeOriginal"] = dateTime;
        // Exiv2 picks the stored value type from the C++ type assigned, so the cast makes this an
        // unsigned short, the type Exif defines for this tag.
        e["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(24);
        image->writeMetadata();
        return true;
    }
    catch (const Exiv2::Error&)
    {
        return false;
    }
}

// Shared ground for the import tests: a scratch folder, the results of the runs and a record of
// the runner's signals. Nothing is cleared between two runs inside one test, so later blocks index
// groups[1] or groups[2], and expected sizes are running totals unless the test clears the
// container itself.
class Import : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Exif dates carry no time zone. Pinning the process to UTC keeps any conversion through
        // local time the same on every machine; tzset makes the C library take up the changed
        // variable.
        setenv("TZ", "UTC", 1);
        tzset();
        EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
    }
    static void TearDownTestSuite() { EngineGlobals::Release(); }
    void SetUp() override { ASSERT_TRUE(dir.IsValid()); }
    void TearDown() override
    {
        // The fixture owns every definition still in the two vectors. A test that empties one
        // midway has to delete its contents first, as FolderWalk does.
        qDeleteAll(groups);
        qDeleteAll(panos);
    }

    // Writes a file below the scratch folder and returns its full path. The name may contain a
    // subfolder, which must exist already. The data reaches the disk when f is destroyed on
    // return, so the file is complete before the caller uses it.
    QString Write(const QString& name, const QByteArray& text)
    {
        QFile f(dir.File(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    // Builds a minimal project with two pictures. The paths go in exactly as given, relative or
    // absolute. Passing both to one arg call replaces them in a single pass, so a "%2" inside the
    // first path would not be filled in by mistake.
    QString Project(const QString& name, const QString& a, const QString& b)
    {
        return Write(name, QStringLiteral("<Version><FileModel>1.31</FileModel></Version>"
                                          "<Image><FullFilename>%1</FullFilename></Image><Camera/><Color/>"
                                          "<Image><FullFilename>%2</FullFilename></Image><Camera/><Color/>")
                               .arg(a, b)
                               .toUtf8());
    }
    // Every signal of the runner as a line, in order.
    void Record(Cmd& cmd)
    {
        // No context object is given, so each lambda runs directly inside the emit and the lines
        // keep the order of emission. The lambdas refer to the fixture, which outlives the Cmd of
        // a test.
        QObject::connect(&cmd, qOverload<QString, QString>(&Cmd::ProgressOpen),
                         [this](const QString& p, const QString& t) { events << "open " + p + " " + t; });
        QObject::connect(&cmd, &Cmd::ProgressNextStage, [this](int a, int b, const QString& t) {
            events << QStringLiteral("stage %1 %2 %3").arg(a).arg(b).arg(t);
        });
        QObject::connect(&cmd, &Cmd::ProgressStep, [this] { events << "step"; });
        QObject::connect(&cmd, &Cmd::ProgressClose, [this] { events << "close"; });
        QObject::connect(&cmd, &Cmd::NewPanoDef, [this](PanoDef*) { events << "pano"; });
        QObject::connect(&cmd, &Cmd::NewGroupDef, [this](GroupDef*) { events << "group"; });
        // Messages go to lists of their own, so comparisons of the exact event sequence are not
        // disturbed by log or error text.
        QObject::connect(cmd.Connector(), &ZMessageConnector::errorMessage, [this](const QString& e) { errors << e; });
        QObject::connect(cmd.Connector(), &ZMessageConnector::logMessage,
                         [this](const QString& l, const QVariant&) { logs << l; });
    }
    // Executes one command with a runner that lives just for this call, appending to groups and
    // panos. The definition is passed by reference because a run may change it: ManualStacks
    // checks that an entry has gone afterwards.
    void Run(CmdDef& def)
    {
        Cmd cmd(&def);
        Record(cmd);
        cmd.Execute(groups, panos);
    }
    // Makes a picture in memory for the grouping tests, which call GroupByTime directly. No file
    // is written at the /pics path. Time, stored size, orientation and focal length are the values
    // the groupings below vary.
    static std::unique_ptr<ImageDef> Picture(const char* name, qint64 time, bool exif = true, int w = 40,
                                             int h = 30, int orientation = 0, double focal = 0.0)
    {
        auto p = std::make_unique<ImageDef>();
        p->fullPath = QStringLiteral("/pics/") + QLatin1String(name);
        p->hasExif = exif;
        p->exif.captureTime = time;
        p->width = w;
        p->height = h;
        p->exif.orientation = orientation;
        p->exif.focal35 = focal;
        return p;
    }
    // Keeps the order of the group, so comparing with an expected list checks the sorting as well
    // as the membership.
    static QStringList Names(const std::vector<TimedPicture>& g)
    {
        QStringList out;
        for (const TimedPicture& t : g)
            out << t.picture->GetFileName();
        return out;
    }

    ScratchDir dir;
    std::vector<GroupDef*> groups;
    std::vector<PanoDef*> panos;
    QStringList events, errors, logs;
};
} // namespace

TEST_F(Import, NewCommandAndAddOperations)
{
    CmdDef def;
    EXPECT_EQ(def.focal35, -1);
    EXPECT_EQ(def.groupFlag, 0);
    EXPECT_EQ(def.timeGapLimit, 120);
    EXPECT_EQ(def.minGroupSize, 1);
    EXPECT_EQ(def.groupSizeLimit, 20);
    EXPECT_TRUE(def.recursive);
    EXPECT_FALSE(def.splitByOrientation);
    EXPECT_FALSE(def.splitByFocal);
    EXPECT_EQ(def.panoToolsOption, 0);
    EXPECT_TRUE(def.manualStacks.empty());

    // Both fields are moved off their defaults first, so the reset done by AddPictures shows, even
    // for an empty list that adds no stack.
    def.groupFlag = 1;
    def.panoDatas.render_fileType = QStringLiteral("changed");
    def.AddPictures({});
    EXPECT_EQ(def.groupFlag, 0);
    EXPECT_TRUE(def.manualStacks.empty());
    EXPECT_EQ(def.panoDatas.render_fileType, EngineGlobals::DefaultPreset()->render_fileType);
    // Each picture becomes a stack of its own: three names give three lists of one name, not one
    // list of three.
    def.AddPictures({"a", "b", "c"});
    ASSERT_EQ(def.manualStacks.size(), 3u);
    EXPECT_EQ(def.manualStacks[2], QStringList{"c"});
    // Adding the same project twice keeps both entries; the list is not reduced to distinct paths.
    def.AddPanoProject("p.pano");
    def.AddPanoProject("p.pano");
    EXPECT_EQ(def.panoProjects, (QStringList{"p.pano", "p.pano"}));
}

TEST_F(Import, NothingToImport)
{
    CmdDef def;
    Run(def);
    // An empty command still emits close, without an open before it, so a listener must accept a
    // close on its own.
    EXPECT_EQ(events, QStringList{"close"});
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(panos.empty());
}

TEST_F(Import, ProjectsSignalsAndFailures)
{
    ASSERT_TRUE(WriteTestPicture(dir.File("a.png"), 16, 16));
    ASSERT_TRUE(WriteTestPicture(dir.File("b.png"), 16, 16));
    const QString good = Project("good.pano", "a.png", "b.png");
    {
        CmdDef def;
        def.AddPanoProject(good);
        Run(def);
        // The finished panorama is announced before the step that counts its project, and close
        // ends the sequence.
        EXPECT_EQ(events, (QStringList{"open 1x Loading panorama project", "stage 0 1 Loading panorama project",
                                       "pano", "step", "close"}));
        ASSERT_EQ(panos.size(), 1u);
        EXPECT_EQ(panos[0]->autoFlags, 44);
    }
    events.clear();
    {
        const QString missing = Project("missing.pano", "a.png", "nowhere.png");
        CmdDef def;
        def.AddPanoProject(missing);
        def.AddPanoProject(good);
        Run(def);
        // A project with a picture that cannot be found reports an error and yields no panorama,
        // but the run goes on: the good project after it brings the total from 1 to 2, and both
        // projects count as steps.
        EXPECT_EQ(errors, QStringList{"Failed loading images. Please check " + missing});
        EXPECT_EQ(panos.size(), 2u);
        EXPECT_EQ(events.count("step"), 2);
    }
    events.clear();
    errors.clear();
    {
        // The second project throws: the third is not read.
        const QString bad = Write("bad.pano", "<Image><FullFilename>a.png</FullFilename></Image>"
                                              "<Image><FullFilename>b.png</FullFilename></Image>"
                                              "<Match><Image1>0</Image1></Match>");
        CmdDef def;
        def.AddPanoProject(good);
        def.AddPanoProject(bad);
        def.AddPanoProject(good);
        Run(def);
        ASSERT_EQ(errors.size(), 1);
        // The Match element names just Image1, so the second index and the number of points are
        // reported as -1. The comparison stops at "in " and leaves the rest of the message open.
        EXPECT_TRUE(errors[0].startsWith("Exception Pano File Format Error : Image1=0, Image2=-1, NbPoints=-1 in "));
        // Two panoramas were there before this block; the good project ahead of the failing one
        // adds the third, which is kept although the run then breaks off.
        EXPECT_EQ(panos.size(), 3u);
        EXPECT_EQ(events.count("pano"), 1);
        // Close is emitted after the exception too, so a progress display is ended on this path as
        // well.
        EXPECT_EQ(events.last(), "close");
    }
}

// A project stores its pictures' absolute paths; after its folder was moved they are
// found beside the project and loaded from there.
TEST_F(Import, ProjectOfAMovedFolderLoadsItsPicturesFromTheNewPlace)
{
    ASSERT_TRUE(QDir(dir.Path()).mkdir("shoot"));
    const QString before = dir.File("shoot");
    ASSERT_TRUE(WriteTestPicture(before + "/a.png", 16, 16));
    // The second picture is 24 wide, unlike the first, and the project text holds no sizes. The
    // width checked at the end therefore has to come from the picture file itself.
    ASSERT_TRUE(WriteTestPicture(before + "/b.png", 24, 16));
    // The project is written while the folder still has its old name, so its absolute paths point
    // to a place that no longer exists after the rename.
    Project("shoot/rig.pano", before + "/a.png", before + "/b.png");
    ASSERT_TRUE(QDir(dir.Path()).rename("shoot", "moved"));
    // This must follow the rename, since canonicalFilePath returns an empty string for a path that
    // does not exist. It also resolves links, in case the scratch folder is reached through one.
    const QString after = QFileInfo(dir.File("moved")).canonicalFilePath();

    CmdDef def;
    def.AddPanoProject(dir.File("moved/rig.pano"));
    Run(def);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_EQ(panos.size(), 1u);
    ASSERT_EQ(panos[0]->ImageCount(), 2);
    EXPECT_EQ(panos[0]->Image(0)->GetFullPath(), after + "/a.png");
    EXPECT_EQ(panos[0]->Image(1)->GetFullPath(), after + "/b.png");
    EXPECT_EQ(panos[0]->Image(1)->GetWidth(), 24);
    EXPECT_EQ(events.count("pano"), 1);
}

TEST_F(Import, PanoToolsScriptsAndGroupIds)
{
    ASSERT_TRUE(WriteTestPicture(dir.File("a.png"), 16, 16));
    ASSERT_TRUE(WriteTestPicture(dir.File("b.png"), 16, 16));
    const QString s1 = Write("one.pto", "i w16 h16 v50 n\"a.png\"\ni w16 h16 v50 n\"b.png\"\n");
    const QString s2 = Write("two.pto", "i w16 h16 v50 n\"a.png\"\ni w16 h16 v50 n\"gone.png\"\n");
    // A script with a single picture. It yields a group in the second run below but none in the
    // first, where it stands behind the script with the absent picture and the options differ.
    const QString s3 = Write("three.pto", "i w16 h16 v50 n\"b.png\"\n");
    CmdDef def;
    def.panoToolsOption = 3;
    def.groupFlag = 1;
    def.panoToolsProjects = {s1, s2, s3};
    // The counter belongs to the class and not to one runner, so earlier tests may have advanced
    // it. Ids are therefore checked relative to the value read here, before the run.
    const int first = Cmd::groupCounter.load();
    Run(def);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->groupId, first);
    EXPECT_EQ(groups[0]->groupType, 2);
    EXPECT_EQ(groups[0]->projectPath, s1);
    EXPECT_EQ(groups[0]->importOption, 3);
    EXPECT_TRUE(groups[0]->groupFlags & 0x100);
    // The two pictures of the script end up in two separate stacks.
    EXPECT_EQ(groups[0]->stacks.size(), 2);
    EXPECT_EQ(events.count("step"), 1);
    // The absent picture of the second script produces no error signal, unlike one in a panorama
    // project, and its script is not counted as a step.
    EXPECT_TRUE(errors.isEmpty());

    // Ids keep growing across runs.
    CmdDef next;
    next.panoToolsProjects = {s1, s3};
    Run(next);
    ASSERT_EQ(groups.size(), 3u);
    // The next id follows directly on that of the single group made before: scripts that gave no
    // group used up no id.
    EXPECT_EQ(groups[1]->groupId, first + 1);
    EXPECT_EQ(groups[2]->groupId, first + 2);
}

namespace
{
// Stands in for a plug-in that turns one picture into one. It records each input and answers with
// a path set by the test. Q_INTERFACES is needed so that qobject_cast can get from the QObject the
// host returns to the plug-in interface.
class FakePlugin : public QObject, public ZIPluginOne2One
{
    Q_OBJECT
    Q_INTERFACES(ZIPluginOne2One)
public:
    // The plug-in itself serves as job handle: the pointer is not null, and there is nothing to
    // free in ReleaseJob.
    void* CreateJob(const QDomElement&) override { return this; }
    bool Process(const QString& input, void*, QString& output) override
    {
        inputs << input;
        // Just a path is returned and no file is made, so the test has to create the result
        // picture beforehand.
        output = result;
        return true;
    }
    bool ReleaseJob(void*) override { return true; }
    QStringList inputs;
    QString result;
};

// The counterpart that merges many pictures into one. It gets all inputs of a job in one call,
// hence a list of lists as its record.
class FakeMerger : public QObject, public ZIPluginN2One
{
    Q_OBJECT
    Q_INTERFACES(ZIPluginN2One)
public:
    void* CreateJob(const QDomElement&) override { return this; }
    bool Process(const QStringList& in, void*, QString& output) override
    {
        inputs << in;
        output = result;
        return true;
    }
    bool ReleaseJob(void*) override { return true; }
    QList<QStringList> inputs;
    QString result;
};

// Knows two plug-ins by name and gives a null pointer for any other. The plug-ins are members and
// live exactly as long as the host, so the host is declared before the Cmd that uses it and is
// destroyed after it.
class FakeHost : public QObject, public ZIApplication
{
    Q_OBJECT
    Q_INTERFACES(ZIApplication)
public:
    QPointer<QObject> GetPlugin(const QString& name) override
    {
        if (name == "one")
            return &one;
        if (name == "many")
            return &many;
        return nullptr;
    }
    FakePlugin one;
    FakeMerger many;
};
} // namespace

TEST_F(Import, PluginJobs)
{
    ASSERT_TRUE(WriteTestPicture(dir.File("a.png"), 16, 16));
    ASSERT_TRUE(WriteTestPicture(dir.File("b.png"), 16, 16));
    ASSERT_TRUE(WriteTestPicture(dir.File("out.png"), 16, 16));
    // The input names are turned into full scratch paths in the lambda's own copy of the list. A
    // name without a file behind it simply becomes a path that cannot be loaded.
    const auto job = [this](const char* name, QStringList inputs) {
        auto* j = new CmdPluginStep;
        j->pluginName = QLatin1String(name);
        for (QString& in : inputs)
            in = dir.File(in);
        j->inputs = inputs;
        return j;
    };
    {
        // This system's application object hosts no plug-ins: one group without stacks.
        CmdDef def;
        for (int i = 0; i < 5; ++i)
            def.pluginJobs << job("one", {"a.png"});
        Run(def);
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_TRUE(groups[0]->stacks.isEmpty());
        // A job whose plug-in is not available still counts as a step, so progress reaches its
        // end.
        EXPECT_EQ(events.count("step"), 5);
    }
    events.clear();
    {
        FakeHost host;
        host.one.result = dir.File("out.png");
        host.many.result = dir.File("out.png");
        CmdDef def;
        // The five jobs in turn: the first passes on just a.png of its two inputs, the second
        // hands both to the merger, the third has no input and calls nothing, the fourth cannot
        // load its input, and the fifth names a plug-in the host does not know. The two jobs that
        // run each return out.png, which gives the two stacks checked below.
        def.pluginJobs << job("one", {"a.png", "b.png"}) << job("many", {"a.png", "b.png"})
                       << job("one", {}) << job("one", {"gone.png"}) << job("unknown", {"a.png"});
        Cmd cmd(&def);
        Record(cmd);
        // The host has to be set before Execute. Run offers no place for that, so this block
        // builds its Cmd by hand.
        cmd.SetPluginHost(&host);
        cmd.Execute(groups, panos);
        EXPECT_EQ(host.one.inputs, QStringList{dir.File("a.png")});
        ASSERT_EQ(host.many.inputs.size(), 1);
        EXPECT_EQ(host.many.inputs[0], (QStringList{dir.File("a.png"), dir.File("b.png")}));
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[1]->stacks.size(), 2);
        // The job whose input does not load is not counted.
        EXPECT_EQ(events.count("step"), 4);
    }
}

TEST_F(Import, GroupByTimeSplitsAtLargeGaps)
{
    CmdDef def;
    Cmd cmd(&def);
    // Owns the pictures of all cases, because the lists given to GroupByTime hold raw pointers and
    // the groups that come back refer to the same pictures.
    std::vector<std::unique_ptr<ImageDef>> own;
    const auto make = [&own](const std::vector<qint64>& times) {
        QList<ImageDef*> list;
        for (size_t i = 0; i < times.size(); ++i)
        {
            // Counting from 100 keeps the numbers at three digits, so the names sort in the same
            // order as the times. The temporary byte array lives until the full expression ends,
            // long enough for Picture to copy the name.
            own.push_back(Picture(QByteArray("p" + QByteArray::number(qulonglong(100 + i)) + ".jpg").constData(),
                                  times[i]));
            list << own.back().get();
        }
        return list;
    };
    const qint64 base = 5000000000LL; // beyond 32 bits
    std::vector<qint64> bursts;
    for (int i = 0; i < 15; ++i)
        bursts.push_back(base + 3 * i);
    for (int i = 0; i < 15; ++i)
        bursts.push_back(base + 600 + 3 * i);
    // Twenty-five pictures 60 seconds apart: more than the size limit of 20, but without a gap
    // above 120 seconds there is nowhere to split, so they stay one group.
    std::vector<qint64> steady;
    for (int i = 0; i < 25; ++i)
        steady.push_back(base + 60 * i);
    std::vector<qint64> gaps;
    qint64 t = base;
    for (int i = 0; i < 21; ++i)
    {
        gaps.push_back(t);
        // The pause follows picture i, so the 200 second gap lies after the fifth picture and the
        // two of 300 seconds after the eighth and the fifteenth.
        t += (i == 4) ? 200 : (i == 7 || i == 14) ? 300 : 10;
    }
    struct Case
    {
        const char* name;
        std::vector<qint64> times;
        std::vector<size_t> sizes;
    } cases[] = {
        {"two bursts", bursts, {15, 15}},
        {"steady", steady, {25}},
        {"first of equal gaps", gaps, {8, 13}},
    };
    for (const Case& c : cases)
    {
        // A group is split at its largest gap while it is over the size limit. For the 21 pictures
        // of the last case that is the first 300 second gap, giving 8 and 13. Both are within 20,
        // so the 200 second gap inside the first part and the second 300 second gap stay unsplit.
        const auto result = cmd.GroupByTime(make(c.times), 20, 120, false, false);
        std::vector<size_t> sizes;
        for (const auto& g : result)
            sizes.push_back(g.size());
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }
}

TEST_F(Import, GroupByTimeOrderUndatedOrientationFocal)
{
    CmdDef def;
    Cmd cmd(&def);
    QStringList warnings;
    QObject::connect(cmd.Connector(), &ZMessageConnector::logMessage,
                     [&warnings](const QString& l, const QVariant& v) {
                         // Messages of other kinds pass through the same signal; those with the
                         // value -1 are the ones collected as warnings.
                         if (v.toInt() == -1)
                             warnings << l;
                     });
    auto a = Picture("a.jpg", 100);
    auto B = Picture("B.jpg", 100);
    auto n1 = Picture("n1.jpg", 0, false);
    auto n2 = Picture("n2.jpg", 0, false);
    auto c = Picture("c.jpg", 50);
    // Dated pictures are sorted by time, so c with 50 comes first. The two at time 100 come out as
    // B before a, against the input order but in line with character codes (B is 66, a is 97).
    // Undated pictures form a last group of their own and keep their input order.
    auto result = cmd.GroupByTime({n1.get(), a.get(), B.get(), n2.get(), c.get()}, 20, 120, false, false);
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(Names(result[0]), (QStringList{"c.jpg", "B.jpg", "a.jpg"}));
    EXPECT_EQ(Names(result[1]), (QStringList{"n1.jpg", "n2.jpg"}));
    EXPECT_EQ(warnings, (QStringList{"WARNING: This n1.jpg should have exif\n", "WARNING: This n2.jpg should have exif\n"}));

    // All stored lying, two turned by their orientation.
    auto l1 = Picture("l1.jpg", 1, true, 40, 30, 1);
    auto l2 = Picture("l2.jpg", 2, true, 40, 30, 6);
    auto l3 = Picture("l3.jpg", 3, true, 40, 30, 0);
    auto l4 = Picture("l4.jpg", 4, true, 40, 30, 8);
    // Exif orientations 6 and 8 are quarter turns, so the 40 x 30 pictures l2 and l4 count as
    // standing. Their group comes first although l1 is the earliest picture: the groups are not
    // ordered by time here.
    result = cmd.GroupByTime({l1.get(), l2.get(), l3.get(), l4.get()}, 20, 120, true, false);
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(Names(result[0]), (QStringList{"l2.jpg", "l4.jpg"}));
    EXPECT_EQ(Names(result[1]), (QStringList{"l1.jpg", "l3.jpg"}));

    auto f1 = Picture("f1.jpg", 1, true, 40, 30, 0, 24);
    auto f2 = Picture("f2.jpg", 2, true, 40, 30, 0, 50);
    auto f3 = Picture("f3.jpg", 3, true, 40, 30, 0, 24);
    // f3 joins f1 although f2 was taken between them: pictures are gathered by focal length, not
    // cut at each change of it.
    result = cmd.GroupByTime({f1.get(), f2.get(), f3.get()}, 20, 120, false, true);
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(Names(result[0]), (QStringList{"f1.jpg", "f3.jpg"}));
    EXPECT_EQ(Names(result[1]), (QStringList{"f2.jpg"}));
}

TEST_F(Import, FolderWalk)
{
    QDir root(dir.Path());
    ASSERT_TRUE(root.mkpath("in/sub"));
    ASSERT_TRUE(root.mkpath("elsewhere"));
    const char* times[] = {"2024:05:01 10:00:00", "2024:05:01 10:00:05", "2024:05:01 10:30:00"};
    for (int i = 0; i < 3; ++i)
    {
        const QString p = dir.File(QStringLiteral("in/d%1.jpg").arg(i));
        ASSERT_TRUE(WriteTestPicture(p, 32, 24));
        ASSERT_TRUE(SetCaptureTime(p, times[i]));
    }
    ASSERT_TRUE(WriteTestPicture(dir.File("in/undated.png"), 32, 24));
    // A file with a picture suffix is tried and leaves a log line when it cannot be read. README
    // has no suffix and must leave no trace in the log.
    Write("in/broken.jpg", "not a picture");
    Write("in/README", "no dot: never tried");
    ASSERT_TRUE(WriteTestPicture(dir.File("in/sub/s.png"), 32, 24));
    ASSERT_TRUE(WriteTestPicture(dir.File("elsewhere/x.png"), 32, 24));
    // If the link were followed, x.png would raise the picture count checked below from 5 to 6.
    ASSERT_TRUE(QFile::link(dir.File("elsewhere"), dir.File("in/link")));

    CmdDef def;
    def.inputFolder = dir.File("in");
    // Three dated pictures exceed this limit, so they are split at the gap of 1795 seconds between
    // d1 and d2. Under the default limit of 20 they would stay together.
    def.groupSizeLimit = 2;
    Run(def);
    // in: {d0, d1}, {d2}, {undated}; in/sub: {s}; the link is not followed.
    ASSERT_EQ(groups.size(), 4u);
    int pictures = 0;
    for (GroupDef* g : groups)
        for (StackDef* s : g->stacks)
            pictures += int(s->pictures.size());
    EXPECT_EQ(pictures, 5);
    EXPECT_EQ(groups[0]->stacks.first()->pictures.first()->GetFileName(), QStringLiteral("d0.jpg"));
    // The groups of a folder come before those of its subfolder.
    EXPECT_EQ(groups[3]->stacks.first()->pictures.first()->GetFileName(), QStringLiteral("s.png"));
    EXPECT_TRUE(logs.join('\n').contains("broken.jpg"));
    EXPECT_FALSE(logs.join('\n').contains("README"));

    // Small time groups make no group.
    qDeleteAll(groups);
    groups.clear();
    // Now {d2} and {undated} are below the minimum of two and in/sub is not visited, which leaves
    // {d0, d1} as the single group.
    def.minGroupSize = 2;
    def.recursive = false;
    Run(def);
    EXPECT_EQ(groups.size(), 1u);
}

TEST_F(Import, ManualStacks)
{
    for (const char* n : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(WriteTestPicture(dir.File(n), 16, 16));
    {
        CmdDef def;
        // The first entry is a marker and not a picture. The run takes it out of the caller's
        // definition, leaving two entries, and puts both stacks into one group.
        def.manualStacks = {{"manualstacking"}, {dir.File("a.png"), dir.File("b.png")}, {dir.File("c.png")}};
        def.stackLists = {MatLGLink(0, {0, 1})};
        Run(def);
        EXPECT_EQ(def.manualStacks.size(), 2u);
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_EQ(groups[0]->stacks.size(), 2);
        EXPECT_EQ(groups[0]->stacks[0]->pictures.size(), 2);
        EXPECT_EQ(groups[0]->templateGroups, def.stackLists);
    }
    {
        CmdDef def;
        def.manualStacks = {{"manualstacking"}, {dir.File("gone1.png")}, {dir.File("gone2.png")}};
        // A manual command always adds its group here, even when no picture could be loaded; the
        // group then has no stacks.
        Run(def);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_TRUE(groups[1]->stacks.isEmpty());
    }
    {
        CmdDef def;
        def.AddPictures({dir.File("a.png"), dir.File("b.png"), dir.File("c.png")});
        // Set after AddPictures, since that call puts some fields of the definition back to their
        // defaults.
        def.focal35 = 15;
        Run(def);
        ASSERT_EQ(groups.size(), 3u);
        int count = 0;
        for (StackDef* s : groups[2]->stacks)
            for (const auto& p : s->pictures)
            {
                ++count;
                // The given focal length is entered as if it came from Exif. With a crop factor of
                // 1.0 the 15 mm are also the 35 mm equivalent.
                EXPECT_TRUE(p->HasExif());
                EXPECT_EQ(p->exif.cropFactor, 1.0);
                EXPECT_EQ(p->GetFocal35mm(), 15.0f);
            }
        // The count makes sure the checks inside the loops really ran; with no stacks they would
        // pass unnoticed.
        EXPECT_EQ(count, 3);
    }
}

#include "ImportRunner_test.moc"
