/*
 * Builds the help form, derives its addresses from ZuiDeployment and sends each button click
 * through one function. The slots turn an address into a QUrl and hand it to open, which tries the
 * replaceable openUrl hook and falls back to a message box. The wrapped labels are sized later, in
 * showEvent, when their final fonts can be measured.
 */
#include "ui/kit/ZuiDialogHelp.h"

#include "ui/kit/ZuiDeployment.h"
#include "ui_ZuiDialogHelp.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>

ZuiDialogHelp::ZuiDialogHelp(QWidget* parent) : QDialog(parent), ui(new Ui::ZuiDialogHelp)
{
    // Has to run first: it creates the widgets used below and connects the on_..._clicked slots by
    // object name.
    ui->setupUi(this);
    // "UI:" is a QDir search path, which ZuiKit::Init points at ":/UI" when it is called without a
    // host record. The icons are found only once such a path is set.
    ui->toolButtonDocumentation->setIcon(QIcon(QStringLiteral("UI:help_user_manual_icon_64px.png")));
    ui->toolButtonTutorials->setIcon(QIcon(QStringLiteral("UI:help_case_studies_icon_64px.png")));
    ui->toolButtonVideo->setIcon(QIcon(QStringLiteral("UI:help_video_tutorials_icon_64px.png")));
    ui->toolButtonForum->setIcon(QIcon(QStringLiteral("UI:help_forum_icon_64px.png")));
    ui->toolButtonWebsite->setIcon(QIcon(QStringLiteral("UI:help_general_icon_64px.png")));
    ui->toolButtonBlog->setIcon(QIcon(QStringLiteral("UI:blog.png")));
    ui->toolButtonFacebook->setIcon(QIcon(QStringLiteral("UI:facebook.png")));
    ui->toolButtonFacebook2->setIcon(QIcon(QStringLiteral("UI:facebook.png")));
    ui->toolButtonTwitter->setIcon(QIcon(QStringLiteral("UI:twitter.png")));
    ui->toolButtonGoogle->setIcon(QIcon(QStringLiteral("UI:google-plus.png")));
    ui->toolButtonYouTube->setIcon(QIcon(QStringLiteral("UI:youtube.png")));
    ui->toolButtonFlickr->setIcon(QIcon(QStringLiteral("UI:flickr.png")));

    // The parts are joined without a separator, so both base addresses must end in a slash for
    // "forum/" or "wiki-en/" to become a path of its own.
    const QString site = ZuiDeployment::WebsiteUrl();
    documentationUrl = ZuiDeployment::DocumentationUrl() + QStringLiteral("wiki-en/Technical_Support");
    websiteUrl = site;
    forumUrl = site + QStringLiteral("forum/");
    blogUrl = site + QStringLiteral("blog-en/");

    // Columns without an address are not offered.
    for (QWidget* w : {static_cast<QWidget*>(ui->toolButtonVideo), static_cast<QWidget*>(ui->labelVideo),
                       static_cast<QWidget*>(ui->labelVideo2), static_cast<QWidget*>(ui->toolButtonTutorials),
                       static_cast<QWidget*>(ui->labelTutorials), static_cast<QWidget*>(ui->labelTutorials2),
                       static_cast<QWidget*>(ui->toolButtonFacebook2), static_cast<QWidget*>(ui->labelFacebook2),
                       static_cast<QWidget*>(ui->toolButtonFlickr), static_cast<QWidget*>(ui->labelFlickr)})
        w->hide();
}

ZuiDialogHelp::~ZuiDialogHelp()
{
    // Frees only the form's struct of pointers; the widgets are children of the dialog and go with
    // it.
    delete ui;
}

// This overload hides QDialog::open() by name, so inside this class a call to open needs an
// address.
void ZuiDialogHelp::open(const QUrl& url)
{
    if (openUrl(url))
        return;
    // No browser (or none the desktop knows): the address is given to be copied.
    QMessageBox box(QMessageBox::Information, windowTitle(),
                    tr("No web browser could be started. The page is at:\n%1").arg(url.toString()), QMessageBox::Ok,
                    this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

void ZuiDialogHelp::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each wrapped text gets a width of its own and the height it needs there, in the
    // font the theme gives it: the dialog's layout would not grow for the height a
    // width gives a text, and cut the bottom off.
    constexpr int TextWidth = 170;
    for (QLabel* label : findChildren<QLabel*>())
    {
        if (!label->wordWrap())
            continue;
        // Polishing applies the style sheet's font; a height measured before it could belong to
        // another font.
        label->ensurePolished();
        label->setFixedWidth(TextWidth);
        label->setMinimumHeight(label->heightForWidth(TextWidth));
        // Its height is fixed by now: the dialog is laid out by plain sizes.
        QSizePolicy policy = label->sizePolicy();
        policy.setHeightForWidth(false);
        label->setSizePolicy(policy);
    }
    // Comes after the loop, because the dialog's size follows from the label sizes set there.
    adjustSize();
}

// The slot name must match the widget's object name in the form, or the click is no longer
// connected.
void ZuiDialogHelp::on_toolButtonDocumentation_clicked()
{
    open(QUrl(documentationUrl));
}

// The constructor leaves tutorialsUrl empty and hides this button; offering it takes both an
// address and its removal from the hidden list.
void ZuiDialogHelp::on_toolButtonTutorials_clicked()
{
    open(QUrl(tutorialsUrl));
}

void ZuiDialogHelp::on_toolButtonVideo_clicked()
{
    open(QUrl(videoUrl));
}

void ZuiDialogHelp::on_toolButtonForum_clicked()
{
    open(QUrl(forumUrl));
}

void ZuiDialogHelp::on_toolButtonWebsite_clicked()
{
    open(QUrl(websiteUrl));
}

void ZuiDialogHelp::on_toolButtonBlog_clicked()
{
    open(QUrl(blogUrl));
}

// Read from ZuiDeployment at each click, not stored by the constructor like the addresses above.
void ZuiDialogHelp::on_toolButtonFacebook_clicked()
{
    open(QUrl(ZuiDeployment::FacebookUrl()));
}

void ZuiDialogHelp::on_toolButtonFacebook2_clicked()
{
    open(QUrl(facebook2Url));
}

void ZuiDialogHelp::on_toolButtonTwitter_clicked()
{
    open(QUrl(ZuiDeployment::TwitterUrl()));
}

void ZuiDialogHelp::on_toolButtonGoogle_clicked()
{
    open(QUrl(ZuiDeployment::GooglePlusUrl()));
}

void ZuiDialogHelp::on_toolButtonYouTube_clicked()
{
    open(QUrl(ZuiDeployment::YouTubeUrl()));
}

void ZuiDialogHelp::on_toolButtonFlickr_clicked()
{
    open(QUrl(flickrUrl));
}
