#include "ui/settings/ZuiSpinBoxSize.h"

namespace
{
// The number typed, without prefix, suffix and blanks; -1 when it is not a whole number.
qint64 TypedNumber(const QSpinBox& box, const QString& text)
{
    QString core = text;
    if (!box.prefix().isEmpty() && core.startsWith(box.prefix()))
        core.remove(0, box.prefix().size());
    if (!box.suffix().isEmpty() && core.endsWith(box.suffix()))
        core.chop(box.suffix().size());
    core = core.trimmed();
    if (core.isEmpty() || core.size() > 12)
        return -1;
    for (const QChar c : core)
        if (!c.isDigit())
            return -1;
    bool ok = false;
    const qint64 n = core.toLongLong(&ok);
    return ok ? n : -1;
}
} // namespace

ZuiSpinBoxSize::ZuiSpinBoxSize(QWidget* parent) : QSpinBox(parent) {}

QValidator::State ZuiSpinBoxSize::validate(QString& text, int& pos) const
{
    const QValidator::State state = QSpinBox::validate(text, pos);
    if (state == QValidator::Invalid && TypedNumber(*this, text) >= 0)
        return QValidator::Intermediate;
    return state;
}

void ZuiSpinBoxSize::fixup(QString& text) const
{
    const qint64 typed = TypedNumber(*this, text);
    if (typed >= 0 && (typed < minimum() || typed > maximum()))
    {
        // Said at once: Enter goes on to the dialog's default button right after.
        Q_EMIT const_cast<ZuiSpinBoxSize*>(this)->refused(typed);
    }
    QSpinBox::fixup(text);
}
