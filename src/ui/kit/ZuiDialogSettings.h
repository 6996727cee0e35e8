#pragma once
// The generic options dialog: lays out settings pages (one page alone, several as tabs),
// asks every page in order when a button is clicked, and closes only when all agree.
// There is no rollback: pages that accepted before a refusal keep what they stored.

#include <QtCore/QVector>
#include <QtWidgets/QDialog>

class QAbstractButton;
class QPushButton;
class ZuiWidgetSettings;

namespace Ui
{
class ZuiDialogSettings;
}

class ZuiDialogSettings : public QDialog
{
    Q_OBJECT

public:
    // A non-empty application name shows the "restart needed" line.
    explicit ZuiDialogSettings(QWidget* parent = nullptr, const QString& applicationName = QString());
    ~ZuiDialogSettings() override;

    // Installs the pages once, before the dialog is shown; they become the dialog's children.
    void setPages(const QVector<ZuiWidgetSettings*>& pages);
    void addApplyButton();
    // An extra button with the accept role; isCustomButtonClicked tells it from Ok.
    void addCustomButton(const QString& text);
    bool isCustomButtonClicked() const { return customClicked; }

    QSize sizeHint() const override;

    QVector<ZuiWidgetSettings*> pages() const { return pageList; }

public Q_SLOTS:
    void accept() override;
    void reject() override;
    virtual void restore();
    void apply();

private Q_SLOTS:
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    // Asks every page (also after a refusal); true when all agreed.
    bool AcceptAll();

    QPushButton* customButton = nullptr;
    bool customClicked = false;
    QVector<ZuiWidgetSettings*> pageList;
    Ui::ZuiDialogSettings* ui;
};
