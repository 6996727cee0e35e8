// The settings dialog with each of its pages, the render dialog, the GPU report and the
// lens dialog, photographed: not blank, nothing clipped. Offscreen the widgets paint
// themselves; the same checks run once more on a real X server when xvfb-run is installed.
#include "DAzido/ZSettingsManager.h"
#include "kernel/document/EngineGlobals.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/settings/AppSettings.h"
#include "ui/settings/UICameraSettings.h"
#include "ui/settings/UIGeneralSettings.h"
#include "ui/settings/UIGpuSettings.h"
#include "ui/settings/UIPresetsSettings.h"
#include "ui/settings/UIRenderSettings.h"
#include "ui/settings/UIVideoSettings.h"
#include "video/VideoModule.h"
#include "video/workflow/VideoProject.h"

#include "support/ScreenshotSupport.h"

#include <gtest/gtest.h>

#include <QtWidgets/QTabWidget>

TEST(SettingsScreenshots, EveryPageIsDrawnWhole)
{
    ZuiKit::Init(nullptr);
    VideoModule::Init();
    EngineGlobals::Init(QStringLiteral("Quillis Video 1.0"));
    AppSettings app;
    // Registered by address, as are the output rules below. Both registrations are cleared at the
    // end, while the objects still exist.
    AppSettings::SetInstance(&app);
    VideoOutputRules rules;
    // The block that follows destroys the dialogs, the project and the store before the globals
    // are released in roughly the reverse order of their setup.
    VideoOutputRules::SetGlobal(&rules);
    {
        ZuiDialogSettings settings;
        settings.setPages({new UIGeneralSettings, new UIPresetsSettings, new UIVideoSettings});
        // Qt raises a size below a widget's minimum to that minimum, so the dialog is drawn at its
        // tightest, where clipped text would show up.
        settings.resize(0, 0);
        auto* tabs = settings.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        ASSERT_NE(tabs, nullptr);
        for (int i = 0; i < tabs->count(); ++i) {
            // A tab widget shows just its current page, so each page is brought to the front
            // before its picture is taken.
            tabs->setCurrentIndex(i);
            ExpectDrawnWhole(settings, qPrintable(QStringLiteral("settings ") + tabs->tabText(i)));
        }

        // Declared before the dialog whose page receives its address, so it is destroyed after
        // that page. Two videos and a current panorama give the page a filled project.
        VideoProject project;
        project.SetVideos({QStringLiteral("/rig/cam1.MP4"), QStringLiteral("/rig/cam2.MP4")});
        project.AddPano(QStringLiteral("/rig/ref.pano"));
        project.SetCurrentPano(QStringLiteral("/rig/ref.pano"));
        ZuiDialogSettings render;
        render.setPages({new UIRenderSettings(&project)});
        render.addApplyButton();
        render.addCustomButton(QStringLiteral("Add to batch"));
        render.resize(0, 0);
        render.setWindowTitle(QStringLiteral("Render"));
        ExpectDrawnWhole(render, "render");

        UIGpuSettings gpu;
        ExpectDrawnWhole(gpu, "gpu report");

        ZSettingsManager store(QSettings::UserScope, QStringLiteral("Zelvan"), QStringLiteral("SettingsScreenshots"));
        UICameraSettings lens(&store);
        ExpectDrawnWhole(lens, "lens properties");
    }
    VideoOutputRules::SetGlobal(nullptr);
    AppSettings::SetInstance(nullptr);
    EngineGlobals::Release();
    VideoModule::Shutdown();
    ZuiKit::Shutdown();
}

TEST(SettingsScreenshots, UnderXvfb)
{
    // The pattern matches the test above but not this one, so the second process does not start a
    // further one.
    const XvfbRun run = RunSelfUnderXvfb(QStringLiteral("SettingsScreenshots.Every*"));
    // GTEST_SKIP returns from the test, so the checks below apply only to a run that was started.
    // The exit code is looked at after the run is known to have finished.
    if (!run.skipped.isEmpty())
        GTEST_SKIP() << run.skipped.toStdString();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}
