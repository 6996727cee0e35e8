#pragma once
// A small help pop-up on the tool panel: a title, a rich-text help label and a Close button.

#include "ui/kit/ZuiWidgetTool.h"

namespace Ui
{
class ZuiWidgetToolHelp;
}

class ZuiWidgetToolHelp : public ZuiWidgetTool
{
    Q_OBJECT

public:
    explicit ZuiWidgetToolHelp(QWidget* parent = nullptr);
    ~ZuiWidgetToolHelp() override;

    void setTitle(const QString& title);
    void setHelp(const QString& help);

private:
    Ui::ZuiWidgetToolHelp* ui;
};
