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
class FormPage : public ZuiWidgetSettings
{
public:
    explicit FormPage(const QString& title)
    {
        setWindowTitle(title);
        auto* form = new QFormLayout(this);
        form->addRow(QStringLiteral("Output file"), new QLineEdit(QStringLiteral("/videos/out.mp4")));
        form->addRow(QStringLiteral("Threads"), new QSpinBox);
        form->addRow(new QCheckBox(QStringLiteral("Use the system's file dialogs")));
    }
    bool pageAccept() override { return true; }
    void pageRestore() override {}
};

bool RealScreen()
{
    return !qEnvironmentVariableIsEmpty("QUILLIS_SCREENSHOTS_REAL");
}

QImage Photograph(QWidget& w)
{
    if (RealScreen()) {
        if (QScreen* screen = w.screen())
            return screen->grabWindow(w.winId()).toImage();
    }
    return w.grab().toImage();
}

// Share of pixels that differ from the most common colour.
double Detail(const QImage& image)
{
    QHash<QRgb, int> counts;
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); y += 2)
        for (int x = 0; x < img.width(); x += 2)
            ++counts[img.pixel(x, y)];
    int most = 0;
    int total = 0;
    for (int c : counts) {
        most = qMax(most, c);
        total += c;
    }
    return total ? 1.0 - double(most) / total : 0.0;
}

// Visible children outside the window's rectangle (scrolled contents excluded).
QStringList Clipped(QWidget& window)
{
    QStringList out;
    const QRect inside = window.rect();
    for (QWidget* child : window.findChildren<QWidget*>()) {
        if (!child->isVisible() || child->isWindow())
            continue;
        bool scrolled = false;
        for (QWidget* p = child->parentWidget(); p && p != &window; p = p->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
                scrolled = true;
        if (scrolled)
            continue;
        const QRect r(child->mapTo(&window, QPoint(0, 0)), child->size());
        if (!inside.contains(r))
            out.append(child->objectName().isEmpty() ? QString::fromLatin1(child->metaObject()->className())
                                                     : child->objectName());
    }
    return out;
}

struct Subject
{
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

std::vector<Subject> Subjects()
{
    return {
        {"settings, tabs",
         [] {
             auto d = std::make_unique<ZuiDialogSettings>();
             d->setPages({new FormPage(QStringLiteral("General")), new FormPage(QStringLiteral("Render"))});
             d->resize(0, 0);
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
    ZuiKit::Init(nullptr);
    for (const Subject& s : Subjects()) {
        std::unique_ptr<QWidget> w = s.make();
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get())) << s.name;
        QTest::qWait(RealScreen() ? 200 : 20);
        const QImage shot = Photograph(*w);
        ASSERT_FALSE(shot.isNull()) << s.name;
        EXPECT_GE(shot.width(), w->minimumSizeHint().width()) << s.name;
        EXPECT_GE(shot.height(), w->minimumSizeHint().height()) << s.name;
        EXPECT_GT(Detail(shot), 0.01) << s.name << ": blank picture";
        EXPECT_EQ(Clipped(*w), QStringList()) << s.name;
        const QString folder = qEnvironmentVariable("QUILLIS_SCREENSHOT_DIR");
        if (!folder.isEmpty())
            shot.save(folder + QLatin1Char('/') + QString::fromLatin1(s.name).replace(QLatin1Char(' '), QLatin1Char('_')) +
                      QStringLiteral(".png"));
    }
    ZuiKit::Shutdown();
}

TEST(Screenshots, SplashShowsItsPictureAndText)
{
    QPixmap picture(QStringLiteral(":/UI/splash-qvis.png"));
    if (picture.isNull()) {
        ZuiKit::RegisterResources();
        picture = QPixmap(QStringLiteral(":/UI/splash-qvis.png"));
    }
    ASSERT_FALSE(picture.isNull());
    Splash splash(picture);
    splash.show(0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    EXPECT_GT(Detail(splash.grab().toImage()), 0.01);
    EXPECT_EQ(Clipped(splash), QStringList());
}

TEST(Screenshots, UnderXvfb)
{
    if (RealScreen())
        GTEST_SKIP() << "already on a real screen";
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The X platform talks to D-Bus, whose library keeps a buffer to the end: under the leak
    // checker, add that one allocation to the suppressions the run already uses.
    QTemporaryFile suppressions;
    const QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    if (!lsan.isEmpty() && suppressions.open()) {
        QStringList options;
        for (const QString& option : lsan.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            if (option.startsWith(QStringLiteral("suppressions="))) {
                QFile given(option.mid(13));
                if (given.open(QIODevice::ReadOnly))
                    suppressions.write(given.readAll() + "\n");
            } else {
                options.append(option);
            }
        }
        suppressions.write("leak:libdbus-1.so\n");
        suppressions.flush();
        options.append(QStringLiteral("suppressions=") + suppressions.fileName());
        env.insert(QStringLiteral("LSAN_OPTIONS"), options.join(QLatin1Char(':')));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("QUILLIS_SCREENSHOTS_REAL"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(xvfb, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1920x1080x24"),
                   QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=Screenshots.Every*")});
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}
