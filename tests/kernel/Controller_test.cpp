// The editing controller on synthetic-rig documents: the first request and label,
// the optimise-and-preview pass with its restarts and failures, saving, and undo /
// redo compared through the saved project text.

#include "DAzido/ZException.h"
#include "kernel/optim/OptimizePanorama.h"
#include "support/ControllerFixture.h"
#include "support/OptimRig.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QThread>

#include <functional>
#include <stdexcept>


TEST(Controller, FirstLabelAndRequestFollowTheProjectPath)
{
    struct Case
    {
        QString path;
        bool locations;
        QString label;
        QString flags;
        QString pathAfter;
        bool pointsChangedAfter;
    };
    // The path decides the case. An empty path and the word Generated both mean a project not yet
    // saved, and the document ends with an empty path. A real path is kept, and then neither
    // levelling nor colour is requested, although the setup below switches colour on, and the mark
    // for changed points is cleared.
    const Case cases[] = {
        {QString(), false, QStringLiteral("Detected"),
         QStringLiteral(" AutoLevel AutoTheta RenderPieces ColorEq Blend"), QString(), true},
        // With the locations option only the geometry options ask for levelling.
        {QString(), true, QStringLiteral("Detected"), QStringLiteral(" RenderPieces ColorEq Blend"),
         QString(), true},
        {QStringLiteral("Generated"), true, QStringLiteral("Generated"),
         QStringLiteral(" AutoLevel AutoTheta RenderPieces ColorEq Blend"), QString(), true},
        {QStringLiteral("/x/a.pano"), false, QStringLiteral("Loaded"),
         QStringLiteral(" RenderPieces Blend"), QStringLiteral("/x/a.pano"), false},
    };
    for (const Case& c : cases)
    {
        ControllerRig rig(c.path);
        // All rows get the same flags, so the differences in the expected requests come from the
        // path and the locations option alone.
        Pano& pano = rig.Start([&c](PanoDef& d) {
            d.optimOptions.resetLocations = c.locations;
            d.autoFlags = PanoDatas::auto_Color;
            d.needsOptimization = true;
        });
        EXPECT_EQ(pano.PendingLabel(), c.label);
        EXPECT_EQ(rig.preview->Last().ToString(), c.flags) << c.label.toStdString();
        EXPECT_EQ(rig.Doc().projectPath, c.pathAfter);
        EXPECT_EQ(rig.Doc().needsOptimization, c.pointsChangedAfter);
        EXPECT_EQ(pano.ImageStates().size(), 4);
        // The first label is only pending at this point. It becomes a history entry when a pass
        // succeeds or another action commits.
        EXPECT_EQ(pano.GetHistory().Count(), 0);
    }
}

TEST(Controller, PassOptimisesTheWorkingCopyAndWritesItBack)
{
    ControllerRig rig(QStringLiteral("/x/a.pano"));
    Pano& pano = rig.Start([](PanoDef& d) {
        d.optimOptions.Init();
        d.optimOptions.stageF1 = true;
    });
    // Start has handed the document's stored options to the optimiser, so they are in place before
    // the first pass.
    EXPECT_TRUE(pano.Optimizer()->options.stageF1);
    // The run sees the working copy with the document's latest content and the
    // document's stored options; what it writes there reaches the document.
    static PanoDef* seen;
    static double seenF;
    static bool seenStage;
    seen = nullptr;
    pano.Optimizer()->runFct = +[](OptimizePanorama* o) -> double {
        o->abortFlag.store(false);
        seen = o->pano;
        seenF = o->pano->cameras[0].F;
        seenStage = o->options.stageF1;
        o->pano->PanoramaRotate(CMatrix::RotationFromAngles(0.0, 0.0, 0.25));
        o->pano->totalRMS = 0.75;
        return 0.75;
    };
    const std::vector<CCamera> before = rig.Doc().cameras;
    // This change comes after Start, so the optimiser can see it only if the pass copies the
    // document when it begins. An older copy would give the value without the 2.0.
    rig.Doc().cameras[0].F += 2.0;
    SignalCount updated(&pano, &Pano::Updated);
    SignalCount start(&pano, &Pano::PreviewRenderStart);
    SignalCount done(&pano, &Pano::PreviewRenderDone);

    pano.run();

    EXPECT_EQ(seen, pano.WorkingCopy());
    EXPECT_EQ(seenF, before[0].F + 2.0);
    EXPECT_TRUE(seenStage);
    EXPECT_DOUBLE_EQ(rig.Doc().totalRMS, 0.75);
    for (size_t i = 0; i < before.size(); ++i)
    {
        // The rotation was made on the working copy alone. Finding it in the document shows that
        // the result was written back.
        const CMatrix want = before[i].R * CMatrix::RotationFromAngles(0.0, 0.0, 0.25);
        EXPECT_LT(OptimRig::AngleBetween(rig.Doc().cameras[i].R, want), 1e-9) << i;
    }
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(rig.preview->renders.load(), 1);
    // The step is committed and the one-shot options are spent.
    EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral(">>>Loaded")}));
    EXPECT_EQ(pano.GetHistory().SnapshotCount(), 1);
    // There is one entry and nothing before it, so undo is not offered, although a snapshot
    // exists.
    EXPECT_FALSE(pano.HistoryCanUndo());
    EXPECT_TRUE(pano.PendingLabel().isEmpty());
    // The options are cleared once a pass has used them. If they stayed, the next pass, started by
    // some unrelated edit, would run the same optimiser stages again.
    EXPECT_FALSE(pano.Optimizer()->options.stageF1);
    EXPECT_TRUE(pano.AdvisorInformation().contains(QStringLiteral("General information")));
    EXPECT_TRUE(pano.PassReport().contains(QLatin1Char('\n')));

    // A second pass without an edit writes back but commits nothing.
    pano.run();
    // Updated is sent for each finished pass, while a history entry needs a pending label. The
    // first pass used up the label, so the second adds nothing.
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(pano.GetHistory().Count(), 1);
}

TEST(Controller, FailuresEndThePassWithoutWritingBack)
{
    struct Case
    {
        const char* where;
        bool zexception;
        QString expected;
    };
    const Case cases[] = {
        {"optimizer", true, QStringLiteral("Optimizer error\nbroken\nhere")},
        {"optimizer", false, QStringLiteral("Optimizer error\nbad alloc")},
        {"preview", true, QStringLiteral("Preview error\nbroken\nhere")},
        {"preview", false, QStringLiteral("Preview error\nbad alloc")},
    };
    for (const Case& c : cases)
    {
        ControllerRig rig;
        Pano& pano = rig.Start();
        const bool inOptimizer = QString::fromLatin1(c.where) == QLatin1String("optimizer");
        const auto thrower = [z = c.zexception] {
            if (z)
                throw ZException(QStringLiteral("broken"), QStringLiteral("here"));
            throw std::runtime_error("bad alloc");
        };
        // The + turns each lambda into a function pointer, which gives both branches of the
        // conditional the same type. The preview's hook below can hold a capturing lambda, so it
        // uses the shared thrower.
        if (inOptimizer)
            pano.Optimizer()->runFct = c.zexception ? +[](OptimizePanorama*) -> double {
                throw ZException(QStringLiteral("broken"), QStringLiteral("here"));
            }
                                                    : +[](OptimizePanorama*) -> double {
                throw std::runtime_error("bad alloc");
            };
        else
        {
            pano.Optimizer()->runFct = &NoOptimisation;
            rig.preview->onRender = [thrower](RecordingPreview&) { thrower(); };
        }
        rig.Doc().cameras[0].F += 1.0; // an unlabelled change in the document
        // The text is taken after the change to the camera, so it must survive the failed pass.
        // Writing back the working copy would show up as a difference here.
        const QByteArray before = rig.Project();
        QStringList errors;
        QObject::connect(pano.Connector(), &ZMessageConnector::errorMessage,
                         [&errors](const QString& t) { errors << t; });
        SignalCount start(&pano, &Pano::PreviewRenderStart);
        SignalCount done(&pano, &Pano::PreviewRenderDone);
        SignalCount updated(&pano, &Pano::Updated);
        pano.run();
        // There must be exactly one message: a heading that names the failed stage, then the text
        // of the exception. A ZException gives two lines, while a standard exception gives its
        // what() text.
        EXPECT_EQ(errors, QStringList{c.expected});
        EXPECT_EQ(start.count(), 1);
        // The end of the preview is signalled even when the pass fails, so whoever reacted to the
        // start signal also gets the matching end.
        EXPECT_EQ(done.count(), 1);
        EXPECT_EQ(updated.count(), 0);
        // The label stays pending, so the next successful pass can still commit the step under its
        // name.
        EXPECT_EQ(pano.PendingLabel(), QStringLiteral("Loaded"));
        EXPECT_EQ(pano.GetHistory().Count(), 0);
        EXPECT_EQ(rig.Project(), before);
    }
}

TEST(Controller, AnEditDuringAPassRestartsItFromAFreshCopy)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    // While the first preview renders, an edit comes in and aborts it.
    rig.preview->onRender = [&pano](RecordingPreview& p) {
        if (p.renders.load() == 1)
        {
            pano.PanoramaCrop(0.1, 0.9, 0.2, 0.8);
            p.Abort();
        }
    };
    pano.run();
    EXPECT_EQ(rig.preview->renders.load(), 2);
    // The second round rendered the edit's request on a copy that holds the edit.
    EXPECT_EQ(rig.preview->rendered.back().ToString(), QStringLiteral(" RenderPieces Blend"));
    // The working copy holds the crop, so the second round copied the document again instead of
    // going on with what it had.
    EXPECT_DOUBLE_EQ(pano.WorkingCopy()->XnMin, 0.1);
    EXPECT_DOUBLE_EQ(rig.Doc().XnMin, 0.1);
    // The first label does not appear: the interrupted round committed nothing, and the crop
    // replaced the pending label before the second round committed.
    EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral(">>>Crop")}));
}

// The optimiser clears its abort flag as it starts, so an edit that reaches a pass
// while it optimises must still start the round again: neither the edit nor its label
// may be overwritten by the round's stale copy, and options handed to the optimiser
// reach the next round.
TEST(Controller, AnEditDuringTheOptimiserRestartsTheRound)
{
    struct Case
    {
        const char* name;
        std::function<void(Pano&)> edit;
        bool startCalculation;
        double xnMin; // the document's after the pass; < 0: the value before the edit
        QVector<QString> history;
        bool stageSO; // a later round's optimiser sees the handed-over options
    };
    const QVector<QString> before{QStringLiteral("Autofit off"), QStringLiteral(">>>Crop")};
    // The crop rows expect the same result with and without StartCalculation, so the edit alone
    // has to restart the round. After the undo the crop stays in the list as a step to redo, and
    // the pass must add no entry, since that would drop it. The last two rows hand options to the
    // optimiser and leave the crop at 0.3.
    const Case cases[] = {
        {"crop, then StartCalculation", [](Pano& p) { p.PanoramaCrop(0.1, 0.9, 0.2, 0.8); }, true, 0.1,
         {QStringLiteral("Autofit off"), QStringLiteral("Crop"), QStringLiteral(">>>Crop")}, false},
        {"crop alone", [](Pano& p) { p.PanoramaCrop(0.1, 0.9, 0.2, 0.8); }, false, 0.1,
         {QStringLiteral("Autofit off"), QStringLiteral("Crop"), QStringLiteral(">>>Crop")}, false},
        {"undo", [](Pano& p) { p.HistoryUndo(); }, true, -1.0,
         {QStringLiteral(">>>Autofit off"), QStringLiteral("Crop")}, false},
        {"picture location validated", [](Pano& p) { p.SetImageLocationValidate(); }, true, 0.3,
         {QStringLiteral("Autofit off"), QStringLiteral("Crop"), QStringLiteral(">>>Set image location")}, true},
        {"pictures refreshed", [](Pano& p) { p.RefreshImageDef(); }, true, 0.3, before, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        Pano& pano = rig.Start();
        pano.Optimizer()->runFct = &NoOptimisation;
        // Two committed steps, the second a crop, for the undo to go back over.
        pano.PanoramaFitOff();
        pano.run();
        const double uncropped = rig.Doc().XnMin;
        pano.PanoramaCrop(0.3, 0.9, 0.2, 0.8);
        pano.run();
        ASSERT_EQ(pano.GetHistoryList(), before);

        // The optimiser function cannot capture, so these are static. They keep their values from
        // one row to the next and are reset each time before the pass starts.
        static std::atomic<int> calls;
        static std::atomic<bool> inside, release, sawStageSO;
        calls = 0;
        inside = false;
        release = false;
        sawStageSO = false;
        pano.Optimizer()->runFct = +[](OptimizePanorama* o) -> double {
            // This does what the real optimiser does at its start. An abort that arrived before
            // this line is lost, which is why the round also has to notice edits in some other
            // way.
            o->abortFlag.store(false);
            if (o->options.stageSO)
                sawStageSO = true;
            if (++calls == 1)
            {
                // The flag is raised after the abort flag was cleared, so the edit surely falls
                // inside the optimisation. The wait ends on an abort or on release, because not
                // all of the edits need to cause an abort.
                inside = true;
                while (!release.load() && !o->abortFlag.load())
                    QThread::msleep(1);
            }
            return 0.0;
        };
        pano.StartCalculation();
        // The edit must not be made before the pass has copied the document, or it would be part
        // of the copy and the test would prove nothing.
        while (!inside.load())
            QThread::msleep(1);
        c.edit(pano);
        if (c.startCalculation)
            pano.StartCalculation();
        release = true;
        // The time limit turns a pass that never ends into a failure instead of a hang. Once the
        // wait succeeds the thread has finished, so the document and the history can be read
        // without a lock.
        ASSERT_TRUE(pano.wait(20000));

        // The exact number of rounds depends on timing, as the edit and StartCalculation may each
        // cause a restart. At least one more round than the first is required.
        EXPECT_GE(calls.load(), 2);
        EXPECT_DOUBLE_EQ(rig.Doc().XnMin, c.xnMin < 0 ? uncropped : c.xnMin);
        EXPECT_EQ(pano.GetHistoryList(), c.history);
        EXPECT_TRUE(pano.PendingLabel().isEmpty());
        EXPECT_EQ(sawStageSO.load(), c.stageSO);
        // The options served that pass only.
        EXPECT_FALSE(pano.Optimizer()->options.stageSO);
    }
}

// Edits that ask for no pass of their own (mask points, a pair's points, a picture's
// place, flags) and saving change the document too: a pass that runs meanwhile must
// not write its older copy back over them.
TEST(Controller, DirectEditsAndSavesDuringAPassAreKept)
{
    ScratchDir dir;
    const QString savedAs = dir.File(QStringLiteral("saved-as.pano"));
    const QString saved = dir.File(QStringLiteral("saved.pano"));
    // The pixel is worked out when the edit runs, because it needs the controller that each row
    // creates for itself.
    const auto pixelOf = [](Pano& p, double lon, double lat) {
        double x, y;
        p.PanoThetaPhitoXY(lon, lat, x, y);
        return QPointF(x, y);
    };
    CMatch2D three(3);
    for (int k = 0; k < 3; ++k)
    {
        MatrixElementAt(three.points1, 1, k) = 10.0 + k;
        MatrixElementAt(three.points2, 1, k) = 20.0 + k;
    }
    // The setup runs on the document before the pass, the edit runs on the test's thread while the
    // optimiser is held, and the check runs after the thread has ended. An empty setup leaves the
    // fixture's document as it is.
    struct Case
    {
        const char* name;
        std::function<void(PanoDef&)> before; // on the document before the pass
        std::function<void(Pano&)> edit;      // while the pass optimises
        std::function<void(Pano&, PanoDef&)> check;
    };
    // One keep mask on picture 1 and one remove mask on picture 2. Removing the masks of picture 1
    // and removing the keep masks therefore both leave the second, and removing the remove masks
    // leaves the first.
    const std::vector<MaskData> two{MaskData(1, 100.0, 80.0, MaskData::Keep),
                                    MaskData(2, 50.0, 60.0, MaskData::Remove)};
    const auto withMasks = [two](PanoDef& d) { d.Mask = two; };
    const Case cases[] = {
        {"mask point added", {}, [&](Pano& p) { p.AddMaskPoint(pixelOf(p, -0.8, 0.1), 1, MaskData::Keep); },
         [](Pano&, PanoDef& d) { ASSERT_EQ(d.Mask.size(), 1u); EXPECT_EQ(d.Mask[0].picture, 1); }},
        {"mask point removed", withMasks, [](Pano& p) { p.RemoveMaskPoint(0); },
         [&](Pano&, PanoDef& d) { EXPECT_EQ(d.Mask, std::vector<MaskData>{two[1]}); }},
        {"mask point moved", withMasks, [&](Pano& p) { p.MoveMaskPoint(0, pixelOf(p, -0.7, 0.0)); },
         [&](Pano&, PanoDef& d) {
             ASSERT_EQ(d.Mask.size(), 2u);
             EXPECT_NE(d.Mask[0], two[0]);
         }},
        {"masks of a picture removed", withMasks, [](Pano& p) { p.RemoveAllMaskPoints(1); },
         [&](Pano&, PanoDef& d) { EXPECT_EQ(d.Mask, std::vector<MaskData>{two[1]}); }},
        {"keep masks removed", withMasks, [](Pano& p) { p.RemoveAllKeepMaskPoints(); },
         [&](Pano&, PanoDef& d) { EXPECT_EQ(d.Mask, std::vector<MaskData>{two[1]}); }},
        {"remove masks removed", withMasks, [](Pano& p) { p.RemoveAllRemoveMaskPoints(); },
         [&](Pano&, PanoDef& d) { EXPECT_EQ(d.Mask, std::vector<MaskData>{two[0]}); }},
        {"a pair's points set", {}, [&](Pano& p) { p.LinkSetControlPoints(0, 1, three); },
         [](Pano& p, PanoDef&) {
             CMatch2D back;
             p.LinkGetControlPoints(0, 1, back);
             EXPECT_EQ(back.Count(), 3);
         }},
        {"a picture placed", {}, [](Pano& p) { p.SetImageLocation(2, 0.4, 0.05, 0.02, 120.0); },
         [](Pano& p, PanoDef&) {
             double yaw, pitch, roll, focal, fov, k1, k2, k3, offx, offy;
             p.GetImageLocation(2, yaw, pitch, roll, focal, fov, k1, k2, k3, offx, offy);
             EXPECT_NEAR(yaw, 0.4, 1e-6);
         }},
        {"colour flags", {}, [](Pano& p) { p.ColorCorrectionFlags(7, 5); },
         [](Pano&, PanoDef& d) {
             EXPECT_EQ(d.color_autoCCAutoLevel, 7);
             EXPECT_EQ(d.color_autoCCUpdate, 5);
         }},
        {"marked modified", [](PanoDef& d) { d.dirty = false; }, [](Pano& p) { p.SetDirty(); },
         [](Pano&, PanoDef& d) { EXPECT_TRUE(d.dirty); }},
        {"saved as", [](PanoDef& d) { d.dirty = true; }, [&](Pano& p) { ASSERT_TRUE(p.SaveAs(savedAs)); },
         [&](Pano&, PanoDef& d) {
             // The pass took its copy while the document still had its old path and was marked
             // modified. Writing that copy back whole would undo the save: the path would return
             // and the document would look unsaved.
             EXPECT_EQ(d.projectPath, savedAs);
             EXPECT_FALSE(d.dirty);
         }},
        {"saved", [&](PanoDef& d) { d.dirty = true; d.projectPath = saved; }, [](Pano& p) { ASSERT_TRUE(p.Save()); },
         [&](Pano&, PanoDef& d) {
             EXPECT_EQ(d.projectPath, saved);
             EXPECT_FALSE(d.dirty);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ControllerRig rig;
        Pano& pano = rig.Start(c.before);
        static std::atomic<int> calls;
        static std::atomic<bool> inside, release;
        calls = 0;
        inside = false;
        release = false;
        pano.Optimizer()->runFct = +[](OptimizePanorama* o) -> double {
            o->abortFlag.store(false);
            if (++calls == 1)
            {
                inside = true;
                // Unlike the test above, the wait ignores the abort flag. The round is held until
                // the edit has fully returned, so its copy is certain to be older than the edit
                // when it comes to write back.
                while (!release.load())
                    QThread::msleep(1);
            }
            return 0.0;
        };
        pano.StartCalculation();
        while (!inside.load())
            QThread::msleep(1);
        c.edit(pano);
        release = true;
        ASSERT_TRUE(pano.wait(20000));
        // The checks read the document directly and some also call the controller. The mutex is
        // recursive, so such a call can lock it again on this thread without blocking.
        QMutexLocker<QRecursiveMutex> lock(&rig.Doc().mutex);
        c.check(pano, rig.Doc());
    }
}

TEST(Controller, OptimiserAbortStartsTheRoundAgain)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    static std::atomic<int> calls;
    calls = 0;
    pano.Optimizer()->runFct = +[](OptimizePanorama* o) -> double {
        const bool first = ++calls == 1;
        // The first call returns with the flag set, as an aborted run does, and the second with it
        // cleared. The round that was aborted goes back to the start without a preview, so two
        // optimisations lead to one render.
        o->abortFlag.store(first);
        return 0.0;
    };
    pano.run();
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(rig.preview->renders.load(), 1);
}

// An abort starts the round again, but destroying the controller ends the pass: the
// round it interrupts is the last, with no further optimisation or preview.
TEST(Controller, DestroyingABusyControllerEndsItsPass)
{
    struct Case
    {
        const char* name;
        bool inOptimiser; // else in the preview
        int renders;
    };
    for (const Case c : {Case{"during the optimisation", true, 0}, Case{"during the preview", false, 1}})
    {
        SCOPED_TRACE(c.name);
        static std::atomic<int> optimisations;
        static std::atomic<bool> holdOptimiser;
        static std::atomic<bool> busy;
        optimisations = 0;
        holdOptimiser = c.inOptimiser;
        busy = false;
        // The preview goes with the controller; its count is kept here.
        std::atomic<int> renders{0};
        ControllerRig rig;
        Pano& pano = rig.Start();
        pano.Optimizer()->runFct = +[](OptimizePanorama* o) -> double {
            o->abortFlag.store(false);
            if (++optimisations == 1 && holdOptimiser.load())
            {
                busy = true;
                // Nothing but an abort ends this wait. The destructor must therefore abort the
                // optimiser as well as wait for the thread; waiting alone would never return.
                while (!o->abortFlag.load())
                    QThread::msleep(1);
            }
            return 0.0;
        };
        rig.preview->onRender = [&renders, hold = !c.inOptimiser](RecordingPreview& p) {
            if (++renders == 1 && hold)
            {
                busy = true;
                while (!p.aborted.load())
                    QThread::msleep(1);
            }
        };
        pano.StartCalculation();
        while (!busy.load())
            QThread::msleep(1);
        // From here on the reference to the controller is dead, so the checks read only the static
        // counters and the local one.
        rig.controller.reset();
        // One optimisation in both cases means that no further round began. The preview counts
        // differ: an abort during the optimisation ends the pass before it renders, while the
        // other case is already inside its first render.
        EXPECT_EQ(optimisations.load(), 1);
        EXPECT_EQ(renders.load(), c.renders);
    }
}

TEST(Controller, StartCalculationRunsOnItsThreadAndAbortFromAnotherThreadRestarts)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    std::atomic<bool> release{false};
    rig.preview->onRender = [&release](RecordingPreview& p) {
        // Only the first render is held, and it goes on waiting even after an abort. That gives
        // the test time to check the running state and to abort a second time before the round can
        // start again.
        if (p.renders.load() == 1)
            while (!release.load())
                QThread::msleep(2);
    };
    // Abort on an idle controller does nothing.
    pano.Abort();
    EXPECT_FALSE(rig.preview->aborted.load());
    pano.PanoramaFitOff();
    // The crop is left pending on purpose. The history then shows whether closing the editor
    // during the pass commits or flattens anything.
    pano.PanoramaCrop(0.1, 0.9, 0.1, 0.9);

    pano.StartCalculation();
    // Once the render count leaves zero the pass is known to be inside the held preview, so the
    // calls below really meet a running controller.
    while (rig.preview->renders.load() == 0)
        QThread::msleep(2);
    EXPECT_TRUE(pano.isRunning());
    // Closing the editor during a pass neither releases nor flattens.
    pano.SetEditorOpen(false);
    EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral(">>>Autofit off")}));
    // A second start while running aborts the preview instead of starting again.
    pano.StartCalculation();
    EXPECT_TRUE(rig.preview->aborted.load());
    // An abort from yet another thread has the same effect.
    QThread* other = QThread::create([&pano] { pano.Abort(); });
    other->start();
    other->wait();
    delete other;
    release = true;
    ASSERT_TRUE(pano.wait(20000));
    // Two aborts reached the same round, yet there is a single restart: an abort marks the round
    // as spoiled and does not queue a round of its own.
    EXPECT_EQ(rig.preview->renders.load(), 2);
    EXPECT_EQ(pano.GetHistoryList(),
              (QVector<QString>{QStringLiteral("Autofit off"), QStringLiteral(">>>Crop")}));
}

TEST(Controller, SaveAsNamesTheDocumentAsTheCallerGaveIt)
{
    ScratchDir dir;
    ControllerRig rig;
    Pano& pano = rig.Start();
    SignalCount named(&pano, &Pano::NameChanged);
    SignalCount updated(&pano, &Pano::Updated);

    const QString withExtension = dir.File(QStringLiteral("a.pano"));
    EXPECT_TRUE(pano.SaveAs(withExtension));
    EXPECT_TRUE(QFile::exists(withExtension));
    EXPECT_EQ(rig.Doc().projectPath, withExtension);
    // The signal is not sent when the name already has its extension. It is sent below for the
    // name without one, where the file gets .pano added while the document and the signal keep the
    // name as it was given.
    EXPECT_EQ(named.count(), 0);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_FALSE(rig.Doc().dirty);

    const QString bare = dir.File(QStringLiteral("b"));
    rig.Doc().dirty = true;
    EXPECT_TRUE(pano.SaveAs(bare));
    EXPECT_TRUE(QFile::exists(bare + QStringLiteral(".pano")));
    EXPECT_EQ(rig.Doc().projectPath, bare);
    ASSERT_EQ(named.count(), 1);
    EXPECT_EQ(named.last, bare);

    // The path is set back to the full name so that Save has a complete file name and needs to
    // announce nothing. The count stays at the one signal from before.
    rig.Doc().projectPath = withExtension;
    EXPECT_TRUE(pano.Save());
    EXPECT_EQ(named.count(), 1);
}

TEST(Controller, AFailedSaveIsReportedAndLeavesTheDocumentModified)
{
    ScratchDir dir;
    // A plain file is used because making a folder below it fails on any system, whatever rights
    // the user who runs the tests has.
    QFile blocker(dir.File(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ControllerRig rig;
    Pano& pano = rig.Start();
    QStringList errors;
    QObject::connect(pano.Connector(), &ZMessageConnector::errorMessage,
                     [&errors](const QString& t) { errors << t; });
    SignalCount named(&pano, &Pano::NameChanged);
    const QString old = rig.Doc().projectPath;
    rig.Doc().dirty = true;
    // The folder cannot be made: a plain file stands in its way.
    EXPECT_FALSE(pano.SaveAs(dir.File(QStringLiteral("file/sub/p.pano"))));
    EXPECT_EQ(errors.size(), 1);
    // Path and modified mark stay as they were, so the user is still warned about unsaved changes
    // and a later save does not go to a place that failed.
    EXPECT_EQ(rig.Doc().projectPath, old);
    EXPECT_TRUE(rig.Doc().dirty);
    EXPECT_EQ(named.count(), 0);
}

TEST(Controller, UndoAndRedoRestoreTheDocumentByteForByte)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    // Each text is taken right after a commit, so saved[k] belongs to history entry k. The
    // optimiser does nothing here, which leaves the edits as the only source of change.
    std::vector<QByteArray> saved;
    pano.run();
    saved.push_back(rig.Project());
    pano.PanoramaRotate(10.0f, 0.0f, 5.0f);
    pano.run();
    saved.push_back(rig.Project());
    pano.CamerasRotate(0.0f, 3.0f, 0.0f, {2});
    pano.run();
    saved.push_back(rig.Project());
    pano.PanoramaCrop(0.1, 0.8, 0.2, 0.9);
    pano.run();
    saved.push_back(rig.Project());
    pano.SetProjection(1);
    pano.run();
    saved.push_back(rig.Project());
    ASSERT_EQ(pano.GetHistory().Count(), 5);
    EXPECT_EQ(pano.GetHistoryList().last(), QStringLiteral(">>>Cylindrical projection"));

    // Five entries allow four steps back, from entry 4 down to entry 0. Comparing whole texts also
    // catches a field that the snapshot forgets, not only the one that was edited.
    for (int k = 3; k >= 0; --k)
    {
        ASSERT_TRUE(pano.HistoryCanUndo());
        pano.HistoryUndo();
        EXPECT_EQ(rig.Project(), saved[size_t(k)]) << k;
        EXPECT_TRUE(pano.PendingLabel().isEmpty());
        EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
    }
    EXPECT_FALSE(pano.HistoryCanUndo());
    // Undo at the first entry selects the first snapshot; redo comes back.
    pano.HistoryUndo();
    // Position -1 lies before the first entry. It shows the same document as entry 0, because the
    // oldest state kept is the first snapshot.
    EXPECT_EQ(pano.GetHistory().Current(), -1);
    EXPECT_EQ(rig.Project(), saved[0]);
    pano.HistoryRedo();
    EXPECT_EQ(pano.GetHistory().Current(), 0);
    for (int k = 1; k < 5; ++k)
    {
        ASSERT_TRUE(pano.HistoryCanRedo());
        pano.HistoryRedo();
        EXPECT_EQ(rig.Project(), saved[size_t(k)]) << k;
    }
    EXPECT_FALSE(pano.HistoryCanRedo());

    // Out of range: nothing moves and the mutex is free afterwards.
    const QByteArray now = rig.Project();
    pano.HistoryUndo(42);
    EXPECT_EQ(pano.GetHistory().Current(), 4);
    EXPECT_EQ(rig.Project(), now);
    EXPECT_EQ(pano.PanoramaFit(), 0);

    // A commit after an undo drops the redo tail.
    pano.HistoryUndo(1);
    pano.PanoramaFitOff();
    EXPECT_EQ(pano.GetHistoryList(),
              (QVector<QString>{QStringLiteral("Loaded"), QStringLiteral("Rotate 10, 0, 5"),
                                QStringLiteral(">>>Autofit off")}));
}

TEST(Controller, UndoAcrossAPictureCountChangeResizesThePreviewStates)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    pano.run();
    {
        // The three lists and the pair tables change together under the lock, since they must
        // agree on the number of pictures whenever another user of the document reads it.
        QMutexLocker<QRecursiveMutex> lock(&rig.Doc().mutex);
        rig.Doc().images.pop_back();
        rig.Doc().cameras.pop_back();
        rig.Doc().colorTrfs.pop_back();
        rig.Doc().AllocatePairTables(3);
    }
    pano.PanoramaFitOff(); // commits the three-picture document
    pano.HistoryUndo(0);
    EXPECT_EQ(rig.Doc().ImageCount(), 4);
    // The state lists must grow back from three to four with the document, because they are read
    // by picture index. All states are marked dirty, as nothing rendered for the smaller document
    // can be relied on.
    EXPECT_EQ(pano.ImageStates().size(), 4);
    EXPECT_EQ(rig.preview->ImageStates().size(), 4);
    for (const PreviewImageState& s : pano.ImageStates())
        EXPECT_EQ(s.dirty, 1);
}

TEST(Controller, HistoryBoundsTrimTheOldestAndKeepTheFirstSnapshot)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    pano.run();
    const QByteArray first = rig.Project();
    // Together with the entry of the first pass this makes 25 commits. The list is held at 20, so
    // the five oldest go and the current position is 19. Switching fit off commits each time, even
    // when it is already off.
    for (int i = 0; i < 24; ++i)
        pano.PanoramaFitOff();
    EXPECT_EQ(pano.GetHistory().Count(), 20);
    EXPECT_EQ(pano.GetHistory().Current(), 19);
    // The first document can still be reached although its entry was trimmed, because the first
    // snapshot is kept apart from the limit on entries.
    pano.HistoryUndo(-1);
    EXPECT_EQ(rig.Project(), first);
}

TEST(Controller, ClosingTheEditorFlattensOnlyWhenIdle)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    pano.run();
    pano.PanoramaFitOff();
    SignalCount need(&pano, &Pano::NeedRenderingPreview);
    pano.SetEditorOpen(true);
    // Opening the editor asks for a fresh render. Closing it with no pass running replaces the
    // whole history by one entry with one snapshot, so the earlier steps can no longer be undone.
    EXPECT_EQ(need.count(), 1);
    EXPECT_EQ(rig.preview->Last().ToString(), QStringLiteral(" RenderPieces Blend"));
    pano.SetEditorOpen(false);
    EXPECT_FALSE(rig.preview->EditorOpen());
    EXPECT_EQ(pano.GetHistoryList(), (QVector<QString>{QStringLiteral(">>>Flattened history")}));
    EXPECT_EQ(pano.GetHistory().SnapshotCount(), 1);
}

TEST(Controller, LogLinesCarryTheControllerIdentity)
{
    ControllerRig rig;
    Pano& pano = rig.Start();
    pano.Optimizer()->runFct = &NoOptimisation;
    QList<QVariant> values;
    QStringList lines;
    QObject::connect(pano.Connector(), &ZMessageConnector::logMessage,
                     [&](const QString& t, const QVariant& v) {
                         lines << t;
                         values << v;
                     });
    pano.run();
    // The count is asserted because the next lines index into the list, and reading past its end
    // would stop the whole test program.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QString(102, QLatin1Char('=')) + QLatin1Char('\n'));
    EXPECT_EQ(lines[1], QStringLiteral("======== Loaded \n"));
    // Each message carries the same number next to its text, so a receiver connected to several
    // controllers can tell whose line it is.
    for (const QVariant& v : values)
        EXPECT_EQ(v.toInt(), 1000);
}
