/*
 * Shows the details of a new release and opens its web pages in the system's default handler.
 * setUpdateInfo fills the texts and stores three addresses, and OnClicked later opens the one that
 * belongs to the pressed button, so the details must be set before the user can click.
 */
#include "ui/kit/ZuiDialogAppUpdate.h"

#include "DAzido/Version.h"
#include "ui_ZuiDialogAppUpdate.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

ZuiDialogAppUpdate::ZuiDialogAppUpdate(QWidget* parent) : QDialog(parent), ui(new Ui::ZuiDialogAppUpdate)
{
    ui->setupUi(this);
    // The form's own buttons move into the button box, whose clicked signal then reports them all
    // to one slot. AcceptRole also makes the box emit accepted; ActionRole emits neither accepted
    // nor rejected.
    ui->pushButtonBox->addButton(ui->pushButtonDownloadInstaller, QDialogButtonBox::AcceptRole);
    ui->pushButtonBox->addButton(ui->pushButtonOpenWebsite, QDialogButtonBox::ActionRole);
    ui->pushButtonBox->addButton(ui->pushButtonOpenHistory, QDialogButtonBox::ActionRole);
    connect(ui->pushButtonBox, &QDialogButtonBox::clicked, this, &ZuiDialogAppUpdate::OnClicked);
}

ZuiDialogAppUpdate::~ZuiDialogAppUpdate()
{
    delete ui;
}

void ZuiDialogAppUpdate::setUpdateInfo(const QString& version, const QDate& releaseDate, const QString& changeLog,
                                       const QString& installer, const QString& website, const QString& history)
{
    setWindowTitle(tr("New version %1 available").arg(Version(version).toString()));
    ui->labelTitle->setText(tr("A new version of this product has been released ( %1 )")
                                .arg(releaseDate.toString(QStringLiteral("dd MMMM yyyy"))));
    // The change log is read as HTML, so line breaks in plain text would collapse into spaces.
    ui->textBrowserChangeLog->setHtml(changeLog);
    installerUrl = installer;
    websiteUrl = website;
    historyUrl = history;
}

void ZuiDialogAppUpdate::OnClicked(QAbstractButton* but)
{
    if (but == ui->pushButtonDownloadInstaller)
        QDesktopServices::openUrl(QUrl(installerUrl));
    else if (but == ui->pushButtonOpenWebsite)
        QDesktopServices::openUrl(QUrl(websiteUrl));
    else if (but == ui->pushButtonOpenHistory)
        QDesktopServices::openUrl(QUrl(historyUrl));
}
