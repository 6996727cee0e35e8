/*
 * Fills a tool panel that stays on top with a title and a help text; its Close button hides it,
 * and the base's Hide handling then unchecks the action.
 */
#include "ui/kit/ZuiWidgetToolHelp.h"

#include "ui_ZuiWidgetToolHelp.h"

ZuiWidgetToolHelp::ZuiWidgetToolHelp(QWidget* parent)
    : ZuiWidgetTool(parent, Qt::Tool | Qt::WindowStaysOnTopHint), ui(new Ui::ZuiWidgetToolHelp)
{
    ui->setupUi(this);
    connect(ui->dialogButtonBox, &QDialogButtonBox::rejected, this, &QWidget::hide);
}

ZuiWidgetToolHelp::~ZuiWidgetToolHelp()
{
    delete ui;
}

void ZuiWidgetToolHelp::setTitle(const QString& title)
{
    ui->labelTitle->setText(title);
}

void ZuiWidgetToolHelp::setHelp(const QString& help)
{
    ui->labelHelp->setText(help);
}
