#pragma once
// The help dialog: large buttons for the online documentation, the forums and the maker's
// website, small ones for the maker's community pages. A button opens its address in the
// desktop's browser and the dialog stays open; nothing is remembered. Without a browser
// the address is said, to be copied. The addresses are deployment settings (ZuiDeployment).

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QDialog>

#include <functional>

namespace Ui
{
class ZuiDialogHelp;
}

class ZuiDialogHelp : public QDialog
{
    Q_OBJECT

public:
    explicit ZuiDialogHelp(QWidget* parent = nullptr);
    ~ZuiDialogHelp() override;

    // Opens an address in the desktop's browser; false when none could be started (tests
    // stand in for a desktop without one).
    static inline std::function<bool(const QUrl&)> openUrl = &QDesktopServices::openUrl;

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void on_toolButtonDocumentation_clicked();
    void on_toolButtonTutorials_clicked();
    void on_toolButtonVideo_clicked();
    void on_toolButtonForum_clicked();
    void on_toolButtonWebsite_clicked();
    void on_toolButtonBlog_clicked();
    void on_toolButtonFacebook_clicked();
    void on_toolButtonFacebook2_clicked();
    void on_toolButtonTwitter_clicked();
    void on_toolButtonGoogle_clicked();
    void on_toolButtonYouTube_clicked();
    void on_toolButtonFlickr_clicked();

private:
    void open(const QUrl& url);

    Ui::ZuiDialogHelp* ui;
    QString documentationUrl;
    QString tutorialsUrl;
    QString videoUrl;
    QString forumUrl;
    QString websiteUrl;
    QString blogUrl;
    QString facebook2Url;
    QString flickrUrl;
};
