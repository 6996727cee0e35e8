#pragma once
// A status bar whose message wraps onto as many lines as it needs, the bar growing to hold
// them, instead of being cut at the window's edge: a batch's report names every job.

#include <QtWidgets/QStatusBar>

class ZuiStatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit ZuiStatusBar(QWidget* parent = nullptr);

    // Where the message is written: left of the visible permanent widgets.
    QRect messageArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
};
