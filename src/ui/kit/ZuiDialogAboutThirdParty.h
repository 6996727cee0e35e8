#pragma once
// The notices of the outside libraries this build uses, one tool-box page per notice file
// of the kit's ":/thirdparty/" resources.

#include <QtWidgets/QDialog>

namespace Ui
{
class ZuiDialogAboutThirdParty;
}

class ZuiDialogAboutThirdParty : public QDialog
{
    Q_OBJECT

public:
    explicit ZuiDialogAboutThirdParty(QWidget* parent = nullptr);
    ~ZuiDialogAboutThirdParty() override;

    // The picture and video libraries.
    void addImageLibraryLicenses();
    // The numeric, parallel and algorithm libraries.
    void addAlgorithmLicenses();
    // One page titled with the file's base name, holding the text up to a first zero byte;
    // a file that cannot be read gives an empty page.
    void addNoticePage(const QString& resourcePath);

    static QStringList ImageLibraryNotices();
    static QStringList AlgorithmNotices();

private:
    Ui::ZuiDialogAboutThirdParty* ui;
};
