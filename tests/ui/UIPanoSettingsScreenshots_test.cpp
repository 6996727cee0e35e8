// The panorama page photographed in both of its uses, with the blend group's advanced
// panel closed and open: not blank, nothing clipped.
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "kernel/document/GroupDef.h"
#include "kernel/document/PanoDef.h"
#include "kernel/project/Cmd.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/UIBlendSettings.h"
#include "ui/settings/UIPanoSettings.h"

#include "support/ScreenshotSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QImage>

// Imports a small project once to prove that it is readable, then draws the page without and with
// that project for both states of the advanced panel. The store and the engine globals must be in
// place before a page is built.
TEST(PanoPageScreenshots, EveryStateIsDrawnWhole)
{
    ZuiKit::Init(nullptr);
    EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
    ZSettingsManager store(QSettings::UserScope, QStringLiteral("Zelvan"), QStringLiteral("PanoPageScreenshots"));
    store.settings().clear();
    UIBlendSettings::SetStore(&store);
    ScratchDir dir;
    ASSERT_TRUE(dir.IsValid());
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(qRgb(40, 90, 200));
    ASSERT_TRUE(picture.save(dir.File(QStringLiteral("a.png"))));
    ASSERT_TRUE(picture.save(dir.File(QStringLiteral("b.png"))));
    const QString project = dir.File(QStringLiteral("ref.pano"));
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<Version><FileModel> 1.31 </FileModel></Version>\n"
                               "<FinalRender><FileType> tif </FileType><NCols> 4000 </NCols><NRows> 2000 </NRows>"
                               "<OutputPercent> 100 </OutputPercent></FinalRender>\n"
                               "<Image><FullFilename> %1 </FullFilename></Image><Camera/><Color/>\n"
                               "<Image><FullFilename> %2 </FullFilename></Image><Camera/><Color/>\n")
                    .arg(dir.File(QStringLiteral("a.png")), dir.File(QStringLiteral("b.png")))
                    .toUtf8());
    }
    {
        // The page would show an import error in a message box: make sure there is none.
        CmdDef description;
        description.AddPanoProject(project);
        Cmd import(&description);
        QStringList errors;
        QObject::connect(import.Connector(), &ZMessageConnector::errorMessage,
                         [&errors](const QString& e) { errors << e; });
        std::vector<GroupDef*> groups;
        std::vector<PanoDef*> panos;
        import.Execute(groups, panos);
        // The count is taken before the objects are deleted and checked after it, so a failed
        // assertion leaves none of them behind.
        const size_t imported = panos.size();
        qDeleteAll(groups);
        qDeleteAll(panos);
        ASSERT_EQ(imported, 1u) << errors.join('\n').toStdString();
    }
    for (bool advanced : {false, true}) {
        // The panel state is taken from the store, so it is written before the pages of this round
        // are built.
        store.setValue(QStringLiteral("application/advancedPreset"), advanced);
        const char* panel = advanced ? " advanced" : "";
        {
            ZuiDialogSettings settings;
            settings.setPages({new UIPanoSettings(QString())});
            // Qt raises a size of 0 by 0 to the minimum of the dialog, so the picture is taken at
            // the tightest layout, where clipping would show first.
            settings.resize(0, 0);
            ExpectDrawnWhole(settings, qPrintable(QStringLiteral("panorama defaults") + QLatin1String(panel)));
        }
        {
            auto* page = new UIPanoSettings(project);
            // Without this check a project that failed to load would be photographed as the
            // defaults page and could still pass.
            ASSERT_NE(page->document(), nullptr);
            ZuiDialogSettings render;
            render.setPages({page});
            render.addApplyButton();
            render.resize(0, 0);
            ExpectDrawnWhole(render, qPrintable(QStringLiteral("panorama project") + QLatin1String(panel)));
        }
    }
    // The store is a local variable, so it is withdrawn before it goes out of scope.
    UIBlendSettings::SetStore(nullptr);
    EngineGlobals::Release();
    ZuiKit::Shutdown();
}

TEST(PanoPageScreenshots, UnderXvfb)
{
    // Runs this same program again on a virtual display. The filter matches the drawing test but
    // not this one, whose name begins differently, so the second run does not start a third. A
    // missing precondition skips the test instead of failing it.
    const XvfbRun run = RunSelfUnderXvfb(QStringLiteral("PanoPageScreenshots.Every*"));
    if (!run.skipped.isEmpty())
        GTEST_SKIP() << run.skipped.toStdString();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}
