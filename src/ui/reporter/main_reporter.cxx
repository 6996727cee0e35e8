// The crash reporter: started detached by a crashed Quillis Video with eight arguments
// (product, version, spare, locale, report folder, report identifier, extra text, flag).
// It tells the operator where the report is and shows it; nothing is sent anywhere.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTranslator>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include <cstdio>

namespace ZCrashReporterMain
{
bool HasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform == "offscreen" || platform == "minimal")
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QString ReadReport(const QString& path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.read(limit));
}
}

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: %s product version spare locale report-folder report-id extra-text flag\n",
                     argc > 0 ? argv[0] : "ZCrashReporter");
        return 2;
    }
    const QString product = QString::fromUtf8(argv[1]);
    const QString version = QString::fromUtf8(argv[2]);
    const QString folder = QString::fromUtf8(argv[5]);
    const QString id = QString::fromUtf8(argv[6]);
    const QString extra = QString::fromUtf8(argv[7]);
    // The identifier names a file inside the folder, never a path of its own.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.'))) {
        std::fprintf(stderr, "ZCrashReporter: invalid report identifier\n");
        return 2;
    }
    const QString report = QDir(folder).filePath(id + QStringLiteral(".dmp"));

    const QString summary = QCoreApplication::translate("ZCrashReporter",
                                                        "%1 %2 closed unexpectedly.\nA report was written to:\n%3")
                                .arg(product, version, report);
    if (!ZCrashReporterMain::HasDisplay()) {
        std::fprintf(stderr, "%s\n", summary.toLocal8Bit().constData());
        if (!extra.isEmpty())
            std::fprintf(stderr, "%s\n", extra.toLocal8Bit().constData());
        return 0;
    }
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, product, summary, QMessageBox::Close);
    if (!extra.isEmpty())
        box.setInformativeText(extra);
    box.setDetailedText(ZCrashReporterMain::ReadReport(report, 256 * 1024));
    box.exec();
    return 0;
}
