#pragma once
// A floating tool panel whose visibility is mirrored by a checkable action: turning the
// action on shows the panel, off closes it; showing the panel turns it on, hiding or
// closing turns it off (minimising leaves it on). Closing the parent closes the panel.

#include <QtWidgets/QWidget>

class QAction;

class ZuiWidgetTool : public QWidget
{
    Q_OBJECT

public:
    explicit ZuiWidgetTool(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    QAction* toggleAction() const { return action; }

protected Q_SLOTS:
    void OnShowHide(bool show);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* action;
};
