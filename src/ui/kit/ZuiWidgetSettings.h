#pragma once
// The base of every settings page. The hosting dialog asks each page to store its values,
// to drop the user's edits or to go back to its defaults; a page's title is its window title.

#include <QtWidgets/QWidget>

class ZuiWidgetSettings : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // Store the values; false refuses and keeps the dialog open.
    virtual bool pageAccept() = 0;
    // Drop the edits; false keeps the dialog open. Pages with nothing to undo keep this.
    virtual bool pageReject() { return true; }
    // Put the widgets back to the defaults; nothing is stored until accepted.
    virtual void pageRestore() = 0;
};
