/*
 * Keeps an editable folder list in three parallel lists (committed texts, path fields, buttons),
 * where the index is the table row and the final entry is the empty one. A finished field or a
 * folder picked in the dialog ends in commitRow, which takes the text, puts the old one back, or
 * rebuilds the table through setFolders. The committing flag is up during commitRow, so a field
 * that finishes meanwhile is ignored.
 */
#include "ui/browser/ZuiTableWidgetMultiDirSelector.h"

#include "ui/kit/ZuiKit.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QFileDialog>
#include <QtGui/QFileSystemModel>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

// The completer, its model and the validator belong to the table, so the rows share them and they
// outlive rebuilt fields. The pattern also matches an empty text, so a cleared field still reports
// editingFinished.
ZuiTableWidgetMultiDirSelector::ZuiTableWidgetMultiDirSelector(QWidget* parent)
    : QTableWidget(0, 2, parent),
      completer(new QCompleter(this)),
      folderModel(new QFileSystemModel(this)),
      validator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^?\\*\\\"<>|]*")), this))
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    setColumnWidth(1, 40);
    folderModel->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    folderModel->setRootPath(QString());
    completer->setModel(folderModel);
    setFolders(QStringList());
}

// Call it in row order: append gives the widgets the index that the slots later use as the row.
void ZuiTableWidgetMultiDirSelector::addRowWidgets(int row)
{
    auto* edit = new QLineEdit;
    edit->setCompleter(completer);
    edit->setValidator(validator);
    connect(edit, &QLineEdit::editingFinished, this, &ZuiTableWidgetMultiDirSelector::lineEditFinished);
    auto* button = new QPushButton(QStringLiteral("..."));
    connect(button, &QPushButton::clicked, this, &ZuiTableWidgetMultiDirSelector::browseToolButtonsClicked);
    rowEdits.append(edit);
    rowButtons.append(button);
    setCellWidget(row, 0, edit);
    setCellWidget(row, 1, button);
}

void ZuiTableWidgetMultiDirSelector::setFolders(const QStringList& list)
{
    // The old widgets must send nothing while they are replaced: a focused field would
    // report editingFinished when it is hidden.
    for (QLineEdit* e : rowEdits) {
        disconnect(e, &QLineEdit::editingFinished, this, &ZuiTableWidgetMultiDirSelector::lineEditFinished);
        e->hide();
    }
    for (QPushButton* b : rowButtons)
        b->hide();
    // The view owns its cell widgets, so dropping the rows discards the old ones.
    setRowCount(0);
    setRowCount(int(list.size()) + 1);
    rowEdits.clear();
    rowButtons.clear();
    for (int r = 0; r <= int(list.size()); ++r)
        addRowWidgets(r);
    for (int r = 0; r < int(list.size()); ++r)
        rowEdits[r]->setText(list[r]);
    rowFolders = list;
    rowFolders.append(QString());
}

QStringList ZuiTableWidgetMultiDirSelector::folders() const
{
    QStringList out;
    for (const QString& f : rowFolders)
        if (!f.isEmpty())
            out.append(f);
    return out;
}

void ZuiTableWidgetMultiDirSelector::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    // The path column takes what the button column leaves: a viewport 300 wide gives 300 - 40 =
    // 260.
    setColumnWidth(0, viewport()->width() - columnWidth(1));
}

bool ZuiTableWidgetMultiDirSelector::confirmFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, tr("Folder"), QLatin1Char('"') + absolute + QLatin1Char('"') + tr("doesn't exist. Create it?"),
                             QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return false;
    // mkpath also creates missing parents; its failure counts like a refusal, so the caller
    // restores the old text.
    return QDir().mkpath(absolute);
}

void ZuiTableWidgetMultiDirSelector::commitRow(QLineEdit* edit)
{
    const int i = int(rowEdits.indexOf(edit));
    if (i < 0)
        return;
    const QString t = edit->text();
    if (i == rowEdits.size() - 1) {
        if (t.isEmpty())
            return;
        if (confirmFolder(t)) {
            // Inserting before the final empty entry keeps the lists parallel: with {a, ""},
            // typing b in row 1 gives {a, b, ""}, and the row added next matches the empty entry.
            rowFolders.insert(i, t);
            setRowCount(rowCount() + 1);
            addRowWidgets(rowCount() - 1);
        } else {
            edit->setText(rowFolders[i]);
        }
        return;
    }
    if (t.isEmpty()) {
        QStringList copy = rowFolders;
        copy.removeAt(i);
        // setFolders appends its own empty entry, so the present one must go: clearing row 0 of
        // {a, b, ""} passes on just {b}.
        copy.removeAll(QString());
        setFolders(copy);
        return;
    }
    // editingFinished also comes when the field merely loses focus, so an unchanged text must not
    // bring up the question.
    if (t == rowFolders[i])
        return;
    if (confirmFolder(t))
        rowFolders[i] = t;
    else
        edit->setText(rowFolders[i]);
}

void ZuiTableWidgetMultiDirSelector::lineEditFinished()
{
    auto* edit = qobject_cast<QLineEdit*>(sender());
    if (!edit || committing)
        return;
    committing = true;
    commitRow(edit);
    committing = false;
}

void ZuiTableWidgetMultiDirSelector::browseToolButtonsClicked()
{
    const int i = int(rowButtons.indexOf(qobject_cast<QPushButton*>(sender())));
    if (i < 0)
        return;
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Choose a folder"), QString(),
                                                             ZuiKit::FileDialogOptions() | QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    // setText does not emit editingFinished, so the row is committed directly below.
    rowEdits[i]->setText(chosen);
    committing = true;
    commitRow(rowEdits[i]);
    committing = false;
}
