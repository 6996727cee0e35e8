/*
 * Builds a tool box of licence notices, one page for each text resource. The two add methods walk
 * fixed lists of resource paths and hand each path to addNoticePage, which reads the file and
 * appends a page. Pages stand in the order of the calls, and repeating a call adds its pages
 * again.
 */
#include "ui/kit/ZuiDialogAboutThirdParty.h"

#include "ui_ZuiDialogAboutThirdParty.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtWidgets/QLabel>

ZuiDialogAboutThirdParty::ZuiDialogAboutThirdParty(QWidget* parent)
    : QDialog(parent), ui(new Ui::ZuiDialogAboutThirdParty)
{
    ui->setupUi(this);
}

ZuiDialogAboutThirdParty::~ZuiDialogAboutThirdParty()
{
    // The generated form object is not a QObject child of the dialog, so it needs its own delete.
    delete ui;
}

QStringList ZuiDialogAboutThirdParty::ImageLibraryNotices()
{
    return {QStringLiteral(":thirdparty/Qt.txt"),      QStringLiteral(":thirdparty/OpenImageIO.txt"),
            QStringLiteral(":thirdparty/exiv2.txt"),   QStringLiteral(":thirdparty/lcms2.txt"),
            QStringLiteral(":thirdparty/FFmpeg.txt"),  QStringLiteral(":thirdparty/x264.txt"),
            QStringLiteral(":thirdparty/OpenCV.txt"),  QStringLiteral(":thirdparty/lensfun.txt")};
}

QStringList ZuiDialogAboutThirdParty::AlgorithmNotices()
{
    return {QStringLiteral(":thirdparty/maxflow.txt"), QStringLiteral(":thirdparty/Eigen.txt"),
            QStringLiteral(":thirdparty/oneTBB.txt"),  QStringLiteral(":thirdparty/OpenBLAS.txt"),
            QStringLiteral(":thirdparty/LAPACK.txt"),  QStringLiteral(":thirdparty/LZO.txt")};
}

void ZuiDialogAboutThirdParty::addImageLibraryLicenses()
{
    for (const QString& path : ImageLibraryNotices())
        addNoticePage(path);
}

void ZuiDialogAboutThirdParty::addAlgorithmLicenses()
{
    for (const QString& path : AlgorithmNotices())
        addNoticePage(path);
}

void ZuiDialogAboutThirdParty::addNoticePage(const QString& resourcePath)
{
    // baseName stops at the first dot, so "lcms2.txt" gives the title "lcms2"; a dot inside a
    // library's name would cut the title short.
    const QString title = QFileInfo(resourcePath).baseName();
    QFile file(resourcePath);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // indexOf gives -1 when there is no zero byte, and the text is then kept whole; a zero at
    // index 0 leaves an empty page.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Notices are plain text: never let a notice be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf8(bytes));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An index of -1 is out of range, which makes the tool box append the page at the bottom.
    ui->toolBox->insertItem(-1, label, QIcon(), title);
}
