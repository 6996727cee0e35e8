#pragma once
// A spin box for a size in pixels that keeps a number typed outside its range on the
// screen while it is typed, instead of dropping the digit that leaves the range; when
// the editing ends such a number is refused (the box goes back to its value) and said
// through refused(), so that the page can tell the user which sizes it takes.
#include <QtWidgets/QSpinBox>

class ZuiSpinBoxSize : public QSpinBox
{
    Q_OBJECT

public:
    explicit ZuiSpinBoxSize(QWidget* parent = nullptr);

    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;

Q_SIGNALS:
    // A whole number outside the range was typed and given up.
    void refused(qint64 typed);
};
