// The detection job: what it relays, the group's detection state, and its own
// thread started and aborted.
#include "kernel/detect/FindPanorama.h"
#include "kernel/detect/FindRelation.h"
#include "kernel/detect/Group.h"
#include "kernel/document/PanoDef.h"
#include "DAzido/ToolkitModule.h"
#include "ZImage/ImageModule.h"
#include "support/DetectRig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QStringList>

namespace
{
using SyntheticRig::Lens;
using SyntheticRig::Rig;

// Records a job's signals as they are emitted. Start, change and done share one list, so their
// order can be compared as a whole, and logs[i] belongs with values[i]. The lists have no lock and
// are filled in the emitting thread, so a test that starts the job's thread reads them only after
// wait().
struct Watch
{
    explicit Watch(Group& job)
    {
        QObject::connect(&job, &Group::DetectionStart, &job, [this](Group*) { events << "start"; },
                         Qt::DirectConnection);
        QObject::connect(&job, &Group::GroupChanged, &job, [this] { events << "changed"; }, Qt::DirectConnection);
        QObject::connect(&job, &Group::DetectionDone, &job, [this](Group*) { events << "done"; },
                         Qt::DirectConnection);
        QObject::connect(job.Connector(), &ZMessageConnector::logMessage, job.Connector(),
                         [this](QString t, QVariant v) {
                             logs << t;
                             values << v;
                         },
                         Qt::DirectConnection);
        QObject::connect(job.Connector(), &ZMessageConnector::errorMessage, job.Connector(),
                         [this](QString t) { errors << t; }, Qt::DirectConnection);
    }
    QStringList events, logs, errors;
    QVariantList values;
};

class DetectionJob : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ImageModule::Init(nullptr);
        ToolkitModule::threadCount = 4;
    }
    static void TearDownTestSuite() { ImageModule::Shutdown(); }
    void SetUp() override { ASSERT_TRUE(dir.IsValid()); }

    // Puts every picture of the rig in a stack of its own. The job receives only a raw pointer to
    // the result, so callers declare the group before the job, which is then destroyed first.
    std::unique_ptr<GroupDef> GroupOf(const Rig& rig, int id)
    {
        std::vector<std::vector<ImageDef*>> stacks;
        for (int i = 0; i < rig.Count(); ++i)
            stacks.push_back({pics.Add(rig, i, dir.Path(), QStringLiteral("job"))});
        return DetectRig::MakeGroup(stacks, id);
    }

    ScratchDir dir;
    DetectRig::Pictures pics;
};

TEST_F(DetectionJob, OnePictureFindsNothingAndStillReports)
{
    const Rig rig(Rig::Ring(1, Lens::Rectilinear, 160, 120, 90.0));
    auto group = GroupOf(rig, 4);
    Group job(group.get());
    Watch watch(job);
    QVector<PanoDef*> list;
    // Called directly, Detect runs in the test's own thread, so the events are complete when it
    // returns.
    job.Detect(list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(group->detectionState, -2);
    EXPECT_EQ(watch.events, (QStringList{"start", "changed", "done"}));
    EXPECT_EQ(job.objectName(), QStringLiteral("Group"));
    // 1 MiB, 1024 * 1024 bytes.
    EXPECT_EQ(job.stackSize(), 1048576u);
}

// Sends messages straight through the detector's connector, without running a detection. The text
// must arrive unchanged, while the value sent with it gives way to the group's number, here 12.
TEST_F(DetectionJob, RelaysLogLinesWithTheGroupNumberAndErrors)
{
    const Rig rig(Rig::Ring(1, Lens::Rectilinear, 160, 120, 90.0));
    auto group = GroupOf(rig, 12);
    Group job(group.get());
    Watch watch(job);
    job.Detector()->Connector()->Log(QStringLiteral("line\n"), QVariant(QStringLiteral("dropped")));
    job.Detector()->Connector()->Error(QStringLiteral("broken"));
    EXPECT_EQ(watch.logs, QStringList{QStringLiteral("line\n")});
    // Fatal, because the next line indexes the list.
    ASSERT_EQ(watch.values.size(), 1);
    EXPECT_EQ(watch.values[0], QVariant(12));
    EXPECT_EQ(watch.errors, QStringList{QStringLiteral("broken")});

    // qobject_cast decides at run time from Qt's meta-object data, so a null result means the
    // class does not make the interface known there, even if it inherits from it.
    EXPECT_NE(qobject_cast<ZMessageProvider*>(&job), nullptr);
    EXPECT_NE(qobject_cast<ZMessageProvider*>(job.Detector()), nullptr);
    FindRelation relation;
    EXPECT_NE(qobject_cast<ZMessageProvider*>(&relation), nullptr);
}

TEST_F(DetectionJob, PanoToolsGroupIsImportedNotDetected)
{
    const Rig rig(Rig::Ring(2, Lens::Rectilinear, 160, 120, 90.0));
    auto group = GroupOf(rig, 1);
    group->groupType = 2;
    // Nothing creates this file, so the import must end in a read error.
    group->projectPath = dir.File(QStringLiteral("missing.pto"));
    Group job(group.get());
    Watch watch(job);
    QVector<PanoDef*> list;
    job.Detect(list);
    // The panoramas in the list belong to the caller, even when the import reports an error.
    qDeleteAll(list);
    for (const QString& line : watch.logs)
        EXPECT_FALSE(line.startsWith(QStringLiteral("TEMPLATING"))) << line.toStdString();
    // Must stop the test on an empty list, as first() needs an element.
    ASSERT_FALSE(watch.errors.isEmpty());
    EXPECT_TRUE(watch.errors.first().contains(QStringLiteral("Error reading file"))) << watch.errors.first().toStdString();
}

TEST_F(DetectionJob, SecondStartWhileRunningAborts)
{
    const Rig rig(Rig::Ring(4, Lens::Rectilinear, 640, 480, 120.0));
    auto group = GroupOf(rig, 2);
    // A state other than -1 and -2, so that both changes below are visible.
    group->detectionState = 3;
    Group job(group.get());
    Watch watch(job);
    job.StartCalculation();
    EXPECT_EQ(group->detectionState, -1);
    // The second call counts as an abort only while the first run is still going, so the rest of
    // the test means nothing if the thread has already ended.
    ASSERT_TRUE(job.isRunning());
    job.StartCalculation();
    EXPECT_EQ(group->detectionState, -2);
    // Waits at most 60 seconds; wait() returns false when the time runs out.
    ASSERT_TRUE(job.wait(60000));
    // The thread's own ending must not overwrite the state set by the abort.
    EXPECT_EQ(group->detectionState, -2);
    // The test runs no event loop, so anything the job's thread queued for objects of this thread
    // is delivered only here, before the errors are read.
    QCoreApplication::processEvents();
    bool aborted = false;
    for (const QString& e : watch.errors)
        aborted = aborted || e.contains(QStringLiteral("Aborted by user"));
    EXPECT_TRUE(aborted) << watch.errors.join('\n').toStdString();
}
} // namespace
