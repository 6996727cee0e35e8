// The preview pass: request handling, stage order, one-shot actions, abort, report.
#include "support/PreviewRig.h"

#include "kernel/document/PanoDef.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using PreviewRig::Camera;
using PreviewRig::Fixture;

// The rendering tests build a Fixture from a few cameras, file a PanoUpdate with SetRenderSteps or
// keep the default, run Render, and judge the pass by its log, progress strings, report and the
// document's autoFlags. The request and the flags live separately: a pass copies the pending
// request under the document's mutex, while the flags are one-shot actions held in the document. A
// pass that completes its stages, or runs in real time mode, clears the crop, colour and level
// bits. One that is skipped, aborted or has no picture leaves them set for a later pass.
constexpr qint32 AllAuto = PanoDatas::auto_Crop | PanoDatas::auto_Color | PanoDatas::auto_Level;

TEST(PanoUpdate, TextShowsTheSetFlags)
{
    PanoUpdate def;
    PanoUpdate none;
    none.Blend = false;
    // LevelAuto and Indexes are set but the expected text stays " Blend": ToString leaves both
    // out, so the text cannot serve to compare two requests.
    PanoUpdate levels;
    levels.LevelAuto = true;
    levels.Indexes = {1, 2};
    PanoUpdate many;
    many.SkipAll = many.AutoLevel = many.AutoTheta = many.Verticales = many.RenderPieces = true;
    many.ColorEq = many.HistoDarkPoint = many.HistoWhitePoint = many.RTP = true;
    const struct
    {
        // The cases refer to the objects above instead of copying them, so those must outlive the
        // loop, and changing one changes its case.
        const PanoUpdate& u;
        const char* text;
    } cases[] = {
        {def, " Blend"},
        {none, ""},
        {levels, " Blend"},
        {many, " SkipAll AutoLevel AutoTheta Verticales RenderPieces ColorEq Blend HistoDarkPoint HistoWhitePoint "
               "RTP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.u.ToString(), QString::fromLatin1(c.text));

    many.vertVertexes = {1, 2, 3, 4};
    many.PointX = 3;
    many.ClipW = 0.5f;
    // Reset brings back the defaults, not zeros throughout: Blend returns to true while the vertex
    // list, point and clip width are emptied.
    many.Reset();
    EXPECT_EQ(many.ToString(), QStringLiteral(" Blend"));
    EXPECT_TRUE(many.vertVertexes.empty());
    EXPECT_EQ(many.PointX, 0);
    EXPECT_EQ(many.ClipW, 0.0f);
}

TEST(PreviewRender, NewestRequestReplacesThePendingOne)
{
    Fixture f({Camera(0.0)});
    PanoUpdate first;
    first.RenderPieces = true;
    first.Indexes = {0};
    f.preview.SetRenderSteps(first);
    // The default request replaces the first one whole. A merge would keep RenderPieces and index
    // 0, which the checks below would catch.
    f.preview.SetRenderSteps(PanoUpdate());
    f.preview.Render();
    EXPECT_TRUE(f.preview.Steps().Indexes.isEmpty());
    EXPECT_FALSE(f.preview.Steps().RenderPieces);
    EXPECT_TRUE(f.Log().startsWith("PREVIEWING  Blend\n"));
    // The pending request stays for the next pass.
    EXPECT_TRUE(f.preview.PendingSteps().Blend);
}

TEST(PreviewRender, SkipAllRunsNoStage)
{
    Fixture f({Camera(0.0)});
    f.pano().autoFlags = AllAuto;
    PanoUpdate steps;
    steps.SkipAll = true;
    // Blend is on by default and would add its name to the line. ToString starts each name with a
    // space, hence the two spaces after PREVIEWING.
    steps.Blend = false;
    f.preview.SetRenderSteps(steps);
    f.preview.Render();
    EXPECT_TRUE(f.Log().startsWith("PREVIEWING  SkipAll\n"));
    EXPECT_FALSE(f.Log().contains("POSITION CALCULUS"));
    // Even a pass without stages sends close, so a listener can rely on it to end its progress
    // display.
    EXPECT_EQ(f.progress, QStringList{"close"});
    EXPECT_EQ(f.pano().autoFlags, AllAuto);
    EXPECT_TRUE(f.Log().contains("TIMING RenderPreview\n"));
    EXPECT_TRUE(f.preview.Report().startsWith("TIMING RenderPreview\n"));
    EXPECT_TRUE(f.preview.Report().contains("\nProjection Theta/Phi : -180.00 180.00 - -90.00 90.00\n"));
    EXPECT_TRUE(f.preview.Report().contains("Projection X/Y       : "));
}

TEST(PreviewRender, StagesInOrderWithProgress)
{
    Fixture f({Camera(0.0), Camera(50.0)});
    f.pano().autoFlags = PanoDatas::auto_Color | PanoDatas::auto_Level | PanoDatas::auto_Render;
    f.pano().colorDirty = false;
    f.preview.Render();
    EXPECT_EQ(f.progress.first(), QStringLiteral("open 10 100 100 100"));
    // The count compares whole entries, so the open and close entries do not add to the three
    // steps.
    EXPECT_EQ(f.progress.count("step"), 3);
    EXPECT_EQ(f.progress.last(), QStringLiteral("close"));
    // The pass consumes the colour and level bits and leaves auto_Render alone, so the flags must
    // be cleared bit by bit and not set to 0.
    EXPECT_EQ(f.pano().autoFlags, qint32(PanoDatas::auto_Render));
    const QString report = f.preview.Report();
    for (const char* line : {"  TOTAL             : ", "  ComputePosition   : ", "  RenderPieces      : ",
                             "    R2_Pairs        : ", "  ColorEqualization : ", "  Blending          : ",
                             "    B2_Layers       : ", "  Autres            : "})
        EXPECT_TRUE(report.contains(QLatin1String(line))) << line;
    EXPECT_FALSE(report.contains("aborted"));
    EXPECT_GE(f.pano().previewTimes[4], f.pano().previewTimes[0]);
}

TEST(PreviewRender, RealTimeModeRunsNoStageButClearsTheActions)
{
    Fixture f({Camera(0.0)});
    f.preview.m_rtpMode = 1;
    f.pano().autoFlags = AllAuto;
    f.preview.Render();
    EXPECT_FALSE(f.Log().contains("POSITION CALCULUS"));
    EXPECT_EQ(f.progress, QStringList{"close"});
    // Unlike a SkipAll pass, which also runs no stage, this one uses up the actions.
    EXPECT_EQ(f.pano().autoFlags, 0);
    const QString report = f.preview.Report();
    EXPECT_TRUE(report.contains("  RTPPrepareVertexArray : "));
    // The label here is padded two spaces wider than in the ordinary stage report, so only the
    // real time lines match.
    EXPECT_EQ(report.count("Autres              : "), 2);
    EXPECT_FALSE(report.contains("  RenderPieces      : "));
}

TEST(PreviewRender, AbortStopsAfterTheStageAndKeepsTheActions)
{
    Fixture f({Camera(0.0), Camera(50.0)});
    f.pano().autoFlags = AllAuto;
    // Abort from within the viewpoint adjustment.
    QObject::connect(&f.preview, &CRenderPreview::ProgressNextStage, &f.preview, &CRenderPreview::Abort);
    // Sender and receiver live in this thread, so the connection calls Abort directly inside the
    // emit, while Render is still on the stack.
    f.preview.Render();
    // The flag outlasts the aborted pass, so a caller can ask afterwards how it ended; the next
    // Render clears it.
    EXPECT_TRUE(f.preview.Aborted());
    EXPECT_EQ(f.pano().autoFlags, AllAuto);
    EXPECT_TRUE(f.preview.Report().contains("TIMING RenderPreview : aborted : "));
    EXPECT_TRUE(f.preview.Report().contains("==============================\n"));
    EXPECT_EQ(f.progress.last(), QStringLiteral("close"));
    // A later pass starts with the flag clear.
    QObject::disconnect(&f.preview, &CRenderPreview::ProgressNextStage, &f.preview, &CRenderPreview::Abort);
    f.preview.Render();
    EXPECT_FALSE(f.preview.Aborted());
    EXPECT_EQ(f.pano().autoFlags, 0);
}

TEST(PreviewRender, DocumentWithoutPicturesSaysSoAndRunsNothing)
{
    Fixture f({});
    f.pano().autoFlags = AllAuto;
    PanoUpdate steps;
    // The adjustments are asked for both by the request and by the flags, so neither way may reach
    // for a picture that is not there.
    steps.AutoLevel = steps.AutoTheta = true;
    f.preview.SetRenderSteps(steps);
    EXPECT_NO_THROW(f.preview.Render());
    EXPECT_TRUE(f.Log().contains("  no picture to preview\n"));
    EXPECT_FALSE(f.Log().contains("POSITION CALCULUS"));
    EXPECT_EQ(f.pano().autoFlags, AllAuto);
    EXPECT_EQ(f.progress, QStringList{"close"});
}

TEST(PreviewRender, AutomaticCropOfAnEmptyPreviewIsSkipped)
{
    Fixture f({Camera(0.0), Camera(50.0)});
    f.pano().autoFlags = PanoDatas::auto_Crop;
    const double xnMin = 0.25;
    f.pano().geo_fitMode = 0;
    f.pano().XnMin = xnMin;
    f.preview.Render();
    f.preview.ReleasePieces();
    // The position stage logs this once per run, so a count of 1 shows that the skipped crop
    // caused no second run.
    EXPECT_EQ(f.Log().count("POSITION CALCULUS"), 1) << f.Log().toStdString();
    EXPECT_EQ(f.pano().XnMin, xnMin);
    // The crop action is used up although it changed nothing, so it does not come back with the
    // next pass.
    EXPECT_EQ(f.pano().autoFlags, 0);
}

TEST(PreviewRender, PieceListsFollowThePictureCount)
{
    Fixture f({Camera(0.0), Camera(50.0)});
    f.preview.EnsurePieceLists();
    ASSERT_EQ(f.preview.PictureLists().size(), 2u);
    // Clearing dirty marks the list: a rebuilt list comes back dirty, so the mark shows whether
    // EnsurePieceLists replaced it.
    f.preview.m_imagePieces[0].dirty = false;
    f.preview.EnsurePieceLists();
    EXPECT_FALSE(f.preview.PictureLists()[0].dirty); // same count: untouched
    f.pano().images.pop_back();
    // Images and cameras are parallel lists and must shrink together. Going from 2 to 1 also
    // rebuilds the list of picture 0, which itself did not change.
    f.pano().cameras.pop_back();
    f.preview.EnsurePieceLists();
    ASSERT_EQ(f.preview.PictureLists().size(), 1u);
    EXPECT_TRUE(f.preview.PictureLists()[0].dirty);
    EXPECT_TRUE(f.preview.PictureLists()[0].pieces.empty());
}

TEST(PreviewRender, RequestIsCopiedUnderTheDocumentLock)
{
    Fixture f({Camera(0.0)});
    PanoUpdate steps;
    steps.SkipAll = true;
    f.preview.SetRenderSteps(steps);
    // The handler runs in the thread that emits the message, here the render thread, so the flag
    // has to be atomic.
    std::atomic<bool> started{false};
    QObject::connect(f.preview.Connector(), &ZMessageConnector::logMessage, [&started](const QString& t, const QVariant&) {
        if (t.startsWith("PREVIEWING"))
            started = true;
    });
    f.pano().mutex.lock(); // an edit in progress
    std::thread pass([&f] { f.preview.Render(); });
    // The wait gives the pass time to reach the lock. A thread that starts late cannot fail the
    // check, since it has logged nothing yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(started.load());
    PanoUpdate newer;
    newer.SkipAll = true;
    newer.RTP = true;
    // This is called with the document mutex held here. The waiting pass must pick up this
    // request, which shows that it copies the request after taking the lock and not before.
    f.preview.SetRenderSteps(newer);
    f.pano().mutex.unlock();
    pass.join();
    EXPECT_TRUE(started.load());
    EXPECT_TRUE(f.preview.Steps().RTP);
}

TEST(PreviewRender, ObjectNameCarriesTheAddress)
{
    Fixture f({});
    // The address is padded to 16 hexadecimal digits, so 0x7ffe1234 reads
    // (0x000000007ffe1234)CRenderPreview.
    EXPECT_EQ(f.preview.objectName(),
              QStringLiteral("(0x%1)CRenderPreview").arg(quintptr(&f.preview), 16, 16, QLatin1Char('0')));
}
} // namespace
