#pragma once
// An editable list of folders: each row holds a path field and a "..." button, and the
// last row is always empty, ready for a new folder. A folder the user names is taken
// only when it exists or the user agreed to create it; clearing a row removes it.
// GUI thread only.

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtWidgets/QTableWidget>

class QCompleter;
class QFileSystemModel;
class QLineEdit;
class QPushButton;
class QRegularExpressionValidator;

class ZuiTableWidgetMultiDirSelector : public QTableWidget
{
    Q_OBJECT

public:
    explicit ZuiTableWidgetMultiDirSelector(QWidget* parent = nullptr);

    // Rebuilds every row from the list (taken unchecked) plus the empty row.
    void setFolders(const QStringList& folders);
    // The non-empty folders in row order.
    QStringList folders() const;

    QLineEdit* rowEdit(int row) const { return rowEdits.value(row); }
    QPushButton* rowButton(int row) const { return rowButtons.value(row); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    void lineEditFinished();
    void browseToolButtonsClicked();

private:
    // True when the folder exists or the user agreed and it was created.
    bool confirmFolder(const QString& path);
    void commitRow(QLineEdit* edit);
    void addRowWidgets(int row);

    QCompleter* completer;
    QFileSystemModel* folderModel;
    QRegularExpressionValidator* validator;
    QStringList rowFolders;
    QList<QLineEdit*> rowEdits;
    QList<QPushButton*> rowButtons;
    // The question takes the focus, which finishes the edit a second time.
    bool committing = false;
};
