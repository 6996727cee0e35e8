/*
 * Keeps a panel and its checkable action in step from both sides. Triggering the action reaches
 * OnShowHide(), which shows or closes the panel; the Show and Hide events that follow set the
 * check mark in event(). That uses setChecked(), which does not emit triggered(), so the two
 * cannot call each other in a loop.
 */
#include "ui/kit/ZuiWidgetTool.h"

#include <QtGui/QAction>
#include <QtGui/QKeyEvent>

ZuiWidgetTool::ZuiWidgetTool(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), action(new QAction(windowIcon(), windowTitle(), this))
{
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, &ZuiWidgetTool::OnShowHide);
    if (parent)
        parent->installEventFilter(this);
}

bool ZuiWidgetTool::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Show:
        action->setChecked(true);
        break;
    case QEvent::Hide:
        if (!isMinimized())
            action->setChecked(false);
        break;
    case QEvent::Close:
        // When the action itself started the closing it is already unchecked, so it is not
        // triggered a second time.
        if (action->isChecked())
            action->activate(QAction::Trigger);
        break;
    case QEvent::WindowTitleChange:
        action->setText(windowTitle());
        break;
    case QEvent::WindowIconChange:
        action->setIcon(windowIcon());
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void ZuiWidgetTool::OnShowHide(bool show)
{
    // Goes on only if something has to change: showing a hidden panel compares true with true,
    // showing a visible one true with false and returns.
    if (show != isHidden())
        return;
    if (!show)
        close();
    else if (isMinimized())
        showNormal();
    else
        setVisible(true);
}

bool ZuiWidgetTool::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == parent() && e->type() == QEvent::Close)
        close();
    return QWidget::eventFilter(watched, e);
}

void ZuiWidgetTool::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        close();
    e->accept();
}
