#pragma once
// A one-line path field with a "..." button: the field completes paths from the file
// system as the user types, the button (or a double-click into the field) opens the
// file or folder dialog of the widget's mode. GUI thread only.

#include <QtWidgets/QWidget>

class QCompleter;
class QFileSystemModel;
class QLineEdit;
class QPushButton;

class ZuiWidgetFileBrowser : public QWidget
{
    Q_OBJECT

public:
    enum Mode
    {
        OpenFile = 0,
        SaveFile = 1,
        Directory = 2,
    };

    explicit ZuiWidgetFileBrowser(QWidget* parent = nullptr);

    void setMode(int mode);
    int mode() const { return currentMode; }
    // In QFileDialog syntax, e.g. "Video (*.mp4)"; its patterns also filter the completer.
    void setFilter(const QString& filter);
    QString filter() const { return currentFilter; }
    void setCaption(const QString& caption) { dialogCaption = caption; }
    QString caption() const { return dialogCaption; }

    // Sets the path (and the field when it differs); always emits pathHasChanged.
    void setPath(const QString& path);
    // Commits the field's text as the path, without a signal, and returns it.
    QString path();

    // Points the completer's model at the current path with the mode's entry filter.
    void updateFilter();

    QLineEdit* lineEdit() const { return edit; }
    QPushButton* browseButton() const { return button; }
    QFileSystemModel* completionModel() const { return model; }
    QCompleter* completer() const { return pathCompleter; }

Q_SIGNALS:
    void pathHasChanged(const QString& path);

public Q_SLOTS:
    void onBrowseClicked();
    void onEditFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int currentMode = OpenFile;
    QLineEdit* edit;
    QPushButton* button;
    QString currentPath;
    QString lastBrowsed;
    QString dialogCaption;
    QString currentFilter;
    QFileSystemModel* model;
    QCompleter* pathCompleter;
};
