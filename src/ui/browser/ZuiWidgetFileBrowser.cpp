/*
 * Joins a path field, a browse button and a file system completer around one committed path. A
 * finished edit, a dialog choice and a call to path() all go through setPath, which stores the
 * text and emits pathHasChanged. The completer's model gets its entry filter and root only in
 * updateFilter, which runs after setMode, setFilter or a setPath whose text differs from the
 * field's.
 */
#include "ui/browser/ZuiWidgetFileBrowser.h"

#include "ui/kit/ZuiKit.h"

#include <QtCore/QEvent>
#include <QtCore/QRegularExpression>
#include <QtWidgets/QCompleter>
#include <QtWidgets/QFileDialog>
#include <QtGui/QFileSystemModel>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

ZuiWidgetFileBrowser::ZuiWidgetFileBrowser(QWidget* parent)
    : QWidget(parent),
      edit(new QLineEdit(this)),
      button(new QPushButton(QStringLiteral("..."), this)),
      model(new QFileSystemModel(this)),
      pathCompleter(new QCompleter(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    layout->addWidget(button);
    edit->setObjectName(QStringLiteral("lineEdit"));
    button->setObjectName(QStringLiteral("pushButtonBrowse"));
    // The field's double-clicks reach eventFilter only through this registration.
    edit->installEventFilter(this);
    pathCompleter->setModel(model);
    edit->setCompleter(pathCompleter);
    connect(button, &QPushButton::clicked, this, &ZuiWidgetFileBrowser::onBrowseClicked);
    connect(edit, &QLineEdit::editingFinished, this, &ZuiWidgetFileBrowser::onEditFinished);
}

void ZuiWidgetFileBrowser::setMode(int mode)
{
    currentMode = mode;
    updateFilter();
}

void ZuiWidgetFileBrowser::setFilter(const QString& filter)
{
    currentFilter = filter;
    updateFilter();
}

void ZuiWidgetFileBrowser::setPath(const QString& path)
{
    currentPath = path;
    // Text that came from the field itself is not written back, since setText would clear the undo
    // history and move the cursor to the end. The model's root then stays as it was, too.
    if (path != edit->text()) {
        edit->setText(path);
        updateFilter();
    }
    Q_EMIT pathHasChanged(path);
}

QString ZuiWidgetFileBrowser::path()
{
    // Reading the path must not notify listeners, though setPath emits. Restoring the earlier
    // state, rather than plain false, keeps a block that the caller had set.
    const bool wasBlocked = blockSignals(true);
    setPath(edit->text());
    blockSignals(wasBlocked);
    return currentPath;
}

void ZuiWidgetFileBrowser::updateFilter()
{
    if (!model)
        return;
    // AllDirs exempts folders from the name patterns, so with "*.mp4" set the completer can still
    // descend through folders.
    const QDir::Filters files = QDir::AllEntries | QDir::AllDirs | QDir::NoDotAndDotDot;
    const QDir::Filters folders = QDir::Dirs | QDir::Drives | QDir::AllDirs | QDir::NoDotAndDotDot;
    if (currentFilter.isEmpty()) {
        model->setNameFilterDisables(true);
    } else {
        // Files that do not match are hidden rather than greyed.
        model->setNameFilterDisables(false);
        if (currentMode != Directory) {
            QStringList patterns;
            // Picks the patterns out of the dialog filter and drops the labels: "Video (*.mp4
            // *.mov)" gives "*.mp4" and "*.mov". A pattern ends at a space, semicolon or bracket.
            static const QRegularExpression wildcard(QStringLiteral("\\*\\.[^\\s;()]+"));
            for (auto it = wildcard.globalMatch(currentFilter); it.hasNext();)
                patterns.append(it.next().captured(0));
            model->setNameFilters(patterns);
        }
    }
    if (currentMode == OpenFile || currentMode == SaveFile)
        model->setFilter(files);
    else if (currentMode == Directory)
        model->setFilter(folders);
    model->setRootPath(currentPath);
}

void ZuiWidgetFileBrowser::onBrowseClicked()
{
    QString start = currentPath;
    // With no committed path, the dialog starts from the last choice made in it.
    if (start.isEmpty() && !lastBrowsed.isEmpty())
        start = lastBrowsed;
    QString chosen;
    switch (currentMode) {
    case OpenFile:
        chosen = QFileDialog::getOpenFileName(this, dialogCaption, start, currentFilter, nullptr,
                                              ZuiKit::FileDialogOptions());
        break;
    case SaveFile:
        // Only a name is chosen here: whoever writes the file asks before replacing it.
        chosen = QFileDialog::getSaveFileName(this, dialogCaption, start, currentFilter, nullptr,
                                              ZuiKit::FileDialogOptions() | QFileDialog::DontConfirmOverwrite);
        break;
    case Directory:
        chosen = QFileDialog::getExistingDirectory(this, dialogCaption, start,
                                                   ZuiKit::FileDialogOptions() | QFileDialog::ShowDirsOnly);
        break;
    // setMode takes any int; a value outside the enum opens no dialog.
    default:
        return;
    }
    if (chosen.isEmpty())
        return;
    // A cancelled dialog returned above, so the old path stays and no signal is sent.
    setPath(chosen);
    lastBrowsed = chosen;
}

void ZuiWidgetFileBrowser::onEditFinished()
{
    setPath(edit->text());
}

bool ZuiWidgetFileBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit && event->type() == QEvent::MouseButtonDblClick) {
        onBrowseClicked();
        // Consuming the event keeps the field from also selecting the word under the cursor.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
