#pragma once
// Tells the operator that a newer version was published: version and release date, the
// change log, and buttons that open the installer, the website and the version history.

#include <QtCore/QDate>
#include <QtWidgets/QDialog>

class QAbstractButton;

namespace Ui
{
class ZuiDialogAppUpdate;
}

class ZuiDialogAppUpdate : public QDialog
{
    Q_OBJECT

public:
    explicit ZuiDialogAppUpdate(QWidget* parent = nullptr);
    ~ZuiDialogAppUpdate() override;

    void setUpdateInfo(const QString& version, const QDate& releaseDate, const QString& changeLog,
                       const QString& installer, const QString& website, const QString& history);

private Q_SLOTS:
    void OnClicked(QAbstractButton* but);

private:
    Ui::ZuiDialogAppUpdate* ui;
    QString installerUrl;
    QString websiteUrl;
    QString historyUrl;
};
