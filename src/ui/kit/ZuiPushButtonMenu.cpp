/*
 * Splits one button between a default action and a menu. Mouse and key handlers decide which part
 * is meant and pass what is left to the base classes.
 */
#include "ui/kit/ZuiPushButtonMenu.h"

#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

ZuiPushButtonMenu::ZuiPushButtonMenu(QWidget* parent) : QPushButton(parent), ownText(text()), ownIcon(icon())
{
}

void ZuiPushButtonMenu::setDefaultAction(QAction* action)
{
    // A plain pointer is kept, not ownership: the action has to outlive its use here or be
    // replaced with null first.
    defaultAct = action;
    if (action) {
        setText(action->text());
        setIcon(action->icon());
    } else {
        setText(ownText);
        setIcon(ownIcon);
    }
}

int ZuiPushButtonMenu::menuIndicatorWidth() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
}

void ZuiPushButtonMenu::mousePressEvent(QMouseEvent* event)
{
    // With a width of 120 and a strip of 20, x = 100 still runs the action and x = 101 goes to the
    // menu. Without an action the whole button behaves normally.
    if (!defaultAct || event->position().x() > width() - menuIndicatorWidth()) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    defaultAct->activate(QAction::Trigger);
    event->accept();
}

void ZuiPushButtonMenu::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Ignoring auto-repeat makes a held key run the action once.
    if (defaultAct && !event->isAutoRepeat() &&
        (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        defaultAct->activate(QAction::Trigger);
        event->accept();
        return;
    }
    if (menu() && (key == Qt::Key_Down || key == Qt::Key_F4)) {
        showMenu();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}
