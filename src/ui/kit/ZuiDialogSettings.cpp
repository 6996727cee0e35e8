/*
 * Hosts settings pages and turns the dialog's buttons into calls on them. The list filled by
 * setPages drives it: accept and apply run pageAccept on the pages, reject runs pageReject, and
 * restore resets just the page in view. Closing goes through QDialog's own accept or reject, and
 * only after each page has answered true.
 */
#include "ui/kit/ZuiDialogSettings.h"

#include "ui/kit/ZuiScrollArea.h"
#include "ui/kit/ZuiWidgetSettings.h"
#include "ui_ZuiDialogSettings.h"

#include <QtGui/QShortcut>
#include <QtWidgets/QPushButton>

ZuiDialogSettings::ZuiDialogSettings(QWidget* parent, const QString& applicationName)
    : QDialog(parent), ui(new Ui::ZuiDialogSettings)
{
    ui->setupUi(this);
    if (applicationName.isEmpty())
        ui->labelNeedRestart->hide();
    else
        ui->labelNeedRestart->setText(
            QStringLiteral("* ") + tr("You need to restart %1 for the changes to take effect.").arg(applicationName));
    // Qt's own German for it says "presets": the text is the dialog's.
    ui->buttonBox->button(QDialogButtonBox::RestoreDefaults)->setText(tr("Restore defaults"));
    // This button has the reset role, which raises neither accepted nor rejected, so it needs its
    // own connection.
    connect(ui->buttonBox->button(QDialogButtonBox::RestoreDefaults), &QAbstractButton::clicked, this,
            &ZuiDialogSettings::restore);
    // Ctrl+PgUp/PgDown turn the pages wherever the focus is: a spin box would take them
    // as a step of its value.
    const auto turn = [this](int by) {
        // Guards the modulo against zero tabs, which is also the single-page case. Adding the
        // count keeps the sum from going negative: with 3 tabs, turning back from index 0 gives (0
        // - 1 + 3) % 3 = 2, the last one.
        if (ui->tabWidget->count() > 0)
            ui->tabWidget->setCurrentIndex((ui->tabWidget->currentIndex() + by + ui->tabWidget->count()) %
                                           ui->tabWidget->count());
    };
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this), &QShortcut::activated, this,
            [turn] { turn(-1); });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this), &QShortcut::activated, this,
            [turn] { turn(1); });
}

ZuiDialogSettings::~ZuiDialogSettings()
{
    delete ui;
}

void ZuiDialogSettings::setPages(const QVector<ZuiWidgetSettings*>& pages)
{
    pageList = pages;
    ui->tabWidget->clear();
    ui->scrollArea->hide();
    ui->tabWidget->hide();
    if (pageList.size() > 1) {
        // Tabs are added in list order, so a tab index is also an index into pageList; restore
        // relies on that.
        for (ZuiWidgetSettings* page : pageList) {
            auto* area = new ZuiScrollArea(this);
            // The scroll area takes ownership of the page, here and in the single-page case below.
            area->setWidget(page);
            ui->tabWidget->addTab(area, page->windowTitle());
        }
        ui->tabWidget->show();
        setWindowTitle(tr("Settings"));
    } else if (pageList.size() == 1) {
        ui->scrollArea->setWidget(pageList.front());
        ui->scrollArea->show();
        setWindowTitle(pageList.front()->windowTitle());
    }
}

void ZuiDialogSettings::addApplyButton()
{
    QPushButton* b = ui->buttonBox->addButton(QDialogButtonBox::Apply);
    connect(b, &QAbstractButton::clicked, this, &ZuiDialogSettings::apply);
}

void ZuiDialogSettings::addCustomButton(const QString& text)
{
    customButton = ui->buttonBox->addButton(text, QDialogButtonBox::AcceptRole);
}

// A fixed hint that does not depend on the pages.
QSize ZuiDialogSettings::sizeHint() const
{
    return {100, 800};
}

bool ZuiDialogSettings::AcceptAll()
{
    bool ok = true;
    // No early exit: each page gets to store its values and report its own problem even when one
    // before it refused.
    for (ZuiWidgetSettings* page : pageList)
        if (!page->pageAccept())
            ok = false;
    return ok;
}

void ZuiDialogSettings::accept()
{
    if (AcceptAll())
        QDialog::accept();
}

// A page can veto closing here too; the dialog then stays open.
void ZuiDialogSettings::reject()
{
    bool ok = true;
    for (ZuiWidgetSettings* page : pageList)
        if (!page->pageReject())
            ok = false;
    if (ok)
        QDialog::reject();
}

// Calls QDialog::reject directly, since this class's reject would go on to run pageReject on pages
// that have just stored their values.
void ZuiDialogSettings::apply()
{
    // Stored, but the dialog ends as rejected so the host skips its after-acceptance work.
    if (AcceptAll())
        QDialog::reject();
}

void ZuiDialogSettings::restore()
{
    if (pageList.size() == 1) {
        pageList.front()->pageRestore();
    } else if (pageList.size() > 1) {
        const int current = ui->tabWidget->currentIndex();
        // currentIndex is -1 when no tab is current.
        if (current >= 0 && current < pageList.size())
            pageList[current]->pageRestore();
    }
}

void ZuiDialogSettings::on_buttonBox_clicked(QAbstractButton* button)
{
    // Set anew at each click, so after a refused custom button a later click on Ok clears it.
    customClicked = customButton && button == customButton;
}
