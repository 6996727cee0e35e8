// Every dialog of the kit, shown and photographed: the picture must not be blank and every
// visible child must lie inside the window. Offscreen the widgets paint themselves; the
// same checks run once more on a real X server (Xvfb) when xvfb-run is installed.
#include "ui/kit/ZuiDialogAboutThirdParty.h"
#include "ui/kit/ZuiDialogAppUpdate.h"
#include "ui/kit/ZuiDialogHelp.h"
#include "ui/kit/ZuiDialogSettings.h"
#include "ui/kit/ZuiKit.h"
#include "ui/kit/ZuiWidgetSettings.h"
#include "ui/kit/ZuiWidgetToolHelp.h"
#include "ui/shell/Splash.h"

#include "support/ChildProcess.h"
#include "support/ScreenshotSupport.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSpinBox>

#include <functional>

namespace
{
// A small settings page with a text field, a number field and a check box, so that the settings
// dialogs have something to lay out and draw.
class FormPage : public ZuiWidgetSettings
{
public:
    explicit FormPage(const QString& title)
    {
        setWindowTitle(title);
        // Passing the page installs the layout on it, and the rows' widgets become its children
        // and are deleted with it.
        auto* form = new QFormLayout(this);
        form->addRow(QStringLiteral("Output file"), new QLineEdit(QStringLiteral("/videos/out.mp4")));
        form->addRow(QStringLiteral("Threads"), new QSpinBox);
        form->addRow(new QCheckBox(QStringLiteral("Use the system's file dialogs")));
    }
    // Agrees to every accept, and there is nothing to restore: the pages are drawn, not edited.
    bool pageAccept() override { return true; }
    void pageRestore() override {}
};

// One window to photograph: the name identifies it in failures, and the factory delays building
// it.
struct Subject
{
    const char* name;
    // Widgets are built only when this is called, so the list itself creates none, and each window
    // can be destroyed before the next is made.
    std::function<std::unique_ptr<QWidget>()> make;
};

// The settings dialog appears twice, with two pages and with one page plus extra buttons, because
// these lead to different layouts.
std::vector<Subject> Subjects()
{
    return {
        {"settings, tabs",
         [] {
             auto d = std::make_unique<ZuiDialogSettings>();
             d->setPages({new FormPage(QStringLiteral("General")), new FormPage(QStringLiteral("Render"))});
             // Asks for no size at all, so the layout's minimum decides. That is the tightest
             // window, where cut-off children would show first.
             d->resize(0, 0);
             // The caller owns the window through a QWidget pointer; QWidget's virtual destructor
             // makes deleting it that way correct.
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"settings, one page",
         [] {
             auto d = std::make_unique<ZuiDialogSettings>(nullptr, QStringLiteral("Quillis Video"));
             d->setPages({new FormPage(QStringLiteral("Render"))});
             d->addApplyButton();
             d->addCustomButton(QStringLiteral("Add to batch"));
             d->resize(0, 0);
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"help", [] { return std::unique_ptr<QWidget>(std::make_unique<ZuiDialogHelp>()); }},
        {"notices",
         [] {
             // The notices are added by hand, since a newly built dialog has no pages.
             auto d = std::make_unique<ZuiDialogAboutThirdParty>();
             d->addImageLibraryLicenses();
             d->addAlgorithmLicenses();
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"update notice",
         [] {
             auto d = std::make_unique<ZuiDialogAppUpdate>();
             d->setUpdateInfo(QStringLiteral("1.0.1.400"), QDate(2013, 9, 20),
                              QStringLiteral("<h3>1.0.1</h3><ul><li>Faster seams</li></ul>"),
                              QStringLiteral("https://u.example/x64"), QStringLiteral("https://www.example/"),
                              QStringLiteral("https://u.example/history"));
             return std::unique_ptr<QWidget>(std::move(d));
         }},
        {"help pop-up",
         [] {
             auto w = std::make_unique<ZuiWidgetToolHelp>();
             w->setTitle(QStringLiteral("File Format Limits"));
             w->setHelp(QStringLiteral("<table border=1><tr><td>JPEG</td><td>8 bits</td></tr></table>"));
             return std::unique_ptr<QWidget>(std::move(w));
         }},
    };
}
}

TEST(Screenshots, EveryDialogIsDrawnWhole)
{
    // The start precedes the factories, so the windows are built with the kit's style and
    // resources in place.
    ZuiKit::Init(nullptr);
    for (const Subject& s : Subjects()) {
        // Owned by this round of the loop, so each window is gone before the next is built and
        // before the kit shuts down.
        std::unique_ptr<QWidget> w = s.make();
        ExpectDrawnWhole(*w, s.name);
    }
    ZuiKit::Shutdown();
}

TEST(Screenshots, SplashShowsItsPictureAndText)
{
    QPixmap picture(QStringLiteral(":/UI/splash-qvis.png"));
    // When this test runs alone, nothing may have registered the resources yet; the picture is
    // then null and is loaded a second time after registering them.
    if (picture.isNull()) {
        ZuiKit::RegisterResources();
        picture = QPixmap(QStringLiteral(":/UI/splash-qvis.png"));
    }
    ASSERT_FALSE(picture.isNull());
    Splash splash(picture);
    splash.show(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    // The picture is grabbed from the widget, and a blank one would not reach this amount of
    // detail.
    EXPECT_GT(Detail(splash.grab().toImage()), 0.01);
    EXPECT_EQ(Clipped(splash), QStringList());
}

TEST(Screenshots, UnderXvfb)
{
    // Starts this same program again with a test filter. The pattern matches
    // EveryDialogIsDrawnWhole but not this test, so the child does not start a further child.
    const XvfbRun run = RunSelfUnderXvfb(QStringLiteral("Screenshots.Every*"));
    // A non-empty text is the reason why the run could not take place, which is reported as a skip
    // and not as a failure.
    if (!run.skipped.isEmpty())
        GTEST_SKIP() << run.skipped.toStdString();
    // The exit code says something only about a run that ended, so this is checked first.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
}
