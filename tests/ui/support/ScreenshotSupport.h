#pragma once
// Helpers of the screenshot tests: photograph a window (from the real screen when the
// test runs under an X server for that purpose), measure how much it shows, and list
// visible children that stick out of it.

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryFile>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

inline bool RealScreen()
{
    return !qEnvironmentVariableIsEmpty("QUILLIS_SCREENSHOTS_REAL");
}

inline QImage Photograph(QWidget& w)
{
    if (RealScreen()) {
        if (QScreen* screen = w.screen())
            return screen->grabWindow(w.winId()).toImage();
    }
    return w.grab().toImage();
}

// Share of pixels that differ from the most common colour.
inline double Detail(const QImage& image)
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
inline QStringList Clipped(QWidget& window)
{
    QStringList out;
    const QRect inside = window.rect();
    for (QWidget* child : window.findChildren<QWidget*>()) {
        // Widgets of another window (a tool dialog that is open) are not in this picture.
        if (!child->isVisible() || child->window() != &window)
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

// Shows the window and checks its picture: not blank, as large as the window needs, and
// no visible child outside it. Saves the picture when QUILLIS_SCREENSHOT_DIR names a folder.
inline void ExpectDrawnWhole(QWidget& w, const char* name)
{
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w)) << name;
    QTest::qWait(RealScreen() ? 200 : 20);
    const QImage shot = Photograph(w);
    ASSERT_FALSE(shot.isNull()) << name;
    EXPECT_GE(shot.width(), w.minimumSizeHint().width()) << name;
    EXPECT_GE(shot.height(), w.minimumSizeHint().height()) << name;
    EXPECT_GT(Detail(shot), 0.01) << name << ": blank picture";
    EXPECT_EQ(Clipped(w), QStringList()) << name;
    const QString folder = qEnvironmentVariable("QUILLIS_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        shot.save(folder + QLatin1Char('/') + QString::fromLatin1(name).replace(QLatin1Char(' '), QLatin1Char('_')) +
                  QStringLiteral(".png"));
}

struct XvfbRun
{
    QString skipped; // why it did not run, empty when it ran
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs the tests of this program that match the filter once more on a real X server
// (xvfb-run, 1920 x 1080), with the screenshots taken from the screen.
inline XvfbRun RunSelfUnderXvfb(const QString& gtestFilter)
{
    XvfbRun run;
    if (RealScreen()) {
        run.skipped = QStringLiteral("already on a real screen");
        return run;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty()) {
        run.skipped = QStringLiteral("xvfb-run is not installed");
        return run;
    }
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
                   QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + gtestFilter});
    run.finished = p.waitForFinished(120000);
    run.exitCode = p.exitCode();
    run.output = p.readAll();
    return run;
}
