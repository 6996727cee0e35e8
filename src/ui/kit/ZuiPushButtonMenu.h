#pragma once
// A push button with a drop-down menu and one default action: a press on the body runs
// the default action at once, a press on the menu indicator at the right edge opens the menu.
// By keyboard the same: Space or Enter runs the default action, Down (or Alt+Down, F4)
// opens the menu.

#include <QtGui/QIcon>
#include <QtWidgets/QPushButton>

class QAction;

class ZuiPushButtonMenu : public QPushButton
{
    Q_OBJECT

public:
    explicit ZuiPushButtonMenu(QWidget* parent = nullptr);

    QAction* defaultAction() const { return defaultAct; }
    // Width of the strip at the right edge that opens the menu.
    int menuIndicatorWidth() const;

public Q_SLOTS:
    // Shows the action's text and icon as they are now (later changes are not followed);
    // null brings back the button's own text and icon.
    void setDefaultAction(QAction* action);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* defaultAct = nullptr;
    QString ownText;
    QIcon ownIcon;
};
