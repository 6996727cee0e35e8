#include "ui/kit/ZuiPushButtonMenu.h"

#include <QtGui/QAction>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionButton>

ZuiPushButtonMenu::ZuiPushButtonMenu(QWidget* parent) : QPushButton(parent), ownText(text()), ownIcon(icon())
{
}

void ZuiPushButtonMenu::setDefaultAction(QAction* action)
{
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
    if (!defaultAct || event->position().x() > width() - menuIndicatorWidth()) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    defaultAct->activate(QAction::Trigger);
    event->accept();
}
